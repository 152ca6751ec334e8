/*
 * Drives the measurement controller against configured boards and judges it by return values,
 * published results, the journal of board calls and the captured log. A test loads its boards with
 * begin(), may add faults, and then starts through startOn(), startedOn() or the controller's own
 * configure and start calls. Order is proven by comparing positions of journal or log entries,
 * where -1 stands for no match. A stopped measurement is recognised by a journal that no longer
 * grows. Two parameterised suites cover the status of the start sequence and the internal test
 * modes.
 */
#include "measurement_controller_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using varno_cal::ZizedUziMeasurement;
using varno_test::LogCapture;

// Adds nothing to the shared fixture; it only gives the unparameterised tests their suite name.
class MeasurementController : public varno_test::MeasurementControllerTest {};

TEST_F(MeasurementController, StartsSlavesBeforeTheMasterAndAnswersValidResults)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::threeBoardsWithLongRings()));

    ASSERT_TRUE(startedOn(0));

    // Only board 2's update is looked up. With updates made in ascending board order it is the
    // last one, so finding it ahead of the first start covers boards 0 and 1 as well.
    const int update2 = journalIndex({"KeLoSetParam_i32 board=2 id=66 value=0 -> 0"});
    const int slave1 = journalIndex({"KeLoSetParam_i32 board=1 id=4 value=0 -> 0"});
    const int slave2 = journalIndex({"KeLoSetParam_i32 board=2 id=4 value=0 -> 0"});
    const int master = journalIndex({"KeLoSetParam_i32 board=0 id=4 value=0 -> 0"});
    // A missing entry yields -1, which would pass the less-than checks below. Proving this
    // position real is enough: each later one must then be larger, and so exist too.
    ASSERT_GE(update2, 0);
    EXPECT_LT(update2, slave1) << "every buffer is updated before any start";
    EXPECT_LT(slave1, slave2);
    EXPECT_LT(slave2, master);

    EXPECT_TRUE(measurement->getMeasurementResults()->getDataValid());
    // 1.25 V is exactly 1048576 steps of the 24-bit scale.
    for (const char* key : {"MIN", "MAX", "AVG", "RMS"})
        EXPECT_EQ(result("AI0", key), "1.25") << key;
    EXPECT_EQ(result("CNT0", "ACT"), "50");

    // Longer than the slaves' rings last undrained.
    std::this_thread::sleep_for(1500ms);
    // The pattern names no board, so an entry ending in status 1794 fails the test whichever board
    // it came from.
    EXPECT_EQ(journalIndex({"-> 1794"}), -1);
    // An id 39 call on each slave shows that its scans are being released even though only board 0
    // is measured.
    EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=1 id=39"}), 0);
    EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=2 id=39"}), 0);
    EXPECT_EQ(measurement->stopMeasurement(), 0);
}

// One row of the start table: the fault rules put in place before the start, and the status
// startAcquisition() must answer.
struct StartCase {
    std::vector<std::string> faults;
    int expected;
};

class StartStatus : public varno_test::MeasurementControllerTest,
                    public testing::WithParamInterface<StartCase> {};

TEST_P(StartStatus, FirstErrorWinsOverLaterSuccess)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    for (const auto& rule : GetParam().faults)
        fault(rule);

    // Calls the start sequence alone, without the controller's surrounding start, so its status
    // can be seen before anything reacts to a failure.
    EXPECT_EQ(measurement->startAcquisition(), GetParam().expected);
    // At this level a slave's error does not cut the sequence short. Stopping the boards
    // afterwards is tested separately through startOn().
    EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=0 id=4"}), 0) << "the master is still started";
    measurement->stopAcquisition();
}

