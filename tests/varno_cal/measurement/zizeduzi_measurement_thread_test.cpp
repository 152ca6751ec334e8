/*
 * Runs the measurement thread on two simulated boards: board 0 feeds a recording job, board 1 is
 * only drained. The fixture gives the reader its jobs, starts it and builds the thread on it; a
 * test then starts thread, slave and master in that order. Faults injected into single board calls
 * show which failures end the thread and which are only logged. Outcomes are read from the result
 * store, the job's recorded blocks, the thread state, the journal and the log.
 */
#include "zizeduzi_measurement_thread.h"
#include "acquisition_sim_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Board 0 is measured: a ramp of scan indices, 10,000 scans of ring at
// 10000 scans/s. Board 1 is only drained: its ring of 10,000 scans
// overflows within a second unless it is released. Rings of a second: a
// loaded machine that holds the thread up for a moment overflows neither.
const char* const kTwoBoards = R"(
[BoardID0]
BlockSize = 100
BlockCount = 100
[BoardID0/AcqProp]
SampleRate = 10000
[BoardID0/CNT0]
Signal = ramp
Start = 0
Step = 1
[BoardID1]
BlockSize = 250
BlockCount = 40
[BoardID1/AcqProp]
SampleRate = 10000
[BoardID1/CNT0]
Value = 5
)";

// Writes the last value and the first two of each block into its record
// under the store's guard, as the calculators do.
class ResultWritingJob : public varno_test::RecordingJob {
public:
    // Registers the channel at construction, so that its record is in the store before the worker
    // delivers a first block.
    ResultWritingJob(const std::string& name, MeasResults& results)
        : RecordingJob(name, acq_common::ChannelType::CNT, 0), results(results)
    {
        results.addChannel(name);
    }

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override
    {
        // The base class records the block before the store is locked, which keeps the time under
        // the guard down to the two writes.
        std::vector<double> values = RecordingJob::processSamples(data, scanSize, count);
        // Held until the return, so a query that takes the same lock sees ACT and filterValues
        // from one block and never a mixture of two.
        MeasResults::Guard hold = results.lock();
        ChannelResults& record = results[name];
        record.ACT = values.back();
        // Needs a block of at least two values; the measured board delivers 100.
        record.filterValues.assign(values.begin(), values.begin() + 2);
        return values;
    }

private:
    // Only a reference, so the store has to outlive the job.
    MeasResults& results;
};

class MeasurementThreadOnSim : public varno_test::AcquisitionSimFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startSim(kTwoBoards));
        job = std::make_shared<varno_test::RecordingJob>("CNT0", acq_common::ChannelType::CNT, 0);
        // The SetUp job is a default: a test may replace it before starting the measurement, as
        // the race test does.
        reader->setMeasurementJobs({job});
        reader->start();
        thread = std::make_unique<varno_cal::ZizedUziMeasurementThread>(reader, access);
    }

    void TearDown() override
    {
        // The thread works on the reader and the board access, so it has to end before the base
        // class takes those down.
        thread.reset();
        AcquisitionSimFixture::TearDown();
    }

    // The controller's order: the thread first, then the slave, then the
    // master.
    void startMeasurement()
    {
        thread->start();
        send(1, varno_test::kStart, 0);
        send(0, varno_test::kStart, 0);
    }

    // The condition is tested again after each pause and before the clock is looked at, so a
    // timeout is reported only after one more check past the limit.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    bool waitForValid()
    {
        return waitFor([&] { return results->getDataValid(); }, 5000ms);
    }

    // Polls the state without calling stop(), so success means that the thread ended by itself.
    bool waitForEnd()
    {
        return waitFor([&] { return thread->getState() == uni::Thread::Stopped; }, 5000ms);
    }

    static std::size_t countStartingWith(const varno_test::LogCapture& log, const std::string& head)
    {
        std::size_t n = 0;
        // rfind() with position 0 compares at the start of the message only, which makes it a
        // plain prefix test.
        for (const std::string& m : varno_test::calLogMessages(log))
            if (m.rfind(head, 0) == 0)
                ++n;
        return n;
    }

    // Builds the expected head of the log line. For board 0 and status -1 it starts with "[0] -
    // ERROR: Data Acquisition Error: " and ends with "[-1]".
    static std::string dataError(int board, int status)
    {
        return "[" + std::to_string(board) +
               "] - ERROR: Data Acquisition Error: " + VarnoAccess::toError(status) + "[" +
               std::to_string(status) + "]";
    }

    std::shared_ptr<varno_test::RecordingJob> job;
    std::unique_ptr<varno_cal::ZizedUziMeasurementThread> thread;
};

