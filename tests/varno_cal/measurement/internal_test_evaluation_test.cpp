/*
 * The tests cover the internal test of a board: the pure decision whether the last counter values
 * lie in the window of a mode, and the acquisition loop that feeds it. On the simulated board the
 * loop starts the board, waits for blocks, passes them to the jobs and judges their last values,
 * until it passes, runs out of tries, fails to read or is told to stop. The driver journal serves
 * as evidence of starts and stops, so its order matters as much as the returned 0 for passed or 1
 * for failed.
 */
#include "internal_test_evaluation.h"
#include "acquisition_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using varno_cal::LastValue;

// These numbers are compared with the channel type of each last value; 3 is left out because no
// case uses it.
constexpr int kAI = 0;
constexpr int kCNT = 1;
constexpr int kSubCNT = 2;
constexpr int kBoardCNT = 4;
constexpr int kSubBoardCNT = 5;

struct WindowCase {
    int mode;
    std::vector<LastValue> lastValues;
    bool passes;
};

TEST(InternalTestWindows, EachModePassesOnlyStrictlyInsideItsWindow)
{
    // Mode 1 needs two CNT values strictly between 78 and 82; modes 2 to 4 look at BoardCNT alone,
    // with the bounds themselves excluded: 799999 to 800001, 4000 to 4320 and 1440 to 1760. A
    // value outside the window does not spoil a later good one, as 0 followed by 800000 shows.
    // Modes 0 and 5 have no window and fail whatever the values, and so does an empty list.
    const WindowCase cases[] = {
        {1, {{kCNT, 80}, {kCNT, 81.5}}, true},
        {1, {{kCNT, 78.000001}, {kCNT, 81.999999}}, true},
        {1, {{kCNT, 78}, {kCNT, 80}}, false},
        {1, {{kCNT, 80}, {kCNT, 82}}, false},
        {1, {{kCNT, 80}}, false},
        {1, {{kCNT, 80}, {kSubCNT, 80}, {kBoardCNT, 80}, {kAI, 80}}, false},
        {1, {{kCNT, 79}, {kCNT, 80}, {kCNT, 81}}, true},
        {2, {{kBoardCNT, 800000}}, true},
        {2, {{kBoardCNT, 799999}}, false},
        {2, {{kBoardCNT, 800001}}, false},
        {2, {{kCNT, 800000}, {kSubBoardCNT, 800000}}, false},
        {2, {{kBoardCNT, 0}, {kBoardCNT, 800000}}, true},
        {3, {{kBoardCNT, 4000}}, false},
        {3, {{kBoardCNT, 4001}}, true},
        {3, {{kBoardCNT, 4319}}, true},
        {3, {{kBoardCNT, 4320}}, false},
        {4, {{kBoardCNT, 1440}}, false},
        {4, {{kBoardCNT, 1441}}, true},
        {4, {{kBoardCNT, 1759}}, true},
        {4, {{kBoardCNT, 1760}}, false},
        {0, {{kCNT, 80}, {kCNT, 80}, {kBoardCNT, 800000}}, false},
        {5, {{kBoardCNT, 800000}, {kBoardCNT, 4100}, {kBoardCNT, 1600}}, false},
        {2, {}, false},
    };
    for (const WindowCase& c : cases) {
        std::string values;
        // The type and value of each entry go into the trace, since the cases have no names.
        for (const LastValue& v : c.lastValues)
            values += " " + std::to_string(v.channelType) + ":" + std::to_string(v.value);
        SCOPED_TRACE("mode " + std::to_string(c.mode) + values);
        EXPECT_EQ(varno_cal::internalTestPasses(c.mode, c.lastValues), c.passes);
    }
}

// Board 0 holds CNT0, CNT1 and BoardCNT0 in the first three words of each
// scan; blocks of 100 scans at 10000 scans/s, so every try finds one.
std::string countersBoard(int cnt0, int cnt1, int boardCnt, int sampleRate = 10000)
{
    // At 10000 scans/s a block of 100 scans takes 10 ms and the ring of 20 blocks holds 0.2 s. A
    // rate of 1 stretches one block to 100 s, which tests use to have no block arrive.
    return "[BoardID0]\nBlockSize = 100\nBlockCount = 20\n"
           "[BoardID0/AcqProp]\nSampleRate = " +
           std::to_string(sampleRate) + "\n[BoardID0/CNT0]\nValue = " + std::to_string(cnt0) +
           "\n[BoardID0/CNT1]\nValue = " + std::to_string(cnt1) +
           "\n[BoardID0/BoardCNT0]\nValue = " + std::to_string(boardCnt) + "\n";
}

