#include "app_process.h"
#include "station_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varno_test {
namespace {

// The program serving a station in command-line mode on the default
// simulated boards, its sanitizer reports written into the home.
class ServedStation {
public:
    // `simConfig`: the simulator's configuration instead of the default
    // boards, written into the home.
    explicit ServedStation(const std::string& simConfig = "")
        : app(home, {"-c", "-s", "1", "-p", station.portName()}, environment(home, simConfig))
    {
    }

    // The driver's next init applies the fault too (it forgets the faults
    // set at run time).
    void faultAtNextInit(const std::string& rule) const
    {
        const std::string path = home.path() + "/sim.ini";
        std::string config = readFile(path);
        const std::string section = "[driver]\n";
        config.insert(config.find(section) + section.size(), "Fault = " + rule + "\n");
        std::ofstream(path) << config;
    }

    // Whether the program serves and its listener is up.
    ::testing::AssertionResult serving()
    {
        if (!app.waitForOutput(kCtrlCReady))
            return ::testing::AssertionFailure() << app.output();
        if (!home.waitForLog(kListening))
            return ::testing::AssertionFailure() << home.logText();
        return ::testing::AssertionSuccess();
    }

    // Ends the program as Ctrl-C does: it must exit with 0 and leave no
    // sanitizer report.
    void quitCleanly(const std::string& context = "")
    {
        app.interrupt();
        EXPECT_EQ(app.waitForExit(), 0) << context;
        const std::string reports = sanitizerReports(home);
        EXPECT_TRUE(reports.empty()) << context << reports.substr(0, 3000);
    }

    TempHome home;
    Station station;
    AppProcess app;

private:
    static std::map<std::string, std::string> environment(const TempHome& home,
                                                          const std::string& simConfig)
    {
        std::map<std::string, std::string> env = sanitizerReportEnv(home);
        if (!simConfig.empty()) {
            const std::string path = home.path() + "/sim.ini";
            std::ofstream(path) << simConfig;
            env["VARNO_SIM_CONFIG"] = path;
        }
        return env;
    }
};

// How a step's line is asked.
enum class Asking {
    Once,
    // A start the sequence needs measuring, not its own answer: a late one
    // is taken once it delivers (Station::startUntilValid).
    StartUntilValid,
    // A result read once the measurement delivers (Station::askUntilValid).
    UntilValid,
};

struct Step {
    std::string line;
    std::string reply;
    std::chrono::milliseconds pauseAfter{0};
    Asking asking = Asking::Once;
};

std::string answerTo(const Station& station, const Step& step)
{
    switch (step.asking) {
    case Asking::StartUntilValid:
        return station.startUntilValid(step.line);
    case Asking::UntilValid:
        return station.askUntilValid(step.line);
    case Asking::Once:
        break;
    }
    return station.ask(step.line);
}

// The start of the board's measurement, answered as one that delivered.
Step deliveringStart(int board)
{
    const std::string number = std::to_string(board);
    return {"KeLoSetParam_i32;" + number + ";CMD_START_ACQUISITION;0", "!0" + number + "; 0", 0ms,
            Asking::StartUntilValid};
}

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SequenceCase& c, std::ostream* out)
{
    *out << c.name;
}

// Sequences across parts that once broke the program: each runs on the
// default simulated boards, and the program must answer every line, quit on
// Ctrl-C and leave no sanitizer report.
class StationSequence : public ::testing::TestWithParam<SequenceCase>, protected ServedStation {};

