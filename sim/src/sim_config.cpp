/*
 * Turns configuration text into a checked SimConfig and throws ConfigError at the first mistake.
 * The text is split into sections, which are sorted into driver, board, acquisition and channel
 * groups; the boards are then built before their channels, because a channel's default scale
 * depends on the board's resolution. A last pass sorts the channels and checks them against each
 * other. Unknown keys are refused, except in the acquisition section, where a key with a valid
 * item name becomes an item.
 */
#include "sim_config.h"

#include "ini_file.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace klpxi_sim {

namespace {

#include "default_config.inc"

// Ties a channel kind to its spelling in section names. The table is read both ways:
// SimConfig::parse() matches the word without regard to case, and channelWord() returns it.
struct KindWord {
    ChannelKind kind;
    const char* word;
};

// clang-format off
constexpr KindWord kKindWords[] = {
    {ChannelKind::AI, "AI"},           {ChannelKind::CNT, "CNT"},
    {ChannelKind::SubCNT, "SubCNT"},   {ChannelKind::BoardCNT, "BoardCNT"},
    {ChannelKind::SubBoardCNT, "SubBoardCNT"}, {ChannelKind::Discret, "Discret"},
    {ChannelKind::CAN, "CAN"},         {ChannelKind::CANFD, "CANFD"},
};
// clang-format on

bool isCounter(ChannelKind k)
{
    return k == ChannelKind::CNT || k == ChannelKind::SubCNT || k == ChannelKind::BoardCNT ||
           k == ChannelKind::SubBoardCNT;
}

// Keys that configure the simulation; the other keys of a channel section
// give the channel's string items their initial values.
const std::set<std::string, text::ILess> kSimKeys = {
    "Signal",  "Value", "Amplitude", "Offset", "Period",
    "Phase",   "Start", "Stop",      "Duty",   "Step",
    "Pattern", "Hold",  "Frame",     "Check",  "OffsetCompensation"};

// The string items a channel of each kind may be given, so that a misspelt
// simulation key is refused instead of becoming an item.
const std::vector<const char*>& itemKeys(ChannelKind kind)
{
    static const std::vector<const char*> analog = {"scalevalue", "scaleoffset", "Range"};
    static const std::vector<const char*> counter = {"Mode", "Source_A",  "RepeatLastValue",
                                                     "Used", "ReTrigger", "Threshold"};
    static const std::vector<const char*> can = {"used"};
    static const std::vector<const char*> none;
    switch (kind) {
    case ChannelKind::AI:
        return analog;
    case ChannelKind::CNT:
    case ChannelKind::SubCNT:
    case ChannelKind::BoardCNT:
    case ChannelKind::SubBoardCNT:
        return counter;
    case ChannelKind::CAN:
    case ChannelKind::CANFD:
        return can;
    case ChannelKind::Discret:
        break;
    }
    // Discrete channels have no string items, so readChannel() refuses a key of theirs that is not
    // a simulation key.
    return none;
}

// Typed access to the keys of one section. An absent key yields the caller's fallback, whereas a
// key whose value cannot be read is an error that names its line. It holds a reference, so the
// section must outlive the reader.
class SectionReader {
public:
    explicit SectionReader(const IniFile::Section& section) : m_section(section) {}

    [[noreturn]] void fail(const std::string& what, int line = 0) const
    {
        throw ConfigError("[" + m_section.name + "] line " +
                          std::to_string(line ? line : m_section.line) + ": " + what);
    }

    // The line of the key, or the section's when the key is not given.
    int lineOf(const char* key) const
    {
        const auto* e = find(key);
        return e ? e->line : m_section.line;
    }

    // The search goes on after the first match, so that a second one is reported at its own line
    // instead of being ignored. Keys that may repeat have to be read with all().
    const IniFile::Entry* find(const char* key) const
    {
        const IniFile::Entry* found = nullptr;
        for (const auto& e : m_section.entries)
            if (text::iequals(e.key, key)) {
                if (found)
                    fail(std::string("key ") + key + " given twice", e.line);
                found = &e;
            }
        return found;
    }

    // Returns the matches in file order and accepts repeats; parse() uses it for Fault and
    // readChannel() for Frame.
    std::vector<const IniFile::Entry*> all(const char* key) const
    {
        std::vector<const IniFile::Entry*> out;
        for (const auto& e : m_section.entries)
            if (text::iequals(e.key, key))
                out.push_back(&e);
        return out;
    }

