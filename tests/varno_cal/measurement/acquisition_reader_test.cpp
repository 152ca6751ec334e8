/*
 * These tests check how scans get from a driver's ring buffer to the measurement jobs. The first
 * group calls the copy function on a small ring in plain memory, including addresses and sizes it
 * has to refuse. The others run a reader on a simulated board whose counter rises by one per scan,
 * so each scan's value is its own index and a lost, repeated or misplaced scan shows at once. A
 * test freezes the acquisition with a known number of waiting scans or injects a fault, calls the
 * reader, then looks at the received blocks, the validity flag, the log and the journal of driver
 * calls.
 */
#include "acquisition_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using varno_cal::RingGeometry;
using varno_test::scanIndices;

// A ring of 10 scans of 4 bytes, each holding its own index.
class RingCopy : public testing::Test {
protected:
    RingCopy()
    {
        for (int32_t i = 0; i < 10; ++i)
            std::memcpy(memory + 4 * i, &i, 4);
        // Addresses are handled as 64-bit integers, and the end is exclusive: it is the first byte
        // after the last scan.
        ring.start = static_cast<int64_t>(reinterpret_cast<uintptr_t>(memory));
        ring.size = sizeof memory;
        ring.end = ring.start + ring.size;
        ring.scanSize = 4;
    }

    // Does not wrap: scan 10 would give the ring's end, not scan 0.
    int64_t addressOf(int scan) const { return ring.start + 4 * scan; }

    // The input must be a whole number of 4-byte words, because the copy length is the byte count
    // while the output is sized in words.
    static std::vector<int32_t> words(const std::vector<char>& bytes)
    {
        std::vector<int32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    char memory[40];
    RingGeometry ring;
};

struct CopyCase {
    const char* what;
    // The scan the read address points at; the skip is counted from here.
    int readScan;
    int skip;
    int scans;
    // In scans, like the skip and the count. It divides the copy into pieces but must not change
    // the result.
    int blockSize;
    std::vector<int32_t> expected;
};

TEST_F(RingCopy, CopiesTheScansAfterTheSkipAndContinuesAtTheRingStart)
{
    // The first scan copied is (readScan + skip) modulo 10: reading at 9 with a skip of 4 gives
    // 13, so the copy starts at scan 3. A start at 8 with four scans takes 8 and 9, then 0 and 1.
    const CopyCase cases[] = {
        {"inside the ring", 2, 0, 3, 2, {2, 3, 4}},
        {"skip ends exactly at the ring end", 7, 3, 4, 4, {0, 1, 2, 3}},
        {"skip runs past the ring end", 9, 4, 2, 1, {3, 4}},
        {"block straddles the end", 8, 0, 4, 4, {8, 9, 0, 1}},
        {"blocks meet the end at a boundary", 6, 0, 8, 4, {6, 7, 8, 9, 0, 1, 2, 3}},
        {"last block shorter", 1, 2, 5, 2, {3, 4, 5, 6, 7}},
        {"whole ring", 5, 0, 10, 3, {5, 6, 7, 8, 9, 0, 1, 2, 3, 4}},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The filler is no scan index, so a word that was never copied shows in the comparison.
        std::vector<char> out(static_cast<std::size_t>(c.scans) * 4, 'x');
        ASSERT_TRUE(varno_cal::copyRingScans(ring, addressOf(c.readScan), c.skip, c.scans,
                                             c.blockSize, out.data()));
        EXPECT_EQ(words(out), c.expected);
    }
}

TEST_F(RingCopy, RefusesAddressesAndSizesOutsideTheRingWithoutCopying)
{
    struct Refusal {
        const char* what;
        // Each case brings its own geometry, since some refusals concern the ring itself rather
        // than the request.
        RingGeometry geometry;
        // A raw address instead of a scan number, so that a case can point between two scans or
        // outside the ring.
        int64_t address;
        int64_t skip;
        int scans;
        int blockSize;
    };
    // Ends 36 bytes after its start while the size still says 40.
    RingGeometry shortEnd = ring;
    shortEnd.end -= 4;
    RingGeometry oddSize = ring;
    // 40 bytes cannot be divided into scans of 3.
    oddSize.scanSize = 3;
    RingGeometry noRing = ring;
    // End and size still agree, so the zero start is the only thing wrong with this geometry.
    noRing.start = 0;
    noRing.end = ring.size;
    // Most cases break a single rule. A skip of 8 and 3 scans are each within the ring, but their
    // sum of 11 exceeds its 10 scans.
    const Refusal cases[] = {
        {"address before the ring", ring, ring.start - 4, 0, 1, 1},
        {"address at the ring end", ring, ring.end, 0, 1, 1},
        {"address beyond the ring", ring, ring.end + 400, 0, 1, 1},
        {"address inside a scan", ring, ring.start + 2, 0, 1, 1},
        {"more scans than the ring holds", ring, addressOf(0), 0, 11, 4},
        {"skip and scans beyond the ring", ring, addressOf(0), 8, 3, 4},
        {"negative skip", ring, addressOf(0), -1, 1, 1},
        {"no scans", ring, addressOf(0), 0, 0, 1},
        {"no block size", ring, addressOf(0), 0, 1, 0},
        {"end and size disagree", shortEnd, addressOf(0), 0, 1, 1},
        {"size not a whole number of scans", oddSize, addressOf(0), 0, 1, 1},
        {"no ring", noRing, 0, 0, 1, 1},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the biggest request, 11 scans or 44 bytes, so a copy made by mistake changes
        // the filler instead of running past the buffer.
        std::vector<char> out(64, 'x');
        EXPECT_FALSE(varno_cal::copyRingScans(c.geometry, c.address, c.skip, c.scans, c.blockSize,
                                              out.data()));
        EXPECT_EQ(std::string(out.begin(), out.end()), std::string(64, 'x'));
    }
}

// Board 0 writes one counter word per scan, the ramp 0, 1, 2, ...: every
// scan carries its own absolute index. 2000 scans of ring at 1000 scans/s.
const char* const kRampBoard = R"(
[BoardID0]
BlockSize = 100
BlockCount = 20
[BoardID0/AcqProp]
SampleRate = 1000
[BoardID0/CNT0]
Signal = ramp
Start = 0
Step = 1
)";