// Boards start in the order 1, 2, 0. In the third case board 1 answers 1011 before board 2 answers
// 1003, although its rule is listed second, so 1011 is kept. A warning from board 1 is replaced by
// the master's 0, while the master's own -1001 comes last and is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartStatus,
    testing::Values(StartCase{{}, 0},
                    StartCase{{"status entry=KeLoSetParam_i32 board=1 id=4 code=1011"}, 1011},
                    StartCase{{"status entry=KeLoSetParam_i32 board=2 id=4 code=1003",
                               "status entry=KeLoSetParam_i32 board=1 id=4 code=1011"},
                              1011},
                    StartCase{{"status entry=KeLoSetParam_i32 board=0 id=4 code=1003"}, 1003},
                    // Warnings are no errors: the last start's status stands.
                    StartCase{{"status entry=KeLoSetParam_i32 board=1 id=4 code=-1001"}, 0},
                    StartCase{{"status entry=KeLoSetParam_i32 board=0 id=4 code=-1001"}, -1001}),
    [](const testing::TestParamInfo<StartCase>& info) {
        // "Board1Code1011", a warning as "Board1Warning1001", in fault order.
        std::string name;
        for (const std::string& rule : info.param.faults) {
            // Cuts out the text between "key=" and the next blank. The code stands last in its
            // rule, so find() returns npos there and substr() simply runs to the end of the
            // string.
            const auto value = [&rule](const std::string& key) {
                const std::size_t at = rule.find(key + "=") + key.size() + 1;
                return rule.substr(at, rule.find(' ', at) - at);
            };
            // GoogleTest allows only letters, digits and underscores in a case name, so the minus
            // sign of a warning has to be turned into a word.
            const std::string code = value("code");
            name += (name.empty() ? "" : "_") + std::string("Board") + value("board") +
                    (code[0] == '-' ? "Warning" + code.substr(1) : "Code" + code);
        }
        // The row without faults would otherwise give an empty name, which GoogleTest rejects.
        return name.empty() ? std::string("NoFault") : name;
    });

TEST_F(MeasurementController, FailedSlaveStartStopsEverythingAndReturnsItsStatus)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    LogCapture log;
    fault("status entry=KeLoSetParam_i32 board=1 id=4 code=1011");

    EXPECT_EQ(startOn(0), 1011);

    const auto messages = messagesOf(log, "CAL_LOG");
    EXPECT_GE(indexOf(messages, "ERROR: CMD_START_ACQUISITION on Slave-Board BoardId: 1 :'" +
                                    VarnoAccess::toError(1011) + "'[1011]"),
              0);
    // The master is started last, so a stop found behind this entry lies behind all three starts.
    const int master = journalIndex({"KeLoSetParam_i32 board=0 id=4 value=0 -> 0"});
    ASSERT_GE(master, 0);
    // The search begins at the master's start, and a board without a later stop gives -1, which
    // fails the comparison.
    for (const char* board : {"board=0", "board=1", "board=2"})
        EXPECT_GT(journalIndexFrom(master, {"KeLoSetParam_i32", board, "id=5 value=0"}), master)
            << board;
    EXPECT_FALSE(measurement->getMeasurementResults()->getDataValid());
    // Two equal journal sizes 100 ms apart show that no thread is still calling the boards; a
    // running measurement would have added entries.
    const std::size_t calls = journal().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal().size(), calls) << "the measurement thread still polls";
}

TEST_F(MeasurementController, NewStartForAnotherBoardMeasuresItAndDrainsTheOldOne)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::threeBoardsWithLongRings()));
    LogCapture log;
    ASSERT_TRUE(startedOn(0));
    // Fixes board 0's value first, so that "AB" after the switch can only come from board 1.
    ASSERT_EQ(result("CNT0", "ACT"), "50");

    // The journal size serves as a position: entries from this index on belong to the second start
    // or to what follows it.
    const std::size_t switched = journal().size();
    ASSERT_TRUE(startedOn(1));

    EXPECT_EQ(result("CNT0", "ACT"), "AB");
    EXPECT_EQ(result("AI0", "AVG"), "-2.5");
    // The set-up of board 1 may end the old thread on board 0's geometry
    // check; from the new start on, nothing may fail.
    LogCapture after;
    // Longer than board 0's ring lasts undrained.
    std::this_thread::sleep_for(1500ms);
    // Asked again after the pause, to show that board 0's values do not creep back into the
    // results while it is being drained.
    EXPECT_EQ(result("CNT0", "ACT"), "AB");
    EXPECT_EQ(journalIndexFrom(switched, {"-> 1794"}), -1) << "a board was left undrained";
    // Board 0 has changed roles from measured to drained, so its scans must still be released
    // after the switch.
    EXPECT_GT(journalIndexFrom(switched, {"KeLoSetParam_i32 board=0 id=39"}), 0);
    for (const auto& m : messagesOf(after, "CAL_LOG"))
        EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    // This record would mean that the second start met a thread that had not ended. The first
    // capture is searched because it spans both starts.
    EXPECT_EQ(indexOf(messagesOf(log, "UNI_THREAD"),
                      "Thread 'ZIZEDUZI Measurement' already running"),
              -1);
    measurement->stopMeasurement();
}

