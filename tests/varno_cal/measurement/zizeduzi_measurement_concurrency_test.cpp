#include "measurement_controller_fixture.h"

#include "uni_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using varno_cal::ZizedUziMeasurement;

class MeasurementControllerThreads : public varno_test::MeasurementControllerTest {};

TEST_F(MeasurementControllerThreads, QueriesResetsAndSettingsDuringAMeasurementAreRaceFree)
{
    // Board 0's ring holds a second: a 200 ms one, which the reader's
    // overflow restart fills while it waits, keeps a loaded machine
    // restarting it without end and no reset ever sees valid results.
    std::string config = varno_test::kThreeBoards;
    const std::string small = "BlockCount = 20";
    config.replace(config.find(small), small.size(), "BlockCount = 100");
    ASSERT_NO_FATAL_FAILURE(begin(config));
    ASSERT_TRUE(startedOn(0));
    MeasResults& results = *measurement->getMeasurementResults();

    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread asker([&] {
        while (!done) {
            for (const char* key : {"MIN", "AVG", "RMS", "ACRMS", "FILT"})
                results.getResult("AI0", key);
            results.getResult("CNT0", "ACT");
            results.getFilterValues("AI0");
            results.getDataValid();
            ++queries;
        }
    });
    // The worker's side: resets of every kind, settings, and the full
    // set-up that waits for the next block.
    const int commands[] = {23, 24, 25, 26, 18};
    int steps = 0;
    int validAfterFullReset = 0;
    // 1.2 s of steps, and at least five with one full reset that saw valid
    // results: each step may wait a second for them, longer than a loaded
    // machine's 1.2 s holds.
    const auto began = std::chrono::steady_clock::now();
    for (auto now = began;
         (now < began + 1200ms || steps < 5 || validAfterFullReset < 1) && now < began + 30s;
         now = std::chrono::steady_clock::now()) {
        const int command = commands[steps % 5];
        const bool valid = measurement->setup(command, steps % 2 ? 0 : 100000);
        if (command == 18 && valid)
            ++validAfterFullReset;
        measurement->setAvgBlockCount(1 + steps % 3);
        measurement->setFilterSamplesCount(steps % 50);
        measurement->setTriggerPoint(0.5 * steps);
        ++steps;
    }
    done = true;
    asker.join();
    EXPECT_EQ(measurement->stopMeasurement(), 0);

    EXPECT_GE(steps, 5);
    EXPECT_GE(validAfterFullReset, 1);
    EXPECT_GT(queries.load(), 0);
}

// The calibration loop: a scale changed, the channel updated, its result
// read at once and again and again, while the measurement thread decodes
// block after block. Whatever the update found, a result that reads as
// valid was made with the scale in force: never the emptied record, never
// a value of the scale before.
TEST_F(MeasurementControllerThreads, AfterAChannelUpdateOnlyValuesOfTheSettingsInForceReadAsValid)
{
    std::string config = varno_test::kThreeBoards;
    const std::string small = "BlockCount = 20";
    config.replace(config.find(small), small.size(), "BlockCount = 100");
    ASSERT_NO_FATAL_FAILURE(begin(config));
    // A read every 0.3 s: an update's wait that ended before the block
    // measured after it would leave reads to the values made before.
    ASSERT_TRUE(measurement->setAvgBlockCount(30));
    ASSERT_TRUE(startedOn(0));
    MeasResults& results = *measurement->getMeasurementResults();

    // AI0's constant 1.25 with the 24-bit scale and with twice that scale.
    const char* const scales[] = {"1.1920928955078125e-06", "2.384185791015625e-06"};
    const char* const averages[] = {"1.25", "2.5"};
    struct Update {
        int command;
        int channel;
    };
    // The channel itself, another one (whose update reads every scale
    // again), every channel, and updates of the other types.
    const Update updates[] = {{23, 0},      {23, 1}, {23, 100000}, {24, 0},
                              {24, 100000}, {25, 0}, {26, 100000}};
    int scale = 0;
    int reads = 0;
    int valid = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Update& update : updates) {
            SCOPED_TRACE("command " + std::to_string(update.command) + ";" +
                         std::to_string(update.channel));
            if (update.command == 23) {
                scale = 1 - scale;
                ASSERT_EQ(access.setChannelString(0, "AI", 0, "scalevalue", scales[scale]), 0);
            }
            measurement->setup(update.command, update.channel);
            const auto until = std::chrono::steady_clock::now() + 100ms;
            do {
                ++reads;
                if (!results.getDataValid())
                    continue;
                ++valid;
                ASSERT_EQ(result("AI0", "AVG"), averages[scale]);
                ASSERT_EQ(result("CNT0", "ACT"), "50");
            } while (std::chrono::steady_clock::now() < until);
            ASSERT_TRUE(waitFor([&] { return results.getDataValid(); }, 10s));
            EXPECT_EQ(result("AI0", "AVG"), averages[scale]);
        }
    }
    EXPECT_EQ(measurement->stopMeasurement(), 0);
    EXPECT_GT(valid, 0) << reads << " reads";
}

