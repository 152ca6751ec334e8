/*
 * Follows a station's dialogue, one line and reply at a time, and keeps the combinations of board
 * and scales that could lie behind the results now readable. Commands move that state, while
 * result and state queries are held against it. A scale write changes m_driver alone; settle
 * replaces m_sources with copies of the measured boards' scales, and loosen adds such copies
 * beside the older ones. An analog signal is turned into its stored sample and back with a
 * source's scale, so the expected value includes the sample's rounding. Lines must be given in the
 * order they were sent, because a verdict depends on the ones before.
 */
#include "station_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace varno_test {
namespace {

// Board 0 as sim/config/default.ini has it (24-bit samples); board 1 as
// there (16-bit samples) with the channels below added.
const char* const kBoard1Channels = R"(
[BoardID1/AI2]
Signal = square
Amplitude = 1.5
Offset = -0.5
Period = 0.004

[BoardID1/AI3]
Signal = constant
Value = 0.75

[BoardID1/BoardCNT0]
Signal = constant
Value = 100

[BoardID1/BoardCNT1]
Signal = constant
Value = 2080
)";

constexpr int kBoards = 2;
constexpr int kAnalogChannels = 4;

int analogBits(int board)
{
    return board == 0 ? 24 : 16;
}

// The simulator's scale when the configuration gives none: a ±10 V range.
double defaultScale(int board)
{
    // The range's positive half spans 2^(bits-1) steps: 10 / 2^23, about 1.19e-06 V, on board 0
    // and 10 / 2^15, about 0.000305 V, on board 1.
    return 10.0 / std::ldexp(1.0, analogBits(board) - 1);
}

// A channel whose every sample is one of two values: a constant (low ==
// high), a square wave's two levels, a counter's constant reading.
struct KnownSignal {
    int board;
    const char* channel;
    // Volts before sampling for an analog channel, the plain count for a counter, to which no
    // scale is applied.
    double low;
    double high;
};

// A square wave's levels are its offset minus and plus its amplitude: board 1's AI2 has -0.5 and
// 1.5, hence -2 and 1. A channel without a row for a candidate board is not judged, so a new row
// makes the check stricter. The rows must agree with the configuration text.
const KnownSignal kKnownSignals[] = {
    {0, "AI2", 0, 5},
    {0, "AI3", 1.25, 1.25},
    {0, "BoardCNT1", 4160, 4160},
    {0, "BoardCNT2", 1600, 1600},
    {1, "AI1", -2, -2},
    {1, "AI2", -2, 1},
    {1, "AI3", 0.75, 0.75},
    {1, "BoardCNT0", 100, 100},
    {1, "BoardCNT1", 2080, 2080},
};

const KnownSignal* knownSignal(int board, const std::string& channel)
{
    for (const KnownSignal& signal : kKnownSignals) {
        if (signal.board == board && channel == signal.channel) {
            return &signal;
        }
    }
    return nullptr;
}

// The raw sample the simulator stores for an analog value.
double rawSample(int board, double value)
{
    const double most = std::ldexp(1.0, analogBits(board) - 1) - 1;
    // Rounding to whole steps is what shifts a value: -2 V on board 1 is -6553.6 steps, stored as
    // -6554, which reads back as -2.00012. The limits are those of a signed sample, -32768 to
    // 32767 for 16 bits.
    return std::clamp(std::round(value / defaultScale(board)), -most - 1, most);
}

// A text as a finite number, or NaN.
double finiteNumber(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "2x" and an empty text give NaN as "abc" does. Overflow
    // gives an infinity, which the next line turns into NaN too.
    const bool whole = !text.empty() && end != text.c_str() && *end == '\0';
    return whole && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// Whether a number printed with six significant digits is the value: at
// most half a unit of the sixth digit apart, with a little room for the
// rounding of sums.
bool printedAs(double printed, double value)
{
    // For 1.25 the room is about 7.5e-6, so 1.25001 fails. The fixed 1e-9 is what remains when the
    // value is 0. A NaN on either side makes the comparison false.
    return std::fabs(printed - value) <= 6e-6 * std::fabs(value) + 1e-9;
}

// Keeps empty fields, and even an empty line gives one field, so judge may read fields[0] without
// a check.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = line.find(';', begin);
        fields.push_back(line.substr(begin, end - begin));
        if (end == std::string::npos) {
            return fields;
        }
        begin = end + 1;
    }
}