// The boards stop once the thread has ended: a step in flight, such as an
// overflow restart, may start its board again until then.
TEST_F(MeasurementController, StopsReaderThenThreadThenBoardsAndReturnsZeroWhenAStopFails)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    ASSERT_TRUE(startedOn(0));
    LogCapture log;
    // The failure has two uses: it tests that the loop goes on to board 2, and it makes the board
    // stops leave a log record whose position can be compared.
    fault("status entry=KeLoSetParam_i32 board=1 id=5 code=1003");

    EXPECT_EQ(measurement->stopMeasurement(), 0);

    // Puts the records of all channels into one list with the channel name in front, so that the
    // order between CAL_LOG and UNI_THREAD entries can be read from their indices.
    std::vector<std::string> records;
    for (const auto& r : log.records())
        records.push_back(r.channel + ": " + r.message);
    const int boards =
        indexOf(records, "CAL_LOG: ERROR: CMD_STOP_ACQUISITION on Board BoardId: 1 :'" +
                             VarnoAccess::toError(1003) + "'[1003]");
    const int reader = indexOf(records, "CAL_LOG: Acquisition stop received");
    const int thread = indexOf(records, "UNI_THREAD: Stopped thread 'ZIZEDUZI Measurement'");
    // Guards the chain below in the same way as in the start test: a missing reader record would
    // be -1 and pass as the earliest.
    ASSERT_GE(reader, 0);
    EXPECT_LT(reader, thread);
    EXPECT_LT(thread, boards);
    EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=2 id=5 value=0 -> 0"}), 0)
        << "a failed stop does not end the loop";
    const std::size_t calls = journal().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal().size(), calls);
}

TEST_F(MeasurementController, NoBlockWithinOneSecondAnswersMinusOneAndKeepsMeasuring)
{
    // 1000 scans at 500 scans/s: the first block takes two seconds.
    ASSERT_NO_FATAL_FAILURE(begin(R"(
[BoardID0]
BlockSize = 1000
[BoardID0/AcqProp]
SampleRate = 500
[BoardID0/CNT0]
Value = 3
)"));
    LogCapture log;

    EXPECT_EQ(startOn(0), -1);

    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"),
                      "ERROR: waitForValidResults() *not*valid after: 10 iterations."),
              0);
    // The start has already used about one of the two seconds that the first block needs, so three
    // more leave ample room.
    EXPECT_TRUE(waitFor([&] { return measurement->getMeasurementResults()->getDataValid(); },
                        3000ms))
        << "the measurement stopped";
    EXPECT_EQ(result("CNT0", "ACT"), "3");
    measurement->stopMeasurement();
}

TEST_F(MeasurementController, WithoutScanDescriptorOrJobsTheStartAnswersMinusOne)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    measurement->setBoardId(0);
    ASSERT_EQ(measurement->configureMeasurement(), 0);
    // The faults come after a successful configuration, so the failure below belongs to the start.
    // Both descriptor names are spoiled, which leaves neither for it to use.
    fault("malformed item=ScanDescriptor_v2");
    fault("malformed item=ScanDescriptor");

    EXPECT_EQ(measurement->startMeasurement(ZizedUziMeasurement::MODE_NORMAL), -1);
    EXPECT_EQ(journalIndex({"id=4 value=0"}), -1) << "no board was started";
}