    std::string str(const char* key, const std::string& fallback) const
    {
        const auto* e = find(key);
        return e ? e->value : fallback;
    }

    // The fallback covers a missing key alone. A value that does not parse ends the parse, so a
    // typing error cannot turn into a default.
    double number(const char* key, double fallback) const
    {
        const auto* e = find(key);
        if (!e)
            return fallback;
        const auto v = text::toDouble(e->value);
        if (!v)
            fail(std::string(key) + " is not a number: '" + e->value + "'", e->line);
        return *v;
    }

    int64_t integer(const char* key, int64_t fallback) const
    {
        const auto* e = find(key);
        if (!e)
            return fallback;
        const auto v = text::toInt(e->value);
        if (!v)
            fail(std::string(key) + " is not an integer: '" + e->value + "'", e->line);
        return *v;
    }

    void allowOnly(std::initializer_list<const char*> keys) const
    {
        for (const auto& e : m_section.entries) {
            bool ok = false;
            for (const char* k : keys)
                ok = ok || text::iequals(e.key, k);
            if (!ok)
                fail("unknown key " + e.key, e.line);
        }
    }

    // Simulation keys that the chosen signal does not use are refused, so
    // that a misspelt signal does not silently fall back to a constant.
    void allowSimKeys(std::initializer_list<const char*> keys) const
    {
        for (const auto& e : m_section.entries) {
            // Other keys are passed over here because they may be string items; readChannel()
            // checks those against itemKeys() at its end.
            if (!kSimKeys.count(e.key))
                continue;
            bool ok = false;
            for (const char* k : keys)
                ok = ok || text::iequals(e.key, k);
            if (!ok)
                fail("key " + e.key + " does not apply here", e.line);
        }
    }

