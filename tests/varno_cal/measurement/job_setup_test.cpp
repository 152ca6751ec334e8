/*
 * The tests follow a measurement from its set-up to stored results. Set-up copies geometry,
 * resolution and properties of a board into the shared details; jobs are then created from these
 * details and the scan descriptor, and each job decodes its channel out of a block and writes to
 * the shared result store. The first half works without a driver, on hand-made descriptors and
 * samples, and the second half on a simulated board. The details must be filled before jobs are
 * created, because the scan size decides which channels get a job.
 */
#include "calibration_functions.h"
#include "log_capture.h"
#include "meas_details.h"
#include "meas_results.h"
#include "measurement_job_setup.h"
#include "sim_access_fixture.h"
#include "varno_scan_descriptor.h"
#include "zizeduzi_measurement_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using acq_common::ChannelType;
using acq_common::SampleDescriptor;

// Offset and size are counted in bits from the start of a scan. The mask is the same for all
// descriptors here, so the tests say nothing about it.
SampleDescriptor descriptor(ChannelType type, uint32_t nr, uint32_t bitOffset, uint32_t bits)
{
    return SampleDescriptor(type, nr, SampleDescriptor::DataBitOffset(bitOffset),
                            SampleDescriptor::DataBitMask(1), SampleDescriptor::DataBitSize(bits));
}

// The parts of a job that the tests compare. For a group of discrete lines channelNr is the number
// of the group, not of a line.
struct JobView {
    std::string name;
    int type;
    uint32_t channelNr;
    uint32_t bitOffset;
    bool operator==(const JobView& o) const
    {
        return name == o.name && type == o.type && channelNr == o.channelNr &&
               bitOffset == o.bitOffset;
    }
};

// Lets GoogleTest print jobs readably when two lists differ.
std::ostream& operator<<(std::ostream& out, const JobView& j)
{
    return out << j.name << "/" << j.type << "/" << j.channelNr << "/" << j.bitOffset;
}

// The order of the jobs is kept, so comparisons of the result also check the order in which jobs
// are created.
std::vector<JobView> view(
    const std::vector<std::shared_ptr<varno_cal::ZizedUziMeasurementJob>>& jobs)
{
    std::vector<JobView> out;
    for (const auto& j : jobs)
        out.push_back({j->name, j->getChannelType(), j->descriptor.channelNr,
                       j->descriptor.offset});
    return out;
}

// Job set-up from a board-properties document given here; the access object
// has no driver, so every channel setting reads as empty.
class JobSetupTest : public testing::Test {
protected:
    std::vector<JobView> build(const char* properties, const std::vector<SampleDescriptor>& scan)
    {
        // The outcome of the parse is ignored on purpose: some tests pass broken or empty text and
        // expect jobs all the same.
        details.boardProperties.load_string(properties);
        return view(varno_cal::createMeasurementJobs(0, access, details, results, scan, true));
    }

    std::shared_ptr<VarnoAccess> access = std::make_shared<VarnoAccess>();
    MeasDetails details;
    // Shared by all builds of one test, which is how a reference channel left over from an earlier
    // board would show up.
    MeasResults results;
};