// The same with a ring of 400 scans, at 200 scans/s: the ring holds 2 s,
// so that a loaded machine that holds the releases up does not overflow it.
const char* const kSmallRingBoard = R"(
[BoardID0]
BlockSize = 40
BlockCount = 10
[BoardID0/AcqProp]
SampleRate = 200
[BoardID0/CNT0]
Signal = ramp
Start = 0
Step = 1
)";

class ReaderOnSim : public varno_test::AcquisitionSimFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startSim(kRampBoard));
        // The helpers below read one 32-bit word per scan; with another scan size their numbers
        // would be meaningless.
        ASSERT_EQ(details->scanSize, 4);
        job = std::make_shared<varno_test::RecordingJob>("CNT0", acq_common::ChannelType::CNT, 0);
        // The job is in place before the reader starts. The test keeps its own reference to see
        // what was delivered.
        reader->setMeasurementJobs({job});
        reader->start();
    }

    // Calls readData with the measurement lock held, as the tests do for keepBlock too. The lock
    // is released on return, so callers must not hold it already.
    int readLocked(std::vector<char>& block, int scans, int& available, bool skipFirst)
    {
        std::lock_guard<std::mutex> hold(reader->getMeasurementLock());
        return reader->readData(block, scans, available, skipFirst);
    }

    static std::vector<double> blockWords(const std::vector<char>& block, int scans)
    {
        std::vector<int32_t> words(static_cast<std::size_t>(scans));
        // This check does not end the function, so the copy below is limited to the smaller size.
        // After a short block the missing words stay 0.
        EXPECT_EQ(block.size(), words.size() * 4);
        std::memcpy(words.data(), block.data(), std::min(block.size(), words.size() * 4));
        return std::vector<double>(words.begin(), words.end());
    }

    std::string lastMessage(const varno_test::LogCapture& log) const
    {
        // With nothing logged the result is empty; back() on an empty vector is not allowed.
        const auto messages = varno_test::calLogMessages(log);
        return messages.empty() ? std::string() : messages.back();
    }

    std::shared_ptr<varno_test::RecordingJob> job;
};