TEST_F(MeasurementControllerThreads, ResultsAreNotValidAfterTheThreadEndsOnAnError)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    ASSERT_TRUE(startedOn(0));
    MeasResults& results = *measurement->getMeasurementResults();

    fault("status entry=KeLoGetParam_i32 board=0 id=37 code=1003");

    EXPECT_TRUE(waitFor([&] { return !results.getDataValid(); }, 3000ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(results.getDataValid());
    EXPECT_EQ(measurement->stopMeasurement(), 0);
}

class MeasurementEnd : public MeasurementControllerThreads {
protected:
    // The boards that answer as acquiring, e.g. "0 2".
    std::string acquiringBoards()
    {
        std::string acquiring;
        for (int b = 0; b < access.getBoardCount(); ++b) {
            int32_t state = -1;
            access.getParam_i32(static_cast<uint32_t>(b), KLPXI_CMD_ACQ_STATE, state);
            if (state != 0)
                acquiring += (acquiring.empty() ? "" : " ") + std::to_string(b);
        }
        return acquiring;
    }
};

// The stop comes while the reader restarts board 0 after an overflow, its
// start held back by the driver: the board must not start again after the
// stop.
TEST_F(MeasurementEnd, StopDuringAnOverflowRestartLeavesEveryBoardStopped)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::threeBoardsWithLongRings()));
    ASSERT_TRUE(startedOn(0));
    fault("delay entry=KeLoSetParam_i32 board=0 id=4 ms=1000 count=1");
    fault("overflow board=0");
    ASSERT_TRUE(waitFor([&] { return !measurement->getMeasurementResults()->getDataValid(); },
                        10000ms));

    EXPECT_EQ(measurement->stopMeasurement(), 0);

    EXPECT_EQ(acquiringBoards(), "");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(acquiringBoards(), "");
    // The held-back start came before the last stop of board 0.
    int lastStart = -1;
    int lastStop = -1;
    const auto lines = journal();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("KeLoSetParam_i32 board=0 id=4 ", 0) == 0)
            lastStart = static_cast<int>(i);
        if (lines[i].rfind("KeLoSetParam_i32 board=0 id=5 ", 0) == 0)
            lastStop = static_cast<int>(i);
    }
    EXPECT_LT(lastStart, lastStop);
}

// Another board's set-up while measuring ends the measurement first: every
// board stops before the new board's geometry is read.
TEST_F(MeasurementEnd, AnotherBoardsSetUpEndsTheMeasurementFirst)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::threeBoardsWithLongRings()));
    ASSERT_TRUE(startedOn(0));
    varno_test::LogCapture log;
    const std::size_t before = journal().size();

    measurement->setBoardId(1);
    ASSERT_EQ(measurement->configureMeasurement(), 0);

    EXPECT_EQ(acquiringBoards(), "");
    EXPECT_FALSE(measurement->getMeasurementResults()->getDataValid());
    const int setUp = journalIndexFrom(before, {"KeLoSetParam_i32 board=1 id=16"});
    ASSERT_GE(setUp, 0);
    for (const char* board : {"board=0", "board=1", "board=2"}) {
        const int stop = journalIndexFrom(before, {"KeLoSetParam_i32", board, "id=5 value=0"});
        EXPECT_GE(stop, 0) << board;
        EXPECT_LT(stop, setUp) << board;
    }
    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"),
                      "Measurement on board 0 ended: the measured board changed to 1"),
              0);
    const std::size_t calls = journal().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal().size(), calls) << "the measurement thread still polls";
    ASSERT_TRUE(startedOn(1));
    EXPECT_EQ(result("AI0", "AVG"), "-2.5");
    EXPECT_EQ(measurement->stopMeasurement(), 0);
}

struct FailedRestartCase {
    const char* name;
    // The board the new start measures; board 0 is measured before.
    int board;
    std::vector<std::string> faults;
    int expected;
    // A fault that ends the measurement thread before the start, or none:
    // the other boards then still acquire.
    const char* threadEnding = nullptr;
};

