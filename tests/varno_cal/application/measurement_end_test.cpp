#include "app_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace varno_test {
namespace {

using Clock = std::chrono::steady_clock;

// Board 0 is the master, boards 1 and 2 are slaves, each with a scan layout
// of its own. Every ring holds 6.4 s of scans: a board that nobody drains
// stays acquiring long enough to be seen.
const char* const kThreeBoards = R"([BoardID0]
[BoardID0/AcqProp]
OperationMode = Master
[BoardID0/AI0]
Value = 1.25
[BoardID0/CNT0]
Value = 80
[BoardID1]
[BoardID1/AcqProp]
OperationMode = Slave
[BoardID1/AI0]
Value = -2.5
[BoardID1/AI1]
Value = 3
[BoardID2]
[BoardID2/AcqProp]
OperationMode = Slave
[BoardID2/AI0]
Value = 0.5
[BoardID2/CNT0]
Value = 1
[BoardID2/CNT1]
Value = 2
)";

constexpr int kBoards = 3;

// What each board's AI0 averages to.
const char* const kAverage[kBoards] = {"1.25", "-2.5", "0.5"};

std::string prefix(int board)
{
    return "!0" + std::to_string(board) + "; ";
}

std::string setI32(int board, const std::string& keyword)
{
    return "KeLoSetParam_i32;" + std::to_string(board) + ";" + keyword + ";0";
}

std::string average(int board)
{
    return "KeLoGetParamStruct_str;BoardID" + std::to_string(board) + "/AI0;AVG";
}

// The program serving a station in command-line mode on the three boards.
class ThreeBoardStation {
protected:
    ThreeBoardStation()
    {
        std::map<std::string, std::string> env = sanitizerReportEnv(home);
        const std::string config = home.path() + "/sim.ini";
        std::ofstream(config) << kThreeBoards;
        env["VARNO_SIM_CONFIG"] = config;
        app = std::make_unique<AppProcess>(
            home, std::vector<std::string>{"-c", "-s", "1", "-p", station.portName()}, env);
    }

    ~ThreeBoardStation()
    {
        if (app) {
            app->interrupt();
            app->waitForExit();
        }
    }

    ::testing::AssertionResult serving()
    {
        if (!app->waitForOutput(kCtrlCReady))
            return ::testing::AssertionFailure() << app->output();
        if (!home.waitForLog(kListening))
            return ::testing::AssertionFailure() << home.logText();
        return ::testing::AssertionSuccess();
    }

    // The board measured until it delivered.
    void measure(int board)
    {
        ASSERT_EQ(station.ask(setI32(board, "CMD_UPDATE_PARAM_ALL")), prefix(board) + "0");
        ASSERT_EQ(station.startUntilValid(setI32(board, "CMD_START_ACQUISITION")),
                  prefix(board) + "0");
        ASSERT_EQ(station.askUntilValid(average(board)), prefix(board) + "0; " + kAverage[board]);
    }