TEST_F(ReaderOnSim, FirstBacklogAtTheThresholdIsReleasedUnreadOncePerRun)
{
    // 150 waiting is below the threshold of 200: used normally.
    int64_t written = acquireFrozen(320, 150);
    EXPECT_EQ(reader->DataAcquisition_AI(), 0);
    ASSERT_EQ(job->received().size(), 1u);
    // The block is the newest 100 scans: with 320 written and 150 waiting it holds 220 to 319, and
    // the older 50 are passed over.
    EXPECT_EQ(job->received().back(), scanIndices(written - 100, 100));

    acquireFrozen(320, 250);
    EXPECT_EQ(reader->DataAcquisition_AI(), 0);
    // Still one block: the backlog of 250 was released in full, as the journal shows, but not
    // decoded.
    EXPECT_EQ(job->received().size(), 1u);
    EXPECT_EQ(journalCount({"KeLoSetParam_i32 board=0 id=39 value=250 -> 0"}), 1u);
    EXPECT_EQ(param(0, varno_test::kScansAvailable), 0);

    // The same backlog as before is now decoded, because the skip was used up by the previous
    // call.
    written = acquireFrozen(320, 250);
    EXPECT_EQ(reader->DataAcquisition_AI(), 0);
    ASSERT_EQ(job->received().size(), 2u);
    EXPECT_EQ(job->received().back(), scanIndices(written - 100, 100));

    // A new run arms the skip again.
    reader->start();
    acquireFrozen(320, 250);
    EXPECT_EQ(reader->DataAcquisition_AI(), 0);
    EXPECT_EQ(job->received().size(), 2u);
    EXPECT_FALSE(results->getDataValid());
}

TEST_F(ReaderOnSim, LargerBacklogDeliversTheNewestScansAndReleasesAll)
{
    const int64_t written = acquireFrozen(320, 150);

    EXPECT_EQ(reader->DataAcquisition_AI(), 0);

    ASSERT_EQ(job->received().size(), 1u);
    EXPECT_EQ(job->received()[0], scanIndices(written - 100, 100));
    // All 150 are released, not just the 100 delivered; otherwise the 50 older scans would be left
    // waiting for the next call.
    EXPECT_EQ(journalCount({"KeLoSetParam_i32 board=0 id=39 value=150 -> 0"}), 1u);
    EXPECT_TRUE(results->getDataValid());
}

TEST_F(ReaderOnSim, FewerScansThanAskedForStayInTheBuffer)
{
    // One scan short of the request, the largest backlog that must still be left alone.
    acquireFrozen(320, 99);
    std::vector<char> block;
    // Preset to a value that is no count, so the 99 below must have been written by the call, even
    // though no data came.
    int available = -1;

    EXPECT_EQ(readLocked(block, 100, available, true), 0);

    EXPECT_TRUE(block.empty());
    EXPECT_EQ(available, 99);
    EXPECT_EQ(param(0, varno_test::kScansAvailable), 99);
    EXPECT_EQ(journalCount({"id=39 value=99"}), 0u);
}

TEST_F(ReaderOnSim, ReadsOfChangingSizesGetWholeBlocksWhetherKeptOrDropped)
{
    // A small block kept, a larger one dropped by its user (as an internal
    // test or a failed ring check does), then larger reads again: each
    // block holds exactly its scans.
    const struct {
        int scans;
        bool handBack;
    } reads[] = {{50, true}, {150, false}, {150, true}, {20, true}, {150, false}, {150, true}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.scans);
        const int64_t written = acquireFrozen(320, read.scans);
        // A new vector in each turn, so a dropped block is really gone and the reader has to
        // manage without getting it back.
        std::vector<char> block;
        int available = 0;
        ASSERT_EQ(readLocked(block, read.scans, available, false), 0);
        ASSERT_EQ(block.size(), static_cast<std::size_t>(read.scans) * 4);
        EXPECT_EQ(blockWords(block, read.scans), scanIndices(written - read.scans, read.scans));
        if (read.handBack) {
            // The block is moved to the reader under the same lock as the read and is not used
            // afterwards.
            std::lock_guard<std::mutex> hold(reader->getMeasurementLock());
            reader->keepBlock(std::move(block));
        }
    }
}

