/*
 * Stores one result record per channel and turns those records into text for queries. The
 * constructor ties each result key to a formatter, which works on a record through the shared
 * resultWrap, and to a bit in the record's computedKeys. A query then passes three gates in turn:
 * the channel exists, the key has a formatter, and the key's bit is set. The phase reference
 * channel's name and its two vectors live beside the records, and clean and chooseReferenceChannel
 * empty those vectors under the same guard.
 */
#include "meas_results.h"

#include "channel_result_formatter.h"
#include "uni_struct_member.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

namespace {

const char* const noResult = "No result";
const int allChannels = 100000;

} // namespace

// The names registered here are the strings the constructor hands to the formatters, such as
// "DIFF1_actual", so a renamed member has to change in both places.
void createChannelResultWrapper(uni::StructWrap<ChannelResults, std::string>& wrap)
{
    wrap.AddStructMember("MIN", &ChannelResults::MIN);
    wrap.AddStructMember("MAX", &ChannelResults::MAX);
    wrap.AddStructMember("ACT", &ChannelResults::ACT);
    wrap.AddStructMember("AVG", &ChannelResults::AVG);
    wrap.AddStructMember("AVG2", &ChannelResults::AVG2);
    wrap.AddStructMember("RMS", &ChannelResults::RMS);
    wrap.AddStructMember("ACRMS", &ChannelResults::ACRMS);
    wrap.AddStructMember("PHASE", &ChannelResults::PHASE);
    wrap.AddStructMember("DIFF1_actual", &ChannelResults::DIFF1_actual);
    wrap.AddStructMember("DIFF2_actual", &ChannelResults::DIFF2_actual);
    wrap.AddStructMember("DIFF1_first", &ChannelResults::DIFF1_first);
    wrap.AddStructMember("DIFF2_first", &ChannelResults::DIFF2_first);
    wrap.AddStructMember("DIFF1_trigger", &ChannelResults::DIFF1_trigger);
    wrap.AddStructMember("DIFF2_trigger", &ChannelResults::DIFF2_trigger);
    wrap.AddStructMember("DIFF_length", &ChannelResults::DIFF_length);
}

MeasResults::MeasResults()
{
    createChannelResultWrapper(resultWrap);

    using Filters = std::vector<boost::shared_ptr<Filter>>;
    using Pair = std::pair<double, double>;
    // As printf formats, %08X pads to eight hex digits and %X does not: 255 reads 000000FF with
    // the first and FF with the second.
    const Filters actFilters{boost::make_shared<FilterT<unsigned int>>("DI", "%08X"),
                             boost::make_shared<FilterT<unsigned int>>("CNT", "%X")};
    const Filters diffFilters{boost::make_shared<FilterT<unsigned int>>("CNT", "%X")};

    formatters["ACT"] =
        boost::make_shared<FilteredChannelResultFormatterT<double>>("ACT", resultWrap, actFilters);
    formatters["DIFF"] = boost::make_shared<FilteredChannelResultFormatterPairT<Pair>>(
        "DIFF1_actual", "DIFF2_actual", resultWrap, diffFilters);
    for (const char* key : {"MIN", "MAX", "AVG", "AVG2", "RMS", "ACRMS", "PHASE"})
        formatters[key] = boost::make_shared<ChannelResultFormatterT<double>>(key, resultWrap);
    formatters["DIFF_FIRST"] = boost::make_shared<ChannelResultFormatterPairT<Pair>>(
        "DIFF1_first", "DIFF2_first", resultWrap);
    formatters["TRIG"] = boost::make_shared<ChannelResultFormatterStringT<double>>(
        "DIFF1_trigger;DIFF2_trigger;DIFF_length", resultWrap);
    formatters["LASTFRAME"] =
        boost::make_shared<ChannelResultFormatterCANFD>("LASTFRAME", resultWrap);

    namespace key = result_key;
    keyBits = {{"ACT", key::ACT},     {"DIFF", key::DIFF},
               {"MIN", key::MIN},     {"MAX", key::MAX},
               {"AVG", key::AVG},     {"AVG2", key::AVG2},
               {"RMS", key::RMS},     {"ACRMS", key::ACRMS},
               {"PHASE", key::PHASE}, {"DIFF_FIRST", key::DIFF_FIRST},
               {"TRIG", key::TRIG},   {"LASTFRAME", key::LASTFRAME},
               {"FILT", key::FILT}};
}

