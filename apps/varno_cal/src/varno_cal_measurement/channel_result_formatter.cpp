/*
 * Turns members of a channel's record into answer text. The table-based formatters first point the
 * shared member table at the record with selectRecord, then read members by name with readMember;
 * reading first would use whichever record was selected last. The filtered ones let the first
 * matching filter replace the plain "%G" text, while the CAN-FD one takes the frame straight from
 * the record. The templates are defined here and instantiated at the end for double and pairs of
 * doubles.
 */
#include "channel_result_formatter.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>

namespace {

// A member that the table lacks, or that does not fit T, reads as zero.
template <class T>
T readMember(const uni::StructWrap<ChannelResults, std::string>& wrap, const std::string& name)
{
    // GetParam's outcome is not looked at, so this starting value is what the caller gets when
    // nothing is written.
    T value = T();
    wrap.GetParam(name, value);
    return value;
}

// The formatters only read through the table, which keeps a non-const
// record pointer because its accessors can also write.
void selectRecord(uni::StructWrap<ChannelResults, std::string>& wrap, const ChannelResults& results)
{
    // The pointer stays set after the formatter returns and must not be followed once that record
    // is gone.
    wrap.current = const_cast<ChannelResults*>(&results);
}

// Order decides: with filters for "AB" and then "ABC", the channel "ABC1" gets the "AB" filter,
// because appliesTo is a substring test. A filter with an empty word matches every channel and
// hides those behind it. The pointer returned is borrowed from the list; null means no filter
// applies.
const Filter* findFilter(const std::vector<boost::shared_ptr<Filter>>& filters,
                         const std::string& channel)
{
    for (const auto& filter : filters) {
        if (filter->appliesTo(channel))
            return filter.get();
    }
    return nullptr;
}

} // namespace

ChannelResultFormatter::~ChannelResultFormatter() = default;

template <class T>
ChannelResultFormatterT<T>::ChannelResultFormatterT(
    const std::string& member, uni::StructWrap<ChannelResults, std::string>& wrap)
    : memberName(member), wrap(wrap)
{
}

template <class T>
std::string ChannelResultFormatterT<T>::formatResult(const std::string&,
                                                     const ChannelResults& results) const
{
    selectRecord(wrap, results);
    // "%G" keeps six significant digits, so 1234567.0 becomes "1.23457E+06".
    return (boost::format("%G") % readMember<T>(wrap, memberName)).str();
}

template <class P>
ChannelResultFormatterPairT<P>::ChannelResultFormatterPairT(
    const std::string& member, const std::string& member2,
    uni::StructWrap<ChannelResults, std::string>& wrap)
    : memberName(member), memberName2(member2), wrap(wrap)
{
}

template <class P>
std::string ChannelResultFormatterPairT<P>::formatResult(const std::string&,
                                                         const ChannelResults& results) const
{
    selectRecord(wrap, results);
    const auto x = readMember<typename P::first_type>(wrap, memberName);
    const auto y = readMember<typename P::second_type>(wrap, memberName2);
    return (boost::format("%G; %G") % x % y).str();
}

// The filter list is copied, sharing ownership of the filters, so a filter added to the caller's
// list later has no effect here.
template <class T>
FilteredChannelResultFormatterT<T>::FilteredChannelResultFormatterT(
    const std::string& member, uni::StructWrap<ChannelResults, std::string>& wrap,
    const std::vector<boost::shared_ptr<Filter>>& filters)
    : memberName(member), wrap(wrap), filters(filters)
{
}

template <class T>
std::string FilteredChannelResultFormatterT<T>::formatResult(const std::string& channel,
                                                             const ChannelResults& results) const
{
    selectRecord(wrap, results);
    const auto v = readMember<T>(wrap, memberName);
    // The filter gets the unrounded double. With a FilterT<unsigned int> whose format is "%X",
    // 255.0 gives "FF" where the fallback gives "255".
    if (const Filter* filter = findFilter(filters, channel))
        return filter->toString(v);
    return (boost::format("%G") % v).str();
}