TEST_F(MeasurementController, SettingsAreAcceptedInAnyOrderAndCheckedByTheStart)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    measurement->setBoardId(0);
    // Set before the update that brings the geometry: 20 blocks of 100
    // scans.
    for (const int count : {-1, 0})
        EXPECT_FALSE(measurement->setAvgBlockCount(count)) << count;
    EXPECT_FALSE(measurement->setFilterSamplesCount(-1));
    // Twenty blocks are the whole ring, yet the value is accepted because the geometry is not
    // known before the configuration. Only values wrong for any ring, such as -1, are refused
    // here.
    EXPECT_TRUE(measurement->setAvgBlockCount(20));
    EXPECT_TRUE(measurement->setFilterSamplesCount(101));
    ASSERT_EQ(measurement->configureMeasurement(), 0);

    LogCapture log;
    // Both settings are unusable at this point, and the start reports the block count. The
    // filter's message is looked for once the count has been corrected.
    EXPECT_EQ(measurement->startMeasurement(ZizedUziMeasurement::MODE_NORMAL), 1005);
    EXPECT_EQ(journalIndex({"id=4 value=0"}), -1) << "no board was started";
    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"),
                      "ERROR: measurement on board 0 not started: AVG_BLOCK_COUNT 20 does not "
                      "leave one of the 20 blocks of the ring free"),
              0);
    // The largest usable count: 19 of 20 blocks are averaged and one stays free.
    EXPECT_TRUE(measurement->setAvgBlockCount(19));
    // The status is again 1005, so only the log text tells the two causes apart.
    EXPECT_EQ(measurement->startMeasurement(ZizedUziMeasurement::MODE_NORMAL), 1005);
    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"),
                      "ERROR: measurement on board 0 not started: FILTER_POINTS 101 exceed the "
                      "block of 100 scans"),
              0);
    // The bound is inclusive: 100 filter points may fill the block of 100 scans, while 101 were
    // refused.
    EXPECT_TRUE(measurement->setFilterSamplesCount(100));
    // Two blocks to average bring the first results soon. The start answers
    // -1 when they come after its second of waiting, which a loaded machine
    // can make them; either way the measurement runs.
    EXPECT_TRUE(measurement->setAvgBlockCount(2));
    const int started = measurement->startMeasurement(ZizedUziMeasurement::MODE_NORMAL);
    EXPECT_TRUE(started == 0 || started == -1) << started;

    // The running measurement refuses what it cannot use.
    EXPECT_FALSE(measurement->setAvgBlockCount(20));
    EXPECT_FALSE(measurement->setFilterSamplesCount(101));
    EXPECT_TRUE(measurement->setAvgBlockCount(19));
    measurement->stopMeasurement();
}

TEST_F(MeasurementController, FailedSetupIsLoggedAndReturned)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    LogCapture log;
    // Hits a call made while configuring, so the error must come back from configureMeasurement()
    // before any start is attempted.
    fault("status entry=KeLoSetParam_i32 board=0 id=16 code=1003");
    measurement->setBoardId(0);

    EXPECT_EQ(measurement->configureMeasurement(), 1003);
    EXPECT_GE(indexOf(messagesOf(log, "CAL_LOG"), "Measurement Setup failed"), 0);
}

// With no thread running, nothing could turn the results valid, so a wait here could only run to
// its limit.
TEST_F(MeasurementController, SetupWithoutRunningMeasurementDoesNotWait)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    LogCapture log;
    EXPECT_TRUE(measurement->setup(18, 0));
    // The wait for valid results always ends with its record, valid or not,
    // so no record means no wait, however slow the machine.
    for (const auto& m : messagesOf(log, "CAL_LOG"))
        EXPECT_EQ(m.find("waitForValidResults"), std::string::npos) << m;
}

TEST_F(MeasurementController, UnknownInternalTestNamesFailWithoutTouchingTheBoards)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    const std::size_t calls = journal().size();
    // The names are empty, padded behind, padded in front and cut short: a name must match as a
    // whole, without trimming and without prefix matching.
    for (const char* name :
         {"", "VARNO-8851-BASE_BASECP ", " VARNO-8851-BASE_BASECP", "VARNO-8851"}) {
        EXPECT_EQ(measurement->doInternalTest(2, name), 1) << '"' << name << '"';
        // The board number is taken over even though the test name is refused.
        EXPECT_EQ(measurement->getBoardId(), 2);
    }
    EXPECT_EQ(journal().size(), calls);
}

TEST_F(MeasurementController, AnOfferedTestRunsUnderItsNameInAnyCaseWithItsValuePassedOn)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    std::vector<int> ranOn;
    measurement->addInternalTest("VARNO-0000-OFFERED", [&](int board) {
        ranOn.push_back(board);
        // Differs from both 0 and the 1 given for an unknown name, so the caller can only have
        // received it from this function.
        return 7;
    });
    EXPECT_EQ(measurement->doInternalTest(1, "varno-0000-offered"), 7);
    EXPECT_EQ(measurement->doInternalTest(2, "VARNO-0000-OFFERED"), 7);
    EXPECT_EQ(measurement->doInternalTest(2, "VARNO-0000"), 1);
    // Two entries, not three: the shortened name ran nothing, and the two calls that did match
    // passed on their own board numbers.
    EXPECT_EQ(ranOn, (std::vector<int>{1, 2}));
}