    const IniFile::Section& section() const { return m_section; }

private:
    const IniFile::Section& m_section;
};

// Items also become XML attribute or element names in the board properties.
bool isItemName(const std::string& key)
{
    if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_'))
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// Replaces the value in place and keeps the key as it was first spelt: "ScaleValue" in the text
// changes the value of the default item "scalevalue" without adding a second item. New keys go to
// the end, so the list keeps its order.
void setItem(ItemList& items, const std::string& key, const std::string& value)
{
    for (auto& kv : items)
        if (text::iequals(kv.first, key)) {
            kv.second = value;
            return;
        }
    items.emplace_back(key, value);
}

// The pointer leads into the list and is valid only until the list is next changed, for example by
// setItem() adding a key.
const std::string* findItem(const ItemList& items, const char* key)
{
    for (const auto& kv : items)
        if (text::iequals(kv.first, key))
            return &kv.second;
    return nullptr;
}

// Fills in everything but the acquisition items and channels. It has to run before readAcqProps(),
// which compares the sample rate with maxSampleRate.
void readBoard(const SectionReader& r, uint32_t n, BoardConfig& b)
{
    r.allowOnly({"BoardName", "SerialNumber", "ChassisName", "ChassisNo", "SlotNo", "ConPanelName",
                 "ConPanelSerialNumber", "Firmware", "MaxSampleRate", "BlockSize", "BlockCount",
                 "OffsetCompensationLimit", "DiGroups", "Fixture", "Variant"});
    b.boardName = r.str("BoardName", "VARNO-SIM");
    // Defaults derive from the board number, so boards differ without configuration: board 0 gets
    // serial number SIM1000 and slot 2, board 1 gets SIM1001 and slot 3.
    b.serialNumber = r.str("SerialNumber", "SIM" + std::to_string(1000 + n));
    b.chassisName = r.str("ChassisName", "SIM-CHASSIS");
    b.chassisNo = r.str("ChassisNo", "1");
    b.slotNo = r.str("SlotNo", std::to_string(n + 2));
    // The panel defaults build on the board name and serial number in force, so these must be read
    // first. Board 0 without any keys gets VARNO-SIM-CP and CPSIM1000.
    b.conPanelName = r.str("ConPanelName", b.boardName + "-CP");
    b.conPanelSerialNumber = r.str("ConPanelSerialNumber", "CP" + b.serialNumber);
    const int64_t fw = r.integer("Firmware", 0x00010000);
    // The value is read as 64 bits and checked before it is narrowed; otherwise 0x100000000 would
    // silently become 0.
    if (fw < 0 || fw > 0xFFFFFFFFLL)
        r.fail("Firmware must fit 32 bits");
    b.firmware = static_cast<uint32_t>(fw);
    b.maxSampleRate = r.number("MaxSampleRate", 100000.0);
    if (b.maxSampleRate <= 0)
        r.fail("MaxSampleRate must be above 0");
    b.blockSize = r.integer("BlockSize", 1000);
    b.blockCount = r.integer("BlockCount", 64);
    // These are the limits that RingBuffer::allocate() sets for the block geometry, so a smaller
    // value is reported here with its section.
    if (b.blockSize < 1 || b.blockCount < 2)
        r.fail("BlockSize must be at least 1 and BlockCount at least 2");
    b.offsetCompensationLimit = r.number("OffsetCompensationLimit", 0.001);
    const std::string groups = r.str("DiGroups", "True");
    if (!text::iequals(groups, "True") && !text::iequals(groups, "False"))
        r.fail("DiGroups is True or False: '" + groups + "'");
    b.diGroups = text::iequals(groups, "True");
    const std::string fixture = r.str("Fixture", "panel");
    // clang-format off
    const std::pair<const char*, FixtureKind> fixtures[] = {
        {"panel", FixtureKind::Panel},         {"baseboard", FixtureKind::BaseBoard},
        {"counterboard", FixtureKind::CounterBoard}, {"hvboard", FixtureKind::HvBoard},
        {"backplane", FixtureKind::Backplane}};
    // clang-format on
    bool known = false;
    // The loop does not stop at a match, which is harmless as the names differ; `known` tells an
    // unknown name from one that was found.
    for (const auto& [name, kind] : fixtures)
        if (text::iequals(fixture, name)) {
            b.fixture = kind;
            known = true;
        }
    if (!known)
        r.fail("Fixture is panel, baseboard, counterboard, hvboard or backplane: '" + fixture +
               "'");
    const int64_t variant = r.integer("Variant", 0);
    if (variant < 0 || variant > 0xFF)
        r.fail("Variant must be from 0 to 255");
    b.variant = static_cast<uint32_t>(variant);
}

// Starts from the defaults, lays the section's entries over them and checks the result. `r` is
// null when the board has no such section; the checks run all the same. With MaxSampleRate 5000
// and no SampleRate given, the default of 10000 is therefore refused.
void readAcqProps(const SectionReader* r, uint32_t n, BoardConfig& b)
{
    // Board 0 starts as master and the others as slaves, unless the section says otherwise.
    b.acqProps = {{"SampleRate", "10000"},
                  {"SampleRateDivider", "1"},
                  {"OperationMode", n == 0 ? "Master" : "Slave"},
                  {"ExtTrigger", "False"},
                  {"ExtClk", "False"},
                  {"ResolutionAI", "24"}};
    if (r)
        for (const auto& e : r->section().entries) {
            if (!isItemName(e.key))
                r->fail("item names are letters, digits, '_', '-' and '.', starting with a "
                        "letter or '_'",
                        e.line);
            setItem(b.acqProps, e.key, e.value);
        }
    // The checks below also cover defaults, which have no line in the text, so this message names
    // the section alone.
    auto fail = [&](const std::string& what) {
        throw ConfigError("[BoardID" + std::to_string(n) + "/AcqProp]: " + what);
    };
    // The defaults put SampleRate, ResolutionAI and OperationMode in the list and nothing removes
    // them, so findItem() cannot return null for them.
    const auto rate = text::toDouble(*findItem(b.acqProps, "SampleRate"));
    if (!rate || *rate <= 0 || *rate > b.maxSampleRate)
        fail("SampleRate must be a number above 0 and at most MaxSampleRate");
    // The number is written back in the form formatDouble() gives it, so the item reads the same
    // however the configuration spelt it.
    setItem(b.acqProps, "SampleRate", text::formatDouble(*rate));
    const auto res = text::toInt(*findItem(b.acqProps, "ResolutionAI"));
    if (!res || (*res != 16 && *res != 24 && *res != 32))
        fail("ResolutionAI must be 16, 24 or 32");
    // Kept as a number too, because readChannel() derives the default scale from it and ScanLayout
    // the sample format.
    b.resolution = static_cast<int>(*res);
    const std::string& mode = *findItem(b.acqProps, "OperationMode");
    if (!text::iequals(mode, "Master") && !text::iequals(mode, "Slave"))
        fail("OperationMode must be Master or Slave");
}

// Collects the bytes of the words from index `from` on. A word may hold several bytes, so "1122
// 33" gives 0x11, 0x22 and 0x33. If no words are left, the result is empty.
std::vector<uint8_t> hexBytes(const SectionReader& r, const IniFile::Entry& e,
                              const std::vector<std::string>& words, std::size_t from)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An odd digit count would leave half a byte. The digits are tested before std::stoul sees
        // them, because it would accept a sign and stop quietly at a bad second character.
        if (w.size() % 2 != 0 || !std::all_of(w.begin(), w.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            r.fail("frame data must be hexadecimal bytes, got '" + w + "'", e.line);
        for (std::size_t k = 0; k < w.size(); k += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(w.substr(k, 2), nullptr, 16)));
    }
    return bytes;
}

// Builds one channel in three steps: the signal with the keys it permits, then the string items,
// and for analog channels the numeric scale taken from those items. `resolution` must be that of
// the board and affects analog channels alone.
ChannelConfig readChannel(const SectionReader& r, ChannelKind kind, uint32_t number, int resolution)
{
    ChannelConfig c;
    c.kind = kind;
    c.number = number;
    c.check = r.str("Check", "True");
    const std::string signal = text::lower(r.str("Signal", "constant"));

    if (kind == ChannelKind::AI) {
        // Half the code range, 2^23 = 8388608 for 24 bits. Dividing 10 by it makes the default
        // scale cover -10 up to just below +10 at each resolution.
        const double span = std::ldexp(1.0, resolution - 1);
        c.items = {{"scalevalue", text::formatDouble(10.0 / span)}, {"scaleoffset", "0"}};
        c.offsetCompensation = r.number("OffsetCompensation", 0.0);
        if (signal == "constant") {
            r.allowSimKeys({"Signal", "Value", "Check", "OffsetCompensation"});
            c.signal = Signal::constant(r.number("Value", 0.0));
        } else if (signal == "sine") {
            r.allowSimKeys({"Signal", "Amplitude", "Offset", "Period", "Phase", "Check",
                            "OffsetCompensation"});
            c.signal = Signal::sine(r.number("Amplitude", 1.0), r.number("Offset", 0.0),
                                    r.number("Period", 0.01), r.number("Phase", 0.0));
        } else if (signal == "ramp") {
            r.allowSimKeys({"Signal", "Start", "Stop", "Period", "Check", "OffsetCompensation"});
            c.signal = Signal::ramp(r.number("Start", 0.0), r.number("Stop", 1.0),
                                    r.number("Period", 0.01));
        } else if (signal == "square") {
            r.allowSimKeys({"Signal", "Amplitude", "Offset", "Period", "Duty", "Phase", "Check",
                            "OffsetCompensation"});
            const double duty = r.number("Duty", 0.5);
            // The duty is the part of the period spent high, so 0 gives a signal that stays low
            // and 1 one that stays high.
            if (duty < 0 || duty > 1)
                r.fail("Duty must lie between 0 and 1", r.lineOf("Duty"));
            c.signal = Signal::square(r.number("Amplitude", 1.0), r.number("Offset", 0.0),
                                      r.number("Period", 0.01), duty, r.number("Phase", 0.0));
        } else {
            r.fail("Signal of an analog channel is constant, sine, ramp or square",
                   r.lineOf("Signal"));
        }
        // One check serves the periodic signals. A constant signal cannot bring a Period this far,
        // since allowSimKeys() has refused it, and an absent key passes with 1.0.
        if (r.number("Period", 1.0) <= 0)
            r.fail("Period must be above 0", r.lineOf("Period"));
    } else if (isCounter(kind)) {
        if (signal == "constant") {
            r.allowSimKeys({"Signal", "Value", "Check"});
            // A constant is a ramp with step 0, which holds the value as an integer instead of
            // passing it through a double. Negative values wrap in the counter word: -1 is
            // delivered as 0xFFFFFFFF.
            c.signal = Signal::counterRamp(r.integer("Value", 0), 0);
        } else if (signal == "ramp") {
            r.allowSimKeys({"Signal", "Start", "Step", "Check"});
            // With the defaults the counter word equals the scan index, modulo 2^32.
            c.signal = Signal::counterRamp(r.integer("Start", 0), r.integer("Step", 1));
        } else if (signal == "panel") {
            r.allowSimKeys({"Signal", "Check"});
            c.signal = Signal::panel();
        } else {
            r.fail("Signal of a counter is constant, ramp or panel", r.lineOf("Signal"));
        }
    } else if (kind == ChannelKind::Discret) {
        // Signal is not among the permitted keys, because a discrete channel has no choice of
        // signal.
        r.allowSimKeys({"Pattern", "Hold", "Check"});
        const std::string bits = r.str("Pattern", "0");
        // An empty pattern must not get through: Signal::bit() takes the position modulo the
        // pattern's length.
        if (bits.empty() || bits.find_first_not_of("01") != std::string::npos)
            r.fail("Pattern is a sequence of 0 and 1", r.lineOf("Pattern"));
        const int64_t hold = r.integer("Hold", 1);
        // Hold is a divisor in Signal::bit(), so 0 is excluded. It counts scans per pattern
        // character: "01" with Hold 3 gives 0 0 0 1 1 1 and then repeats.
        if (hold < 1)
            r.fail("Hold must be at least 1", r.lineOf("Hold"));
        c.signal = Signal::pattern(bits, static_cast<uint64_t>(hold));
    } else {
        if (number > 255)
            r.fail("CAN and CANFD channels are numbered 0 to 255");
        r.allowSimKeys({"Frame", "Check"});
        c.items = {{"used", "True"}};
        // The data limits of a classic CAN frame and of a CAN FD frame.
        const std::size_t maxData = kind == ChannelKind::CAN ? 8 : 64;
        for (const IniFile::Entry* e : r.all("Frame")) {
            const auto w = text::words(e->value);
            CanFrameDef f;
            // The size test comes before the indexing, so a line with fewer than two words leaves
            // both values unset and fails with the format message. The line "256 0.01 1122 33"
            // gives id 256, a period of 0.01 s and three data bytes.
            const auto id = w.size() >= 2 ? text::toInt(w[0]) : std::nullopt;
            const auto period = w.size() >= 2 ? text::toDouble(w[1]) : std::nullopt;
            // 0x1FFFFFFF is the largest 29-bit identifier, the extended CAN format.
            if (!id || *id < 0 || *id > 0x1FFFFFFF || !period || *period <= 0)
                r.fail("Frame is '<id> <period in s> <data bytes in hex>'", e->line);
            f.messageId = static_cast<uint32_t>(*id);
            f.period = *period;
            // The data starts at the third word and may be missing, which gives a frame without
            // data.
            f.data = hexBytes(r, *e, w, 2);
            if (f.data.size() > maxData)
                r.fail("at most " + std::to_string(maxData) + " data bytes", e->line);
            c.frames.push_back(std::move(f));
        }
    }

    // What is left are string items. They are laid over the defaults set above, and a name that
    // the kind does not know is refused.
    const std::vector<const char*>& items = itemKeys(kind);
    for (const auto& e : r.section().entries)
        if (!kSimKeys.count(e.key)) {
            if (!isItemName(e.key))
                r.fail("item names are letters, digits, '_', '-' and '.', starting with a "
                       "letter or '_'",
                       e.line);
            if (std::none_of(items.begin(), items.end(),
                             [&e](const char* k) { return text::iequals(e.key, k); }))
                r.fail("unknown key " + e.key, e.line);
            setItem(c.items, e.key, e.value);
        }
    // This has to follow the loop above, which may have replaced the default scale. Zero is
    // refused because ScanLayout::encode() divides by the scale value.
    if (kind == ChannelKind::AI) {
        const auto sv = text::toDouble(*findItem(c.items, "scalevalue"));
        const auto so = text::toDouble(*findItem(c.items, "scaleoffset"));
        if (!sv || *sv == 0.0 || !so)
            r.fail("scalevalue must be a number other than 0 and scaleoffset a number");
        c.scaleValue = *sv;
        c.scaleOffset = *so;
    }
    return c;
}

// A section name taken apart. `sub` is the part after the slash, and is empty for the section of
// the board itself.
struct SectionName {
    uint32_t board = 0;
    std::string sub;
};

// Splits "BoardID1/AI3" into board 1 and "AI3". On false, `out` is unchanged, and the caller
// reports the section as unknown.
bool parseBoardSection(const std::string& name, SectionName& out)
{
    const auto slash = name.find('/');
    const std::string head = name.substr(0, slash);
    if (!text::istartsWith(head, "BoardID"))
        return false;
    // 7 is the length of "BoardID".
    const std::string digits = head.substr(7);
    // At most four digits keeps the number well within range, so std::stoul cannot throw. The
    // digit test also rules out signs and spaces.
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out.board = static_cast<uint32_t>(std::stoul(digits));
    out.sub = slash == std::string::npos ? "" : name.substr(slash + 1);
    return true;
}

} // namespace