TEST_F(MeasurementThreadOnSim, MeasuresTheBoardAndDrainsTheOthersUntilStopped)
{
    startMeasurement();
    ASSERT_TRUE(waitForValid());
    // Longer than board 1's ring lasts undrained.
    std::this_thread::sleep_for(1500ms);

    EXPECT_EQ(thread->getState(), uni::Thread::Running);
    int32_t waiting = 0;
    // Only the status matters here, not the number of scans: an overflowed ring would answer the
    // read with an error.
    EXPECT_EQ(access->getParam_i32(1, varno_test::kScansAvailable, waiting), 0)
        << "the drained board overflowed";
    thread->stop();

    EXPECT_EQ(thread->getState(), uni::Thread::Stopped);
    const auto blocks = job->received();
    ASSERT_GE(blocks.size(), 2u);
    // The counter is a ramp with step 1, so a block that starts at 300 must run to 399. A lost,
    // repeated or misplaced scan would break the row.
    EXPECT_EQ(blocks.back(), varno_test::scanIndices(static_cast<int64_t>(blocks.back()[0]), 100));
    EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=1 id=39 value="}), 0);
    EXPECT_EQ(journalIndex({"board=1 id=37 -> 1794"}), -1);
    // Id 5 is the stop command; draining must neither stop nor restart the board.
    EXPECT_EQ(journalIndex({"board=1 id=5"}), -1) << "the drain only releases";
}

TEST_F(MeasurementThreadOnSim, AcquisitionErrorEndsTheThreadAndResultsAreNoLongerValid)
{
    varno_test::LogCapture log;
    startMeasurement();
    // Results must be valid first, or the check for invalid results below would pass without the
    // error having changed anything.
    ASSERT_TRUE(waitForValid());

    fault("status entry=KeLoGetParam_i32 board=0 id=37 code=1003");

    ASSERT_TRUE(waitForEnd());
    EXPECT_FALSE(results->getDataValid());
    // The reader's own status for a failed read.
    EXPECT_EQ(countStartingWith(log, dataError(0, -1)), 1u);
    EXPECT_EQ(countStartingWith(log, "ERROR: Acquisition stopped with error: "), 1u);
    // Parameter 50 reads 0 for a stopped board and 1 for an acquiring one, so the two checks tell
    // the boards apart.
    EXPECT_EQ(param(0, 50), 0) << "the measured board still acquires";
    EXPECT_EQ(param(1, 50), 1) << "the other boards are left as they are";
}

TEST_F(MeasurementThreadOnSim, FailedReleaseEndsTheThreadAfterDecodingItsBlock)
{
    varno_test::LogCapture log;
    fault("status entry=KeLoSetParam_i32 board=0 id=39 code=1012");
    startMeasurement();

    ASSERT_TRUE(waitForEnd());

    // One block shows both halves of the rule: it is decoded before its release is tried, and the
    // failed release lets no second block through.
    EXPECT_EQ(job->received().size(), 1u);
    EXPECT_FALSE(results->getDataValid());
    // A refused release is logged with the board's own status, unlike a failed read, which the
    // reader reports as -1.
    EXPECT_EQ(countStartingWith(log, dataError(0, 1012)), 1u);
}

TEST_F(MeasurementThreadOnSim, StuckOtherBoardIsLoggedAtABoundedRateAndDoesNotEndTheThread)
{
    varno_test::LogCapture log;
    // The rule has no count, so board 1 keeps failing for the whole test, which is what puts the
    // rate limit to work.
    fault("status entry=KeLoGetParam_i32 board=1 id=37 code=1003");
    startMeasurement();
    ASSERT_TRUE(waitForValid());
    std::this_thread::sleep_for(1500ms);

    EXPECT_EQ(thread->getState(), uni::Thread::Running);
    thread->stop();

    const std::size_t logged = countStartingWith(log, dataError(1, 1003));
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, 3u);
    // Each full error line is matched by one line on repetitions, so the suppressed errors are
    // still accounted for.
    EXPECT_EQ(countStartingWith(log, "[1] - ERROR: Data Acquisition Error repeated "), logged);
    EXPECT_GE(journalCount({"KeLoGetParam_i32 board=1 id=37 -> 1003"}), 1u);
}