TEST_F(ReaderOnSim, OverflowRestartsTheAcquisitionInPlaceAndDeliversNothing)
{
    varno_test::LogCapture log;
    send(0, varno_test::kStart, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fault("overflow board=0");
    std::vector<char> block;
    int available = -1;
    // Set by hand, since no block has been decoded yet; otherwise the false below would prove
    // nothing.
    results->setDataValid(true);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(readLocked(block, 100, available, true), 0);
    const auto elapsed = std::chrono::steady_clock::now() - begin;

    EXPECT_TRUE(block.empty());
    EXPECT_EQ(available, 0);
    // The last block no longer tells the board's present.
    EXPECT_FALSE(results->getDataValid());
    EXPECT_GE(elapsed, std::chrono::milliseconds(395));
    EXPECT_EQ(
        lastMessage(log),
        "WARNING: BUFFER OVERFLOW/OVERWRITE OCCURED -> MEASUREMENT is RESTARTED [Board LOOP]");
    // A negative index means that no such line was found. It has to be ruled out before the index
    // is used below.
    const int overflow = journalIndex({"KeLoGetParam_i32 board=0 id=37 -> 1794"});
    ASSERT_GE(overflow, 0);
    const auto lines = session->journal();
    // The two lines after the overflow are read by index, so the journal must hold at least
    // overflow + 3 lines.
    ASSERT_GE(lines.size(), static_cast<std::size_t>(overflow + 3));
    // The stop and the new start follow the overflow report directly, with no release or other
    // driver call between them.
    EXPECT_EQ(lines[overflow + 1], "KeLoSetParam_i32 board=0 id=5 value=0 -> 0");
    EXPECT_EQ(lines[overflow + 2], "KeLoSetParam_i32 board=0 id=4 value=0 -> 0");

    // The restarted acquisition reads again without error.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // 150 ms at 1000 scans/s give about 150 scans, enough for the 100 asked for.
    EXPECT_EQ(readLocked(block, 100, available, false), 0);
    EXPECT_FALSE(block.empty());
}

struct ErrorCase {
    const char* fault;
    int status;
    // Only the beginning of the message; the driver's text for the status and the number in
    // brackets are added in the check.
    const char* text;
};

TEST_F(ReaderOnSim, ReadErrorsStopTheBoardLogAndReturnMinusOne)
{
    // The first two cases fail the 32-bit query, with a positive and a negative status, and the
    // third fails the 64-bit one, which has its own wording. A count of 1 limits the fault to one
    // call, so the test's own queries afterwards work.
    const ErrorCase cases[] = {
        {"status entry=KeLoGetParam_i32 board=0 id=37 code=1003 count=1", 1003,
         "ERROR: Acquisition stopped with error: "},
        {"status entry=KeLoGetParam_i32 board=0 id=37 code=-1001 count=1", -1001,
         "ERROR: Acquisition stopped with error: "},
        {"status entry=KeLoGetParam_i64 board=0 id=38 code=1003 count=1", 1003,
         "ERROR: Acquisition stopped with error code: "},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.fault);
        // The case before has stopped the board, so every case starts it again.
        send(0, varno_test::kStart, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The journal runs on through all cases, so the checks compare with the count taken before
        // this one.
        const std::size_t stopsBefore = journalCount({"KeLoSetParam_i32 board=0 id=5 value=0"});
        const std::size_t releasesBefore = journalCount({"board=0 id=39"});
        ASSERT_NO_FATAL_FAILURE(fault(c.fault));
        varno_test::LogCapture log;
        std::vector<char> block;
        int available = -1;

        EXPECT_EQ(readLocked(block, 10, available, false), -1);

        EXPECT_TRUE(block.empty());
        EXPECT_EQ(available, 0);
        EXPECT_EQ(journalCount({"KeLoSetParam_i32 board=0 id=5 value=0"}), stopsBefore + 1);
        EXPECT_EQ(journalCount({"board=0 id=39"}), releasesBefore);
        EXPECT_EQ(param(0, 50), 0) << "acquisition still running";
        EXPECT_EQ(lastMessage(log),
                  c.text + VarnoAccess::toError(c.status) + " [" + std::to_string(c.status) + "]");
    }
}

TEST_F(ReaderOnSim, FailedReleaseStillDecodesAndMarksValidButReturnsItsStatus)
{
    const int64_t written = acquireFrozen(320, 150);
    fault("status entry=KeLoSetParam_i32 board=0 id=39 code=1012");

    // The status of the failed release is returned, although the block was copied and delivered
    // before it.
    EXPECT_EQ(reader->DataAcquisition_AI(), 1012);

    ASSERT_EQ(job->received().size(), 1u);
    EXPECT_EQ(job->received()[0], scanIndices(written - 100, 100));
    EXPECT_TRUE(results->getDataValid());
}

TEST_F(ReaderOnSim, DriverAddressOutsideTheKnownRingStopsWithoutCopyOrRelease)
{
    acquireFrozen(320, 150);
    // The driver's ring as an earlier set-up saw it, before it moved.
    details->bufferStart += details->bufferSize;
    // Start and end move by the same amount, so the geometry stays consistent and only the
    // driver's address falls outside it.
    details->bufferEnd += details->bufferSize;
    varno_test::LogCapture log;
    const std::size_t stopsBefore = journalCount({"board=0 id=5 value=0"});

    EXPECT_EQ(reader->DataAcquisition_AI(), -1);

    EXPECT_TRUE(job->received().empty());
    EXPECT_FALSE(results->getDataValid());
    EXPECT_EQ(journalCount({"board=0 id=5 value=0"}), stopsBefore + 1);
    // The waiting scans are still all there, which shows that none were released.
    EXPECT_EQ(param(0, varno_test::kScansAvailable), 150);
    // Only the beginning is compared, because the address differs from run to run.
    EXPECT_EQ(lastMessage(log).rfind("ERROR: Acquisition stopped: 150 scans at address 0x", 0), 0u)
        << lastMessage(log);
}

TEST_F(ReaderOnSim, StepThatTheRingCannotHoldIsAnErrorNotAnEndlessWait)
{
    struct Case {
        int blockSize;
        int avgBlockCount;
    };
    // The ring holds 2000 scans.
    const Case cases[] = {{100, 0}, {0, 1}, {100, 21}, {100, 1000000000}, {100, -1}};
    // Steps of 0 or less can never be filled and 100 x 21 = 2100 exceeds the 2000 scans. 100 x
    // 1000000000 does not fit in 32 bits, so a product wrapped to a small number must not be
    // accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockSize) + " x " + std::to_string(c.avgBlockCount));
        details->blockSize = c.blockSize;
        details->avgBlockCount = c.avgBlockCount;
        // Keeps the journal from folding the stops of two cases into one.
        param(0, 50);
        varno_test::LogCapture log;
        const std::size_t stopsBefore = journalCount({"board=0 id=5 value=0"});

        EXPECT_EQ(reader->DataAcquisition_AI(), -1);

        EXPECT_EQ(journalCount({"board=0 id=5 value=0"}), stopsBefore + 1);
        // 8000 bytes are the 2000 scans of 4 bytes.
        EXPECT_NE(lastMessage(log).find("does not fit the ring buffer of 8000 bytes"),
                  std::string::npos)
            << lastMessage(log);
    }
    // The step is refused before the reader asks the driver about its buffer at all.
    EXPECT_EQ(journalCount({"board=0 id=37"}), 0u);
}