TEST_P(StationSequence, IsAnsweredLineByLineAndQuitsCleanly)
{
    ASSERT_TRUE(serving());
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(answerTo(station, step), step.reply) << step.line;
        std::this_thread::sleep_for(step.pauseAfter);
    }
    quitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationSequence,
    ::testing::Values(
        // The reader kept the measurement's larger block for reuse while
        // the test's smaller one was dropped with the larger size on record.
        SequenceCase{
            "InternalTestWhileAnotherBoardMeasures",
            {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
             deliveringStart(1),
             {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP", "!00; 0"},
             {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"}}},
        // The measurement that ran before the test goes on afterwards, and
        // its board stays the measured one: a start measures it again.
        // Every target answers the measured board's channel: board 1's AI1
        // is -2 V, board 0's AI3 1.25 V, and neither board has the other.
        SequenceCase{
            "InternalTestLeavesTheMeasuredBoardOfTheMeasurementItInterrupted",
            {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
             deliveringStart(1),
             {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP", "!00; 0"},
             {"KeLoGetParamStruct_str;BoardID0/AI1;AVG", "!00; 0; -2.00012", 0ms,
              Asking::UntilValid},
             {"KeLoSetParam_i32;1;CMD_STOP_ACQUISITION;0", "!01; 0"},
             deliveringStart(0),
             {"KeLoGetParamStruct_str;BoardID0/AI1;AVG", "!00; 0; -2.00012"},
             {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}},
        // With nothing measuring, the tested board becomes the measured one.
        SequenceCase{
            "InternalTestMakesItsBoardTheMeasuredOneWhenNothingMeasures",
            {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
             deliveringStart(1),
             {"KeLoSetParam_i32;1;CMD_STOP_ACQUISITION;0", "!01; 0"},
             {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP", "!00; 0"},
             deliveringStart(1),
             {"KeLoGetParamStruct_str;BoardID1/AI3;AVG", "!01; 0; 1.25"},
             {"KeLoSetParam_i32;1;CMD_STOP_ACQUISITION;0", "!01; 0"}}},
        SequenceCase{"MeasureOtherBoardAfterTheFirst",
                     {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
                      deliveringStart(1),
                      {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0", 500ms},
                      deliveringStart(0),
                      {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"},
                      {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"}}},
        // The start applies the new geometry: the ring may move and shrink.
        SequenceCase{"GeometryChangedBetweenUpdateAndStart",
                     {{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                      {"KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;400", "!00; 0"},
                      {"KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_COUNT;16", "!00; 0"},
                      deliveringStart(0),
                      {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"}}}),
    [](const auto& info) { return std::string(info.param.name); });

const char* const kInternalTest =
    "KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP";

// The replies to the station's own reads of the four EEPROM bytes at
// 0x0020 of board 0's connector panel.
std::vector<std::string> panelEepromBytes(const Station& station)
{
    const std::string set = "KeLoSetParamStruct_str;BoardID0/I2C;";
    EXPECT_EQ(station.ask(set + "I2CCHANNEL;08000000"), "!00; 0");
    EXPECT_EQ(station.ask(set + "CtrlWordStop;A0 0020 xx"), "!00; 0");
    EXPECT_EQ(station.ask(set + "CtrlNoStop;A1 xx xx xx"), "!00; 0");
    std::vector<std::string> replies;
    for (const char* item : {"ByteNoStop", "ByteNoStop", "ByteNoStop", "ByteStop"})
        replies.push_back(station.ask(std::string("KeLoGetParamStruct_str;BoardID0/I2C;") + item));
    return replies;
}

struct MalformedReplyCase {
    const char* name;
    // The bus read whose next reply is replaced.
    const char* item;
    // The reply in the simulator's fault rule ("%20" a blank).
    const char* reply;
    // The production test's code with that reply.
    const char* answer;
};

void PrintTo(const MalformedReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

// The production test reads the first hexadecimal number of an EEPROM
// read's reply, in whatever form the driver writes it. A reply that holds
// no byte fails the test, which then writes nothing back; either way the
// panel's EEPROM keeps its bytes and the next clean run passes.
class MalformedBusReply : public ::testing::TestWithParam<MalformedReplyCase>,
                          protected ServedStation {};

TEST_P(MalformedBusReply, IsReadAsTheDriverMayWriteItAndKeepsThePanelEeprom)
{
    ASSERT_TRUE(serving());
    const std::vector<std::string> bytes = {"!00; 0; 85", "!00; 0; 84", "!00; 0; 87", "!00; 0; 86"};
    ASSERT_EQ(panelEepromBytes(station), bytes);
    EXPECT_EQ(station.ask(std::string("KeLoSetParamStruct_str;sim;Fault;malformed "
                                      "target=BoardID0/I2C item=") +
                          GetParam().item + " reply=" + GetParam().reply + " count=1"),
              "!00; 0");
    EXPECT_EQ(station.ask(kInternalTest), GetParam().answer);
    EXPECT_EQ(panelEepromBytes(station), bytes);
    EXPECT_EQ(station.ask(kInternalTest), "!00; 0");
    EXPECT_EQ(panelEepromBytes(station), bytes);
    quitCleanly();
}

// The first ByteNoStop read of the test is the block's first byte, 85; its
// ByteStop read the last, 86.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedBusReply,
    ::testing::Values(MalformedReplyCase{"WithPrefix", "ByteNoStop", "0x85", "!00; 0"},
                      MalformedReplyCase{"WithUpperCasePrefix", "ByteStop", "0X86", "!00; 0"},
                      MalformedReplyCase{"OfThreeDigits", "ByteNoStop", "085", "!00; 0"},
                      MalformedReplyCase{"AfterABlank", "ByteNoStop", "%2085", "!00; 0"},
                      MalformedReplyCase{"WithUnusedSlots", "ByteNoStop", "85%20xx%20xx%20xx",
                                         "!00; 0"},
                      MalformedReplyCase{"EmptyFirstByte", "ByteNoStop", "", "!00; 1"},
                      MalformedReplyCase{"NoNumberInTheFirstByte", "ByteNoStop", "xx", "!00; 1"},
                      MalformedReplyCase{"NoNumberInTheLastByte", "ByteStop", "%20-86", "!00; 1"},
                      MalformedReplyCase{"FirstByteTooLarge", "ByteNoStop", "185", "!00; 1"},
                      MalformedReplyCase{"LastByteTooLarge", "ByteStop", "0x186%20xx", "!00; 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result keys of the command language.
const char* const kResultKeys[] = {"ACT",   "MIN",        "MAX",  "AVG",  "AVG2", "ACRMS",    "RMS",
                                   "PHASE", "DIFF_FIRST", "DIFF", "TRIG", "FILT", "LASTFRAME"};

std::string setI32(int board, const std::string& keyword, long long value)
{
    return "KeLoSetParam_i32;" + std::to_string(board) + ";" + keyword + ";" +
           std::to_string(value);
}

// Board 1's constant AI1 of -2 V, as its 16-bit scale gives it back.
const char* const kBoard1Avg = "!01; 0; -2.00012";
const char* const kInvalidValue = "!00; KLPXI_ERR_INVALID_VALUE: invalid value";

// Board 1 measured until it delivered; the measurement still runs.
std::vector<Step> board1Delivered()
{
    return {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
            deliveringStart(1),
            {"MS_WAIT 300", "0"},
            {"KeLoGetParamStruct_str;BoardID1/AI1;AVG", kBoard1Avg}};
}

// The same, stopped normally afterwards.
std::vector<Step> board1DeliveredAndStopped()
{
    std::vector<Step> steps = board1Delivered();
    steps.push_back({"KeLoSetParam_i32;1;CMD_STOP_ACQUISITION;0", "!01; 0"});
    return steps;
}

// Board 0 measured until it delivered; the measurement still runs.
std::vector<Step> board0Delivered()
{
    return {{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
            deliveringStart(0),
            {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"}};
}

std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A measurement of board 1 that delivered and was stopped, then a start of
// board 0 whose AI3 answers `reply` for the scale or offset `item`.
std::vector<Step> scaleTextAtAStart(const std::string& item, const std::string& reply)
{
    return board1DeliveredAndStopped() +
           std::vector<Step>{{"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0/AI3 "
                              "item=" +
                                  item + " reply=" + reply,
                              "!00; 0"},
                             {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                             {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0", kInvalidValue}};
}

// After a start refused for a scale: no board acquires, and a start after
// the driver answers a number again delivers.
std::vector<Step> scaleReadAgain()
{
    return {{"KeLoGetParam_i32;0;CMD_ACQ_STATE", "!00; 0; 0"},
            {"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 0"},
            {"KeLoSetParamStruct_str;sim;Fault;clear", "!00; 0"},
            deliveringStart(0),
            {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"},
            {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}};
}

struct StartOutcomeCase {
    const char* name;
    // A measurement that delivered, then a start and its reply.
    std::vector<Step> steps;
    // Every result key then answers 515, with "ERR_DAQ_NOT_STARTED" logged.
    bool refused;
    std::vector<Step> afterwards = {};
    // Waited for in the log before the result keys are asked.
    const char* logged = nullptr;
    // A fault that the driver's next init applies.
    const char* faultAtNextInit = nullptr;
};

void PrintTo(const StartOutcomeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The results of a measurement stay readable when it was stopped, and never
// after a start that failed: the station would take the earlier board's or
// the earlier settings' values for those of the start it asked for.
class StartOutcome : public ::testing::TestWithParam<StartOutcomeCase>, protected ServedStation {
protected:
    // A fault for the next init needs the boards in a file it can change.
    StartOutcome()
        : ServedStation(GetParam().faultAtNextInit ? readFile(VARNO_SIM_DEFAULT_CONFIG) : "")
    {
    }
};

TEST_P(StartOutcome, ResultKeysAnswerOnlyWhatTheLastStartDelivered)
{
    ASSERT_TRUE(serving());
    const StartOutcomeCase& c = GetParam();
    if (c.faultAtNextInit) {
        faultAtNextInit(c.faultAtNextInit);
    }
    for (const Step& step : c.steps) {
        ASSERT_EQ(answerTo(station, step), step.reply) << step.line;
    }
    if (c.logged) {
        ASSERT_TRUE(home.waitForLog(c.logged)) << home.logText();
    }
    if (c.refused) {
        // Nothing asked since the last step's answer, logged with its line,
        // has answered 515; a late start's wait before it may have.
        const std::string last = c.steps.back().reply + "; " + c.steps.back().line;
        ASSERT_TRUE(home.waitForLog(last)) << home.logText();
        const std::string log = home.logText();
        EXPECT_EQ(log.find("ERR_DAQ_NOT_STARTED", log.rfind(last)), std::string::npos);
        std::string answered;
        std::string lastAsked;
        for (const char* target : {"BoardID0/AI1", "BoardID1/AI1", "BoardID1/CANFD0"}) {
            const std::string prefix = std::string("!0") + target[7] + "; ";
            for (const char* key : kResultKeys) {
                const std::string line =
                    std::string("KeLoGetParamStruct_str;") + target + ";" + key;
                const std::string reply = station.ask(line);
                if (reply != prefix + kNotValid) {
                    answered += "\n  " + line + "  ->  " + reply;
                }
                lastAsked = reply + "; " + line;
            }
        }
        EXPECT_EQ(answered, "") << "answered although the start failed";
        ASSERT_TRUE(home.waitForLog(lastAsked)) << home.logText();
        const std::string asked = home.logText();
        EXPECT_NE(asked.find("ERR_DAQ_NOT_STARTED", asked.rfind(last)), std::string::npos) << asked;
    }
    for (const Step& step : c.afterwards) {
        EXPECT_EQ(answerTo(station, step), step.reply) << step.line;
    }
    quitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartOutcome,
    ::testing::Values(
        StartOutcomeCase{"StoppedMeasurementStaysReadable",
                         board1DeliveredAndStopped(),
                         false,
                         {{"KeLoGetParamStruct_str;BoardID1/AI1;AVG", kBoard1Avg},
                          {"KeLoGetParamStruct_str;BoardID0/AI1;AVG", "!00; 0; -2.00012"},
                          {"KeLoGetParamStruct_str;BoardID1/AI1;MIN", "!01; 0; -2.00012"}}},
        StartOutcomeCase{
            "AverageBeyondTheRing",
            board1DeliveredAndStopped() +
                std::vector<Step>{{"KeLoSetParam_i32;0;AVG_BLOCK_COUNT;64", "!00; 0"},
                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                                  {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
                                   "!00; KLPXI_ERR_INVALID_VALUE: invalid value"}},
            true,
            // A start that delivers makes results readable again.
            {{"KeLoSetParam_i32;0;AVG_BLOCK_COUNT;1", "!00; 0"},
             deliveringStart(0),
             {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"},
             {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}},
        StartOutcomeCase{
            "FilterPointsBeyondTheBlock",
            board1DeliveredAndStopped() +
                std::vector<Step>{{"KeLoSetParam_i32;0;FILTER_POINTS;5000", "!00; 0"},
                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                                  {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
                                   "!00; KLPXI_ERR_INVALID_VALUE: invalid value"}},
            true},
        StartOutcomeCase{
            "NoScanDescriptor",
            board1DeliveredAndStopped() +
                std::vector<Step>{{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                                  {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0 "
                                   "item=ScanDescriptor_v2",
                                   "!00; 0"},
                                  {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0 "
                                   "item=ScanDescriptor",
                                   "!00; 0"},
                                  {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
                                   "!00; KLPXI_UNKNOWN_STATUS: warning -1"}},
            true},
        StartOutcomeCase{
            "BufferGeometryUnreadable",
            board1DeliveredAndStopped() +
                std::vector<Step>{
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                    {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoGetParam_i32 board=0 "
                     "id=258 code=1003 count=1",
                     "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
                     "!00; KLPXI_ERR_UNKNOWN_ID: unknown parameter id"}},
            true},
        StartOutcomeCase{
            "DriverRefusesTheStart",
            board1DeliveredAndStopped() +
                std::vector<Step>{
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                    {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoSetParam_i32 board=0 "
                     "id=4 code=1011 count=1",
                     "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
                     "!00; KLPXI_ERR_ACQ_RUNNING: acquisition running"}},
            true},
        // The measurement that runs is not the one asked for.
        StartOutcomeCase{
            "RestartOfTheRunningMeasurementWithoutScanDescriptor",
            board1Delivered() +
                std::vector<Step>{{"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID1 "
                                   "item=ScanDescriptor_v2",
                                   "!00; 0"},
                                  {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID1 "
                                   "item=ScanDescriptor",
                                   "!00; 0"},
                                  {"KeLoSetParam_i32;1;CMD_START_ACQUISITION;0",
                                   "!01; KLPXI_UNKNOWN_STATUS: warning -1"},
                                  {"MS_WAIT 100", "0"}},
            true},
        StartOutcomeCase{
            "InternalTestWhoseMeasurementsCannotStart",
            board1DeliveredAndStopped() +
                std::vector<Step>{
                    {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0 "
                     "item=ScanDescriptor_v2",
                     "!00; 0"},
                    {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0 "
                     "item=ScanDescriptor",
                     "!00; 0"},
                    {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP",
                     "!00; 1"}},
            true},
        // The start answers -1 after a second without a block, and the
        // measurement goes on: its results count from its first block.
        StartOutcomeCase{
            "FirstBlockLaterThanTheStartWaits",
            board1DeliveredAndStopped() +
                std::vector<Step>{
                    {"KeLoSetParamStruct_str;BoardID0/AcqProp;SampleRate;250", "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
                     "!00; KLPXI_UNKNOWN_STATUS: warning -1"}},
            true,
            {{"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25", 0ms, Asking::UntilValid},
             {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}},
        // A start answered -1 for want of a scan descriptor measures
        // nothing: no board is left acquiring, not even one that the
        // station started itself, which nobody would drain.
        StartOutcomeCase{
            "NoScanDescriptorWhileAnotherBoardAcquires",
            {{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
             {"KeLoSetParam_i64;1;CMD_START_ACQUISITION;0", "!01; 0"},
             {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0 "
              "item=ScanDescriptor_v2",
              "!00; 0"},
             {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0 item=ScanDescriptor",
              "!00; 0"},
             {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
              "!00; KLPXI_UNKNOWN_STATUS: warning -1"},
             {"KeLoGetParam_i32;0;CMD_ACQ_STATE", "!00; 0; 0"},
             {"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 0"}},
            true},
        // A value made with a scale the driver did not give would read 0:
        // the update and the starts after it fail until the scale is read.
        StartOutcomeCase{
            "ScaleUnreadableAtAChannelUpdate",
            board0Delivered() +
                std::vector<Step>{
                    {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoGetParamStruct_str "
                     "target=BoardID0/AI3 item=scalevalue code=1005 count=5",
                     "!00; 0"},
                    {"KeLoSetParamStruct_str;BoardID0/AI3;scalevalue;2.384185791015625e-06",
                     "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3", kInvalidValue}},
            true,
            {{"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0", kInvalidValue},
             {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", std::string("!00; ") + kNotValid},
             {"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 0"},
             {"KeLoSetParamStruct_str;sim;Fault;clear", "!00; 0"},
             deliveringStart(0),
             {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 2.5"},
             {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}},
        // A scale or offset text without a finite number makes no value:
        // as a refused read, it fails the start, and results answer again
        // only once every scale reads as a number.
        StartOutcomeCase{"ScaleTextWithoutANumberAtAStart",
                         scaleTextAtAStart("scalevalue", "abc"),
                         true,
                         scaleReadAgain()},
        StartOutcomeCase{"EmptyScaleTextAtAStart", scaleTextAtAStart("scalevalue", ""), true,
                         scaleReadAgain()},
        StartOutcomeCase{"NanScaleAtAStart", scaleTextAtAStart("scalevalue", "nan"), true,
                         scaleReadAgain()},
        StartOutcomeCase{"InfiniteOffsetAtAStart", scaleTextAtAStart("scaleoffset", "inf"), true,
                         scaleReadAgain()},
        StartOutcomeCase{"OffsetBeyondADoubleAtAStart",
                         scaleTextAtAStart("scaleoffset", "1e999"), true, scaleReadAgain()},
        StartOutcomeCase{
            "ScaleTextWithoutANumberAtAChannelUpdate",
            board0Delivered() +
                std::vector<Step>{
                    {"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0/AI3 "
                     "item=scalevalue reply=nan",
                     "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3", kInvalidValue}},
            true,
            {{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_CHN_ALL;0", kInvalidValue},
             {"KeLoSetParamStruct_str;sim;Fault;clear", "!00; 0"},
             {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3", "!00; 0"},
             {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25", 0ms,
              Asking::UntilValid},
             {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}},
        // A number followed by other text is that number.
        StartOutcomeCase{"ScaleNumberFollowedByText",
                         {{"KeLoSetParamStruct_str;sim;Fault;malformed target=BoardID0/AI3 "
                           "item=scalevalue reply=2.384185791015625e-06V",
                           "!00; 0"},
                          {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
                          deliveringStart(0),
                          {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 2.5"},
                          {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}},
                         false},
        // The restarts go on while the ring overflows at every read, and
        // the last block is no longer the board's present.
        StartOutcomeCase{"OverflowAtEveryRead",
                         board0Delivered() +
                             std::vector<Step>{{"KeLoSetParamStruct_str;sim;Fault;status "
                                                "entry=KeLoGetParam_i32 board=0 id=37 code=1794",
                                                "!00; 0"}},
                         true,
                         {{"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}},
                         "MEASUREMENT is RESTARTED"},
        // The results and checks belong to the driver session that the
        // reload ended.
        StartOutcomeCase{
            "DriverReloadWhileMeasuring",
            board1Delivered() +
                std::vector<Step>{
                    {"KeLoGetParamStruct_str;BoardID0;CalibrationHardwareCheck", "!00; 0; True"},
                    {"KeLoGetParamStruct_str;BoardID0/AI1;GETHWCHECK", "!00; 0; True"},
                    {"KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0", "!00; 0"},
                    {"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 0"}},
            true,
            {{"KeLoGetParamStruct_str;BoardID0/AI1;GETHWCHECK", "!00; 0; empty"},
             {"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
             deliveringStart(1),
             {"KeLoGetParamStruct_str;BoardID1/AI1;AVG", kBoard1Avg},
             {"KeLoSetParam_i32;1;CMD_STOP_ACQUISITION;0", "!01; 0"}}},
        StartOutcomeCase{
            "DriverReloadWithoutTheMeasuredBoard",
            board1Delivered() +
                std::vector<Step>{{"KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0", "!00; 0"},
                                  {"KeLoGetParamStruct_str;BoardID1;boardname",
                                   "!01; KLPXI_ERR_INVALID_BOARD: no board with this number"}},
            true,
            {},
            nullptr,
            "boardcount value=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Board 0 measured until it delivered, a read every two seconds (20 blocks
// of 1000 scans at 10000 scans/s): a key read right after an update comes
// before the next block, later than the update's second of waiting.
std::vector<Step> board0DeliveringSlowly()
{
    return {{"KeLoSetParam_i32;0;AVG_BLOCK_COUNT;20", "!00; 0"},
            {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
            deliveringStart(0),
            {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"}};
}

const char* const kDoubleScale =
    "KeLoSetParamStruct_str;BoardID0/AI3;scalevalue;2.384185791015625e-06";

struct ChannelUpdateCase {
    const char* name;
    // Ends with the update and its reply.
    std::vector<Step> steps;
    // Asked right after the update: it answers 515 until a block measured
    // after the update is in, and then this.
    Step read;
    std::vector<Step> afterwards = {};
};

void PrintTo(const ChannelUpdateCase& c, std::ostream* out)
{
    *out << c.name;
}

// The calibration loop: a channel's setting changed, the channel updated,
// the channel read. No value made before the update, with the settings
// before it or as the update's emptied record, may answer after it.
class ChannelUpdate : public ::testing::TestWithParam<ChannelUpdateCase>,
                      protected ServedStation {};

TEST_P(ChannelUpdate, ResultsAnswer515UntilABlockMeasuredAfterTheUpdate)
{
    ASSERT_TRUE(serving());
    const ChannelUpdateCase& c = GetParam();
    for (const Step& step : c.steps) {
        ASSERT_EQ(answerTo(station, step), step.reply) << step.line;
    }
    EXPECT_EQ(answerTo(station, c.read), c.read.reply) << c.read.line;
    for (const Step& step : c.afterwards) {
        EXPECT_EQ(answerTo(station, step), step.reply) << step.line;
    }
    quitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelUpdate,
    ::testing::Values(
        ChannelUpdateCase{"ScaleOfTheUpdatedChannel",
                          board0DeliveringSlowly() +
                              std::vector<Step>{{kDoubleScale, "!00; 0"},
                                                {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3",
                                                 "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 2.5", 0ms,
                           Asking::UntilValid}},
        ChannelUpdateCase{
            "OffsetOfTheUpdatedChannel",
            board0DeliveringSlowly() +
                std::vector<Step>{{"KeLoSetParamStruct_str;BoardID0/AI3;scaleoffset;-1", "!00; 0"},
                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3", "!00; 0"}},
            {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 0.25", 0ms, Asking::UntilValid}},
        ChannelUpdateCase{"ScaleOfEveryAnalogChannel",
                          board0DeliveringSlowly() +
                              std::vector<Step>{{kDoubleScale, "!00; 0"},
                                                {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;100000",
                                                 "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 2.5", 0ms,
                           Asking::UntilValid}},
        // The update reads every analog scale again, also that of the
        // channel it does not name, whose record keeps its old value.
        ChannelUpdateCase{"ScaleReadAgainByAnotherChannelsUpdate",
                          board0DeliveringSlowly() +
                              std::vector<Step>{{kDoubleScale, "!00; 0"},
                                                {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;0",
                                                 "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 2.5", 0ms,
                           Asking::UntilValid}},
        ChannelUpdateCase{"BoardCounter",
                          board0DeliveringSlowly() +
                              std::vector<Step>{
                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_BOARD_CNT;1", "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/BoardCNT1;ACT", "!00; 0; 1040", 0ms,
                           Asking::UntilValid}},
        // Every record whose name holds "CNT" is emptied, BoardCNT1's too.
        ChannelUpdateCase{"EveryCounter",
                          board0DeliveringSlowly() +
                              std::vector<Step>{
                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_CNT;100000", "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/BoardCNT1;ACT", "!00; 0; 1040", 0ms,
                           Asking::UntilValid}},
        ChannelUpdateCase{"DiscreteLine",
                          board0DeliveringSlowly() +
                              std::vector<Step>{
                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_DI;2", "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/DI2;AVG", "!00; 0; 1", 0ms,
                           Asking::UntilValid}},
        // While nothing measures, the update leaves nothing valid until a
        // start delivers.
        ChannelUpdateCase{"ScaleWhileStopped",
                          board0Delivered() + std::vector<Step>{
                                                  {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0",
                                                   "!00; 0"},
                                                  {kDoubleScale, "!00; 0"},
                                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3",
                                                   "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/AI3;AVG",
                           std::string("!00; ") + kNotValid},
                          {{"KeLoGetParamStruct_str;BoardID0/AI0;MIN",
                            std::string("!00; ") + kNotValid},
                           deliveringStart(0),
                           {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 2.5"},
                           {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}},
        ChannelUpdateCase{"BoardCounterWhileStopped",
                          board0Delivered() + std::vector<Step>{
                                                  {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0",
                                                   "!00; 0"},
                                                  {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_BOARD_CNT;1",
                                                   "!00; 0"}},
                          {"KeLoGetParamStruct_str;BoardID0/BoardCNT1;ACT",
                           std::string("!00; ") + kNotValid},
                          {deliveringStart(0),
                           {"KeLoGetParamStruct_str;BoardID0/BoardCNT1;ACT", "!00; 0; 1040"},
                           {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two boards of sines of one period, 10 ms, whose phases lead the first
// channel's by these degrees: board 0 has AI0 to AI3, board 1 only AI2 to
// AI5, so that each board's first analog channel is missing from, or comes
// later on, the other.
const std::vector<std::vector<std::pair<int, int>>> kPhaseBoards = {
    {{0, 0}, {1, 30}, {2, 60}, {3, 90}},
    {{2, 0}, {3, 45}, {4, -60}, {5, 120}},
};

std::string phaseBoardsConfig()
{
    std::string ini;
    for (std::size_t b = 0; b < kPhaseBoards.size(); ++b) {
        const std::string board = "BoardID" + std::to_string(b);
        ini += "[" + board + "]\n";
        for (const auto& [channel, phase] : kPhaseBoards[b]) {
            ini +=
                "[" + board + "/AI" + std::to_string(channel) +
                "]\nSignal = sine\nAmplitude = 4\nPeriod = 0.01\nPhase = " + std::to_string(phase) +
                "\n";
        }
    }
    return ini;
}

struct PhaseCase {
    const char* name;
    // Measured one after the other, each until it delivered, then stopped.
    std::vector<int> boards;
};

void PrintTo(const PhaseCase& c, std::ostream* out)
{
    *out << c.name;
}

class PhaseReference : public ::testing::TestWithParam<PhaseCase>, protected ServedStation {
protected:
    PhaseReference() : ServedStation(phaseBoardsConfig()) {}
};

// PHASE is taken against the measured board's own first analog channel,
// whichever board was measured before: not against a reference that the
// board lacks (nothing computed, the zero answered), nor against one that
// comes later in its list.
TEST_P(PhaseReference, EveryChannelAnswersItsPhaseAgainstItsOwnBoardsFirstChannel)
{
    ASSERT_TRUE(serving());
    for (const int board : GetParam().boards) {
        const std::string number = std::to_string(board);
        SCOPED_TRACE("board " + number);
        const std::string prefix = "!0" + number + "; 0; ";
        ASSERT_EQ(station.ask(setI32(board, "CMD_UPDATE_PARAM_ALL", 0)), "!0" + number + "; 0");
        ASSERT_EQ(answerTo(station, deliveringStart(board)), "!0" + number + "; 0");
        for (const auto& [channel, phase] : kPhaseBoards[static_cast<std::size_t>(board)]) {
            const int expected = phase - kPhaseBoards[static_cast<std::size_t>(board)][0].second;
            const std::string line = "KeLoGetParamStruct_str;BoardID" + number + "/AI" +
                                     std::to_string(channel) + ";PHASE";
            // Two reads: a channel must not take another read's reference.
            for (int read = 0; read < 2; ++read) {
                const std::string reply = station.askUntilValid(line);
                ASSERT_EQ(reply.rfind(prefix, 0), 0u) << line << ": " << reply;
                const std::string value = reply.substr(prefix.size());
                ASSERT_NE(value.find_first_of("0123456789"), std::string::npos)
                    << line << ": " << reply;
                EXPECT_NEAR(std::stod(value), expected, 0.05) << line;
                std::this_thread::sleep_for(150ms);
            }
        }
        ASSERT_EQ(station.ask(setI32(board, "CMD_STOP_ACQUISITION", 0)), "!0" + number + "; 0");
    }
    quitCleanly();
}

INSTANTIATE_TEST_SUITE_P(Table, PhaseReference,
                         ::testing::Values(PhaseCase{"SecondBoardAlone", {1}},
                                           // Board 0's AI0 is not on board 1.
                                           PhaseCase{"SecondBoardAfterTheFirst", {0, 1}},
                                           // Board 1's AI2 is board 0's third channel.
                                           PhaseCase{"FirstBoardAfterTheSecond", {1, 0}},
                                           PhaseCase{"BackAndForth", {0, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeysCase {
    const char* channel;
    // The keys that answer a value; every other key answers "No result".
    std::set<std::string> answered;
};

// What the default boards' board 0 answers, key by key, once it measures.
// Its discrete lines are Discret0 to Discret9, in the groups DI0 (lines 0 to
// 7) and DI1 (lines 8 and 9); CAN1 is not used.
const std::vector<KeysCase> kKeysOfBoard0 = {
    {"AI0",
     {"ACT", "DIFF", "MIN", "MAX", "AVG", "AVG2", "RMS", "ACRMS", "PHASE", "DIFF_FIRST", "TRIG",
      "FILT"}},
    {"AI3",
     {"ACT", "DIFF", "MIN", "MAX", "AVG", "AVG2", "RMS", "ACRMS", "PHASE", "DIFF_FIRST", "TRIG",
      "FILT"}},
    {"CNT0", {"ACT", "DIFF"}},
    {"SubCNT0", {"ACT", "DIFF"}},
    {"BoardCNT0", {"ACT", "DIFF"}},
    {"BoardCNT1", {"ACT", "DIFF"}},
    // A group's record is also the record of the line of its number.
    {"DI0", {"ACT", "AVG", "ACRMS"}},
    {"DI1", {"ACT", "AVG", "ACRMS"}},
    {"DI7", {"AVG", "ACRMS"}},
    {"DI9", {"AVG", "ACRMS"}},
    // Bits of group DI1's word without a line.
    {"DI10", {}},
    {"DI15", {}},
    {"DI16", {}},
    {"CAN0", {"LASTFRAME"}},
    {"CAN1", {}},
    {"AI9", {}},
};

// A key that no calculator of the channel's type computes, and a line the
// board does not have, answer "No result", not the zero of a record that
// was never measured.
TEST(StationResultKeys, AnswerOnlyWhatTheMeasurementComputes)
{
    ServedStation served;
    ASSERT_TRUE(served.serving());
    Station& station = served.station;
    ASSERT_EQ(station.ask("KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0"), "!00; 0");
    ASSERT_EQ(answerTo(station, deliveringStart(0)), "!00; 0");
    for (const KeysCase& c : kKeysOfBoard0) {
        for (const char* key : kResultKeys) {
            const std::string line =
                std::string("KeLoGetParamStruct_str;BoardID0/") + c.channel + ";" + key;
            if (c.answered.count(key) == 0) {
                EXPECT_EQ(station.ask(line), "!00; 0; No result") << line;
                continue;
            }
            // A CAN frame may come after the first block.
            std::string reply = station.askUntilValid(line);
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (reply == "!00; 0; No result" && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(100ms);
                reply = station.askUntilValid(line);
            }
            EXPECT_EQ(reply.rfind("!00; 0; ", 0), 0u) << line << ": " << reply;
            EXPECT_NE(reply, "!00; 0; No result") << line;
        }
    }
    EXPECT_EQ(station.ask("KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0"), "!00; 0");
    served.quitCleanly();
}

// The phase the simulated wide board gives channel AIk against AI0, in
// degrees: lagging for odd k, leading for even k.
int widePhase(int channel)
{
    return channel == 0 ? 0 : (channel % 2 != 0 ? -1 : 1) * (10 + 2 * channel);
}

constexpr int kWideChannels = 40;

// One board of 40 analog channels, sines of one period
// whose phases lag and lead AI0, and a counter ramp that tells the blocks
// apart; blocks of 300,000 scans, large enough for a second core to share
// the phase sums.
std::string wideBoardConfig()
{
    std::string ini = "[BoardID0]\nMaxSampleRate = 100000\nBlockSize = 300000\nBlockCount = 2\n"
                      "[BoardID0/AcqProp]\nSampleRate = 100000\n";
    for (int k = 0; k < kWideChannels; ++k) {
        ini += "[BoardID0/AI" + std::to_string(k) + "]\nSignal = sine\nAmplitude = 4\n" +
               "Period = 0.01\nPhase = " + std::to_string(widePhase(k)) + "\n";
    }
    return ini + "[BoardID0/CNT0]\nSignal = ramp\n";
}

// Every channel of a wide board answers its own phase, block after block,
// whichever core took the block's sums.
TEST(StationWideBoard, EveryChannelAnswersItsOwnPhaseBlockAfterBlock)
{
    ServedStation served(wideBoardConfig());
    ASSERT_TRUE(served.serving());
    Station& station = served.station;
    ASSERT_EQ(station.ask("KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0"), "!00; 0");
    // A block takes three seconds: the start may answer before the first.
    ASSERT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0", 60s), "!00; 0");
    // The value of a result key once the measurement has one.
    const auto valid = [&](const std::string& target, const std::string& key) {
        return station.askUntilValid("KeLoGetParamStruct_str;BoardID0/" + target + ";" + key, 60s);
    };
    std::string block = valid("CNT0", "ACT");
    for (int read = 0; read < 3; ++read) {
        SCOPED_TRACE("read " + std::to_string(read) + ", counter " + block);
        for (int k = 1; k < kWideChannels; ++k) {
            const std::string reply = valid("AI" + std::to_string(k), "PHASE");
            ASSERT_EQ(reply.rfind("!00; 0; ", 0), 0u) << "AI" << k << ": " << reply;
            EXPECT_NEAR(std::stod(reply.substr(8)), widePhase(k), 0.05) << "AI" << k;
        }
        // The next block.
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::string next = valid("CNT0", "ACT");
        while (next == block && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            next = valid("CNT0", "ACT");
        }
        ASSERT_NE(next, block) << "no further block";
        block = next;
    }
    EXPECT_EQ(station.ask("KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0"), "!00; 0");
    served.quitCleanly();
}

using WalkLines = std::function<std::vector<std::string>(std::mt19937_64&, int board)>;

// One kind of station line, drawn with its weight; `line` picks the board
// (0 or 1) and the values.
struct WalkAction {
    const char* name;
    int weight;
    std::function<std::string(std::mt19937_64&, int board)> line;
    // Lines sent before it, as a station script does.
    std::vector<const char*> before = {};
    // The board it always addresses; -1 for either.
    int board = -1;
    // Lines drawn with it and sent before and after it.
    WalkLines prepare = {};
    WalkLines then = {};
    // Lines drawn together, in place of all the above.
    WalkLines sequence = {};
};

template <typename T>
T pick(std::mt19937_64& random, std::initializer_list<T> values)
{
    std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
    return *(values.begin() + index(random));
}

std::string resultOf(int board, const std::string& channel, const std::string& key)
{
    return "KeLoGetParamStruct_str;BoardID" + std::to_string(board) + "/" + channel + ";" + key;
}

std::string resultQuery(std::mt19937_64& random, int board)
{
    // Drawn one after the other: the order of a call's arguments is the
    // compiler's.
    const auto channel =
        pick<std::string>(random, {"AI0", "AI1", "AI2", "AI3", "CNT0", "BoardCNT0", "BoardCNT1"});
    return resultOf(board, channel,
                    pick<std::string>(random, {"MIN", "MAX", "AVG", "RMS", "ACT", "FILT"}));
}

std::string acquisitionState(int board)
{
    return "KeLoGetParam_i32;" + std::to_string(board) + ";CMD_ACQ_STATE";
}

// Whether any board acquires, asked after a stop or another end of a
// measurement.
std::vector<std::string> acquisitionStates(std::mt19937_64&, int)
{
    return {acquisitionState(0), acquisitionState(1)};
}

// A new scale or offset: a number, now and then a text that is none.
std::string scaleChange(std::mt19937_64& random, int board)
{
    std::bernoulli_distribution noNumber(0.1);
    const bool scale = pick(random, {true, false});
    std::string value = pick<std::string>(random, {"0", "0.5", "-0.25"});
    if (scale) {
        std::ostringstream text;
        text.precision(17);
        text << (board == 0 ? 1.1920928955078125e-06 : 0.00030517578125) *
                    pick(random, {1.0, 2.0, 0.5});
        value = text.str();
    }
    if (noNumber(random)) {
        value = pick<std::string>(random, {"abc", "nan", "inf"});
    }
    return std::string(scale ? "scalevalue" : "scaleoffset") + ";" + value;
}

// A calibration round as a station runs it: on the board measuring or
// not, a channel's scale or offset changed, one of the channel updates for
// that channel, another one or all of them, and the channels read at once
// and after a block.
std::vector<std::string> calibrationRound(std::mt19937_64& random, int board)
{
    std::vector<std::string> lines;
    if (pick(random, {true, false})) {
        // Reads of several blocks leave room to read before the next.
        lines = {setI32(board, "AVG_BLOCK_COUNT", pick(random, {1, 4})),
                 setI32(board, "CMD_UPDATE_PARAM_ALL", 0),
                 setI32(board, "CMD_START_ACQUISITION", 0)};
    }
    const int channel = pick(random, {1, 2, 3});
    const std::string name = "AI" + std::to_string(channel);
    lines.push_back("KeLoSetParamStruct_str;BoardID" + std::to_string(board) + "/" + name + ";" +
                    scaleChange(random, board));
    const std::string update = pick<std::string>(
        random, {"CMD_UPDATE_PARAM_AI", "CMD_UPDATE_PARAM_CNT", "CMD_UPDATE_PARAM_DI",
                 "CMD_UPDATE_PARAM_BOARD_CNT", "CMD_UPDATE_PARAM_CHN_ALL"});
    lines.push_back(setI32(board, update, pick(random, {channel, (channel + 1) % 4, 100000})));
    lines.push_back(resultOf(board, name, "AVG"));
    lines.push_back(resultOf(board, name, pick<std::string>(random, {"MIN", "MAX"})));
    // A counter of constant reading on either board, for the counter updates.
    lines.push_back(resultOf(board, "BoardCNT1", "ACT"));
    lines.push_back("MS_WAIT 150");
    lines.push_back(resultOf(board, name, "AVG"));
    return lines;
}

// The board overflows while measuring, and a stop comes while the reader
// may be restarting it.
std::vector<std::string> stopDuringARestart(std::mt19937_64& random, int board)
{
    return {setI32(board, "CMD_UPDATE_PARAM_ALL", 0),
            setI32(board, "CMD_START_ACQUISITION", 0),
            "KeLoSetParamStruct_str;sim;Fault;overflow board=" + std::to_string(board),
            "MS_WAIT " + std::to_string(pick(random, {0, 30, 60, 100, 150, 250, 400})),
            setI32(board, "CMD_STOP_ACQUISITION", 0),
            acquisitionState(0),
            acquisitionState(1)};
}

// The other board chosen while the board delivers.
std::vector<std::string> boardChangeWhileMeasuring(std::mt19937_64& random, int board)
{
    const int other = 1 - board;
    return {setI32(board, "CMD_UPDATE_PARAM_ALL", 0),
            setI32(board, "CMD_START_ACQUISITION", 0),
            "MS_WAIT 200",
            resultOf(board, "AI3", "AVG"),
            setI32(other, "CMD_UPDATE_PARAM_ALL", 0),
            acquisitionState(0),
            acquisitionState(1),
            resultQuery(random, other)};
}

std::string internalTest(std::mt19937_64&, int board)
{
    return "KeLoSetParamStruct_str;BoardID" + std::to_string(board) +
           ";INTERNALTEST;VARNO-8851-BASE_BASECP";
}

const std::vector<WalkAction>& walkActions()
{
    // clang-format off
    static const std::vector<WalkAction> actions = {
        {"update", 3, [](auto&, int b) { return setI32(b, "CMD_UPDATE_PARAM_ALL", 0); }},
        {"measure", 4, [](auto&, int b) { return setI32(b, "CMD_START_ACQUISITION", 0); },
         {"CMD_UPDATE_PARAM_ALL"}},
        {"start", 4, [](auto&, int b) { return setI32(b, "CMD_START_ACQUISITION", 0); }},
        {"stop", 2, [](auto&, int b) { return setI32(b, "CMD_STOP_ACQUISITION", 0); },
         {}, -1, {}, acquisitionStates},
        {"calibration round", 6, {}, {}, -1, {}, {}, calibrationRound},
        {"stop during a restart", 2, {}, {}, -1, {}, {}, stopDuringARestart},
        {"board change while measuring", 2, {}, {}, -1, {}, {}, boardChangeWhileMeasuring},
        // Rings of at least 6400 scans; smaller ones are drawn below.
        {"block size", 2,
         [](auto& r, int b) {
             return setI32(b, "CMD_BUFFER_BLOCK_SIZE", pick(r, {400, 1000, 2500}));
         }},
        {"block count", 1,
         [](auto& r, int b) { return setI32(b, "CMD_BUFFER_BLOCK_COUNT", pick(r, {16, 64})); }},
        {"sample rate", 2,
         [](auto& r, int b) {
             return "KeLoSetParamStruct_str;BoardID" + std::to_string(b) + "/AcqProp;SampleRate;" +
                    std::to_string(pick(r, {1000, 10000, 50000, 200000}));
         }},
        {"average blocks", 1,
         [](auto& r, int b) { return setI32(b, "AVG_BLOCK_COUNT", pick(r, {1, 2, 5, 40, 0})); }},
        {"filter points", 1,
         [](auto& r, int b) { return setI32(b, "FILTER_POINTS", pick(r, {0, 3, 200, 5000})); }},
        {"result", 5, resultQuery},
        // More blocks to average than the ring holds; the average goes back
        // to one block, so that later starts are not all refused.
        {"refused start", 2, [](auto&, int b) { return setI32(b, "CMD_START_ACQUISITION", 0); },
         {}, -1,
         [](auto& r, int b) {
             return std::vector<std::string>{
                 setI32(b, "AVG_BLOCK_COUNT", pick(r, {64, 100000})),
                 setI32(b, "CMD_UPDATE_PARAM_ALL", 0)};
         },
         [](auto& r, int b) {
             return std::vector<std::string>{resultQuery(r, b), setI32(b, "AVG_BLOCK_COUNT", 1)};
         }},
        {"internal test", 3, internalTest, {}, 0},
        // The test fails on board 1, whose panel counters never come into
        // their windows, only after half a minute of retries: drawn only
        // in longer walks (weight set there).
        {"failing internal test", 0, internalTest, {}, 1},
        {"reset", 1,
         [](auto& r, int b) {
             return setI32(b, pick<std::string>(r, {"CMD_RESET_BOARD", "CMD_RESET_BOARD_ALL"}), 0);
         }},
        {"driver reload", 1, [](auto&, int) { return setI32(0, "CMD_DRIVER_LOAD", 0); }},
        {"driver fault", 1,
         [](auto& r, int b) {
             const std::string board = std::to_string(b);
             return "KeLoSetParamStruct_str;sim;Fault;" +
                    pick<std::string>(
                        r, {"overflow board=" + board,
                            "status entry=KeLoGetParam_i32 board=" + board +
                                " id=37 code=1003 count=1",
                            "status entry=KeLoGetParam_i64 board=" + board +
                                " id=38 code=1003 count=1",
                            "status entry=KeLoSetParam_i32 board=" + board +
                                " id=4 code=1011 count=1",
                            "clear"});
         }},
        {"wait", 1,
         [](auto& r, int) { return "MS_WAIT " + std::to_string(pick(r, {0, 50, 300})); }},
        // Rings of 16 to 2560 scans on the board of the internal tests: the
        // smallest overflow on every try of the test's measurements, which
        // then give up after their restarts (about 14 s for the test).
        {"small ring", 2,
         [](auto& r, int b) { return setI32(b, "CMD_BUFFER_BLOCK_SIZE", pick(r, {1, 10, 40})); },
         {},
         0},
    };
    // clang-format on
    return actions;
}

// What every answer to the line starts with: the board's prefix, or the
// bare status of a wait.
std::string replyPrefix(const std::string& line)
{
    if (line.rfind("MS_WAIT", 0) == 0) {
        return "0";
    }
    const auto id = line.find("BoardID");
    const char digit = id != std::string::npos ? line[id + 7] : line[line.find(';') + 1];
    return std::string("!0") + (std::isdigit(static_cast<unsigned char>(digit)) ? digit : '0') +
           "; ";
}

// A driver's error or the program's own error code, not success or a
// warning.
bool isErrorStatus(const std::string& status)
{
    return status.rfind("KLPXI_ERR_", 0) == 0 ||
           status.rfind("KLPXI_UNKNOWN_STATUS: error", 0) == 0;
}

bool isResultQuery(const std::string& line)
{
    if (line.rfind("KeLoGetParamStruct_str;", 0) != 0) {
        return false;
    }
    const std::string item = line.substr(line.rfind(';') + 1);
    return std::find(std::begin(kResultKeys), std::end(kResultKeys), item) != std::end(kResultKeys);
}

long long fromEnvironment(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoll(text, nullptr, 10) : fallback;
}

// Plays the station with random sequences across parts on both simulated
// boards, and holds every reply to what the boards can give (StationOracle).
// Prints its seed; VARNO_WALK_SEED repeats a walk's choices,
// VARNO_WALK_SECONDS makes it longer (run the binary directly, or give ctest
// a larger --timeout, beyond a few minutes).
TEST(StationWalk, RandomSequencesAreAnsweredLineByLineWithoutSanitizerReports)
{
    const auto seed = static_cast<uint64_t>(
        fromEnvironment("VARNO_WALK_SEED", static_cast<long long>(std::random_device{}() >> 1)));
    const auto seconds = std::chrono::seconds(fromEnvironment("VARNO_WALK_SECONDS", 30));
    std::cout << "station walk seed " << seed << " for " << seconds.count()
              << " s (repeat with VARNO_WALK_SEED=" << seed << ")" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);

    const auto& actions = walkActions();
    std::vector<int> weights;
    for (const auto& action : actions) {
        const bool slow = std::string(action.name) == "failing internal test";
        weights.push_back(slow && seconds >= std::chrono::minutes(2) ? 1 : action.weight);
    }
    std::discrete_distribution<std::size_t> draw(weights.begin(), weights.end());
    std::bernoulli_distribution secondBoard(0.5);

    ServedStation served(walkBoardsConfig(readFile(VARNO_SIM_DEFAULT_CONFIG)));
    ASSERT_TRUE(served.serving());
    Station& station = served.station;
    StationOracle oracle;

    std::deque<std::string> recent;
    auto history = [&] {
        std::string text = "seed " + std::to_string(seed) + ", last lines:\n";
        for (const auto& line : recent) {
            text += "  " + line + "\n";
        }
        return text;
    };
    std::size_t lines = 0;
    bool startRefused = false;
    std::chrono::milliseconds slowest{0};
    std::string slowestLine;
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (std::chrono::steady_clock::now() < end) {
        const WalkAction& action = actions[draw(random)];
        const int drawn = secondBoard(random) ? 1 : 0;
        const int board = action.board >= 0 ? action.board : drawn;
        std::vector<std::string> sequence;
        for (const char* keyword : action.before) {
            sequence.push_back(setI32(board, keyword, 0));
        }
        if (action.prepare) {
            for (const std::string& line : action.prepare(random, board)) {
                sequence.push_back(line);
            }
        }
        if (action.sequence) {
            sequence = action.sequence(random, board);
        } else {
            sequence.push_back(action.line(random, board));
        }
        if (action.then) {
            for (const std::string& line : action.then(random, board)) {
                sequence.push_back(line);
            }
        }
        bool answered = true;
        for (const std::string& line : sequence) {
            if (std::chrono::steady_clock::now() >= end) {
                break;
            }
            const auto asked = std::chrono::steady_clock::now();
            const std::string reply = station.ask(line, 60s);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked);
            if (took > slowest) {
                slowest = took;
                slowestLine = line;
            }
            recent.push_back(line + "  ->  " + reply);
            if (recent.size() > 30) {
                recent.pop_front();
            }
            ++lines;
            const std::string extra = station.unasked(0ms);
            if (reply.rfind(replyPrefix(line), 0) != 0 || !extra.empty()) {
                ADD_FAILURE() << "unexpected reply; unasked: '" << extra << "'\n" << history();
                answered = false;
                break;
            }
            // Until a start succeeds again, nothing may answer as a result.
            const std::string status = reply.substr(replyPrefix(line).size());
            if (line.find(";CMD_START_ACQUISITION;") != std::string::npos) {
                startRefused = isErrorStatus(status);
            } else if (startRefused && isResultQuery(line) && status != kNotValid) {
                ADD_FAILURE() << "a result answered after a refused start\n" << history();
                answered = false;
                break;
            }
            const std::string wrong = oracle.judge(line, reply);
            if (!wrong.empty()) {
                ADD_FAILURE() << wrong << "\n" << history();
                answered = false;
                break;
            }
        }
        if (!answered) {
            break;
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - (end - seconds));
    std::cout << "station walk: " << lines << " lines answered in " << took.count()
              << " ms; slowest " << slowest.count() << " ms: " << slowestLine << std::endl;
    EXPECT_EQ(station.unasked(200ms), "") << history();
    served.quitCleanly(history());
}

} // namespace
} // namespace varno_test