TEST_F(MeasurementThreadOnSim, OtherBoardWarningIsLoggedAndItsScansStillReleased)
{
    varno_test::LogCapture log;
    send(1, varno_test::kStart, 0);
    // At 10000 scans/s about 300 scans gather in 30 ms, more than board 1's block of 250, so a
    // release is due at the first poll.
    std::this_thread::sleep_for(30ms);
    fault("status entry=KeLoGetParam_i32 board=1 id=37 code=-1001 count=1");
    // Board 1 keeps its waiting scans: a second start would begin anew.
    thread->start();
    send(0, varno_test::kStart, 0);
    ASSERT_TRUE(waitForValid());
    thread->stop();

    EXPECT_EQ(countStartingWith(log, dataError(1, -1001)), 1u);
    const auto lines = session->journal();
    const int warned = journalIndex({"KeLoGetParam_i32 board=1 id=37 -> -1001"});
    ASSERT_GE(warned, 0);
    std::string next;
    // Takes the first board 1 call after the warning. If there is none, next stays empty and the
    // prefix check below fails as well.
    for (std::size_t i = warned + 1; i < lines.size() && next.empty(); ++i)
        if (lines[i].find("board=1") != std::string::npos)
            next = lines[i];
    EXPECT_EQ(next.rfind("KeLoSetParam_i32 board=1 id=39 value=", 0), 0u) << next;
}

TEST_F(MeasurementThreadOnSim, QueriesResetsAndNewJobsDuringAMeasurementAreRaceFree)
{
    auto writing = std::make_shared<ResultWritingJob>("CNT0", *results);
    const acq_common::SampleDescriptor analog(acq_common::ChannelType::AI, 0,
                                              acq_common::SampleDescriptor::DataBitOffset(0),
                                              acq_common::SampleDescriptor::DataBitMask(0xFFFFFFFF),
                                              acq_common::SampleDescriptor::DataBitSize(32));
    auto ai = std::make_shared<varno_cal::ZizedUziAnalogJob>("AI0", analog, 1.0, 0.0, *details,
                                                             *results, false);
    reader->setMeasurementJobs({writing, ai});
    startMeasurement();
    ASSERT_TRUE(waitForValid());

    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread asker([&] {
        // The answers are thrown away: the loop exists to read the store without pause while the
        // worker writes and this thread resets.
        while (!done) {
            results->getResult("CNT0", "ACT");
            results->getFilterValues("CNT0");
            results->getDataValid();
            ++queries;
        }
    });
    // A second of resets, and at least 20 of them: a loaded machine may
    // take longer, but a worker kept from the measurement lock would not
    // get 20 done in 20 s.
    int resets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto now = began; (now < began + 1s || resets < 20) && now < began + 20s;
         now = std::chrono::steady_clock::now()) {
        // Rounds 0 to 3 send 23 to 26, round 4 sends 18, round 5 sends 24. The different cycle
        // lengths of command, value and job change keep varying the combinations.
        const int command = (resets % 5 == 4) ? 18 : 23 + resets % 4;
        reader->resetResults(command, resets % 2 ? 0 : 100000);
        // Rounds 6, 13, 20 and so on swap the jobs in mid-measurement, and the new job registers a
        // channel name that is already in use.
        if (resets % 7 == 6)
            reader->setMeasurementJobs({std::make_shared<ResultWritingJob>("CNT0", *results), ai});
        ++resets;
        std::this_thread::sleep_for(2ms);
    }
    // Must come before the join, since the asking thread leaves its loop only on this flag.
    done = true;
    asker.join();
    thread->stop();

    EXPECT_GE(resets, 20) << "the worker waited too long for the measurement lock";
    EXPECT_GT(queries.load(), 0);
    EXPECT_EQ(thread->getState(), uni::Thread::Stopped);
}

TEST_F(MeasurementThreadOnSim, DestroyingTheThreadObjectStopsARunningMeasurement)
{
    startMeasurement();
    ASSERT_TRUE(waitForValid());

    thread.reset();

    // Counted after the destructor has returned, so a later block would mean the worker outlived
    // its object. The test shares ownership of the job, which therefore can still be asked.
    const std::size_t blocks = job->received().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(job->received().size(), blocks);
}

} // namespace