    // Waits until the results no longer answer as valid.
    bool resultsNotValid(int board, std::chrono::milliseconds patience = std::chrono::seconds(20))
    {
        const std::string notValid = prefix(board) + kNotValid;
        const auto end = Clock::now() + patience;
        while (station.ask(average(board)) != notValid) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The boards that CMD_ACQ_STATE answers as acquiring, e.g. "0 2".
    std::string acquiringBoards()
    {
        std::string acquiring;
        for (int b = 0; b < kBoards; ++b) {
            const std::string reply = station.ask("KeLoGetParam_i32;" + std::to_string(b) +
                                                  ";CMD_ACQ_STATE");
            if (reply != prefix(b) + "0; 0")
                acquiring += (acquiring.empty() ? "" : " ") + std::to_string(b) + " (" + reply + ")";
        }
        return acquiring;
    }

    // Ends the program as Ctrl-C does: it must exit with 0 and leave no
    // sanitizer report.
    void quitCleanly()
    {
        app->interrupt();
        EXPECT_EQ(app->waitForExit(), 0);
        app.reset();
        const std::string reports = sanitizerReports(home);
        EXPECT_TRUE(reports.empty()) << reports.substr(0, 3000);
    }

    TempHome home;
    Station station;
    std::unique_ptr<AppProcess> app;
};

// How long the simulated driver holds back the start of the reader's first
// overflow restart: a stop that comes between the restart's stop of the
// board and its start then has this much time to come, whatever the load.
constexpr std::chrono::milliseconds kLateStart{2000};

struct StopInRestartCase {
    const char* name;
    // The overflow of board 0, once or at every read of its scan count.
    const char* overflow;
    // From when the results answer 515 (the reader saw the overflow and
    // restarts the board) to the stop.
    std::chrono::milliseconds stopAfter;
};

void PrintTo(const StopInRestartCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopDuringOverflowRestart : public ::testing::TestWithParam<StopInRestartCase>,
                                  protected ThreeBoardStation {};

// A stop wins over the reader's restart of an overflowed board: once it has
// answered, no board acquires, and none starts again afterwards.
TEST_P(StopDuringOverflowRestart, LeavesNoBoardAcquiring)
{
    const StopInRestartCase& c = GetParam();
    ASSERT_TRUE(serving());
    ASSERT_NO_FATAL_FAILURE(measure(0));
    ASSERT_EQ(station.ask("KeLoSetParamStruct_str;sim;Fault;delay entry=KeLoSetParam_i32 board=0 "
                          "id=4 ms=" +
                          std::to_string(kLateStart.count()) + " count=1"),
              "!00; 0");
    ASSERT_EQ(station.ask(std::string("KeLoSetParamStruct_str;sim;Fault;") + c.overflow), "!00; 0");
    ASSERT_TRUE(resultsNotValid(0)) << home.logText();
    std::this_thread::sleep_for(c.stopAfter);

    ASSERT_EQ(station.ask(setI32(0, "CMD_STOP_ACQUISITION")), "!00; 0");
    EXPECT_EQ(acquiringBoards(), "") << "right after the stop";
    // Past the time the held-back start would have run.
    std::this_thread::sleep_for(kLateStart + std::chrono::milliseconds(500));
    EXPECT_EQ(acquiringBoards(), "") << "after the restart's start was due";
    EXPECT_NE(home.logText().find("MEASUREMENT is RESTARTED"), std::string::npos)
        << "the stop did not meet a restart";

    // The stop left nothing behind that keeps the next measurement from
    // delivering.
    ASSERT_EQ(station.ask("KeLoSetParamStruct_str;sim;Fault;clear"), "!00; 0");
    ASSERT_NO_FATAL_FAILURE(measure(0));
    EXPECT_EQ(station.ask(setI32(0, "CMD_STOP_ACQUISITION")), "!00; 0");
    quitCleanly();
}

const char* const kOverflowOnce = "overflow board=0";
const char* const kOverflowAlways = "status entry=KeLoGetParam_i32 board=0 id=37 code=1794";

INSTANTIATE_TEST_SUITE_P(
    Table, StopDuringOverflowRestart,
    ::testing::Values(StopInRestartCase{"OverflowOnceStopAtOnce", kOverflowOnce, {}},
                      StopInRestartCase{"OverflowOnceStopAfter100ms", kOverflowOnce,
                                        std::chrono::milliseconds(100)},
                      StopInRestartCase{"OverflowOnceStopAfter175ms", kOverflowOnce,
                                        std::chrono::milliseconds(175)},
                      // While the restart's start is held back.
                      StopInRestartCase{"OverflowOnceStopAfter1s", kOverflowOnce,
                                        std::chrono::milliseconds(1000)},
                      StopInRestartCase{"OverflowAlwaysStopAtOnce", kOverflowAlways, {}},
                      StopInRestartCase{"OverflowAlwaysStopAfter400ms", kOverflowAlways,
                                        std::chrono::milliseconds(400)}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoardChoiceCase {
    const char* name;
    int measured;
    int chosen;
    // The reply to the choice of the chosen board.
    const char* reply;
    // A fault that ends the reader before the choice, while the boards
    // still acquire; or none.
    const char* readerEnding = nullptr;
};

void PrintTo(const BoardChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

class BoardChosenWhileMeasuring : public ::testing::TestWithParam<BoardChoiceCase>,
                                  protected ThreeBoardStation {};

// Choosing another board ends the measurement as a stop does, before the
// new board is set up: no board is left acquiring, nothing is read with the
// new board's ring geometry, and no result answers until a start delivers.
TEST_P(BoardChosenWhileMeasuring, EndsTheMeasurementBeforeTheBoardIsSetUp)
{
    const BoardChoiceCase& c = GetParam();
    ASSERT_TRUE(serving());
    ASSERT_NO_FATAL_FAILURE(measure(c.measured));
    if (c.readerEnding) {
        ASSERT_EQ(station.ask(std::string("KeLoSetParamStruct_str;sim;Fault;") + c.readerEnding),
                  "!00; 0");
        ASSERT_TRUE(resultsNotValid(c.measured)) << home.logText();
    }

    ASSERT_EQ(station.ask(setI32(c.chosen, "CMD_UPDATE_PARAM_ALL")), c.reply);
    EXPECT_EQ(acquiringBoards(), "") << "right after the choice";
    EXPECT_EQ(station.ask(average(c.measured)), prefix(c.measured) + kNotValid);
    EXPECT_TRUE(home.waitForLog("Measurement on board " + std::to_string(c.measured) +
                                " ended: the measured board changed to " +
                                std::to_string(c.chosen)))
        << home.logText();
    ASSERT_EQ(station.ask("MS_WAIT 1000"), "0");
    EXPECT_EQ(acquiringBoards(), "") << "a second after the choice";
    const std::string log = home.logText();
    EXPECT_EQ(log.find("do not lie in the ring buffer"), std::string::npos) << log;
    if (!c.readerEnding) {
        EXPECT_EQ(log.find("Data Acquisition Error"), std::string::npos) << log;
    }

    if (c.chosen < kBoards) {
        ASSERT_EQ(station.startUntilValid(setI32(c.chosen, "CMD_START_ACQUISITION")),
                  prefix(c.chosen) + "0");
        EXPECT_EQ(station.askUntilValid(average(c.chosen)),
                  prefix(c.chosen) + "0; " + kAverage[c.chosen]);
        EXPECT_EQ(station.ask(setI32(c.chosen, "CMD_STOP_ACQUISITION")), prefix(c.chosen) + "0");
    }
    quitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoardChosenWhileMeasuring,
    ::testing::Values(
        BoardChoiceCase{"SlaveChosenWhileTheMasterMeasures", 0, 1, "!01; 0"},
        BoardChoiceCase{"OtherSlaveChosenWhileTheMasterMeasures", 0, 2, "!02; 0"},
        BoardChoiceCase{"MasterChosenWhileASlaveMeasures", 1, 0, "!00; 0"},
        // The boards the reader did not stop still acquire, with nobody
        // draining them.
        BoardChoiceCase{"ChosenAfterTheReaderEndedOnAnError", 0, 1, "!01; 0",
                        "status entry=KeLoGetParam_i32 board=0 id=37 code=1003 count=1"},
        // The choice stands, and the driver refuses the board's set-up.
        BoardChoiceCase{"BoardTheDriverDoesNotHave", 0, 5,
                        "!05; KLPXI_ERR_INVALID_BOARD: no board with this number"}),
    [](const auto& info) { return std::string(info.param.name); });

// The measured board chosen again sets it up anew and goes on measuring.
class SameBoardChosenWhileMeasuring : public ::testing::Test, protected ThreeBoardStation {};

TEST_F(SameBoardChosenWhileMeasuring, KeepsMeasuring)
{
    ASSERT_TRUE(serving());
    ASSERT_NO_FATAL_FAILURE(measure(0));
    ASSERT_EQ(station.ask(setI32(0, "CMD_UPDATE_PARAM_ALL")), "!00; 0");
    EXPECT_EQ(station.ask("MS_WAIT 300"), "0");
    EXPECT_EQ(station.askUntilValid(average(0)), "!00; 0; 1.25");
    for (int b = 0; b < kBoards; ++b) {
        EXPECT_EQ(station.ask("KeLoGetParam_i32;" + std::to_string(b) + ";CMD_ACQ_STATE"),
                  prefix(b) + "0; 1");
    }
    EXPECT_EQ(home.logText().find("ended: the measured board changed"), std::string::npos);
    EXPECT_EQ(station.ask(setI32(0, "CMD_STOP_ACQUISITION")), "!00; 0");
    quitCleanly();
}

} // namespace
} // namespace varno_test