TEST_F(JobSetupTest, ChannelNamesByType)
{
    // A type number without a known name, here 7, gives "?" in front of the channel number.
    const std::pair<SampleDescriptor, const char*> cases[] = {
        {descriptor(ChannelType::AI, 12, 0, 24), "AI12"},
        {descriptor(ChannelType::SubBoardCNT, 3, 0, 32), "SubBoardCNT3"},
        {descriptor(static_cast<ChannelType>(7), 2, 0, 32), "?2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(varno_cal::toChannelName(c.first), c.second);
}

TEST_F(JobSetupTest, DiGroupsOfEightSitAtTheirBytes)
{
    details.scanSize = 12;
    std::string properties = "<BoardProperties><ChannelProperties>";
    std::vector<SampleDescriptor> scan{descriptor(ChannelType::AI, 0, 8, 24),
                                       descriptor(ChannelType::CNT, 0, 32, 32)};
    for (int d = 0; d < 16; ++d) {
        properties +=
            "<Discret" + std::to_string(d) + " DiGroup=\"DI" + std::to_string(d / 8) + "\"/>";
        // Line d sits at bit 64 + d, so group d / 8 begins at bit 64 + 8 * (d / 8): DI0 at 64 and
        // DI1 at 72.
        scan.push_back(descriptor(ChannelType::DISCRET, d, 64 + d, 1));
    }
    properties += "</ChannelProperties></BoardProperties>";
    // Sixteen lines collapse into two jobs, one per group, while analog and counter channels get
    // one job each and keep their offset.
    EXPECT_EQ(build(properties.c_str(), scan),
              (std::vector<JobView>{
                  {"AI0", 0, 0, 8}, {"CNT0", 1, 0, 32}, {"DI0", 3, 0, 64}, {"DI1", 3, 1, 72}}));
    EXPECT_EQ(results.getReferenceChannel(), "AI0");
}

TEST_F(JobSetupTest, MeasuredBoardsFirstAnalogChannelIsTheReference)
{
    details.scanSize = 16;
    // Places the given channels in consecutive 32-bit words, so four of them fill the 16 bytes of
    // the scan exactly.
    const auto analog = [](std::initializer_list<uint32_t> channels) {
        std::vector<SampleDescriptor> scan;
        uint32_t word = 0;
        for (const uint32_t c : channels)
            scan.push_back(descriptor(ChannelType::AI, c, 32 * word++, 32));
        return scan;
    };
    const std::vector<SampleDescriptor> counterOnly{descriptor(ChannelType::CNT, 0, 0, 32)};
    build("<BoardProperties/>", analog({0, 1, 2, 3}));
    EXPECT_EQ(results.getReferenceChannel(), "AI0");
    // AI2 must win although AI0 is still stored from the build before: each build sets the
    // reference anew.
    build("<BoardProperties/>", analog({2, 3, 4, 5}));
    EXPECT_EQ(results.getReferenceChannel(), "AI2");
    build("<BoardProperties/>", analog({0, 1, 2, 3}));
    EXPECT_EQ(results.getReferenceChannel(), "AI0");
    // Without an analog channel the reference is emptied and not left at AI0 of the previous
    // board.
    build("<BoardProperties/>", counterOnly);
    EXPECT_EQ(results.getReferenceChannel(), "");
}

// A board's channel AI<first + k> is a sine leading the first by kLead[k];
// every read starts the sines at another point of their period.
constexpr int kPhaseScans = 500;
// Phase leads in degrees, and at the same time the expected results, as the first channel is the
// reference with lead 0.
const double kLead[4] = {0, 45, -60, 120};

std::vector<char> sineScans(int read)
{
    const double pi = std::acos(-1.0);
    // Each scan holds four 32-bit samples, which makes 16 bytes.
    std::vector<char> block(static_cast<std::size_t>(kPhaseScans) * 16);
    for (int n = 0; n < kPhaseScans; ++n) {
        for (int k = 0; k < 4; ++k) {
            // One period spans 50 scans, so the 500 scans hold ten whole periods. Each read shifts
            // all four sines by a further 17 degrees: the absolute phase moves, but the
            // differences between the channels do not.
            const double angle = 2 * pi * n / 50 + (kLead[k] + 17.0 * read) * pi / 180;
            const auto raw = static_cast<int32_t>(std::lround(4e6 * std::sin(angle)));
            // Copied bytewise, since a char buffer should not be written through an int32_t
            // pointer.
            std::memcpy(block.data() + 16 * n + 4 * k, &raw, 4);
        }
    }
    return block;
}

// The jobs of the boards in `boards` (their first analog channel numbers)
// built one after the other on one store, each measuring a read; the last
// board's phases, job by job or through the one-pass step.
std::vector<std::string> phasesOfTheLastBoard(const std::vector<uint32_t>& boards, bool oneStep)
{
    auto access = std::make_shared<VarnoAccess>();
    MeasDetails details;
    // These fields are normally filled by the set-up, which needs a driver; here they must agree
    // with the layout made by sineScans.
    details.scanSize = 16;
    details.blockSize = kPhaseScans;
    details.avgBlockCount = 1;
    MeasResults results;
    std::vector<std::shared_ptr<varno_cal::ZizedUziMeasurementJob>> jobs;
    int read = 0;
    for (const uint32_t first : boards) {
        std::vector<SampleDescriptor> scan;
        for (uint32_t k = 0; k < 4; ++k)
            scan.push_back(descriptor(ChannelType::AI, first + k, 32 * k, 32));
        // The new jobs replace those of the previous board, but details and results carry over.
        // That is the situation under test.
        jobs = varno_cal::createMeasurementJobs(0, access, details, results, scan, true);
        // The cast is unchecked and holds because the scan consists of AI channels alone. The
        // scale is set by hand, as no driver can supply it; raw 4e6 then stands for 4.
        for (const auto& job : jobs)
            static_cast<varno_cal::ZizedUziAnalogJob&>(*job).scaleValue = 1e-6;
        // The read number runs on over all boards, so no two blocks start at the same point of the
        // period.
        for (int r = 0; r < 2; ++r, ++read) {
            const std::vector<char> block = sineScans(read);
            // Both ways get the same block, which makes their results directly comparable.
            if (oneStep) {
                varno_cal::processBlock(jobs, block.data(), 16, kPhaseScans);
            } else {
                for (const auto& job : jobs)
                    job->processSamples(block.data(), 16, kPhaseScans);
            }
        }
    }
    std::vector<std::string> phases;
    // Looked up by the names of the last board's jobs; results of earlier boards may still be in
    // the store under other names.
    for (const auto& job : jobs)
        phases.push_back(results.getResult(job->name, "PHASE"));
    return phases;
}

// Built after another board's jobs, a board's phases are taken against its
// own first channel, as when it is measured alone, job by job and in the
// one-pass step alike.
TEST(JobSetupPhase, TakenAgainstTheMeasuredBoardsOwnFirstChannelOnBothPaths)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> boards;
    };
    // The first case is the plain measurement; the others put a different board in front, with
    // channels that overlap the measured ones in part.
    const Case cases[] = {
        {"AI2 to AI5 alone", {2}},
        {"AI2 to AI5 after AI0 to AI3", {0, 2}},
        {"AI0 to AI3 after AI2 to AI5", {2, 0}},
        {"AI0 to AI3 after AI1 to AI4", {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool oneStep : {false, true}) {
            SCOPED_TRACE(oneStep ? "one-pass step" : "job by job");
            const std::vector<std::string> phases = phasesOfTheLastBoard(c.boards, oneStep);
            ASSERT_EQ(phases.size(), 4u);
            for (std::size_t k = 0; k < 4; ++k) {
                // Has to stop the test here, because std::stod throws on "No result".
                ASSERT_NE(phases[k], "No result") << k;
                // The tolerance of 0.001 degrees leaves room for the rounding of the samples to
                // integers.
                EXPECT_NEAR(std::stod(phases[k]), kLead[k], 1e-3) << k;
            }
        }
        // The texts are compared exactly, so both ways must agree in every printed digit and not
        // just within the tolerance.
        EXPECT_EQ(phasesOfTheLastBoard(c.boards, false), phasesOfTheLastBoard(c.boards, true));
    }
}

// Without DiGroup the groups hold 32 channels; a group starts at its own
// 32-bit boundary, not at (bit offset / 8) * 32.
TEST_F(JobSetupTest, DefaultGroupsOfThirtyTwoStartAtTheirWord)
{
    details.scanSize = 16;
    std::string properties = "<BoardProperties><ChannelProperties>";
    std::vector<SampleDescriptor> scan;
    for (int d = 0; d < 40; ++d) {
        properties += "<Discret" + std::to_string(d) + "/>";
        scan.push_back(descriptor(ChannelType::DISCRET, d, 32 + d, 1));
    }
    scan.push_back(descriptor(ChannelType::DISCRET, 50, 96, 1));
    properties += "</ChannelProperties></BoardProperties>";
    // The groups come out sorted by name, hence the unnamed one first, although its line was added
    // last.
    EXPECT_EQ(build(properties.c_str(), scan),
              (std::vector<JobView>{{"", 3, 1, 96}, {"DI0", 3, 0, 32}, {"DI1", 3, 1, 64}}));
}

TEST_F(JobSetupTest, MalformedDiGroupNameSkipsThatGroupWithALogLine)
{
    // Must be created before the jobs, since the message is logged while they are built.
    varno_test::LogCapture log;
    details.scanSize = 8;
    const auto jobs = build("<BoardProperties><ChannelProperties>"
                            "<Discret0 DiGroup=\"DI0\"/><Discret8 DiGroup=\"DI1x\"/>"
                            "</ChannelProperties></BoardProperties>",
                            {descriptor(ChannelType::DISCRET, 0, 32, 1),
                             descriptor(ChannelType::DISCRET, 8, 40, 1)});
    // The group with the bad name is left out by itself; its neighbour DI0 still gets a job.
    EXPECT_EQ(jobs, (std::vector<JobView>{{"DI0", 3, 0, 32}}));
    bool logged = false;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        logged = logged || r.message.find("DI1x") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(JobSetupTest, ChannelsBeyondTheScanGetNoJob)
{
    varno_test::LogCapture log;
    // 8 bytes are 64 bits. AI1 would end at 48 + 24 = 72 and CNT0 at 40 + 32 = 72, so both are
    // refused, while BoardCNT0 ends at 32 + 32 = 64 and just fits.
    details.scanSize = 8;
    const auto jobs =
        build("", {descriptor(ChannelType::AI, 0, 8, 24), descriptor(ChannelType::AI, 1, 48, 24),
                   descriptor(ChannelType::CNT, 0, 40, 32),
                   descriptor(ChannelType::BoardCNT, 0, 32, 32)});
    EXPECT_EQ(jobs, (std::vector<JobView>{{"AI0", 0, 0, 8}, {"BoardCNT0", 4, 0, 32}}));
    // One line for each of the two refused channels.
    EXPECT_EQ(log.recordsOf("CAL_LOG").size(), 2u);
}

TEST_F(JobSetupTest, UnparsedPropertiesPutDiscreteChannelsInTheUnnamedGroup)
{
    details.scanSize = 8;
    EXPECT_EQ(build("<BoardProperties", {descriptor(ChannelType::DISCRET, 3, 35, 1)}),
              (std::vector<JobView>{{"", 3, 0, 32}}));
}

// The ring of 800 scans holds 1.6 s at 500 scans/s: a loaded machine slow
// to read the first block does not overflow it.
const char* const kBoard = R"(
[BoardID0]
BlockSize = 100
BlockCount = 8

[BoardID0/AcqProp]
ResolutionAI = 24
SampleRate = 500

[BoardID0/AI0]
Signal = constant
Value = 1.5

[BoardID0/AI1]
scalevalue = 0.5
scaleoffset = 0.25

[BoardID0/CNT0]
Signal = constant
Value = 7

[BoardID0/SubCNT0]

[BoardID0/Discret0]
Pattern = 1

[BoardID0/Discret9]
Pattern = 1

[BoardID0/CAN0]
Frame = 0x100 100 01

[BoardID0/CAN1]
Frame = 0x101 100 AA BB
Frame = 0x102 100 CC

[BoardID0/CAN2]
Frame = 0x200 100 02

[BoardID0/CANFD0]
Frame = 0x300 100 11 22 33

[BoardID0/CANFD1]
used = false
Frame = 0x301 100 44
)";

class SimBoardTest : public varno_test::SimAccessTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(kBoard));
        // The deleter does nothing because the fixture owns the access object. The shared pointer
        // merely satisfies interfaces that ask for one and must not be used after the fixture is
        // gone.
        shared = std::shared_ptr<VarnoAccess>(&access, [](VarnoAccess*) {});
    }

    std::shared_ptr<VarnoAccess> shared;
    std::shared_ptr<MeasDetails> details = std::make_shared<MeasDetails>();
    std::shared_ptr<MeasResults> results = std::make_shared<MeasResults>();
};