template <class P>
FilteredChannelResultFormatterPairT<P>::FilteredChannelResultFormatterPairT(
    const std::string& member, const std::string& member2,
    uni::StructWrap<ChannelResults, std::string>& wrap,
    const std::vector<boost::shared_ptr<Filter>>& filters)
    : memberName(member), memberName2(member2), wrap(wrap), filters(filters)
{
}

template <class P>
std::string FilteredChannelResultFormatterPairT<P>::formatResult(
    const std::string& channel, const ChannelResults& results) const
{
    selectRecord(wrap, results);
    const auto x = readMember<typename P::first_type>(wrap, memberName);
    const auto y = readMember<typename P::second_type>(wrap, memberName2);
    // The filter is chosen by channel name, not by member, so both values share one format.
    if (const Filter* filter = findFilter(filters, channel))
        return filter->toString(x) + "; " + filter->toString(y);
    return (boost::format("%G; %G") % x % y).str();
}

template <class T>
ChannelResultFormatterStringT<T>::ChannelResultFormatterStringT(
    const std::string& memberList, uni::StructWrap<ChannelResults, std::string>& wrap)
    : wrap(wrap)
{
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = memberList.find(';', begin);
        // For the last piece `end` is npos and substr stops at the end of the text. "A;B" gives
        // "A" and "B", "A;" gives "A" and an empty name, and an empty list gives one empty name,
        // so memberNames is never empty.
        memberNames.push_back(memberList.substr(begin, end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
}

template <class T>
std::string ChannelResultFormatterStringT<T>::formatResult(const std::string&,
                                                           const ChannelResults& results) const
{
    selectRecord(wrap, results);
    std::string text;
    // One format object serves all members: after str() the next % starts again with fresh
    // arguments.
    boost::format format("%G;");
    for (const auto& name : memberNames)
        text += (format % readMember<T>(wrap, name)).str();
    // Drops the separator after the last value: 1.0 and 2.5 build "1;2.5;" and leave "1;2.5".
    // There is always one to drop, since the constructor stores at least one name.
    text.pop_back();
    return text;
}

ChannelResultFormatterCANFD::ChannelResultFormatterCANFD(
    const std::string& name, uni::StructWrap<ChannelResults, std::string>& wrap)
    : memberName(name), wrap(wrap)
{
}

std::string ChannelResultFormatterCANFD::formatResult(const std::string&,
                                                      const ChannelResults& results) const
{
    const BOARD_CAN_FD_FRAME_NG& frame = results.lastFrame;
    // Only the low byte of the id and of the length is shown, so an id of 0x123 reads "23". Id
    // 0x12 with the two bytes AB and 0C gives "MSG:12, DLEN:02, DATA: AB 0C".
    std::string text = "MSG:" + formatHex(static_cast<unsigned char>(frame.messageId & 0xFF)) +
                       ", DLEN:" + formatHex(static_cast<unsigned char>(frame.dataLength & 0xFF)) +
                       ", DATA:";
    // The stated length comes from the driver's record and may exceed the
    // data field; the field ends the list.
    const std::size_t count = std::min<std::size_t>(frame.dataLength, sizeof frame.data);
    for (std::size_t i = 0; i < count; ++i) {
        text += ' ';
        text += formatHex(frame.data[i]);
    }
    return text;
}

std::string ChannelResultFormatterCANFD::formatHex(unsigned char value)
{
    // Passed as a number: boost format prints an unsigned char as a character.
    return (boost::format("%02X") % static_cast<unsigned int>(value)).str();
}

// These match the extern declarations in the header. A further type needs its own line here, or
// code that uses it will not link.
template class ChannelResultFormatterT<double>;
template class ChannelResultFormatterPairT<std::pair<double, double>>;
template class FilteredChannelResultFormatterT<double>;
template class FilteredChannelResultFormatterPairT<std::pair<double, double>>;
template class ChannelResultFormatterStringT<double>;
