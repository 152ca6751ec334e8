#include "panel.h"

#include "eeprom_store.h"
#include "klpxi_api.h"
#include "text.h"

#include <cstdio>
#include <utility>

namespace klpxi_sim {

namespace {

constexpr const char* kPanelChannel = "08000000";
constexpr const char* kOtherChannel = "04000000";

constexpr uint32_t kTemperature = 0x49;
constexpr uint32_t kExpander8 = 0x38;
constexpr uint32_t kExpander16 = 0x20;
constexpr uint32_t kEeprom = 0x50;

// 25.0 degrees in the sensor's word (degrees in the high byte).
constexpr uint32_t kTemperatureWord = 0x1900;
constexpr auto kEepromWriteCycle = std::chrono::milliseconds(5);

struct RegisterValue {
    uint32_t offset;
    uint32_t value;
};

constexpr RegisterValue kPeriodTiming[] = {
    {0x20, 0x92000009}, {0x28, 0x01000005}, {0xd8, 0x00B0B0B0}};
constexpr uint32_t kPeriodLines[] = {0x04804040, 0x04814040, 0x04824040};
constexpr RegisterValue kIrig04[] = {
    {0xe0, 0x000000B6}, {0xbc, 0x00081100}, {0x40b0, 0x00000001}, {0x44, 0},
    {0xd0, 0x03330800}, {0xd4, 0x00001D5A}, {0xac, 0x00100000},   {0xcc, 0},
    {0x60, 0x048A4040}, {0x64, 0x00402C1D}};
constexpr RegisterValue kIrig06[] = {
    {0x20, 0x9200270F}, {0x28, 0x01001388}, {0x44, 0xB0000000},
    {0x2c, 0x01000000}, {0x60, 0x048A0091}, {0x64, 0x00402025}};

bool allHold(const RegisterValue* first, const RegisterValue* last, const Panel::Registers& regs)
{
    for (; first != last; ++first)
        if (regs(first->offset) != first->value)
            return false;
    return true;
}

bool itemIs(const ItemList& items, const char* key, const char* value)
{
    for (const auto& kv : items)
        if (text::iequals(kv.first, key))
            return text::iequals(kv.second, value);
    return false;
}

enum class Phase { Channel, Ctrl, Data };

struct PhaseItem {
    const char* name;
    Phase phase;
    // Data bytes after the device byte of a Ctrl phase, or of a data phase.
    std::size_t bytes;
    bool stop;
};

constexpr PhaseItem kPhases[] = {
    {"I2CCHANNEL", Phase::Channel, 0, false}, {"CtrlByteStop", Phase::Ctrl, 1, true},
    {"CtrlByteNoStop", Phase::Ctrl, 1, false}, {"CtrlWordStop", Phase::Ctrl, 2, true},
    {"CtrlWordNoStop", Phase::Ctrl, 2, false}, {"CtrlNoStop", Phase::Ctrl, 0, false},
    {"ByteNoStop", Phase::Data, 1, false},     {"ByteStop", Phase::Data, 1, true},
    {"WordStop", Phase::Data, 2, true},
};

const PhaseItem* findPhase(const std::string& item)
{
    for (const PhaseItem& p : kPhases)
        if (text::iequals(p.name, item))
            return &p;
    return nullptr;
}

bool hexDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Four byte slots separated by blanks: two hex digits a byte, four a word
// (two slots), "xx" an unused slot; used slots come first.
std::optional<std::vector<uint8_t>> parseSlots(const std::string& value)
{
    std::vector<uint8_t> bytes;
    std::size_t slots = 0;
    bool unused = false;
    for (const std::string& w : text::split(value, ' ')) {
        if (text::iequals(w, "xx")) {
            unused = true;
            ++slots;
            continue;
        }
        if (unused || !hexDigits(w) || (w.size() != 2 && w.size() != 4))
            return std::nullopt;
        const auto v = static_cast<uint32_t>(std::stoul(w, nullptr, 16));
        if (w.size() == 4)
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
        slots += w.size() / 2;
    }
    if (slots != 4)
        return std::nullopt;
    return bytes;
}

} // namespace

Panel::Panel(uint32_t board) : m_board(board) { reset(); }

void Panel::reset()
{
    m_channel.clear();
    m_transaction.reset();
    m_pending.reset();
    m_pointer.clear();
    m_expanders[kExpander8] = Expander{{0x00, 0xFF, 0x00, 0xFF}, false};
    m_expanders[kExpander16] = Expander{{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, true};
}

bool Panel::isRule(const std::string& rule)
{
    const auto w = text::words(rule);
    if (w.empty())
        return false;
    const std::string k = text::lower(w[0]);
    return k == "temperature" || k == "absent" || k == "refuse" || k == "flip" ||
           k == "ioline" || k == "counter" || k == "nolock";
}

std::optional<PanelFault> Panel::parse(const std::string& rule, std::string& error)
{
    using Kind = PanelFault::Kind;
    const auto w = text::words(rule);
    PanelFault f;
    f.rule = text::trim(rule);
    const std::string kind = w.empty() ? std::string() : text::lower(w[0]);
    // Keys each kind needs besides "board".
    std::vector<std::string> needed;
    if (kind == "temperature") {
        f.kind = Kind::Temperature;
        needed = {"value"};
    } else if (kind == "absent") {
        f.kind = Kind::Absent;
        needed = {"device"};
    } else if (kind == "refuse") {
        f.kind = Kind::Refuse;
        needed = {"device", "register"};
    } else if (kind == "flip") {
        f.kind = Kind::Flip;
        needed = {"address", "mask"};
    } else if (kind == "ioline") {
        f.kind = Kind::IoLine;
        needed = {"line", "value"};
    } else if (kind == "counter") {
        f.kind = Kind::Counter;
        needed = {"channel", "value"};
    } else if (kind == "nolock") {
        f.kind = Kind::NoLock;
    } else {
        error = "not a panel fault";
        return std::nullopt;
    }
    needed.push_back("board");

    struct Range {
        const char* key;
        int64_t lo;
        int64_t hi;
    };
    const int64_t valueHi = f.kind == Kind::Temperature ? 0xFFFF
                            : f.kind == Kind::IoLine    ? 1
                                                        : 0xFFFFFFFFLL;
    const Range ranges[] = {{"board", 0, 0xFFFFFFFFLL}, {"device", 0, 0xFF},
                            {"register", 0, 7},         {"address", 0, EepromStore::kSize - 1},
                            {"mask", 1, 0xFF},          {"line", 0, 15},
                            {"value", 0, valueHi}};
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::string key;
        std::string value;
        if (!text::keyValue(w[i], key, value)) {
            error = "expected key=value, got '" + w[i] + "'";
            return std::nullopt;
        }
        bool allowed = false;
        for (std::string& n : needed)
            if (n == key) {
                allowed = true;
                n.clear();
            }
        if (!allowed) {
            error = "key '" + key + "' does not belong to " + kind + " (or is repeated)";
            return std::nullopt;
        }
        if (key == "channel") {
            f.channel = value;
            continue;
        }
        const auto number = text::toInt(value);
        for (const Range& r : ranges)
            if (key == r.key && (!number || *number < r.lo || *number > r.hi)) {
                error = key + " needs a number from " + std::to_string(r.lo) + " to " +
                        std::to_string(r.hi) + ", got '" + value + "'";
                return std::nullopt;
            }
        const auto v = static_cast<uint32_t>(*number);
        if (key == "board")
            f.board = v;
        else if (key == "device")
            f.device = v & 0xFE;
        else if (key == "register")
            f.reg = v;
        else if (key == "address")
            f.address = v;
        else if (key == "mask")
            f.mask = v;
        else if (key == "line")
            f.line = v;
        else
            f.value = *number;
    }
    for (const std::string& n : needed)
        if (!n.empty()) {
            error = kind + " needs " + n;
            return std::nullopt;
        }
    return f;
}

void Panel::addFault(PanelFault fault) { m_faults.push_back(std::move(fault)); }

const PanelFault* Panel::find(PanelFault::Kind kind, uint32_t device, uint32_t reg) const
{
    for (const PanelFault& f : m_faults) {
        if (f.kind != kind)
            continue;
        if ((kind == PanelFault::Kind::Absent || kind == PanelFault::Kind::Refuse) &&
            f.device != device)
            continue;
        if (kind == PanelFault::Kind::Refuse && f.reg != reg)
            continue;
        return &f;
    }
    return nullptr;
}

bool Panel::present(uint32_t address) const
{
    if (m_channel != kPanelChannel)
        return false;
    if (address != kTemperature && address != kExpander8 && address != kExpander16 &&
        address != kEeprom)
        return false;
    return find(PanelFault::Kind::Absent, address << 1) == nullptr;
}

int32_t Panel::start(uint8_t deviceByte)
{
    // A repeated start ends the transaction open without a stop: written
    // data is not committed, a register pointer stays set.
    m_transaction.reset();
    const uint32_t address = deviceByte >> 1u;
    if (!present(address))
        return KLPXI_ERR_I2C_NO_ACK;
    if (address == kEeprom && std::chrono::steady_clock::now() < m_eepromBusyUntil)
        return KLPXI_ERR_I2C_NO_ACK;
    m_transaction = Transaction{address, (deviceByte & 1u) != 0, {}};
    return KLPXI_OK;
}

int32_t Panel::writeByte(uint8_t byte)
{
    Transaction& t = *m_transaction;
    const std::size_t index = t.bytes.size();
    t.bytes.push_back(byte);
    uint32_t& pointer = m_pointer[t.address];
    if (t.address == kEeprom) {
        if (index == 1)
            pointer = ((static_cast<uint32_t>(t.bytes[0]) << 8) | byte) % EepromStore::kSize;
        return KLPXI_OK;
    }
    if (t.address == kTemperature) {
        if (index == 0)
            pointer = byte & 3u;
        return KLPXI_OK;
    }
    Expander& e = m_expanders[t.address];
    if (index == 0) {
        pointer = byte & (e.wide ? 7u : 3u);
        return KLPXI_OK;
    }
    if (find(PanelFault::Kind::Refuse, t.address << 1, pointer)) {
        m_transaction.reset();
        return KLPXI_ERR_I2C_NO_ACK;
    }
    // The input registers ignore writes.
    if (pointer >= (e.wide ? 2u : 1u))
        e.regs[pointer] = byte;
    if (e.wide)
        pointer ^= 1u;
    return KLPXI_OK;
}

uint8_t Panel::expanderPins(const Expander& e, int port) const
{
    const std::size_t out = e.wide ? 2 + port : 1;
    const std::size_t config = e.wide ? 6 + port : 3;
    // An input pin floats high through its pull-up.
    return static_cast<uint8_t>(e.regs[out] | e.regs[config]);
}

int32_t Panel::readByte(uint8_t& byte)
{
    Transaction& t = *m_transaction;
    const std::size_t index = t.bytes.size();
    t.bytes.push_back(0);
    uint32_t& pointer = m_pointer[t.address];
    if (t.address == kEeprom) {
        byte = EepromStore::read(m_board, pointer);
        pointer = (pointer + 1) % EepromStore::kSize;
    } else if (t.address == kTemperature) {
        uint32_t word = 0;
        if (pointer == 0) {
            const PanelFault* f = find(PanelFault::Kind::Temperature);
            word = f ? static_cast<uint32_t>(f->value) : kTemperatureWord;
        }
        byte = static_cast<uint8_t>(index % 2 == 0 ? word >> 8 : word);
    } else {
        const Expander& e = m_expanders[t.address];
        const int port = static_cast<int>(pointer & 1u);
        if (pointer < (e.wide ? 2u : 1u))
            byte = static_cast<uint8_t>(expanderPins(e, port) ^ e.regs[e.wide ? 4 + port : 2]);
        else
            byte = e.regs[pointer];
        if (e.wide)
            pointer ^= 1u;
    }
    return KLPXI_OK;
}

void Panel::stop()
{
    const Transaction t = *m_transaction;
    m_transaction.reset();
    if (t.address != kEeprom || t.read || t.bytes.size() <= 2)
        return;
    uint32_t address = ((static_cast<uint32_t>(t.bytes[0]) << 8) | t.bytes[1]) % EepromStore::kSize;
    for (std::size_t i = 2; i < t.bytes.size(); ++i) {
        uint8_t value = t.bytes[i];
        for (const PanelFault& f : m_faults)
            if (f.kind == PanelFault::Kind::Flip && f.address == address)
                value = static_cast<uint8_t>(value ^ f.mask);
        EepromStore::write(m_board, address, value);
        address = (address + 1) % EepromStore::kSize;
    }
    m_pointer[kEeprom] = address;
    m_eepromBusyUntil = std::chrono::steady_clock::now() + kEepromWriteCycle;
}

int32_t Panel::write(const std::string& item, const std::string& text)
{
    m_pending.reset();
    const PhaseItem* p = findPhase(item);
    if (!p)
        return KLPXI_ERR_UNKNOWN_ITEM;
    if (p->phase == Phase::Channel) {
        if (text != kPanelChannel && text != kOtherChannel)
            return KLPXI_ERR_INVALID_VALUE;
        m_channel = text;
        m_transaction.reset();
        return KLPXI_OK;
    }
    const auto bytes = parseSlots(text);
    const std::size_t device = p->phase == Phase::Ctrl ? 1 : 0;
    if (!bytes || bytes->size() != device + p->bytes)
        return KLPXI_ERR_INVALID_VALUE;
    if (p->phase == Phase::Ctrl) {
        const uint8_t deviceByte = (*bytes)[0];
        // Only the address phase alone may address a device for reading.
        if ((deviceByte & 1u) != 0 && p->bytes != 0)
            return KLPXI_ERR_INVALID_VALUE;
        const int32_t s = start(deviceByte);
        if (s != KLPXI_OK)
            return s;
    } else if (!m_transaction || m_transaction->read) {
        return KLPXI_ERR_I2C_SEQUENCE;
    }
    for (std::size_t i = device; i < bytes->size(); ++i) {
        const int32_t s = writeByte((*bytes)[i]);
        if (s != KLPXI_OK)
            return s;
    }
    if (p->stop)
        stop();
    return KLPXI_OK;
}

int32_t Panel::read(const std::string& item, std::string& out)
{
    if (m_pending && text::iequals(m_pending->item, item)) {
        out = m_pending->reply;
        return m_pending->status;
    }
    m_pending.reset();
    const PhaseItem* p = findPhase(item);
    if (!p || p->phase != Phase::Data)
        return KLPXI_ERR_UNKNOWN_ITEM;
    Pending pending{item, KLPXI_OK, {}};
    if (!m_transaction || !m_transaction->read) {
        pending.status = KLPXI_ERR_I2C_SEQUENCE;
    } else {
        uint32_t value = 0;
        for (std::size_t i = 0; i < p->bytes; ++i) {
            uint8_t b = 0;
            readByte(b);
            value = (value << 8) | b;
        }
        if (p->stop)
            m_transaction.reset();
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, p->bytes == 2 ? "%04X" : "%02X", value);
        pending.reply = buffer;
    }
    out = pending.reply;
    m_pending = std::move(pending);
    return m_pending->status;
}