TEST_F(SimBoardTest, SetupCopiesGeometryResolutionAndProperties)
{
    CalibrationFunctions setup(shared, details, results);
    ASSERT_EQ(setup.Measurement_Setup(0), 0);
    EXPECT_EQ(details->blockSize, 100);
    EXPECT_EQ(details->blockCount, 8);
    // The resolution of 24 bits is kept as 3 bytes, although each analog sample takes a whole
    // 32-bit word in the scan.
    EXPECT_EQ(details->sampleBytes, 3);
    // Four words for AI0, AI1, CNT0 and SubCNT0 plus one for the discrete lines make 20 bytes; CAN
    // ports take no room in the scan.
    EXPECT_EQ(details->scanSize, 4 * 4 + 4);
    // 100 scans * 8 blocks * 20 bytes = 16000 bytes.
    EXPECT_EQ(details->bufferSize, 100 * 8 * details->scanSize);
    EXPECT_EQ(details->bufferEnd - details->bufferStart, details->bufferSize);
    EXPECT_STREQ(details->boardProperties.document_element().name(), "BoardProperties");
}

TEST_F(SimBoardTest, FailedUpdateLeavesTheDetailsAlone)
{
    // Makes the set of parameter 16 fail. The driver's code comes back as the result of the
    // set-up, and neither scan size nor properties are filled in.
    fault("status entry=KeLoSetParam_i32 id=16 code=1003");
    CalibrationFunctions setup(shared, details, results);
    EXPECT_EQ(setup.Measurement_Setup(0), 1003);
    EXPECT_EQ(details->blockSize, 100);
    EXPECT_EQ(details->scanSize, 0);
    EXPECT_FALSE(details->boardProperties.document_element());
}