class InternalTestOnSim : public varno_test::AcquisitionSimFixture {
protected:
    void startWith(const std::string& config)
    {
        // A fatal failure inside a helper only leaves that helper, so it has to be checked for
        // here and again by the callers.
        ASSERT_NO_FATAL_FAILURE(startSim(config));
        // Three 32-bit words make 12 bytes; the jobs below rely on this for their bit offsets 0,
        // 32 and 64.
        ASSERT_EQ(details->scanSize, 12);
        using acq_common::ChannelType;
        cnt0 = std::make_shared<varno_test::RecordingJob>("CNT0", ChannelType::CNT, 0);
        // Returns nothing, as a CAN job does: passed over.
        auto can = std::make_shared<varno_test::RecordingJob>("CAN", ChannelType::AI, 0, true);
        auto cnt1 = std::make_shared<varno_test::RecordingJob>("CNT1", ChannelType::CNT, 32);
        auto board =
            std::make_shared<varno_test::RecordingJob>("BoardCNT0", ChannelType::BoardCNT, 64);
        // The jobs must be in place before the reader starts.
        reader->setMeasurementJobs({cnt0, can, cnt1, board});
        reader->start();
    }

    // The pattern leaves out the returned status, so stops count whether or not the driver
    // accepted them.
    std::size_t stops() const { return journalCount({"KeLoSetParam_i32 board=0 id=5 value=0"}); }

    // Kept so that tests can see how many blocks were delivered and what was in them.
    std::shared_ptr<varno_test::RecordingJob> cnt0;
};

struct SimWindowCase {
    int mode;
    int cnt0;
    int cnt1;
    int boardCnt;
    // Return value of the internal test: 0 for passed, 1 for failed.
    int expected;
};

class InternalTestWindowOnSim : public InternalTestOnSim,
                                public testing::WithParamInterface<SimWindowCase> {};

TEST_P(InternalTestWindowOnSim, AnswersPassedInsideTheWindowAndFailedJustOutside)
{
    const SimWindowCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWith(countersBoard(c.cnt0, c.cnt1, c.boardCnt)));

    EXPECT_EQ(reader->DataAcquisition_InternalTest(c.mode), c.expected);

    const auto lines = session->journal();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "KeLoSetParam_i32 board=0 id=5 value=0 -> 0");
    // A single start shows that no overflow restart took place, so the answer comes from the
    // window alone.
    EXPECT_EQ(journalCount({"KeLoSetParam_i32 board=0 id=4 value=0 -> 0"}), 1u);
    EXPECT_FALSE(cnt0->received().empty());
    // A pass ends the loop with a block in hand, whose last value is the configured one. A failure
    // has to use up its tries, and more than 100 delivered blocks prove that it failed on values
    // and not for lack of data.
    if (c.expected == 0)
        EXPECT_EQ(cnt0->received().back().back(), c.cnt0);
    else
        EXPECT_GT(cnt0->received().size(), 100u) << "tries without a block";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Modes, InternalTestWindowOnSim,
                         testing::Values(SimWindowCase{1, 79, 81, 0, 0},
                                         SimWindowCase{1, 78, 81, 0, 1},
                                         SimWindowCase{2, 0, 0, 800000, 0},
                                         SimWindowCase{2, 0, 0, 800001, 1},
                                         SimWindowCase{3, 0, 0, 4001, 0},
                                         SimWindowCase{3, 0, 0, 4000, 1},
                                         SimWindowCase{4, 0, 0, 1759, 0},
                                         SimWindowCase{4, 0, 0, 1760, 1}),
                         [](const testing::TestParamInfo<SimWindowCase>& info) {
                             const SimWindowCase& c = info.param;
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores; a negative value in a case would break this.
                             return "Mode" + std::to_string(c.mode) + "_" + std::to_string(c.cnt0) +
                                    "_" + std::to_string(c.cnt1) + "_" +
                                    std::to_string(c.boardCnt);
                         });
// clang-format on

TEST_F(InternalTestOnSim, FailsAfterAllTriesAndStopsWhenNoBlockArrives)
{
    // 800000 lies inside the window of mode 2, so only the lack of a block can make the test fail.
    ASSERT_NO_FATAL_FAILURE(startWith(countersBoard(80, 80, 800000, 1)));
    const auto begin = std::chrono::steady_clock::now();

    EXPECT_EQ(reader->DataAcquisition_InternalTest(2), 1);

    // 200 tries with a wait of 25 ms each add up to at least 5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200 * 25));
    EXPECT_TRUE(cnt0->received().empty());
    EXPECT_EQ(session->journal().back(), "KeLoSetParam_i32 board=0 id=5 value=0 -> 0");
}