TEST_F(ReaderOnSim, ResetOfOneTypeClearsOnlyItsRecordsAndLeavesNoResultValid)
{
    // The names share the digit 3 or the letters CNT, so a match on part of a name would clear a
    // neighbour, such as BoardCNT3.
    for (const char* name : {"CNT3", "SubCNT3", "CNT4", "BoardCNT3", "DI3", "AI3"})
        results->addChannel(name);
    // Refills the records and the validity flag before each reset, so that one reset cannot hide
    // what the next one does. The guard is held while the records change.
    auto set = [&] {
        MeasResults::Guard hold = results->lock();
        for (const char* name : {"CNT3", "SubCNT3", "CNT4", "BoardCNT3", "DI3", "AI3"})
            (*results)[name].ACT = 7;
        results->setDataValid(true);
    };
    auto act = [&](const char* name) {
        MeasResults::Guard hold = results->lock();
        return (*results)[name].ACT;
    };
    set();
    reader->resetResults(24, 3);
    EXPECT_EQ(act("CNT3"), 0);
    EXPECT_EQ(act("SubCNT3"), 0);
    EXPECT_EQ(act("CNT4"), 7);
    EXPECT_EQ(act("BoardCNT3"), 7);
    EXPECT_FALSE(results->getDataValid());

    set();
    reader->resetResults(25, 3);
    EXPECT_EQ(act("DI3"), 0);
    EXPECT_EQ(act("AI3"), 7);

    set();
    reader->resetResults(18, 0);
    EXPECT_FALSE(results->getDataValid());
    // This command is given channel 0 and still clears AI3, so here the channel does not limit
    // what is cleared.
    EXPECT_EQ(act("AI3"), 0);
}