TEST_F(SimBoardTest, FailedGeometryReadKeepsTheEarlierFields)
{
    fault("status entry=KeLoGetParam_i32 id=263 code=1003");
    // A value the board does not have, so that the 100 found later must have been read from it.
    details->blockSize = 5;
    CalibrationFunctions setup(shared, details, results);
    EXPECT_EQ(setup.Measurement_Setup(0), 1003);
    EXPECT_EQ(details->blockSize, 100);
    // The board has 8 blocks, so 64 shows that this field was not reached. Geometry is copied
    // field by field, and a failure in the middle leaves a mix of new and old values.
    EXPECT_EQ(details->blockCount, 64);
    EXPECT_EQ(details->bufferStart, 0);
}

TEST_F(SimBoardTest, FailedResolutionReadGivesFourBytes)
{
    fault("status entry=KeLoGetParamStruct_str item=ResolutionAI code=1003");
    // Differs from the fallback, so that the 4 below can only come from the failed read.
    details->sampleBytes = 2;
    CalibrationFunctions setup(shared, details, results);
    // A failed resolution read does not fail the set-up; it falls back to 4 bytes, the full word.
    EXPECT_EQ(setup.Measurement_Setup(0), 0);
    EXPECT_EQ(details->sampleBytes, 4);
}