void PrintTo(const FailedRestartCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedRestart : public varno_test::MeasurementControllerTest,
                      public testing::WithParamInterface<FailedRestartCase> {};

// The measurement that runs when a new start fails is not the one asked
// for: it must neither go on nor leave its results readable.
TEST_P(FailedRestart, EndsTheRunningMeasurementAndLeavesNoResultValid)
{
    const FailedRestartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    ASSERT_TRUE(startedOn(0));
    MeasResults& results = *measurement->getMeasurementResults();
    ASSERT_EQ(result("AI0", "AVG"), "1.25");
    if (c.threadEnding != nullptr) {
        fault(c.threadEnding);
        ASSERT_TRUE(waitFor([&] { return !results.getDataValid(); }, 3000ms));
    }
    measurement->setBoardId(c.board);
    ASSERT_EQ(measurement->configureMeasurement(), 0);
    for (const auto& rule : c.faults)
        fault(rule);
    const std::size_t before = journal().size();

    EXPECT_EQ(measurement->startMeasurement(ZizedUziMeasurement::MODE_NORMAL), c.expected);

    EXPECT_FALSE(results.getDataValid());
    for (const char* board : {"board=0", "board=1", "board=2"})
        EXPECT_GE(journalIndexFrom(before, {"KeLoSetParam_i32", board, "id=5 value=0"}), 0)
            << board << " was not stopped";
    const std::size_t calls = journal().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal().size(), calls) << "the measurement thread still polls";
    EXPECT_FALSE(results.getDataValid());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedRestart,
    testing::Values(
        FailedRestartCase{"SameBoardWithoutScanDescriptor",
                          0,
                          {"malformed item=ScanDescriptor_v2", "malformed item=ScanDescriptor"},
                          -1},
        FailedRestartCase{"OtherBoardWithoutScanDescriptor",
                          1,
                          {"malformed item=ScanDescriptor_v2", "malformed item=ScanDescriptor"},
                          -1},
        FailedRestartCase{"BufferGeometryUnreadable",
                          0,
                          {"status entry=KeLoGetParam_i32 board=0 id=258 code=1003 count=1"},
                          1003},
        FailedRestartCase{"DriverRefusesTheStart",
                          0,
                          {"status entry=KeLoSetParam_i32 board=1 id=4 code=1011 count=1"},
                          1011},
        FailedRestartCase{"AfterTheThreadEndedOnAnError",
                          0,
                          {"malformed item=ScanDescriptor_v2", "malformed item=ScanDescriptor"},
                          -1,
                          "status entry=KeLoGetParam_i32 board=0 id=37 code=1003 count=1"}),
    [](const testing::TestParamInfo<FailedRestartCase>& info) {
        return std::string(info.param.name);
    });

// Runs the internal test on its own thread and is asked to stop the way the
// calibration worker is: the test sees the thread's state.
class InternalTestWorker : public uni::Thread {
public:
    InternalTestWorker(varno_cal::ZizedUziMeasurement& measurement, int board)
        : uni::Thread("InternalTestWorker", true), measurement(measurement), board(board)
    {
    }
    ~InternalTestWorker() override { stop(); }

    void run() override
    {
        result = measurement.doInternalTest(board, "VARNO-8851-BASE_BASECP",
                                            [this] { return getState() == Stopping; });
    }

    std::atomic<int> result{-1};

private:
    varno_cal::ZizedUziMeasurement& measurement;
    const int board;
};

TEST_F(MeasurementControllerThreads, StoppingTheWorkerEndsItsInternalTestWhileAnotherBoardMeasures)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    ASSERT_TRUE(startedOn(0));
    varno_test::LogCapture log;
    // Board 1 has no connector panel: every measurement of its test runs
    // all its tries, half a minute in all.
    InternalTestWorker worker(*measurement, 1);
    worker.start();
    ASSERT_TRUE(waitFor(
        [&] { return indexOf(messagesOf(log, "CAL_LOG"), "BrdNr: 1 Test Panel TESTS 02") >= 0; },
        5000ms));
    std::this_thread::sleep_for(300ms);

    // The stop also waits for board 0's measurement to resume with valid
    // results: a loaded machine may take seconds, the test half a minute.
    const auto asked = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_EQ(worker.result.load(), 1);
    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"),
                      "ERROR: internal test on board 1 ended as failed: a stop was requested"),
              0);
    // The measurement of board 0 goes on after the test.
    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"),
                      "Measurement on board 0 resumed after the internal test"),
              0);
    EXPECT_EQ(measurement->stopMeasurement(), 0);
}

} // namespace