uint8_t Panel::panelLines(const Registers& regs) const
{
    const auto board = static_cast<uint8_t>(regs(0x40ac) & regs(0x40a4));
    const Expander& e = m_expanders.at(kExpander8);
    // Only the expander's outputs drive the lines.
    const auto expander = static_cast<uint8_t>(e.regs[1] & ~e.regs[3]);
    return static_cast<uint8_t>(board | expander);
}

uint32_t Panel::readRegister(uint32_t offset, const Registers& regs) const
{
    if (offset == 0x40ac) {
        const uint8_t l = panelLines(regs);
        uint32_t lines = (static_cast<uint32_t>(l) << 8) | l;
        for (const PanelFault& f : m_faults)
            if (f.kind == PanelFault::Kind::IoLine)
                lines = f.value ? lines | (1u << f.line) : lines & ~(1u << f.line);
        return lines;
    }
    const uint32_t stored = regs(offset);
    if (offset == 0xbc && (stored & 0x80000u) != 0 && regs(0x44) == 0xB6000000u &&
        !find(PanelFault::Kind::NoLock))
        return (stored & ~0x80000u) | 0x50000u;
    return stored;
}

uint32_t Panel::counter(const ChannelConfig& channel, const ItemList& items,
                        const Registers& regs) const
{
    for (const PanelFault& f : m_faults)
        if (f.kind == PanelFault::Kind::Counter && text::iequals(f.channel, channel.name()))
            return static_cast<uint32_t>(f.value);
    if (!itemIs(items, "Used", "True"))
        return 0;
    if (channel.kind == ChannelKind::CNT && channel.number < 2) {
        if (!itemIs(items, "Mode", "Period") || !itemIs(items, "Source_A", "Acq_Clk"))
            return 0;
        if (!allHold(std::begin(kPeriodTiming), std::end(kPeriodTiming), regs))
            return 0;
        const uint32_t line = regs(0x4000 + 4 * channel.number);
        for (uint32_t l : kPeriodLines)
            if (line == l)
                return 80;
        return 0;
    }
    if (channel.kind == ChannelKind::BoardCNT && channel.number == 0) {
        if (allHold(std::begin(kIrig04), std::end(kIrig04), regs))
            return 800000;
        if (allHold(std::begin(kIrig06), std::end(kIrig06), regs)) {
            if (regs(0x24) == 0x90000000u)
                return 4160;
            if (regs(0x24) == 0x91000000u)
                return 1600;
        }
    }
    return 0;
}

} // namespace klpxi_sim