TEST_F(SimBoardTest, JobsOfTheRealScanDescriptorAndProperties)
{
    CalibrationFunctions setup(shared, details, results);
    ASSERT_EQ(setup.Measurement_Setup(0), 0);
    const auto jobs = varno_cal::createMeasurementJobs(0, shared, *details, *results,
                                                       varno_api::getScanDescriptor(0), true);
    // Analog samples start 8 bits into their word, so AI1 is at 32 + 8 = 40. The discrete groups
    // are 8 bits apart, at 128 and 136. The two CAN jobs come last and have offset 0, as their
    // data is not part of the scan.
    EXPECT_EQ(view(jobs), (std::vector<JobView>{{"AI0", 0, 0, 8},
                                                {"AI1", 0, 1, 40},
                                                {"CNT0", 1, 0, 64},
                                                {"SubCNT0", 2, 0, 96},
                                                {"DI0", 3, 0, 128},
                                                {"DI1", 3, 1, 136},
                                                {"CANFD", 0, 0, 0},
                                                {"CAN", 0, 0, 0}}));

    // One real block: every scan of the constant board decodes the same way.
    ASSERT_EQ(access.setParam_i32(0, 4, 0), 0);
    int32_t available = 0;
    int64_t address = 0;
    // A block of 100 scans takes 0.2 s at 500 scans/s; the 10 s merely keep a slow machine from
    // failing and a stuck board from hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(access.getParam_i32(0, 37, available), 0);
    } while (available < 100 && std::chrono::steady_clock::now() < until);
    // The loop also ends on the deadline, so the count is checked again before the memory behind
    // the address is read.
    ASSERT_GE(available, 100);
    ASSERT_EQ(access.getParam_i64(0, 38, address), 0);
    // The driver hands out the address as a 64-bit number. It points into the driver's ring and
    // not to a copy, so the block has to be processed in place.
    const char* block = reinterpret_cast<const char*>(static_cast<intptr_t>(address));
    const int scans = 100;
    details->blockSize = scans;
    for (const auto& job : jobs)
        job->processSamples(block, details->scanSize, scans);
    EXPECT_EQ(results->getResult("AI0", "AVG"), "1.5");
    // 0 V through scale 0.5 and offset 0.25: raw round(-0.5) = -1.
    EXPECT_EQ(results->getResult("AI1", "AVG"), "-0.25");
    EXPECT_EQ(results->getResult("CNT0", "ACT"), "7");
    EXPECT_EQ(results->getResult("DI0", "AVG"), "1");
    EXPECT_EQ(results->getResult("DI9", "AVG"), "1");
    // The board's lines are Discret0 and Discret9: the other bits of the
    // groups' words are no lines.
    for (const char* bit : {"DI1", "DI8", "DI10", "DI15"})
        EXPECT_EQ(results->getResult(bit, "AVG"), "No result") << bit;
    EXPECT_EQ(results->getResult("DI9", "ACT"), "No result") << "no group DI9";
    // The driver hands out every frame once, to the first job that reads.
    EXPECT_EQ(results->getResult("CANFD0", "LASTFRAME"), "MSG:00, DLEN:03, DATA: 11 22 33");
    // The port has a frame in the configuration but is marked as not used there.
    EXPECT_EQ(results->getResult("CANFD1", "LASTFRAME"), "No result");
}