MeasResults::~MeasResults() = default;

MeasResults::Guard MeasResults::lock() const
{
    return Guard(guard);
}

void MeasResults::addChannel(const std::string& name)
{
    Guard hold(guard);
    // An existing record keeps its values, so adding a channel twice is harmless to its results.
    channelResults.try_emplace(name);
    if (referenceChannel.empty() && name.compare(0, 2, "AI") == 0)
        referenceChannel = name;
}

// Creates a record for an unknown name. The guard taken here ends with the return, so it protects
// the lookup but not the caller's use of the reference.
ChannelResults& MeasResults::operator[](const std::string& name)
{
    Guard hold(guard);
    return channelResults[name];
}

std::string MeasResults::getResult(const std::string& channel, const std::string& key)
{
    // Held across the whole formatting: the formatters share resultWrap's
    // `current`, and the record must not change while it is read.
    Guard hold(guard);
    const auto record = channelResults.find(channel);
    if (record == channelResults.end())
        return noResult;
    const auto formatter = formatters.find(key);
    if (formatter == formatters.end())
        return noResult;
    // Separates a value that was computed as zero from one that was never computed; only the first
    // is formatted.
    if ((record->second.computedKeys & keyBits.at(key)) == 0)
        return noResult;
    return formatter->second->formatResult(channel, record->second);
}

std::string MeasResults::getFilterValues(const std::string& channel) const
{
    Guard hold(guard);
    const auto record = channelResults.find(channel);
    if (record == channelResults.end() || (record->second.computedKeys & result_key::FILT) == 0)
        return noResult;
    // Each value is written with a trailing semicolon and the last one is removed, so 1.5 and 2
    // give "1.5;2". A computed but empty list gives an empty text, not "No result".
    std::string text;
    boost::format format("%G;");
    for (double value : record->second.filterValues)
        text += (format % value).str();
    if (!text.empty())
        text.pop_back();
    return text;
}

// The flag is atomic, so it can be read and written without waiting for a holder of the guard.
bool MeasResults::getDataValid() const
{
    return dataValid.load();
}

void MeasResults::setDataValid(bool valid)
{
    dataValid.store(valid);
}

// One guard covers all the steps, so no query sees the records gone but the flag still set. The
// reference channel's name is kept, and addChannel will not replace it while it is non-empty.
void MeasResults::clean()
{
    Guard hold(guard);
    channelResults.clear();
    refDerivedValues.clear();
    refCorrectedValues.clear();
    dataValid.store(false);
}

void MeasResults::clearChannelType(const std::string& prefix, int number)
{
    Guard hold(guard);
    if (number != allChannels) {
        // Looked up with find, so that clearing an unknown channel does not create a record for
        // it.
        const auto record = channelResults.find(prefix + std::to_string(number));
        if (record != channelResults.end())
            record->second = ChannelResults();
        return;
    }
    for (auto& [name, record] : channelResults) {
        // Records are overwritten in place rather than erased, so the channels stay known and
        // references to them stay valid.
        if (name.find(prefix) != std::string::npos)
            record = ChannelResults();
    }
}

std::string MeasResults::getReferenceChannel() const
{
    Guard hold(guard);
    return referenceChannel;
}

void MeasResults::chooseReferenceChannel(const std::string& name)
{
    Guard hold(guard);
    // Choosing the current channel again keeps its vectors, which still belong to it.
    if (name == referenceChannel)
        return;
    referenceChannel = name;
    refDerivedValues.clear();
    refCorrectedValues.clear();
}

// No guard is taken here, since it would be released before the caller touched the vector.
std::vector<double>& MeasResults::getRefChannelDerivedValues()
{
    return refDerivedValues;
}

std::vector<double>& MeasResults::getRefChannelCorrectedValues()
{
    return refCorrectedValues;
}