TEST_F(InternalTestOnSim, ReadErrorEndsAtOnceWithoutAStopOfItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(startWith(countersBoard(0, 0, 0)));
    // The first two reads of parameter 37 work and the third fails with 1003. BoardCNT is 0,
    // outside the window, so the loop is still running by then and has delivered two blocks.
    fault("status entry=KeLoGetParam_i32 board=0 id=37 code=1003 skip=2");

    EXPECT_EQ(reader->DataAcquisition_InternalTest(2), 1);

    EXPECT_EQ(cnt0->received().size(), 2u);
    // The one stop is the reader's, right after the failed read.
    EXPECT_EQ(stops(), 1u);
    const int failed = journalIndex({"KeLoGetParam_i32 board=0 id=37 -> 1003"});
    ASSERT_GE(failed, 0);
    // Looking at the very next journal line proves that no other driver call comes between the
    // failed read and the stop.
    EXPECT_EQ(session->journal().at(failed + 1), "KeLoSetParam_i32 board=0 id=5 value=0 -> 0");
}

// How an internal-test acquisition ends when its ring keeps overflowing or
// its caller asks it to stop. Counters inside mode 2's window, so a try that
// gets a block passes.
struct EndCase {
    // Also the suffix of the test name, hence letters only.
    const char* name;
    // Sim fault rule; empty for none.
    const char* fault;
    int sampleRate;
    // The stop is asked for this long after the start; negative: never.
    int stopAfterMs;
    // ... and not before the test has sent this many starts.
    std::size_t stopAfterStarts;
    int expected;
    // Starts the test sent: its own and one per overflow restart.
    std::size_t starts;
    // Whether the message about giving up must be logged, and then exactly once.
    bool givesUp;
    // Upper limit for the whole call, set well below what an unbounded loop would need where that
    // is the point of the case.
    std::chrono::milliseconds atMost;
};

// GoogleTest finds this function by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class InternalTestEnd : public InternalTestOnSim, public testing::WithParamInterface<EndCase> {};

TEST_P(InternalTestEnd, IsBoundedAndStopsTheBoard)
{
    const EndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWith(countersBoard(0, 0, 800000, c.sampleRate)));
    if (*c.fault != '\0')
        fault(c.fault);
    // The capture has to exist before the run, or the message about giving up would be lost.
    varno_test::LogCapture log;
    const auto begin = std::chrono::steady_clock::now();
    const auto stopAt = begin + std::chrono::milliseconds(c.stopAfterMs);
    auto stopRequested = [&] {
        // The sign is tested first, as a negative delay would put stopAt before the start and ask
        // for a stop at once. Counting starts in the journal ties the stop to the progress of the
        // restarts and not to the clock.
        return c.stopAfterMs >= 0 && std::chrono::steady_clock::now() >= stopAt &&
               journalCount({"KeLoSetParam_i32 board=0 id=4 value=0"}) >= c.stopAfterStarts;
    };

    EXPECT_EQ(reader->DataAcquisition_InternalTest(2, stopRequested), c.expected);

    EXPECT_LT(std::chrono::steady_clock::now() - begin, c.atMost);
    EXPECT_EQ(journalCount({"KeLoSetParam_i32 board=0 id=4 value=0"}), c.starts);
    // However the run ends, the last driver call must be the stop; otherwise the board would keep
    // acquiring.
    EXPECT_EQ(session->journal().back(), "KeLoSetParam_i32 board=0 id=5 value=0 -> 0");
    const auto messages = varno_test::calLogMessages(log);
    const std::string givenUp =
        "ERROR: internal test acquisition on board 0 given up: the ring buffer overflowed 5 times";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), givenUp), c.givesUp ? 1 : 0);
}

// The number of starts is the test's own plus one per restart: endless overflows allow five
// restarts, so 1 + 5 = 6 and failure, while four overflows give 1 + 4 = 5 starts and then a pass.
INSTANTIATE_TEST_SUITE_P(
    Table, InternalTestEnd,
    testing::Values(
        // Each restart waits 400 ms: 200 tries of them would take 85 s.
        EndCase{"RingOverflowingOnEveryTryGivesUp",
                "status entry=KeLoGetParam_i32 board=0 id=37 code=1794", 10000, -1, 0, 1, 6, true,
                std::chrono::seconds(20)},
        // The ring holds 2 s, so that it outlasts a restart's wait after the
        // start however long a loaded machine stretches it.
        EndCase{"FewerOverflowsThanTheBoundStillPass",
                "status entry=KeLoGetParam_i32 board=0 id=37 code=1794 count=4", 1000, -1, 0, 0, 5,
                false, std::chrono::seconds(20)},
        EndCase{"StopAskedForBeforeTheFirstTryReadsNothing", "", 10000, 0, 0, 1, 1, false,
                std::chrono::seconds(3)},
        // No block ever arrives: without the stop the tries take 5 s.
        EndCase{"StopAskedForMidwayEndsTheTries", "", 1, 300, 0, 1, 1, false,
                std::chrono::seconds(3)},
        // Asked for once the first restart has started the board again.
        EndCase{"StopAskedForDuringRestartsEndsThem",
                "status entry=KeLoGetParam_i32 board=0 id=37 code=1794", 10000, 0, 2, 1, 2, false,
                std::chrono::seconds(3)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
