/*
 * Builds the XML texts a board answers with and finds elements inside its stored documents. The
 * report methods each fill a temporary document from the board's config, layout and items and
 * return it as text, so they leave the board unchanged. The two EEPROM builders instead fill a
 * document owned by the caller, which can then be searched: select walks a path of names to an
 * element, and answer turns that element into the reply string.
 */
#include "documents.h"

#include "board.h"
#include "text.h"

#include <cmath>
#include <sstream>

namespace klpxi_sim {

namespace {

void addText(pugi::xml_node parent, const char* name, const std::string& value)
{
    parent.append_child(name).text().set(value.c_str());
}

std::string hex32(uint32_t v)
{
    // The result takes 10 characters and the terminator, so 0x1A becomes "0x0000001A".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Returns the inner Board element, to which the caller appends its checks. The verdict is written
// here, so callers must work it out before they build the document.
pugi::xml_node boardElement(pugi::xml_document& doc, const char* root, const Board& board,
                            const std::string& passed)
{
    pugi::xml_node b = doc.append_child(root).append_child("Board");
    b.append_attribute("BrdName") = board.config().boardName.c_str();
    b.append_attribute("SerialNumber") = board.config().serialNumber.c_str();
    b.append_attribute("Passed") = passed.c_str();
    return b;
}

// The root element named after the board, with the board's identity.
pugi::xml_node appendBoardRoot(pugi::xml_document& doc, const char* name, const BoardConfig& cfg)
{
    pugi::xml_node root = doc.append_child(name);
    root.append_attribute("Name") = cfg.boardName.c_str();
    pugi::xml_node info = root.append_child("BoardInfo");
    addText(info, "BoardName", cfg.boardName);
    addText(info, "SerialNumber", cfg.serialNumber);
    addText(info, "FirmwareVersion", hex32(cfg.firmware));
    return root;
}

} // namespace

std::string Documents::toText(const pugi::xml_node& node)
{
    std::ostringstream out;
    // The XML declaration is left out, so a whole document and a single element print in the same
    // form.
    node.print(out, "  ", pugi::format_default | pugi::format_no_declaration);
    return out.str();
}

std::string Documents::scanDescriptor(const Board& board, int version)
{
    const ScanLayout& layout = board.layout();
    pugi::xml_document doc;
    pugi::xml_node b = doc.append_child("ScanDescriptor").append_child("Board");
    b.append_attribute("Index") = board.index();
    b.append_attribute("ScanSize") = layout.scanSize();
    pugi::xml_node d = b.append_child("ScanDescription");
    d.append_attribute("version") = version;

    // Holds the Channel element written last, whatever its type. A sub-counter slot is attached to
    // it, so the layout has to place each sub-counter after its own counter with no other
    // described channel between them.
    pugi::xml_node counter;
    for (const ScanLayout::Slot& s : layout.slots()) {
        const ChannelConfig& c = *s.channel;
        const char* type = nullptr;
        const char* sub = nullptr;
        // clang-format off
        switch (c.kind) {
        case ChannelKind::AI: type = "Analog"; break;
        case ChannelKind::CNT: type = "Counter"; break;
        case ChannelKind::BoardCNT: type = "BoardCounter"; break;
        case ChannelKind::SubCNT: sub = "Counter/Sub"; break;
        case ChannelKind::SubBoardCNT: sub = "BoardCounter/Sub"; break;
        case ChannelKind::Discret: type = "Discret"; break;
        default: continue;
        }
        // clang-format on
        uint32_t offset = s.bitOffset;
        // Version 1 gives the start of a 24-bit analog sample 8 bits lower than the layout does: a
        // slot at bit 40 is reported at 32, and at 40 in other versions. The size stays 24 in
        // both.
        if (version == 1 && c.kind == ChannelKind::AI && s.bits == 24)
            offset -= 8;
        pugi::xml_node sample;
        if (sub) {
            // A sub-counter's word is the second entry of its counter.
            sample = counter.append_child("Sample");
            sample.append_attribute("subchannel") = sub;
        } else {
            pugi::xml_node ch = d.append_child("Channel");
            ch.append_attribute("type") = type;
            ch.append_attribute("index") = c.number;
            counter = ch;
            sample = ch.append_child("Sample");
        }
        sample.append_attribute("offset") = offset;
        sample.append_attribute("size") = s.bits;
    }
    return toText(doc);
}

std::string Documents::boardProperties(const Board& board)
{
    const BoardConfig& cfg = board.config();
    pugi::xml_document doc;
    pugi::xml_node root = appendBoardRoot(doc, "BoardProperties", cfg);

    pugi::xml_node sys = root.append_child("SystemInfo");
    addText(sys, "ChassisName", cfg.chassisName);
    addText(sys, "ChassisNo", cfg.chassisNo);
    addText(sys, "SlotNo", cfg.slotNo);
    addText(sys, "BoardIndex", std::to_string(board.index()));

    pugi::xml_node acq = root.append_child("AcqProp");
    for (const auto& [item, value] : board.acqProps())
        addText(acq, item.c_str(), value);

    pugi::xml_node chans = root.append_child("ChannelProperties");
    // The index ties a channel's config to its item list, so both lists must keep the same order.
    for (std::size_t i = 0; i < cfg.channels.size(); ++i) {
        const ChannelConfig& c = cfg.channels[i];
        pugi::xml_node e = chans.append_child(c.name().c_str());
        // Discrete channels are grouped by eight: numbers 0 to 7 give DI0, and number 11 gives
        // DI1.
        if (c.kind == ChannelKind::Discret && cfg.diGroups)
            e.append_attribute("DiGroup") = ("DI" + std::to_string(c.number / 8)).c_str();
        for (const auto& [item, value] : board.channelItems(i))
            e.append_attribute(item.c_str()) = value.c_str();
    }
    return toText(doc);
}

// A null only reports on every channel. Otherwise it is compared by address, so it must point into
// this board's own channel list; a copy of the config would match nothing and yield a passed
// report without checks.
std::string Documents::hardwareCheck(const Board& board, const ChannelConfig* only)
{
    bool passed = true;
    for (const ChannelConfig& c : board.config().channels)
        if ((!only || only == &c) && text::iequals(c.check, "False"))
            passed = false;
    pugi::xml_document doc;
    pugi::xml_node b = boardElement(doc, "HardwareCheck", board, passed ? "True" : "False");
    for (const ChannelConfig& c : board.config().channels) {
        if (only && only != &c)
            continue;
        pugi::xml_node check = b.append_child("Check");
        check.append_attribute("Target") = c.name().c_str();
        check.append_attribute("Passed") = c.check.c_str();
    }
    return toText(doc);
}

// Channels other than analog ones are skipped even when passed as only, which leaves an empty
// value list and a verdict of True. The values of the chosen channels are joined as name=value
// pairs with semicolons, without one at the end.
std::string Documents::offsetCompensation(const Board& board, const ChannelConfig* only)
{
    const BoardConfig& cfg = board.config();
    bool passed = true;
    std::string values;
    for (const ChannelConfig& c : cfg.channels) {
        if (c.kind != ChannelKind::AI || (only && only != &c))
            continue;
        // The sign is ignored and the limit itself still passes: with a limit of 2, an offset of
        // -2 passes and -2.5 fails.
        if (std::fabs(c.offsetCompensation) > cfg.offsetCompensationLimit)
            passed = false;
        if (!values.empty())
            values += ";";
        values += c.name() + "=" + text::formatDouble(c.offsetCompensation);
    }
    const char* verdict = passed ? "True" : "False";
    pugi::xml_document doc;
    pugi::xml_node b = boardElement(doc, "OffsetCompensationMeasurement", board, verdict);
    b.append_child("OffsetCompensation").text().set(values.c_str());
    pugi::xml_node check = b.append_child("Check");
    check.append_attribute("Target") = "OffsetCompensation";
    check.append_attribute("Limit") = text::formatDouble(cfg.offsetCompensationLimit).c_str();
    check.append_attribute("Passed") = verdict;
    return toText(doc);
}

void Documents::buildBaseEeprom(const BoardConfig& cfg, pugi::xml_document& doc)
{
    // Clearing first lets the document be rebuilt; otherwise a second root would be added and
    // select would keep finding the old one.
    doc.reset();
    pugi::xml_node root = appendBoardRoot(doc, "BaseEEprom", cfg);
    pugi::xml_node cal = root.append_child("CalData");
    for (const ChannelConfig& c : cfg.channels) {
        if (c.kind != ChannelKind::AI)
            continue;
        pugi::xml_node ch = cal.append_child(c.name().c_str());
        addText(ch, "ScaleValue", text::formatDouble(c.scaleValue));
        addText(ch, "ScaleOffset", text::formatDouble(c.scaleOffset));
    }
}

void Documents::buildConEeprom(const BoardConfig& cfg, pugi::xml_document& doc)
{
    doc.reset();
    // The panel has its own name and serial number and no firmware entry, so the shared board root
    // is not used here.
    pugi::xml_node root = doc.append_child("ConEEProm");
    root.append_attribute("Name") = cfg.conPanelName.c_str();
    pugi::xml_node info = root.append_child("BoardInfo");
    addText(info, "BoardName", cfg.conPanelName);
    addText(info, "SerialNumber", cfg.conPanelSerialNumber);
}

// The first path entry must name the root, and each further one picks the first child element of
// that name, ignoring case. For example, BaseEEprom then caldata reaches the CalData element. An
// empty path or a name that is not found gives a null node, which callers can test for.
pugi::xml_node Documents::select(const pugi::xml_document& doc,
                                 const std::vector<std::string>& path)
{
    pugi::xml_node node = doc.document_element();
    if (path.empty() || !node || !text::iequals(node.name(), path[0]))
        return {};
    // A failed step leaves node null, which ends the walk.
    for (std::size_t i = 1; i < path.size() && node; ++i) {
        pugi::xml_node next;
        for (pugi::xml_node child : node.children())
            if (child.type() == pugi::node_element && text::iequals(child.name(), path[i])) {
                next = child;
                break;
            }
        node = next;
    }
    return node;
}

// An element with child elements is returned as XML including its own tag, a leaf as its bare
// text. A null node and an empty leaf both give an empty string, so a missing element has to be
// detected before this call.
std::string Documents::answer(const pugi::xml_node& element)
{
    for (pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element)
            return toText(element);
    return element.text().get();
}

} // namespace klpxi_sim
