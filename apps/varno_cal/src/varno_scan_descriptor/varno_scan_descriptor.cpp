#include "varno_scan_descriptor.h"

#include "varno_cal_log.h"
#include "varno_driver_text.h"
#include "varno_utils.h"
#include "varnoapi_loader.h"
#include "xml_element.h"

#include <pugixml.hpp>

#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace varno_api {

namespace {

using acq_common::ChannelType;
using acq_common::SampleDescriptor;

// This reader's own buffer, independent of the access object's lock.
std::mutex s_string_buffer_mutex;
std::vector<char> s_string_buffer;

// Reported inside this unit only; the reader's callers see an empty list.
struct ScanDescriptorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int readBoardText(uint32_t board, const char* item, std::string& text)
{
    if (LoadedRevision <= 0 || !KeLoGetParamStruct_str || !KeLoGetParamStruct_strLEN)
        throw ScanDescriptorError("driver not loaded");
    text.clear();
    const std::string target = "BoardID" + std::to_string(board);
    return readDriverText(KeLoGetParamStruct_str, KeLoGetParamStruct_strLEN, target.c_str(), item,
                          s_string_buffer, text);
}

std::string readDescriptorText(uint32_t board)
{
    std::lock_guard<std::mutex> lock(s_string_buffer_mutex);
    std::string text;
    if (readBoardText(board, "ScanDescriptor_v2", text) > 0 &&
        readBoardText(board, "ScanDescriptor", text) > 0)
        throw ScanDescriptorError("no scan descriptor");
    return text;
}

// An attribute that is present but not an unsigned decimal number; it costs
// only the channel that carries it.
struct UnreadableNumber : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing attribute reads as 0. Only plain digits count: a blank, a sign
// or a prefix ("0x10") would be read as another number or as none.
uint32_t unsignedAttribute(const xpugi::xml_element& element, const std::string& name)
{
    if (!element.has_attribute(name))
        return 0;
    const std::string text = element.get_attribute(name);
    const utils::DecimalValue number =
        utils::DecStr2Int(text, 0, std::numeric_limits<uint32_t>::max());
    if (number.status != utils::DecimalStatus::Read)
        throw UnreadableNumber(name + "=\"" + text + "\"");
    return static_cast<uint32_t>(number.value);
}

struct Sample {
    uint32_t offset = 0;
    uint32_t size = 0;
};

Sample sampleOf(const xpugi::xml_element& entry)
{
    return {unsignedAttribute(entry, "offset"), unsignedAttribute(entry, "size")};
}

SampleDescriptor descriptor(ChannelType type, uint32_t index, Sample sample)
{
    return SampleDescriptor(type, index, SampleDescriptor::DataBitOffset(sample.offset),
                            SampleDescriptor::DataBitMask(0),
                            SampleDescriptor::DataBitSize(sample.size));
}

Sample lastSample(const xpugi::xml_element& channel)
{
    Sample last;
    for (pugi::xml_node entry : channel.children())
        if (entry.type() == pugi::node_element)
            last = sampleOf(xpugi::xml_element(entry));
    return last;
}

void appendCounters(const xpugi::xml_element& channel, uint32_t index, bool boardCounter,
                    std::vector<SampleDescriptor>& out)
{
    ChannelType kind = boardCounter ? ChannelType::BoardCNT : ChannelType::CNT;
    const char* subWord = boardCounter ? "BoardCounter/Sub" : "Counter/Sub";
    for (pugi::xml_node node : channel.children()) {
        if (node.type() != pugi::node_element)
            continue;
        const xpugi::xml_element entry(node);
        // Once a sub-channel entry is seen, the later entries belong to it.
        if (entry.has_attribute("subchannel") && entry.get_attribute("subchannel") == subWord)
            kind = boardCounter ? ChannelType::SubBoardCNT : ChannelType::SubCNT;
        out.push_back(descriptor(kind, index, sampleOf(entry)));
    }
}

std::vector<SampleDescriptor> parseDescriptor(uint32_t board, const std::string& text)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        throw ScanDescriptorError("not XML");
    const pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "ScanDescriptor")
        throw ScanDescriptorError("not a scan descriptor");
    const xpugi::xml_element description(root.select_node("*/ScanDescription").node());
    if (!description)
        throw ScanDescriptorError("no scan description");

    std::vector<SampleDescriptor> out;
    uint32_t version = 0;
    try {
        version = unsignedAttribute(description, "version");
    } catch (const UnreadableNumber& e) {
        CAL_LOG_INFO("Scan descriptor of board " << board << ": version " << e.what()
                                                 << " read as 0");
    }
    for (pugi::xml_node node : description.children()) {
        const xpugi::xml_element channel(node);
        const std::string type = channel.get_attribute("type");
        // Channels of other types are not read: nothing of them counts.
        if (type != "Analog" && type != "Counter" && type != "BoardCounter" && type != "Discret")
            continue;
        std::vector<SampleDescriptor> read;
        try {
            const uint32_t index = unsignedAttribute(channel, "index");
            if (type == "Analog") {
                Sample sample = lastSample(channel);
                // Version 1 gives a 24-bit sample the offset of its 32-bit
                // word, whose low byte it does not use.
                if (sample.size == 24 && version == 1)
                    sample.offset += 8;
                read.push_back(descriptor(ChannelType::AI, index, sample));
            } else if (type == "Discret") {
                read.push_back(descriptor(ChannelType::DISCRET, index, lastSample(channel)));
            } else {
                appendCounters(channel, index, type == "BoardCounter", read);
            }
        } catch (const UnreadableNumber& e) {
            CAL_LOG_INFO("Scan descriptor of board "
                         << board << ": " << type << " channel " << channel.get_attribute("index")
                         << " skipped, " << e.what() << " is not a number");
            continue;
        }
        out.insert(out.end(), read.begin(), read.end());
    }
    return out;
}

} // namespace

std::vector<SampleDescriptor> getScanDescriptor(uint32_t board)
{
    try {
        return parseDescriptor(board, readDescriptorText(board));
    } catch (...) {
        // Every way a descriptor can be unreadable (no driver, a failed
        // lock, a parse or node-kind error, a bad number) means the same to
        // the measurement: there is nothing to decode, which the empty list
        // tells it.
        return {};
    }
}

} // namespace varno_api