// After an update of one channel, or of every channel of a type, the
// results are valid again only with the first block decoded after it.
TEST_F(ReaderOnSim, ResultsAreValidAgainOnlyWithTheFirstBlockDecodedAfterAReset)
{
    acquireFrozen(320, 150);
    ASSERT_EQ(reader->DataAcquisition_AI(), 0);
    ASSERT_TRUE(results->getDataValid());
    for (const int command : {23, 24, 25, 26}) {
        for (const int channel : {0, 3, 100000}) {
            SCOPED_TRACE("command " + std::to_string(command) + ", channel " +
                         std::to_string(channel));
            // The job keeps its blocks over all twelve rounds, so each round counts from its own
            // starting point.
            const std::size_t decoded = job->received().size();
            reader->resetResults(command, channel);
            EXPECT_FALSE(results->getDataValid());
            // Fewer scans than a block: nothing decoded, nothing valid.
            acquireFrozen(320, 50);
            EXPECT_EQ(reader->DataAcquisition_AI(), 0);
            EXPECT_EQ(job->received().size(), decoded);
            EXPECT_FALSE(results->getDataValid());
            acquireFrozen(320, 150);
            EXPECT_EQ(reader->DataAcquisition_AI(), 0);
            // The 150 waiting scans give one block of 100, and it is this block that makes the
            // results valid again.
            EXPECT_EQ(job->received().size(), decoded + 1);
            EXPECT_TRUE(results->getDataValid());
        }
    }
}

// Scans 0 .. W-1 written into a ring of 400, released up to R < 400 while
// they came, so that the waiting scans R .. W-1 run across the ring's end
// (W > 400) without an overflow.
class ReaderOnWrappedRing : public ReaderOnSim {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startSim(kSmallRingBoard));
        // 400 scans of 4 bytes; the numbers in this set-up rest on that size.
        ASSERT_EQ(details->bufferSize, 1600);
        job = std::make_shared<varno_test::RecordingJob>("CNT0", acq_common::ChannelType::CNT, 0);
        reader->setMeasurementJobs({job});
        reader->start();

        send(0, varno_test::kStart, 0);
        while (param(0, varno_test::kScansWritten) < 400) {
            const int32_t available = param(0, varno_test::kScansAvailable);
            // Never releases beyond scan 399, so the oldest waiting scan stays in the ring's first
            // round. With 380 released and 60 waiting, only 19 more go.
            const int32_t release = std::min<int32_t>(available, 399 - released);
            if (release > 0) {
                send(0, varno_test::kRelease, release);
                released += release;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Goes on to at least 430, so that no fewer than 30 of the waiting scans lie past the
        // ring's end.
        while (param(0, varno_test::kScansWritten) < 430)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        send(0, varno_test::kStop, 0);
        // Read after the stop, when the count no longer changes.
        written = param(0, varno_test::kScansWritten);
        ASSERT_LT(written, released + 400) << "overflowed; the machine stalled too long";
        ASSERT_EQ(param(0, varno_test::kScansAvailable), written - released);
    }

    // Also the index of the oldest waiting scan, as the scans count from 0.
    int32_t released = 0;
    // One more than the index of the newest scan.
    int64_t written = 0;
};

TEST_F(ReaderOnWrappedRing, BlockRunningPastTheRingEndIsCopiedInTwoParts)
{
    details->blockSize = 7;
    // Make the ring's end fall inside a block of 7, not between two.
    if ((400 - released) % 7 == 0) {
        // With 393 released, 7 scans remain before the end and a block of 7 would just fit.
        // Releasing one more leaves 6, so the block continues at the ring's start.
        send(0, varno_test::kRelease, 1);
        ++released;
    }
    // Asks for every waiting scan, so nothing is skipped and the read starts at the oldest one.
    const int scans = static_cast<int>(written - released);
    std::vector<char> block;
    int available = 0;

    EXPECT_EQ(readLocked(block, scans, available, false), 0);

    ASSERT_FALSE(block.empty());
    EXPECT_EQ(blockWords(block, scans), scanIndices(released, scans));
    EXPECT_EQ(param(0, varno_test::kScansAvailable), 0);
}

TEST_F(ReaderOnWrappedRing, ReadAddressThatReachedTheEndStartsAgainAtTheRingStart)
{
    // The newest scans begin with scan 400, the first scan at the ring's
    // start: skipping the older ones lands exactly on the ring's end.
    const int scans = static_cast<int>(written - 400);
    std::vector<char> block;
    int available = 0;

    // With 399 released and 430 written, 30 scans are asked for and the one older scan is skipped.
    EXPECT_EQ(readLocked(block, scans, available, false), 0);

    ASSERT_FALSE(block.empty());
    EXPECT_EQ(blockWords(block, scans), scanIndices(400, scans));
    // The release covers the skipped scans too, 31 in that example, and is made in a single call.
    EXPECT_EQ(journalCount({"KeLoSetParam_i32 board=0 id=39 value=" +
                            std::to_string(written - released) + " -> 0"}),
              1u);
}

} // namespace