// One row of the mode table: the mode to start, the board configuration, and the verdict, 0 for
// passed and 1 for failed.
struct ModeCase {
    ZizedUziMeasurement::MeasurementMode mode;
    const char* config;
    int expected;
};

class InternalTestMode : public varno_test::MeasurementControllerTest,
                         public testing::WithParamInterface<ModeCase> {};

// Two counters in the period window (80, 81) and one board counter in each
// timing window (800000, 4160, 1600).
const char* const kCountersInWindows = R"(
[BoardID0]
BlockSize = 100
[BoardID0/CNT0]
Value = 80
[BoardID0/CNT1]
Value = 81
[BoardID0/BoardCNT0]
Value = 800000
[BoardID0/BoardCNT1]
Value = 4160
[BoardID0/BoardCNT2]
Value = 1600
)";

TEST_P(InternalTestMode, RunsOnTheCallersThreadAndLeavesTheBoardStopped)
{
    ASSERT_NO_FATAL_FAILURE(begin(GetParam().config));

    // The start returns the verdict itself, so the test has finished by now and the journal can be
    // examined without waiting.
    EXPECT_EQ(startOn(0, GetParam().mode), GetParam().expected);

    const auto lines = journal();
    // A mode may start its board more than once, so the last start is the one that a stop has to
    // follow.
    int lastStart = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("KeLoSetParam_i32 board=0 id=4 value=0") != std::string::npos)
            lastStart = static_cast<int>(i);
    ASSERT_GE(lastStart, 0);
    EXPECT_GT(journalIndexFrom(lastStart, {"KeLoSetParam_i32 board=0 id=5 value=0"}), lastStart);
    EXPECT_EQ(journalIndex({"board=1 id=4"}), -1) << "only the tested board acquires";
    EXPECT_FALSE(measurement->getMeasurementResults()->getDataValid());
}

// Moving CNT1 from 81 to 82 leaves CNT0 as the only counter in the period window, one short of the
// two that let the test pass.
const char* const kOneCounterInWindow = R"(
[BoardID0]
BlockSize = 100
[BoardID0/CNT0]
Value = 80
[BoardID0/CNT1]
Value = 82
)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, InternalTestMode,
    testing::Values(ModeCase{ZizedUziMeasurement::MODE_PERIOD_TEST, kCountersInWindows, 0},
                    ModeCase{ZizedUziMeasurement::MODE_IRIG_TEST_04, kCountersInWindows, 0},
                    ModeCase{ZizedUziMeasurement::MODE_IRIG_TEST_06A, kCountersInWindows, 0},
                    ModeCase{ZizedUziMeasurement::MODE_IRIG_TEST_06B, kCountersInWindows, 0},
                    // 82 lies on the window's exclusive bound.
                    ModeCase{ZizedUziMeasurement::MODE_PERIOD_TEST, kOneCounterInWindow, 1}),
    [](const testing::TestParamInfo<ModeCase>& info) {
        // The verdict is part of the name because the period test appears twice; without it both
        // rows would be called PeriodTest, and GoogleTest demands unique names.
        std::string name;
        switch (info.param.mode) {
        case ZizedUziMeasurement::MODE_PERIOD_TEST: name = "PeriodTest"; break;
        case ZizedUziMeasurement::MODE_IRIG_TEST_04: name = "IrigTest04"; break;
        case ZizedUziMeasurement::MODE_IRIG_TEST_06A: name = "IrigTest06A"; break;
        case ZizedUziMeasurement::MODE_IRIG_TEST_06B: name = "IrigTest06B"; break;
        default: name = "Mode" + std::to_string(info.param.mode); break;
        }
        return name + (info.param.expected == 0 ? "_Passes" : "_Fails");
    });
// clang-format on

TEST_F(MeasurementController, InternalTestStopsARunningMeasurementThreadFirst)
{
    ASSERT_NO_FATAL_FAILURE(begin(kCountersInWindows));
    ASSERT_TRUE(startedOn(0));

    EXPECT_EQ(startOn(0, ZizedUziMeasurement::MODE_PERIOD_TEST), 0);

    // The internal test is over, so further journal entries could only come from the thread of the
    // measurement started before it.
    const std::size_t calls = journal().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal().size(), calls) << "the measurement thread still polls";
    measurement->stopMeasurement();
}

} // namespace