// A kind outside the table gives "?" instead of null, so callers may append the result to a string
// without a check.
const char* channelWord(ChannelKind kind)
{
    for (const auto& kw : kKindWords)
        if (kw.kind == kind)
            return kw.word;
    return "?";
}

std::string ChannelConfig::name() const
{
    return channelWord(kind) + std::to_string(number);
}

const char* SimConfig::builtInText()
{
    return kDefaultConfig;
}

// Works in passes, so that sections may come in any order: sort the sections, build the boards,
// add the channels, then check the channels of each board together. Without board sections the
// board list stays empty, which is not an error.
SimConfig SimConfig::parse(const std::string& text)
{
    // The maps below hold pointers to sections of this object, so it has to live until the last
    // pass that reads them.
    const IniFile ini = IniFile::parse(text);
    SimConfig cfg;
    cfg.driver.apiVersion = "2.4.0";
    cfg.driver.sysVersion = "1.8.2";

    std::map<uint32_t, const IniFile::Section*> boardSections;
    std::map<uint32_t, const IniFile::Section*> acqSections;
    std::vector<std::pair<SectionName, const IniFile::Section*>> channelSections;
    bool haveApiVersionEx = false;

    for (const auto& s : ini.sections()) {
        SectionReader r(s);
        SectionName sn;
        // Finds repeated keys in sections whose keys are copied without find(), such as the
        // acquisition items. Fault and Frame are exempt, as each of their lines adds an entry.
        std::set<std::string, text::ILess> seen;
        for (const auto& e : s.entries)
            if (!text::iequals(e.key, "Fault") && !text::iequals(e.key, "Frame") &&
                !seen.insert(e.key).second)
                r.fail("key " + e.key + " given twice", e.line);
        if (text::iequals(s.name, "driver")) {
            r.allowOnly({"ApiVersion", "ApiVersionEx", "SysVersion", "Fault"});
            cfg.driver.apiVersion = r.str("ApiVersion", cfg.driver.apiVersion);
            // Presence is recorded apart from the value, so that an ApiVersionEx given as empty
            // stays empty and is not replaced by the default.
            haveApiVersionEx = r.find("ApiVersionEx") != nullptr;
            cfg.driver.apiVersionEx = r.str("ApiVersionEx", "");
            cfg.driver.sysVersion = r.str("SysVersion", cfg.driver.sysVersion);
            for (const auto* e : r.all("Fault"))
                cfg.driver.faults.push_back(e->value);
        } else if (parseBoardSection(s.name, sn)) {
            if (sn.sub.empty())
                boardSections[sn.board] = &s;
            else if (text::iequals(sn.sub, "AcqProp"))
                acqSections[sn.board] = &s;
            else
                channelSections.emplace_back(sn, &s);
        } else {
            r.fail("unknown section; expected [driver], [BoardIDn], [BoardIDn/AcqProp] or "
                   "[BoardIDn/<channel>]");
        }
    }
    // This waits until the sections are read, because the default repeats the final ApiVersion:
    // with none given it is "2.4.0 (simulated board driver)".
    if (!haveApiVersionEx)
        cfg.driver.apiVersionEx = cfg.driver.apiVersion + " (simulated board driver)";

    uint32_t expected = 0;
    // The map runs in ascending order, so the first gap shows as a mismatch: with boards 0 and 2,
    // number 2 arrives while 1 is expected. Afterwards a board's number is also its index in
    // cfg.boards, which the code below relies on.
    for (const auto& [n, s] : boardSections) {
        if (n != expected)
            throw ConfigError("boards must be numbered from 0 without gaps; [BoardID" +
                              std::to_string(expected) + "] is missing");
        ++expected;
        BoardConfig b;
        readBoard(SectionReader(*s), n, b);
        const auto acq = acqSections.find(n);
        if (acq != acqSections.end()) {
            SectionReader ar(*acq->second);
            readAcqProps(&ar, n, b);
        } else {
            readAcqProps(nullptr, n, b);
        }
        cfg.boards.push_back(std::move(b));
    }
    // The numbers are gapless by now, so one at or above the board count belongs to no board.
    for (const auto& [n, s] : acqSections)
        if (n >= cfg.boards.size())
            SectionReader(*s).fail("no [BoardID" + std::to_string(n) + "] section");

    // Channels wait until the boards exist, since they need the board's resolution and are stored
    // in its list.
    for (const auto& [sn, s] : channelSections) {
        SectionReader r(*s);
        if (sn.board >= cfg.boards.size())
            r.fail("no [BoardID" + std::to_string(sn.board) + "] section");
        // The name is cut at its first digit: "SubCNT3" gives "SubCNT" and "3". For "AI3x" the
        // rest is "3x", which the digit test below refuses.
        std::size_t split = 0;
        while (split < sn.sub.size() && !std::isdigit(static_cast<unsigned char>(sn.sub[split])))
            ++split;
        const std::string word = sn.sub.substr(0, split);
        const std::string digits = sn.sub.substr(split);
        const KindWord* kw = nullptr;
        // The whole word is compared, so "CAN" does not match "CANFD", nor "CNT" the end of
        // "SubCNT".
        for (const auto& k : kKindWords)
            if (text::iequals(word, k.word))
                kw = &k;
        if (!kw || digits.empty() || digits.size() > 4 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            r.fail("unknown channel; expected AI, CNT, SubCNT, BoardCNT, SubBoardCNT, "
                   "Discret, CAN or CANFD followed by its number");
        BoardConfig& b = cfg.boards[sn.board];
        b.channels.push_back(readChannel(r, kw->kind, static_cast<uint32_t>(std::stoul(digits)),
                                         b.resolution));
    }

    for (std::size_t bi = 0; bi < cfg.boards.size(); ++bi) {
        BoardConfig& b = cfg.boards[bi];
        const std::string board = "BoardID" + std::to_string(bi);
        // Orders by kind and then by number, whatever the order in the text. ScanLayout walks the
        // list in this order, so within a kind the lower channel number gets the earlier word.
        // Equal channels also become neighbours, which the next loop needs.
        std::stable_sort(b.channels.begin(), b.channels.end(),
                         [](const ChannelConfig& x, const ChannelConfig& y) {
                             return x.kind != y.kind ? x.kind < y.kind : x.number < y.number;
                         });
        // Comparing neighbours is enough after the sort. Names that differ in letter case or
        // leading zeros, such as AI1 and ai01, are found as the same channel.
        for (std::size_t i = 1; i < b.channels.size(); ++i)
            if (b.channels[i].kind == b.channels[i - 1].kind &&
                b.channels[i].number == b.channels[i - 1].number)
                throw ConfigError("[" + board + "/" + b.channels[i].name() + "] is given twice");
        // ScanLayout places a sub-counter right behind the main counter of the same number;
        // without one it would get no place in the scan. SubCNT3 therefore needs CNT3, and
        // SubBoardCNT3 needs BoardCNT3.
        for (const ChannelConfig& c : b.channels) {
            if (c.kind != ChannelKind::SubCNT && c.kind != ChannelKind::SubBoardCNT)
                continue;
            const ChannelKind main =
                c.kind == ChannelKind::SubCNT ? ChannelKind::CNT : ChannelKind::BoardCNT;
            const bool found =
                std::any_of(b.channels.begin(), b.channels.end(), [&](const ChannelConfig& m) {
                    return m.kind == main && m.number == c.number;
                });
            if (!found)
                throw ConfigError("[" + board + "/" + c.name() + "] needs [" + board + "/" +
                                  channelWord(main) + std::to_string(c.number) + "]");
        }
    }
    return cfg;
}

} // namespace klpxi_sim