TEST_F(SimBoardTest, CanJobStoresTheNewestFrameOfUsedPortsOnly)
{
    // Parameter 4 starts the board; the CAN frames come with the running acquisition.
    ASSERT_EQ(access.setParam_i32(0, 4, 0), 0);
    varno_cal::ZizedUziCANJob job(shared, 0, {1}, *results);
    // A CAN job fetches frames through the access object and ignores the block, which is why a
    // null block of size 0 is allowed. It returns no samples.
    EXPECT_TRUE(job.processSamples(nullptr, 0, 0).empty());
    // CAN1 delivers two frames, and the later one, with identifier 0x102, replaces the first. MSG
    // shows the low byte of the identifier, 02.
    EXPECT_EQ(results->getResult("CAN1", "LASTFRAME"), "MSG:02, DLEN:01, DATA: CC");
    // The job was created for port 1 alone, so the frames of CAN0 and CAN2 are not stored.
    EXPECT_EQ(results->getResult("CAN0", "LASTFRAME"), "No result");
    EXPECT_EQ(results->getResult("CAN2", "LASTFRAME"), "No result");
    // A CAN job may serve several ports and thus has no single channel number.
    EXPECT_EQ(job.getChannelNr(), -1);
}

TEST_F(SimBoardTest, CanJobWithoutFramesStoresNothing)
{
    // CANFD0 has a frame configured, but the board is not started in this test, so there is
    // nothing to fetch and the job must not create an entry.
    varno_cal::ZizedUziCANFDJob job(shared, 0, {0}, *results);
    job.processSamples(nullptr, 0, 0);
    EXPECT_EQ(results->getResult("CANFD0", "LASTFRAME"), "No result");
}

} // namespace