// The board of a target such as BoardID1/AI3, or -1.
int boardOf(const std::string& target)
{
    // At least one character must follow the seven of "BoardID". The conversion below stops at the
    // slash, so "BoardID1/AI3" gives 1.
    if (target.rfind("BoardID", 0) != 0 || target.size() < 8) {
        return -1;
    }
    return std::atoi(target.c_str() + 7);
}

std::string channelOf(const std::string& target)
{
    const std::size_t slash = target.find('/');
    return slash == std::string::npos ? std::string() : target.substr(slash + 1);
}

// Wider than the set of keys judgeResult weighs, because a valid answer to any of these also tells
// judge that the measurement is delivering.
bool isResultKey(const std::string& key)
{
    static const char* const keys[] = {"ACT",   "MIN",  "MAX",      "AVG",        "AVG2",
                                       "ACRMS", "RMS",  "PHASE",    "DIFF_FIRST", "DIFF",
                                       "TRIG",  "FILT", "LASTFRAME"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// "!0<b>; <status>[; <value>]"
struct Reply {
    std::string status;
    std::string value;
};

// "!00; 0; 1.25" gives status "0" and value "1.25". A reply without a separator becomes the status
// as a whole, so it does not count as a success unless it is just "0".
Reply parseReply(const std::string& reply)
{
    const std::size_t first = reply.find("; ");
    if (first == std::string::npos) {
        return {reply, ""};
    }
    const std::string rest = reply.substr(first + 2);
    const std::size_t second = rest.find("; ");
    if (second == std::string::npos) {
        return {rest, ""};
    }
    return {rest.substr(0, second), rest.substr(second + 2)};
}

std::string describe(double value)
{
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

} // namespace

std::string walkBoardsConfig(const std::string& defaultConfig)
{
    // The added text begins with a line break, so its first section header stands on a line of its
    // own even if defaultConfig does not end with one.
    return defaultConfig + kBoard1Channels;
}

bool StationOracle::Calibration::operator==(const Calibration& other) const
{
    // Two texts that are no number leave the same nothing.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    // NaN is unequal to itself, so with a plain comparison addMeasuredBoards would take an
    // unchanged source for a new one and append it again at each loosen.
    return same(scale, other.scale) && same(offset, other.offset);
}

bool StationOracle::Source::operator==(const Source& other) const
{
    return board == other.board && scales == other.scales;
}

StationOracle::StationOracle() : m_driver(configuredScales())
{
}

std::map<int, StationOracle::Calibrations> StationOracle::configuredScales()
{
    std::map<int, Calibrations> scales;
    for (int board = 0; board < kBoards; ++board) {
        for (int channel = 0; channel < kAnalogChannels; ++channel) {
            scales[board]["AI" + std::to_string(channel)] = {defaultScale(board), 0.0};
        }
    }
    return scales;
}

std::string StationOracle::judge(const std::string& line, const std::string& reply)
{
    const std::vector<std::string> fields = splitFields(line);
    const Reply answer = parseReply(reply);
    const bool succeeded = answer.status == "0";
    const std::string& command = fields[0];

    if (command == "KeLoGetParamStruct_str" && fields.size() == 3 && isResultKey(fields[2])) {
        // "No result" comes with status 0 but carries no value, so it neither gets judged nor
        // shows that the measurement delivers.
        if (!succeeded || answer.value == "No result") {
            return {};
        }
        m_delivering = m_started;
        return judgeResult(fields[1], fields[2], answer.value);
    }
    if (command == "KeLoGetParam_i32" && fields.size() == 3 && fields[2] == "CMD_ACQ_STATE") {
        return succeeded ? judgeAcquiring(std::atoi(fields[1].c_str()), answer.value)
                         : std::string();
    }
    // Waiting and reading leave the state as it is, so a measurement seen delivering still counts
    // as such after them.
    if (command.rfind("MS_WAIT", 0) == 0 || command.rfind("KeLoGet", 0) == 0) {
        return {};
    }

    // Any other line may end what was measuring.
    const bool delivered = m_delivering;
    // The flag is copied first because this call clears it, and the CMD_UPDATE_PARAM_ALL branch
    // needs to know how things stood before the line.
    forgetDelivery();
    if (command == "KeLoSetParamStruct_str" && fields.size() == 4) {
        const int board = boardOf(fields[1]);
        const std::string& item = fields[2];
        if ((item == "scalevalue" || item == "scaleoffset") && succeeded && board >= 0) {
            // Only the driver's copy changes here. Results are still judged with the scales held
            // in m_sources until a later line calls settle or loosen.
            Calibration& calibration = m_driver[board][channelOf(fields[1])];
            (item == "scalevalue" ? calibration.scale : calibration.offset) =
                finiteNumber(fields[3]);
        } else if (item == "INTERNALTEST") {
            // The test measures its board; what is measured afterwards is
            // that board or the one measured before.
            m_measured.insert(std::max(board, 0));
            // If board 1 was measured and board 0 is tested, m_measured is now {0, 1} and a value
            // of either passes. The next CMD_UPDATE_PARAM_ALL narrows it to one board again.
            settle(line);
            m_idleSince.clear();
        }
        return {};
    }
    if (command != "KeLoSetParam_i32" || fields.size() != 4) {
        return {};
    }
    const int board = std::atoi(fields[1].c_str());
    const std::string& keyword = fields[2];
    if (keyword == "CMD_START_ACQUISITION") {
        // The board named in the start line plays no part: m_measured, as CMD_UPDATE_PARAM_ALL
        // left it, decides what is measured.
        settle(line);
        m_idleSince.clear();
        m_started = true;
    } else if (keyword == "CMD_STOP_ACQUISITION") {
        if (succeeded) {
            // m_sources stays untouched, so the last results may still be read after a stop.
            m_idleSince = line;
        }
    } else if (keyword == "CMD_UPDATE_PARAM_ALL") {
        // For the board already measured, old and new scales both count from here. For another
        // board m_sources is kept, so the earlier board's values pass until the next start settles
        // on the new one.
        if (m_measured == std::set<int>{board}) {
            loosen();
        } else {
            // A measurement of another board ends as with a stop. Its
            // results may stay readable as after a stop.
            if (delivered && m_measured.size() == 1) {
                m_idleSince =
                    line + " while board " + std::to_string(*m_measured.begin()) + " was measuring";
            }
            m_measured = {board};
        }
    } else if (keyword == "CMD_UPDATE_PARAM_AI" || keyword == "CMD_UPDATE_PARAM_CHN_ALL") {
        // Either reads every analog scale of the measured board.
        if (m_measured.count(board) != 0) {
            settle(line);
        } else {
            loosen();
        }
    } else if (keyword == "CMD_UPDATE_PARAM_CNT" || keyword == "CMD_UPDATE_PARAM_DI" ||
               keyword == "CMD_UPDATE_PARAM_BOARD_CNT") {
        loosen();
    } else if (keyword == "CMD_DRIVER_LOAD") {
        // The driver starts afresh, and nothing measured before counts.
        m_driver = configuredScales();
        // With no source left, a valid value of a known channel is refused until a later line
        // settles. m_measured is kept, so a start measures the same board as before.
        m_sources.clear();
        m_settledBy = line;
    }
    return {};
}

std::string StationOracle::judgeResult(const std::string& target, const std::string& key,
                                       const std::string& value) const
{
    const std::string channel = channelOf(target);
    const bool counter = channel.find("CNT") != std::string::npos;
    // A counter is judged by ACT alone, an analog channel by AVG, MIN and MAX; other keys pass
    // unjudged.
    if (counter ? key != "ACT" : key != "AVG" && key != "MIN" && key != "MAX") {
        return {};
    }
    std::set<int> boards;
    for (const Source& source : m_sources) {
        boards.insert(source.board);
    }
    // Without a source the measured boards stand in, so that a known channel still reaches the
    // refusal at the end and an unknown one is let through.
    if (m_sources.empty()) {
        boards = m_measured;
    }
    // One candidate board with an unknown signal could have given any value, so every one must be
    // known. This also makes the dereference in the loop below valid.
    for (int board : boards) {
        if (!knownSignal(board, channel)) {
            return {};
        }
    }

    char* end = nullptr;
    // Counters answer in hexadecimal: "1040" is 4160.
    const double printed = counter ? static_cast<double>(std::strtoull(value.c_str(), &end, 16))
                                   : std::strtod(value.c_str(), &end);
    const bool number = !value.empty() && *end == '\0';
    std::string expected;
    for (const Source& source : m_sources) {
        const KnownSignal& signal = *knownSignal(source.board, channel);
        double low = signal.low;
        double high = signal.high;
        if (!counter) {
            const auto found = source.scales.find(channel);
            const Calibration calibration = found != source.scales.end()
                                                ? found->second
                                                : Calibration{defaultScale(source.board), 0.0};
            low = rawSample(source.board, signal.low) * calibration.scale + calibration.offset;
            high = rawSample(source.board, signal.high) * calibration.scale + calibration.offset;
        }
        std::string entry = "\n  board " + std::to_string(source.board) + ": ";
        if (!std::isfinite(low) || !std::isfinite(high)) {
            entry += "none, a scale or offset is no number";
        } else {
            const bool square = signal.low != signal.high;
            // Clamping leaves an average between the levels as it is and moves one outside to the
            // nearer level, so 2.5 passes between 0 and 5 while 5.1 is compared with 5 and fails.
            // The levels are ordered first because a negative scale swaps them. MIN and MAX may be
            // either level, but nothing in between.
            const bool fits = square && key == "AVG"
                                  ? printedAs(printed, std::clamp(printed, std::min(low, high),
                                                                  std::max(low, high)))
                                  : printedAs(printed, low) || printedAs(printed, high);
            if (number && fits) {
                return {};
            }
            entry += describe(low);
            if (square) {
                entry += (key == "AVG" ? " to " : " or ") + describe(high);
            }
        }
        // Sources that differ in another channel's scale give the same entry here, which is listed
        // once. The added line break keeps 1.2 from being found inside 1.25.
        if ((expected + "\n").find(entry + "\n") == std::string::npos) {
            expected += entry;
        }
    }
    return target + ";" + key + " answered " + value + " as valid; since " + m_settledBy +
           ", a valid value is" + (expected.empty() ? std::string(" none") : expected);
}

std::string StationOracle::judgeAcquiring(int board, const std::string& value) const
{
    // An empty m_idleSince means that a board may acquire, so any state passes. Otherwise the rule
    // holds for whichever board is asked; its number serves the message only.
    if (m_idleSince.empty() || value == "0") {
        return {};
    }
    return "board " + std::to_string(board) + " acquires (CMD_ACQ_STATE " + value + ") after " +
           m_idleSince;
}

void StationOracle::settle(const std::string& why)
{
    m_sources.clear();
    addMeasuredBoards();
    m_settledBy = why;
}

void StationOracle::loosen()
{
    // What nothing has measured stays unmeasured.
    if (!m_sources.empty()) {
        addMeasuredBoards();
    }
}

void StationOracle::addMeasuredBoards()
{
    for (int board : m_measured) {
        // The scales are copied, so later writes to m_driver do not alter what an earlier block
        // was measured with.
        const Source source{board, m_driver[board]};
        if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end()) {
            m_sources.push_back(source);
        }
    }
}

void StationOracle::forgetDelivery()
{
    m_started = false;
    m_delivering = false;
}

} // namespace varno_test
