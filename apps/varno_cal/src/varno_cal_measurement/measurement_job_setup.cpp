/*
 * Builds the list of measurement jobs for one board from its sample descriptors, its XML
 * properties and its channel settings. createMeasurementJobs first sorts the digital lines into
 * groups and merges their descriptors, then creates analog and counter jobs in descriptor order,
 * digital group jobs in name order, and at most one job each for CANFD and CAN. Analog, counter
 * and digital jobs are created only if their value lies inside the scan, so details must already
 * hold the board's scan size and properties. Last, the first analog job created becomes the phase
 * reference in results.
 */
#include "measurement_job_setup.h"

#include "calculon.h"
#include "meas_details.h"
#include "meas_results.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_utils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include <map>

namespace varno_cal {

namespace {

// One digital group while it is being collected; the descriptor grows as each of the group's lines
// is merged into it.
struct ScanDescGroupTupel {
    std::vector<std::string> channelNames;
    acq_common::SampleDescriptor descriptor;
};

// Matches by the start of the element name, so the prefix "CAN" also selects the CANFD elements.
// Properties without a root element give an empty set.
pugi::xpath_node_set selectChannels(const pugi::xml_document& properties, const char* prefix)
{
    const pugi::xml_node root = properties.document_element();
    if (!root) {
        return {};
    }
    const std::string query =
        std::string("ChannelProperties/*[starts-with(local-name(), '") + prefix + "')]";
    return root.select_nodes(query.c_str());
}

std::string readChannelSetting(VarnoAccess& access, int board, const char* type, uint32_t channel,
                               const char* item)
{
    // A failed read leaves the text empty, which the callers take as 0.0 or
    // "not used".
    std::string text;
    access.getChannelString(static_cast<uint32_t>(board), type, channel, item, text);
    return text;
}

// Returns the port numbers, counted from 0, whose "used" setting is "True" in any letter case. A
// setting that cannot be read counts as not used.
std::vector<int> usedPorts(VarnoAccess& access, int board, const char* type, std::size_t ports)
{
    std::vector<int> used;
    for (std::size_t i = 0; i < ports; ++i) {
        const std::string text =
            readChannelSetting(access, board, type, static_cast<uint32_t>(i), "used");
        if (boost::algorithm::iequals(text, "True")) {
            used.push_back(static_cast<int>(i));
        }
    }
    return used;
}

// A job's value must lie inside one scan; otherwise every scan's value
// would be read from the next scan or beyond the block.
bool fitsScan(const std::string& name, uint32_t bitOffset, uint32_t bytes, int32_t scanSize)
{
    // The sum is made in 64 bits so that it cannot wrap, and a negative scan size is refused
    // before the cast would turn it into a huge one. With a 16-byte scan, 4 bytes at bit offset 96
    // end at 12 + 4 = 16 and fit; at bit offset 104 they end at 17 and do not.
    if (scanSize >= 0 && uint64_t{bitOffset} / 8 + bytes <= static_cast<uint64_t>(scanSize)) {
        return true;
    }
    CAL_LOG_INFO("Channel " << name << " at bit offset " << bitOffset
                            << " lies outside the scan of " << scanSize
                            << " bytes; it is not measured");
    return false;
}

} // namespace

// An unlisted type gives "?" and the number. Digital lines get "DISCRET" here, whereas the
// grouping in createMeasurementJobs looks them up as "Discret", the spelling of the XML elements.
std::string toChannelName(const acq_common::SampleDescriptor& descriptor)
{
    const char* word = "?";
    switch (static_cast<int>(descriptor.channelType)) {
    case 0:
        word = "AI";
        break;
    case 1:
        word = "CNT";
        break;
    case 2:
        word = "SubCNT";
        break;
    case 3:
        word = "DISCRET";
        break;
    case 4:
        word = "BoardCNT";
        break;
    case 5:
        word = "SubBoardCNT";
        break;
    default:
        break;
    }
    return word + std::to_string(descriptor.channelNr);
}

std::vector<std::shared_ptr<ZizedUziMeasurementJob>> createMeasurementJobs(
    int board, const std::shared_ptr<VarnoAccess>& access, MeasDetails& details,
    MeasResults& results, const std::vector<acq_common::SampleDescriptor>& descriptors,
    bool withCalculons)
{
    // Both maps are filled from the XML before the descriptors are read: one collects the groups
    // by name, the other finds the group of a line.
    std::map<std::string, ScanDescGroupTupel> groups;
    std::map<std::string, std::string> channelToGroup;

    const pugi::xpath_node_set discrete = selectChannels(details.boardProperties, "Discret");
    for (const pugi::xpath_node& node : discrete) {
        const pugi::xml_attribute group = node.node().attribute("DiGroup");
        // Lines without a DiGroup are passed over, so groups stays empty only if no line names
        // one; that case selects the numbering below.
        if (!group) {
            continue;
        }
        const std::string channel = node.node().name();
        groups[group.value()].channelNames.push_back(channel);
        channelToGroup[channel] = group.value();
    }

    // Groups named in the XML are 8 bits wide. Without any, the lines are numbered in order and
    // split into 32-bit groups: 40 lines give DI0 with Discret0 to Discret31 and DI1 with
    // Discret32 to Discret39.
    unsigned groupSize = 8;
    if (groups.empty()) {
        groupSize = 32;
        for (std::size_t i = 0; i < discrete.size(); ++i) {
            const std::string group = "DI" + std::to_string(i / 32);
            const std::string channel = "Discret" + std::to_string(i);
            groups[group].channelNames.push_back(channel);
            channelToGroup[channel] = group;
        }
    }

    for (const auto& descriptor : descriptors) {
        if (descriptor.channelType != acq_common::ChannelType::DISCRET) {
            continue;
        }
        const std::string& group = channelToGroup["Discret" + std::to_string(descriptor.channelNr)];
        // The group's mask gathers the bits of its word that are lines: the
        // others get no bit record.
        acq_common::SampleDescriptor line = descriptor;
        // The line's bit is counted from the start of its group. Offset 45 is bit 5 (mask 0x20) of
        // the 8-bit group starting at 40, or bit 13 (mask 0x2000) of the 32-bit group starting at
        // 32.
        line.dataMask = acq_common::SampleDescriptor::DataBitMask(
            uint64_t{1} << (descriptor.offset % groupSize));
        // Whole groups: with 32-bit groups, (offset / 8) * 32 would point
        // four times too far into the scan.
        groups[group].descriptor.mergeSampleDescriptor(
            line, descriptor.channelNr / groupSize,
            acq_common::SampleDescriptor::DataBitOffset(descriptor.offset / groupSize * groupSize),
            groupSize);
    }

    std::vector<std::shared_ptr<ZizedUziMeasurementJob>> jobs;
    for (const auto& descriptor : descriptors) {
        const std::string name = toChannelName(descriptor);
        switch (descriptor.channelType) {
        case acq_common::ChannelType::AI: {
            // A channel outside the scan is dropped before its settings are read, so it cannot
            // become the phase reference either.
            if (!fitsScan(name, descriptor.offset, descriptor.dataSize.getBytes(),
                          details.scanSize)) {
                break;
            }
            const double scaleValue = utils::DblStr2Dbl(
                readChannelSetting(*access, board, "AI", descriptor.channelNr, "scalevalue"));
            const double scaleOffset = utils::DblStr2Dbl(
                readChannelSetting(*access, board, "AI", descriptor.channelNr, "scaleoffset"));
            jobs.push_back(std::make_shared<ZizedUziAnalogJob>(
                name, descriptor, scaleValue, scaleOffset, details, results, withCalculons));
            break;
        }
        case acq_common::ChannelType::CNT:
        case acq_common::ChannelType::SubCNT:
        case acq_common::ChannelType::BoardCNT:
        case acq_common::ChannelType::SubBoardCNT:
            // Counters are checked for 4 bytes, whatever data size their descriptor gives.
            if (fitsScan(name, descriptor.offset, 4, details.scanSize)) {
                jobs.push_back(std::make_shared<ZizedUziCounterJob>(name, descriptor, results,
                                                                    withCalculons));
            }
            break;
        default:
            break;
        }
    }

    // The map orders groups by name as text, so DI10 comes before DI2.
    for (const auto& entry : groups) {
        const std::string& name = entry.first;
        try {
            // Called only to test the name; the number is not used. Catching the exception here
            // costs one group its job instead of ending the whole setup.
            getChannelID(name);
        } catch (const boost::bad_lexical_cast&) {
            CAL_LOG_INFO("Digital group " << name
                                          << " skipped: its DiGroup name does not end in a number");
            continue;
        }
        // A group's word takes 1 byte with 8-bit groups and 4 bytes with 32-bit ones.
        if (!fitsScan(name, entry.second.descriptor.offset, groupSize / 8, details.scanSize)) {
            continue;
        }
        jobs.push_back(std::make_shared<ZizedUziDigitalGroupJob>(
            name, entry.second.descriptor, results, withCalculons, groupSize));
    }

    const std::size_t canFdPorts = selectChannels(details.boardProperties, "CANFD").size();
    const std::vector<int> canFd = usedPorts(*access, board, "CANFD", canFdPorts);
    if (!canFd.empty()) {
        jobs.push_back(std::make_shared<ZizedUziCANFDJob>(access, board, canFd, results));
    }
    const std::size_t canAll = selectChannels(details.boardProperties, "CAN").size();
    // The CAN selection includes the CANFD elements, so their count is taken off: 6 matches with 2
    // CANFD leave ports 0 to 3 to ask for. The comparison keeps the unsigned difference from
    // wrapping.
    const std::vector<int> can =
        usedPorts(*access, board, "CAN", canAll > canFdPorts ? canAll - canFdPorts : 0);
    if (!can.empty()) {
        jobs.push_back(std::make_shared<ZizedUziCANJob>(access, board, can, results));
    }

    // Every phase is taken against the measured board's own first analog
    // channel, not against one that an earlier board's jobs made the
    // reference: that one may be missing here, or come later in the list.
    std::string reference;
    for (const auto& job : jobs) {
        if (dynamic_cast<const ZizedUziAnalogJob*>(job.get()) != nullptr) {
            reference = job->name;
            break;
        }
    }
    // Without an analog job the name is empty and there is no reference. If the name changes, the
    // vectors of the previous reference are emptied as well.
    results.chooseReferenceChannel(reference);
    return jobs;
}

} // namespace varno_cal
