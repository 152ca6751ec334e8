/*
 * Simulates what a board sees with a test fixture attached: the fixture's I2C devices, the
 * registers it feeds back and the counts it produces. Text items reach write() and read(), which
 * turn them into bus phases and run them through start(), writeByte(), readByte() and stop(); a
 * channel has to be selected before a device answers. The open transaction, register pointers and
 * expander registers carry state between calls. Expander state also shapes fixtureRegister(), and
 * readRegister() lays fault rules over that result. Rules enter through parse() and addFault() and
 * act where the affected value is produced.
 */
#include "panel.h"

#include "eeprom_store.h"
#include "klpxi_api.h"
#include "text.h"

#include <cstdio>
#include <utility>

namespace klpxi_sim {

namespace {

// The bus channels a selection can name, by index.
constexpr const char* kChannels[] = {"08000000", "04000000"};

using DeviceKind = Panel::DeviceKind;

// 25.0 degrees in the sensor's word (degrees in the high byte).
constexpr uint32_t kTemperatureWord = 0x1900;
// After a commit the EEPROM withholds its acknowledge for this long in real time, so a caller has
// to wait or repeat the address phase.
constexpr auto kEepromWriteCycle = std::chrono::milliseconds(5);

// One device on a fixture's bus.
struct DeviceSpec {
    // Index into kChannels: 0 is "08000000", 1 is "04000000". It also forms the upper part of
    // deviceKey().
    int channel;
    // 7-bit address.
    uint32_t address;
    DeviceKind kind;
    // Expander input pins that the fixture leaves open read 1 where a bit is
    // set (pull-up) and 0 where it is clear (tied low).
    uint16_t pullUps;
};

// On the bus and in fault rules these addresses appear shifted left by one: 0x49 is device byte
// 0x92 for writing and 0x93 for reading.
constexpr uint32_t kTemperature = 0x49;
constexpr uint32_t kExpander8 = 0x38;
constexpr uint32_t kExpander16 = 0x20;
constexpr uint32_t kEeprom = 0x50;
// On channel "04000000": the counter board's byte device, the backplane's
// three expanders.
constexpr uint32_t kCounterDevice = 0x3E;
constexpr uint32_t kBackplaneA = 0x49;
constexpr uint32_t kBackplaneB = 0x3C;
constexpr uint32_t kAddressPort = 0x3A;

// Within one fixture no address occurs on both channels. Absent, Refuse and Pin rules depend on
// this, because they match the address without the channel.
constexpr DeviceSpec kPanelDevices[] = {{0, kTemperature, DeviceKind::Temperature, 0},
                                        {0, kExpander8, DeviceKind::Expander8, 0xFF},
                                        {0, kExpander16, DeviceKind::Expander16, 0xFFFF},
                                        {0, kEeprom, DeviceKind::Eeprom, 0}};
constexpr DeviceSpec kBaseBoardDevices[] = {{0, kTemperature, DeviceKind::Temperature, 0},
                                            {0, kExpander16, DeviceKind::Expander16, 0xFFFF},
                                            {0, kEeprom, DeviceKind::Eeprom, 0}};
// Open inputs of the byte device read 0, since it has no pull-ups; those of the 16-bit expander
// read 1, apart from pin 7, which inputLevel() ties to the AUX output.
constexpr DeviceSpec kCounterBoardDevices[] = {{0, kTemperature, DeviceKind::Temperature, 0},
                                               {0, kExpander16, DeviceKind::Expander16, 0xFFFF},
                                               {0, kEeprom, DeviceKind::Eeprom, 0},
                                               {1, kCounterDevice, DeviceKind::Expander8, 0x00}};
constexpr DeviceSpec kHvBoardDevices[] = {{0, kTemperature, DeviceKind::Temperature, 0},
                                          {0, kEeprom, DeviceKind::Eeprom, 0}};
constexpr DeviceSpec kBackplaneDevices[] = {{1, kBackplaneA, DeviceKind::Expander8, 0xFF},
                                            {1, kBackplaneB, DeviceKind::Expander8, 0xFF},
                                            {1, kAddressPort, DeviceKind::Expander8, 0xFF}};

// A half-open range over a static table, so fixtures with different numbers of devices share the
// same loops.
struct DeviceList {
    const DeviceSpec* first;
    const DeviceSpec* last;
};

// The switch has no default label, so a compiler can warn about a fixture kind without a list. The
// panel's list also serves a value outside the enumeration.
DeviceList devicesOf(FixtureKind kind)
{
    switch (kind) {
    case FixtureKind::BaseBoard:
        return {std::begin(kBaseBoardDevices), std::end(kBaseBoardDevices)};
    case FixtureKind::CounterBoard:
        return {std::begin(kCounterBoardDevices), std::end(kCounterBoardDevices)};
    case FixtureKind::HvBoard:
        return {std::begin(kHvBoardDevices), std::end(kHvBoardDevices)};
    case FixtureKind::Backplane:
        return {std::begin(kBackplaneDevices), std::end(kBackplaneDevices)};
    case FixtureKind::Panel:
        break;
    }
    return {std::begin(kPanelDevices), std::end(kPanelDevices)};
}

// Channel 1 with address 0x3E gives 0x13E. The low byte gives the address back, which the fault
// lookups use.
uint32_t deviceKey(int channel, uint32_t address)
{
    return (static_cast<uint32_t>(channel) << 8) | address;
}

// Null means that nothing is fitted at this key. Otherwise the pointer goes into a static table
// and stays valid.
const DeviceSpec* findDevice(FixtureKind kind, uint32_t key)
{
    const DeviceList list = devicesOf(kind);
    for (const DeviceSpec* d = list.first; d != list.last; ++d)
        if (deviceKey(d->channel, d->address) == key)
            return d;
    return nullptr;
}

// A backplane trigger line and the byte of a trigger-line register that
// drives it: 0x20 drives the line low, any other value leaves it to its
// pull-up.
struct TriggerControl {
    uint32_t offset;
    uint32_t byte;
    uint32_t line;
};

constexpr TriggerControl kTriggerControls[] = {
    {0x30, 0, 0}, {0x30, 1, 1}, {0x30, 2, 2}, {0x30, 3, 3}, {0x34, 0, 4}, {0x34, 1, 5},
    {0x34, 2, 6}, {0x34, 3, 7}, {0x38, 0, 0}, {0x38, 1, 1}, {0x38, 2, 2}, {0x38, 3, 3},
    {0x3C, 0, 4}, {0x3C, 1, 5}, {0x3C, 2, 6}, {0x48, 0, 0}, {0x48, 1, 1}, {0x48, 2, 2},
    {0x48, 3, 3}, {0x4C, 0, 4}, {0x4C, 1, 5}, {0x4C, 2, 6}, {0x44, 2, 7}};
constexpr uint32_t kDriveLow = 0x20;

// The AUX output: BAR1 0x44 bit 29 enables it, bit 30 is its level.
constexpr uint32_t kAuxEnable = 0x20000000;
constexpr uint32_t kAuxHigh = 0x40000000;

struct RegisterValue {
    uint32_t offset;
    uint32_t value;
};

// The two dynamic set-ups of the trigger-line tests: the trigger generator
// and the selection's timing, with the trigger-line registers of DT1, of
// DT2, and of DT2 after its pattern moved.
constexpr RegisterValue kDynamicTiming[] = {
    {0x20, 0x93000007}, {0x28, 0x00000004}, {0x64, 0x00002019}, {0x40, 0}, {0x48, 0}, {0x4C, 0}};
constexpr RegisterValue kDt1Lines[] = {
    {0x30, 0}, {0x34, 0}, {0x38, 0xAAAAAAAA}, {0x3C, 0x00AAAAAA}, {0x44, 0xB0AA0000}};
constexpr RegisterValue kDt2Lines[] = {
    {0x30, 0xB0B0B0B0}, {0x34, 0xA3A2A1A0}, {0x38, 0}, {0x3C, 0}, {0x44, 0}};
constexpr RegisterValue kDt2MovedLines[] = {
    {0x30, 0x00A6A5A4}, {0x34, 0xB0B0B0B0}, {0x38, 0}, {0x3C, 0}, {0x44, 0}};

// The values the set-ups write to the output registers of the adapter's
// ports: 0x92 (selection) 0x70 or 0x60, 0x78 (routing) 0x00 or 0xFF.
constexpr uint8_t kSelectLines = 0x70;
constexpr uint8_t kSelectOff = 0x60;
constexpr uint8_t kRouteDirect = 0x00;
constexpr uint8_t kRouteSwitched = 0xFF;

// counter() needs all of these together with one of kPeriodLines before CNT channel 0 or 1 shows a
// period count.
constexpr RegisterValue kPeriodTiming[] = {
    {0x20, 0x92000009}, {0x28, 0x01000005}, {0xd8, 0x00B0B0B0}};
constexpr uint32_t kPeriodLines[] = {0x04804040, 0x04814040, 0x04824040};
constexpr RegisterValue kIrig04[] = {{0xe0, 0x000000B6}, {0xbc, 0x00081100}, {0x40b0, 0x00000001},
                                     {0x44, 0},          {0xd0, 0x03330800}, {0xd4, 0x00001D5A},
                                     {0xac, 0x00100000}, {0xcc, 0},          {0x60, 0x048A4040},
                                     {0x64, 0x00402C1D}};
// Register 0x24 is left out on purpose: counter() reads it separately to choose between two counts
// for this set-up.
constexpr RegisterValue kIrig06[] = {{0x20, 0x9200270F}, {0x28, 0x01001388}, {0x44, 0xB0000000},
                                     {0x2c, 0x01000000}, {0x60, 0x048A0091}, {0x64, 0x00402025}};

// Compares whole 32-bit values and stops at the first difference. The reader is a parameter so
// that a caller can pass either the stored registers or held(), which includes Stuck rules.
bool allHold(const RegisterValue* first, const RegisterValue* last, const Panel::Registers& regs)
{
    for (; first != last; ++first)
        if (regs(first->offset) != first->value)
            return false;
    return true;
}

// The first item with a matching key decides. A missing key is no match, so a channel without
// "Used" counts as unused.
bool itemIs(const ItemList& items, const char* key, const char* value)
{
    for (const auto& kv : items)
        if (text::iequals(kv.first, key))
            return text::iequals(kv.second, value);
    return false;
}

// Channel selects the bus, Ctrl opens a transaction with a device byte, Data continues the open
// one.
enum class Phase { Channel, Ctrl, Data };

struct PhaseItem {
    const char* name;
    Phase phase;
    // Data bytes after the device byte of a Ctrl phase, or of a data phase.
    std::size_t bytes;
    // Ends the transaction after the phase's bytes; for an EEPROM write this is what commits the
    // gathered data.
    bool stop;
};

// CtrlNoStop is the one Ctrl entry without data bytes and therefore the one that can open a read,
// since write() rejects a read address that comes with data.
constexpr PhaseItem kPhases[] = {
    {"I2CCHANNEL", Phase::Channel, 0, false},  {"CtrlByteStop", Phase::Ctrl, 1, true},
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

// Keeps out signs, blanks and a "0x" prefix, which std::stoul would accept, and the empty string,
// on which it would throw.
bool hexDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Four byte slots separated by blanks: two hex digits a byte, four a word
// (two slots), "xx" an unused slot; used slots come first.
std::optional<std::vector<uint8_t>> parseSlots(const std::string& value)
{
    // "A012 34 xx" gives A0 12 34 and fills 2 + 1 + 1 slots. "A0 xx 12 xx" is rejected because a
    // used slot follows an unused one.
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
        // At most four hex digits get this far, so std::stoul can neither throw nor overflow the
        // cast.
        const auto v = static_cast<uint32_t>(std::stoul(w, nullptr, 16));
        if (w.size() == 4)
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
        slots += w.size() / 2;
    }
    // "xx xx xx xx" passes with no bytes at all; write() then refuses it, because each of its
    // phases with slots needs at least one byte.
    if (slots != 4)
        return std::nullopt;
    return bytes;
}

} // namespace

Panel::Panel(uint32_t board, FixtureKind fixture, uint32_t variant, Registers regs)
    : m_board(board), m_fixture(fixture), m_variant(variant), m_regs(std::move(regs))
{
    // The expander registers must exist before the first access: panelLines() and adapterPort()
    // use at(), which throws on a missing key.
    reset();
}

// Puts the bus back to its power-up state. Fault rules stay in force and the EEPROM store is not
// touched. Cleared pointers start again at 0, because operator[] creates them on first use.
void Panel::reset()
{
    // No channel is selected, so device() finds nothing and an address phase gets no acknowledge
    // until I2CCHANNEL is written.
    m_channel = -1;
    m_outputWritten.clear();
    m_transaction.reset();
    m_pending.reset();
    m_pointer.clear();
    m_expanders.clear();
    const DeviceList list = devicesOf(m_fixture);
    for (const DeviceSpec* d = list.first; d != list.last; ++d) {
        // Config starts as all ones, which makes each pin an input: nothing is driven until Config
        // is written, although the output latches hold ones. In the wide layout each register
        // takes two places, port 0 and then port 1.
        const uint32_t key = deviceKey(d->channel, d->address);
        if (d->kind == DeviceKind::Expander8)
            m_expanders[key] = Expander{{0x00, 0xFF, 0x00, 0xFF}, false};
        else if (d->kind == DeviceKind::Expander16)
            m_expanders[key] = Expander{{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, true};
    }
}

// Looks at the first word alone, so a malformed rule of a known kind is still accepted here and
// gets its message from parse(). The words must match the kinds table there.
bool Panel::isRule(const std::string& rule)
{
    const auto w = text::words(rule);
    if (w.empty())
        return false;
    const std::string k = text::lower(w[0]);
    return k == "temperature" || k == "absent" || k == "refuse" || k == "flip" || k == "ioline" ||
           k == "counter" || k == "nolock" || k == "pin" || k == "stuck" || k == "trigger" ||
           k == "auxopen";
}

// Accepts the keys in any order, but each needed key exactly once and no others. On failure the
// result is empty and error tells why.
std::optional<PanelFault> Panel::parse(const std::string& rule, std::string& error)
{
    using Kind = PanelFault::Kind;
    const auto w = text::words(rule);
    PanelFault f;
    f.rule = text::trim(rule);
    const std::string kind = w.empty() ? std::string() : text::lower(w[0]);
    struct KindKeys {
        const char* word;
        Kind kind;
        // Keys the kind needs besides "board".
        std::vector<std::string> keys;
    };
    const KindKeys kinds[] = {
        {"temperature", Kind::Temperature, {"value"}},
        {"absent", Kind::Absent, {"device"}},
        {"refuse", Kind::Refuse, {"device", "register"}},
        {"flip", Kind::Flip, {"address", "mask"}},
        {"ioline", Kind::IoLine, {"line", "value"}},
        {"counter", Kind::Counter, {"channel", "value"}},
        {"nolock", Kind::NoLock, {}},
        {"pin", Kind::Pin, {"device", "pin", "value"}},
        {"stuck", Kind::Stuck, {"offset", "mask", "value"}},
        {"trigger", Kind::Trigger, {"line", "value"}},
        {"auxopen", Kind::AuxOpen, {}},
    };
    // Keys still owed. A key is cleared once seen, so a repeat no longer finds its name and is
    // rejected, and a name left over at the end is reported as missing.
    std::vector<std::string> needed;
    bool known = false;
    for (const KindKeys& k : kinds)
        if (kind == k.word) {
            f.kind = k.kind;
            needed = k.keys;
            known = true;
        }
    if (!known) {
        error = "not a panel fault";
        return std::nullopt;
    }
    needed.push_back("board");

    struct Range {
        const char* key;
        int64_t lo;
        int64_t hi;
    };
    // Line and pin values are levels, 0 or 1; a temperature is a 16-bit sensor word; other values
    // may use 32 bits. A Flip mask is limited to 8 bits because it acts on one EEPROM byte.
    const bool level = f.kind == Kind::IoLine || f.kind == Kind::Pin || f.kind == Kind::Trigger;
    const int64_t valueHi = f.kind == Kind::Temperature ? 0xFFFF : level ? 1 : 0xFFFFFFFFLL;
    const int64_t maskHi = f.kind == Kind::Flip ? 0xFF : 0xFFFFFFFFLL;
    const int64_t lineHi = f.kind == Kind::Trigger ? 7 : 15;
    // clang-format off
    const Range ranges[] = {{"board", 0, 0xFFFFFFFFLL}, {"device", 0, 0xFF},
                            {"register", 0, 7},         {"address", 0, EepromStore::kSize - 1},
                            {"mask", 1, maskHi},        {"line", 0, lineHi},
                            {"pin", 0, 15},             {"offset", 0, 0xFFFC},
                            {"value", 0, valueHi}};
    // clang-format on
    for (std::size_t i = 1; i < w.size(); ++i) {
        std::string key;
        std::string value;
        if (!text::keyValue(w[i], key, value, error))
            return std::nullopt;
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
        // Stays text: counter() compares it with the channel's name, ignoring case.
        if (key == "channel") {
            f.channel = value;
            continue;
        }
        const auto number = text::toInt(value);
        // Each key that gets here has a row in the table, so text that is not a number is caught
        // now and *number below has a value. A new numeric key needs a row too.
        for (const Range& r : ranges)
            if (key == r.key && (!number || *number < r.lo || *number > r.hi)) {
                error = key + " needs a number from " + std::to_string(r.lo) + " to " +
                        std::to_string(r.hi) + ", got '" + value + "'";
                return std::nullopt;
            }
        const auto v = static_cast<uint32_t>(*number);
        // A device is stored as its write byte with bit 0 cleared, so 0x92 and 0x93 in a rule name
        // the same device.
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
        else if (key == "pin")
            f.pin = v;
        else if (key == "offset")
            f.offset = v;
        else
            f.value = *number;
    }
    for (const std::string& n : needed)
        if (!n.empty()) {
            error = kind + " needs " + n;
            return std::nullopt;
        }
    // Stuck rules match on an equal offset, so an offset inside a register word is turned away
    // instead of being accepted without effect.
    if (f.kind == Kind::Stuck && f.offset % 4 != 0) {
        error = "offset must be a multiple of 4";
        return std::nullopt;
    }
    return f;
}

void Panel::addFault(PanelFault fault)
{
    // The order of rules counts: find() returns the earliest match, while the loops that force
    // bits apply the rules in turn, so there a later rule wins.
    m_faults.push_back(std::move(fault));
}

// The last argument is the register for Refuse and the pin for Pin. Kinds that need neither device
// nor register match on the kind alone.
const PanelFault* Panel::find(PanelFault::Kind kind, uint32_t device, uint32_t reg) const
{
    for (const PanelFault& f : m_faults) {
        if (f.kind != kind)
            continue;
        if ((kind == PanelFault::Kind::Absent || kind == PanelFault::Kind::Refuse ||
             kind == PanelFault::Kind::Pin) &&
            f.device != device)
            continue;
        if (kind == PanelFault::Kind::Refuse && f.reg != reg)
            continue;
        if (kind == PanelFault::Kind::Pin && f.pin != reg)
            continue;
        return &f;
    }
    return nullptr;
}

std::optional<DeviceKind> Panel::device(uint32_t address) const
{
    if (m_channel < 0)
        return std::nullopt;
    // The address is shifted for the fault lookup because rules hold the byte form: 0x38 is looked
    // up as 0x70.
    const DeviceSpec* d = findDevice(m_fixture, deviceKey(m_channel, address));
    if (!d || find(PanelFault::Kind::Absent, address << 1))
        return std::nullopt;
    return d->kind;
}

int32_t Panel::start(uint8_t deviceByte)
{
    // A repeated start ends the transaction open without a stop: written
    // data is not committed, a register pointer stays set.
    m_transaction.reset();
    // Device byte 0xA1 splits into address 0x50 and a set read bit.
    const uint32_t address = deviceByte >> 1u;
    const auto kind = device(address);
    if (!kind)
        return KLPXI_ERR_I2C_NO_ACK;
    // A busy EEPROM answers just like a missing device, so a caller can repeat the address phase
    // until the write cycle is over.
    if (*kind == DeviceKind::Eeprom && std::chrono::steady_clock::now() < m_eepromBusyUntil)
        return KLPXI_ERR_I2C_NO_ACK;
    m_transaction = Transaction{deviceKey(m_channel, address), *kind, (deviceByte & 1u) != 0, {}};
    return KLPXI_OK;
}

// Needs an open write transaction, which write() ensures. The index is the number of bytes taken
// since the device byte and tells pointer bytes from data.
int32_t Panel::writeByte(uint8_t byte)
{
    Transaction& t = *m_transaction;
    const std::size_t index = t.bytes.size();
    t.bytes.push_back(byte);
    uint32_t& pointer = m_pointer[t.key];
    if (t.kind == DeviceKind::Eeprom) {
        // The second byte completes the pointer, high byte first: 0x01 and 0x20 give 0x0120 before
        // the wrap. Later bytes are just gathered here; stop() stores them.
        if (index == 1)
            pointer = ((static_cast<uint32_t>(t.bytes[0]) << 8) | byte) % EepromStore::kSize;
        return KLPXI_OK;
    }
    // The low two bits of the first byte select the register. Further bytes are acknowledged but
    // have no effect.
    if (t.kind == DeviceKind::Temperature) {
        if (index == 0)
            pointer = byte & 3u;
        return KLPXI_OK;
    }
    Expander& e = m_expanders[t.key];
    if (index == 0) {
        pointer = byte & e.pointerMask();
        return KLPXI_OK;
    }
    // Tested against the pointer as it stands now, so in a word write the first byte may already
    // be stored when the second is refused. Dropping the transaction makes a following data phase
    // fail with a sequence error.
    if (find(PanelFault::Kind::Refuse, (t.key & 0xFFu) << 1, pointer)) {
        m_transaction.reset();
        return KLPXI_ERR_I2C_NO_ACK;
    }
    // The input registers ignore writes.
    if (pointer >= e.index(Expander::Register::Output))
        e.regs[pointer] = byte;
    // Records the write itself, whatever the value: adapterConnects() has to tell a port that was
    // set from one still at power-up.
    if (!e.wide && pointer == e.index(Expander::Register::Output))
        m_outputWritten.insert(t.key);
    // Toggling bit 0 stays within a register pair: starting at 2, a word goes to 2 and 3, and the
    // pointer is back at 2.
    if (e.wide)
        pointer ^= 1u;
    return KLPXI_OK;
}

// The output is high when enable and level bits are both set and no AuxOpen rule cuts the
// connection.
bool Panel::auxLevel() const
{
    const uint32_t r = m_regs(0x44);
    return (r & kAuxEnable) != 0 && (r & kAuxHigh) != 0 && !find(PanelFault::Kind::AuxOpen);
}

// The order sets the priority: a Pin rule beats the AUX loop, which beats the pull-up.
bool Panel::inputLevel(uint32_t key, uint32_t pin) const
{
    if (const PanelFault* f = find(PanelFault::Kind::Pin, (key & 0xFFu) << 1, pin))
        return f->value != 0;
    // The counter board loops its AUX output back to expander pin 7.
    if (m_fixture == FixtureKind::CounterBoard && key == deviceKey(0, kExpander16) && pin == 7)
        return auxLevel();
    const DeviceSpec* d = findDevice(m_fixture, key);
    return d && ((d->pullUps >> pin) & 1u) != 0;
}

// Port 1, bit 2 is pin 10. A driven pin reads back its output level; an undriven one shows what
// the fixture puts on it.
uint8_t Panel::expanderPins(uint32_t key, int port) const
{
    uint8_t pins = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const uint32_t pin = static_cast<uint32_t>(port) * 8 + bit;
        const std::optional<bool> out = outputPin(key, pin);
        if (out ? *out : inputLevel(key, pin))
            pins |= static_cast<uint8_t>(1u << bit);
    }
    return pins;
}

// An empty result means that the pin is not driven, either because its Config bit is set or
// because the key is no expander. Callers must keep this apart from a pin driven low.
std::optional<bool> Panel::outputPin(uint32_t key, uint32_t pin) const
{
    const auto it = m_expanders.find(key);
    if (it == m_expanders.end())
        return std::nullopt;
    const Expander& e = it->second;
    const uint32_t port = pin / 8;
    const auto m = static_cast<uint8_t>(1u << (pin % 8));
    if ((e.at(Expander::Register::Config, port) & m) != 0)
        return std::nullopt;
    if (const PanelFault* f = find(PanelFault::Kind::Pin, (key & 0xFFu) << 1, pin))
        return f->value != 0;
    return (e.at(Expander::Register::Output, port) & m) != 0;
}

// Needs an open read transaction, which read() ensures. The zero pushed below merely keeps the
// byte count.
int32_t Panel::readByte(uint8_t& byte)
{
    Transaction& t = *m_transaction;
    const std::size_t index = t.bytes.size();
    t.bytes.push_back(0);
    uint32_t& pointer = m_pointer[t.key];
    if (t.kind == DeviceKind::Eeprom) {
        byte = EepromStore::read(m_board, pointer);
        // The pointer outlives the transaction, so a later read continues here, and after the last
        // cell it wraps to 0.
        pointer = (pointer + 1) % EepromStore::kSize;
    } else if (t.kind == DeviceKind::Temperature) {
        uint32_t word = 0;
        // Just register 0 carries a temperature; the others read as 0.
        if (pointer == 0) {
            const PanelFault* f = find(PanelFault::Kind::Temperature);
            word = f ? static_cast<uint32_t>(f->value) : kTemperatureWord;
        }
        // The high byte comes first and the pair repeats: the default word gives 0x19, 0x00, 0x19
        // and so on.
        byte = static_cast<uint8_t>(index % 2 == 0 ? word >> 8 : word);
    } else {
        const Expander& e = m_expanders[t.key];
        const uint32_t port = pointer & 1u;
        // Input registers are worked out from the pins at each read and inverted where Polarity is
        // set; the other registers return what was written.
        if (pointer < e.index(Expander::Register::Output))
            byte = static_cast<uint8_t>(expanderPins(t.key, static_cast<int>(port)) ^
                                        e.at(Expander::Register::Polarity, port));
        else
            byte = e.regs[pointer];
        if (e.wide)
            pointer ^= 1u;
    }
    return KLPXI_OK;
}

void Panel::stop()
{
    // A copy is needed because the transaction is closed before its bytes are used, on the early
    // return as well.
    const Transaction t = *m_transaction;
    m_transaction.reset();
    // Two bytes or fewer have set no more than the pointer, so nothing is stored and no busy time
    // starts.
    if (t.kind != DeviceKind::Eeprom || t.read || t.bytes.size() <= 2)
        return;
    uint32_t address = ((static_cast<uint32_t>(t.bytes[0]) << 8) | t.bytes[1]) % EepromStore::kSize;
    for (std::size_t i = 2; i < t.bytes.size(); ++i) {
        uint8_t value = t.bytes[i];
        // All Flip rules for the address apply in turn: mask 0x01 turns 0x40 into 0x41. The
        // changed byte is what gets stored, so later reads see it too.
        for (const PanelFault& f : m_faults)
            if (f.kind == PanelFault::Kind::Flip && f.address == address)
                value = static_cast<uint8_t>(value ^ f.mask);
        EepromStore::write(m_board, address, value);
        address = (address + 1) % EepromStore::kSize;
    }
    // Leaves the pointer behind the last byte written, where a read without a new address goes on.
    m_pointer[t.key] = address;
    m_eepromBusyUntil = std::chrono::steady_clock::now() + kEepromWriteCycle;
}

// A random EEPROM read takes CtrlWordNoStop "A0 00 10 xx" to set the pointer, CtrlNoStop "A1 xx xx
// xx" to start again for reading, and then read("ByteStop").
int32_t Panel::write(const std::string& item, const std::string& text)
{
    // Even a write that fails drops the kept reply, so the next read fetches fresh bytes.
    m_pending.reset();
    const PhaseItem* p = findPhase(item);
    if (!p)
        return KLPXI_ERR_UNKNOWN_ITEM;
    if (p->phase == Phase::Channel) {
        int channel = -1;
        for (int i = 0; i < 2; ++i)
            if (text == kChannels[i])
                channel = i;
        if (channel < 0)
            return KLPXI_ERR_INVALID_VALUE;
        // Switching the channel abandons an open transaction without a stop, so EEPROM bytes
        // gathered so far are not stored.
        m_channel = channel;
        m_transaction.reset();
        return KLPXI_OK;
    }
    const auto bytes = parseSlots(text);
    // A Ctrl phase has the device byte in front of its data, so CtrlWordStop needs three bytes and
    // WordStop two. A wrong count returns before the open transaction is touched.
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
    // A refused byte returns at once: the rest of the phase is not sent and stop() is not reached.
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
    // Reading the same item again repeats the reply without moving a pointer. To fetch the next
    // bytes, a write or a read of another item has to come in between.
    if (m_pending && text::iequals(m_pending->item, item)) {
        out = m_pending->reply;
        return m_pending->status;
    }
    m_pending.reset();
    const PhaseItem* p = findPhase(item);
    if (!p || p->phase != Phase::Data)
        return KLPXI_ERR_UNKNOWN_ITEM;
    // A sequence error is kept like a good reply and is returned again until the kept reply is
    // dropped.
    Pending pending{item, KLPXI_OK, {}};
    if (!m_transaction || !m_transaction->read) {
        pending.status = KLPXI_ERR_I2C_SEQUENCE;
    } else {
        uint32_t value = 0;
        for (std::size_t i = 0; i < p->bytes; ++i) {
            uint8_t b = 0;
            readByte(b);
            // The first byte ends up on top: 0x19 and 0x00 give "1900".
            value = (value << 8) | b;
        }
        // A read has nothing to commit, so the transaction is closed without stop().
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

uint8_t Panel::panelLines() const
{
    // The board drives a line where its output bit and its enable bit are both set. Outputs 0x0F
    // with enables 0x05 give 0x05; an expander driving bit 4 makes that 0x15.
    const auto board = static_cast<uint8_t>(m_regs(0x40ac) & m_regs(0x40a4));
    const Expander& e = m_expanders.at(deviceKey(0, kExpander8));
    // Only the expander's outputs drive the lines.
    const auto expander =
        static_cast<uint8_t>(e.at(Expander::Register::Output) & ~e.at(Expander::Register::Config));
    return static_cast<uint8_t>(board | expander);
}

// Worked out anew at each call from the stored registers and the expanders, so there is no copy to
// keep in step. An offset that the fixture does not feed returns its stored value.
uint32_t Panel::fixtureRegister(uint32_t offset) const
{
    const uint32_t stored = m_regs(offset);
    switch (m_fixture) {
    case FixtureKind::Panel:
        if (offset == 0x40ac) {
            const uint8_t l = panelLines();
            // The eight lines show in both low bytes: 0x15 reads as 0x1515.
            return (static_cast<uint32_t>(l) << 8) | l;
        }
        break;
    case FixtureKind::BaseBoard: {
        if (offset != 0x40ac && offset != 0x40b0 && offset != 0x1c)
            break;
        const bool aux = auxLevel();
        if (offset == 0x1c)
            return (stored & ~0x8000u) | (aux ? 0x8000u : 0u);
        // Every enabled output nibble drives the fixture's four-line bus;
        // each pin reads back the partner line of its pair (0-1, 2-3).
        const uint32_t drive0 = m_regs(0x40ac) & m_regs(0x40a4);
        const uint32_t drive1 = m_regs(0x40b0) & m_regs(0x40a8) & 0xFFFFu;
        uint32_t lines = 0;
        for (uint32_t n = 0; n < 8; ++n)
            lines |= (drive0 >> (4 * n)) & 0xFu;
        for (uint32_t n = 0; n < 4; ++n)
            lines |= (drive1 >> (4 * n)) & 0xFu;
        const uint32_t seen = ((lines & 0x5u) << 1) | ((lines & 0xAu) >> 1);
        if (offset == 0x40b0)
            return seen * 0x1111u;
        return seen * 0x11111111u | (aux ? 0x02000000u : 0u);
    }
    case FixtureKind::CounterBoard: {
        if (offset != 0x40ac && offset != 0x40b0)
            break;
        // Expander pin 2 is the test level, pins 8 to 13 select counter
        // input 0 to 5 while low; the selected input shows on all four bits
        // of its group.
        const uint32_t key = deviceKey(0, kExpander16);
        // While pin 2 is still an input there is no test level, and all the groups stay 0.
        const bool level = outputPin(key, 2).value_or(false);
        uint32_t groups[6] = {};
        // Compared with a driven low, not merely tested for false: a select pin that is still an
        // input must not select its counter input.
        for (uint32_t n = 0; n < 6; ++n)
            groups[n] = level && outputPin(key, 8 + n) == std::optional<bool>(false) ? 0xFu : 0u;
        // With the level high and pin 9 low, group 1 is 0xF and this register reads 0x0F00. Groups
        // 4 and 5 show in the top byte of 0x40ac instead.
        if (offset == 0x40b0)
            return groups[0] << 12 | groups[1] << 8 | groups[2] << 4 | groups[3];
        return groups[4] << 28 | groups[5] << 24;
    }
    case FixtureKind::Backplane: {
        if (offset != 0x1c)
            break;
        // Off the backplane the lines are only pulled up.
        uint32_t lines = 0xFF;
        // Goes through held(), so a Stuck rule on a control register changes the lines as well as
        // that register's own read-back.
        if (adapterConnects())
            for (const TriggerControl& c : kTriggerControls)
                if (((held(c.offset) >> (8 * c.byte)) & 0xFFu) == kDriveLow)
                    lines &= ~(1u << c.line);
        // Applied after the controls, so a faulty line keeps its level even with the adapter
        // disconnected.
        for (const PanelFault& f : m_faults)
            if (f.kind == PanelFault::Kind::Trigger)
                lines = f.value ? lines | (1u << f.line) : lines & ~(1u << f.line);
        return lines * 0x010101u;
    }
    case FixtureKind::HvBoard:
        break;
    }
    return stored;
}

// Bits in the mask come from the rule, the rest from the register: stored 0xFF with mask 0x0F and
// value 0x05 gives 0xF5.
uint32_t Panel::held(uint32_t offset) const
{
    uint32_t value = m_regs(offset);
    for (const PanelFault& f : m_faults)
        if (f.kind == PanelFault::Kind::Stuck && f.offset == offset)
            value = (value & ~f.mask) | (static_cast<uint32_t>(f.value) & f.mask);
    return value;
}

// Takes the output latch without looking at Config, then forces the pins named by rules. The key
// must belong to an expander of the fixture, or at() throws.
uint8_t Panel::adapterPort(uint32_t key) const
{
    uint8_t levels = m_expanders.at(key).at(Expander::Register::Output);
    for (const PanelFault& f : m_faults)
        if (f.kind == PanelFault::Kind::Pin && f.device == ((key & 0xFFu) << 1) && f.pin < 8) {
            const auto bit = static_cast<uint8_t>(1u << f.pin);
            levels = static_cast<uint8_t>(f.value != 0 ? levels | bit : levels & ~bit);
        }
    return levels;
}

bool Panel::adapterConnects() const
{
    // A port not written since the reset leaves the adapter as it powers up,
    // passing the lines; the light test never sets the selection port.
    const uint32_t selectKey = deviceKey(1, kBackplaneA);
    const uint32_t routeKey = deviceKey(1, kBackplaneB);
    const bool selectSet = m_outputWritten.count(selectKey) != 0;
    const bool routeSet = m_outputWritten.count(routeKey) != 0;
    // The latch cannot stand in for an unwritten port: it powers up as 0xFF, which is neither
    // selection value and would disconnect the lines.
    const uint8_t select = selectSet ? adapterPort(selectKey) : kSelectLines;
    const uint8_t route = routeSet ? adapterPort(routeKey) : kRouteDirect;
    // A value outside the two known ones for either port, for example through a Pin rule,
    // disconnects the lines.
    if ((select != kSelectLines && select != kSelectOff) ||
        (route != kRouteDirect && route != kRouteSwitched))
        return false;
    // Switched lines pass only while the selection holds them.
    return !(select == kSelectOff && route == kRouteSwitched);
}

bool Panel::dynamicSetupHeld() const
{
    // Reads through held(), so a Stuck rule that disturbs one of the compared registers makes the
    // set-up count as not held.
    const Registers regs = [this](uint32_t offset) { return held(offset); };
    const uint32_t selection = held(0x60);
    // The upper half may be 0x0480 to 0x0488, so 0x04804040 passes and 0x04894040 does not.
    const uint32_t line = selection >> 16;
    if ((selection & 0xFFFFu) != 0x4040u || line < 0x0480u || line > 0x0488u)
        return false;
    if (!allHold(std::begin(kDynamicTiming), std::end(kDynamicTiming), regs))
        return false;
    return allHold(std::begin(kDt1Lines), std::end(kDt1Lines), regs) ||
           allHold(std::begin(kDt2Lines), std::end(kDt2Lines), regs) ||
           allHold(std::begin(kDt2MovedLines), std::end(kDt2MovedLines), regs);
}

// The steps build on each other: fixture value first, then the variant and line changes, and Stuck
// rules at the end so that they override everything before them.
uint32_t Panel::readRegister(uint32_t offset) const
{
    uint32_t value = fixtureRegister(offset);
    // Bits 16 to 23 of register 0 show the variant, whatever was stored there.
    if (offset == 0)
        value = (value & ~0x00FF0000u) | (m_variant << 16);
    if (offset == 0x40ac)
        for (const PanelFault& f : m_faults)
            if (f.kind == PanelFault::Kind::IoLine)
                value = f.value ? value | (1u << f.line) : value & ~(1u << f.line);
    // Bit 19 is replaced by bits 18 and 16: a stored 0x00081100 reads as 0x00051100. The stored
    // register is not changed, and a NoLock rule leaves the value as written.
    if (offset == 0xbc && (value & 0x80000u) != 0 && m_regs(0x44) == 0xB6000000u &&
        !find(PanelFault::Kind::NoLock))
        value = (value & ~0x80000u) | 0x50000u;
    for (const PanelFault& f : m_faults)
        if (f.kind == PanelFault::Kind::Stuck && f.offset == offset)
            value = (value & ~f.mask) | (static_cast<uint32_t>(f.value) & f.mask);
    return value;
}

uint32_t Panel::counter(const ChannelConfig& channel, const ItemList& items) const
{
    const Registers& regs = m_regs;
    // A Counter rule comes before the checks, so it sets the count even for an unused or wrongly
    // set up channel.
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
        // Channel 0 is selected at 0x4000 and channel 1 at 0x4004.
        const uint32_t line = regs(0x4000 + 4 * channel.number);
        for (uint32_t l : kPeriodLines)
            if (line == l)
                return 80;
        return 0;
    }
    if (channel.kind == ChannelKind::BoardCNT && channel.number == 0) {
        if (allHold(std::begin(kIrig04), std::end(kIrig04), regs))
            return 800000;
        // Both conditions are needed: with these registers right but another value in 0x24, the
        // count falls through to 0.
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
