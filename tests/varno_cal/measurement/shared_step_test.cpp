#include "ai_calibration.h"
#include "calculon.h"
#include "lane_plan.h"
#include "scan_board.h"
#include "scan_board_check.h"
#include "shared_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

TEST(ShareWork, RunsEveryTaskExactlyOnceBeforeReturning)
{
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{37}, std::size_t{5000}}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        varno_cal::shareWork(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    }
}

// Callers on several threads at once: one of them may have the helper, the
// others run alone; none loses or repeats a task.
TEST(ShareWork, CallersOnSeveralThreadsEachGetTheirTasksDone)
{
    constexpr int kCallers = 4;
    constexpr std::size_t kTasks = 300;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    for (auto& r : runs)
        r = std::vector<std::atomic<int>>(kTasks);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&runs, c] {
            for (int round = 0; round < 20; ++round)
                varno_cal::shareWork(kTasks / 20, [&](std::size_t i) {
                    runs[c][round * (kTasks / 20) + i].fetch_add(1);
                });
        });
    for (std::thread& t : callers)
        t.join();
    for (int c = 0; c < kCallers; ++c)
        for (std::size_t i = 0; i < kTasks; ++i)
            ASSERT_EQ(runs[c][i].load(), 1) << "caller " << c << " task " << i;
}

// While it lives, the helper is waited for long enough to take every job
// for certain.
class LongJoinWait {
public:
    LongJoinWait() { varno_cal::setShareJoinWait(std::chrono::seconds(30)); }
    ~LongJoinWait() { varno_cal::setShareJoinWait(varno_cal::kShareJoinWait); }
    LongJoinWait(const LongJoinWait&) = delete;
    LongJoinWait& operator=(const LongJoinWait&) = delete;
};

TEST(ShareWork, JoinedRunsEveryTaskOnceAndSaysSo)
{
    const LongJoinWait wait;
    std::vector<std::atomic<int>> runs(100);
    EXPECT_TRUE(varno_cal::shareWorkJoined(runs.size(), [&](std::size_t i) { runs[i]++; }));
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// Keeps the helper serving another caller until it goes out of scope.
class BusyHelper {
public:
    BusyHelper()
    {
        holder = std::thread([this] {
            const bool joined = varno_cal::shareWorkJoined(2, [this](std::size_t) {
                started++;
                while (!release.load())
                    std::this_thread::yield();
            });
            EXPECT_TRUE(joined);
            returned = true;
        });
        while (started.load() < 2 && !returned.load())
            std::this_thread::yield();
    }
    ~BusyHelper()
    {
        release = true;
        holder.join();
    }

private:
    const LongJoinWait wait;
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    std::thread holder;
};

// While the helper serves one caller, another caller's joined sharing is
// declined at once and runs nothing; plain sharing runs alone.
TEST(ShareWork, JoinedIsDeclinedWhileTheHelperServesAnotherCaller)
{
    const BusyHelper busy;
    int ran = 0;
    EXPECT_FALSE(varno_cal::shareWorkJoined(3, [&](std::size_t) { ++ran; }));
    EXPECT_EQ(ran, 0);
    varno_cal::shareWork(3, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran, 3);
}

// A ring large enough for the copy to be shared, of scans that do not
// divide the copy's pieces, each scan starting with its own index.
class LargeRingCopy : public testing::Test {
protected:
    static constexpr int32_t kScanSize = 12;
    static constexpr int64_t kCapacity =
        static_cast<int64_t>(varno_cal::kRingCopyShareBytes / kScanSize) * 2 + 7;

    LargeRingCopy() : memory(static_cast<std::size_t>(kCapacity) * kScanSize)
    {
        for (int64_t i = 0; i < kCapacity; ++i) {
            const auto index = static_cast<uint32_t>(i);
            std::memcpy(memory.data() + i * kScanSize, &index, 4);
            std::memset(memory.data() + i * kScanSize + 4, static_cast<int>(i % 251), 8);
        }
        ring.start = static_cast<int64_t>(reinterpret_cast<uintptr_t>(memory.data()));
        ring.size = static_cast<int64_t>(memory.size());
        ring.end = ring.start + ring.size;
        ring.scanSize = kScanSize;
    }

    std::vector<char> memory;
    varno_cal::RingGeometry ring;
};

TEST_F(LargeRingCopy, SharedCopyHoldsTheScansInRingOrder)
{
    struct Case {
        const char* what;
        int64_t readScan;
        int64_t skip;
        int64_t scans;
    };
    const Case cases[] = {
        {"from the ring's start", 0, 0, kCapacity - 1},
        {"wrapping inside a piece", kCapacity / 2 + 3, 0, kCapacity / 2 + 100},
        {"after a skip past the end", kCapacity - 10, 20, kCapacity / 2},
        {"the whole ring from its middle", kCapacity / 3, 0, kCapacity},
        {"one scan before the end", kCapacity - 1, 0, kCapacity / 2},
    };
    // The copy writes in runs of its own alignment; the kept block is
    // aligned, a misaligned one must come out the same.
    for (const std::size_t misalign : {std::size_t{0}, std::size_t{3}})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", misaligned by " + std::to_string(misalign));
            ASSERT_GE(static_cast<uint64_t>(c.scans) * kScanSize, varno_cal::kRingCopyShareBytes);
            std::vector<char> buffer(static_cast<std::size_t>(c.scans) * kScanSize + misalign + 1,
                                     'x');
            char* const out = buffer.data() + misalign;
            ASSERT_TRUE(varno_cal::copyRingScans(ring, ring.start + c.readScan * kScanSize, c.skip,
                                                 static_cast<int32_t>(c.scans), 1000, out));
            for (int64_t i = 0; i < c.scans; ++i) {
                const int64_t source = (c.readScan + c.skip + i) % kCapacity;
                ASSERT_EQ(std::memcmp(out + i * kScanSize, memory.data() + source * kScanSize,
                                      kScanSize),
                          0)
                    << "scan " << i;
            }
            EXPECT_EQ(buffer.back(), 'x') << "written past the copy";
        }
}

using SharedCase = std::tuple<const char*, int, scan_board::Signal, varno_cal::LaneKernel, bool>;

// Blocks large enough for the first pass to be shared by two cores store
// the same bits as the job-by-job reduction: a board whose analog and bit
// groups the step splits apart for it, and one of many chunks; with the
// helper joining, and with the helper busy, so that the step runs such a
// block alone. (Smaller blocks of every layout: jobs_test.)
class SharedPassAgainstJobByJob : public scan_board::KernelForcedTest<SharedCase, 3> {
protected:
    // The helper, asleep during the job-by-job reduction, may take longer
    // to wake than a step waits for it.
    const LongJoinWait wait;
};

TEST_P(SharedPassAgainstJobByJob, StoresTheSameBits)
{
    const scan_board::Layout* layout = nullptr;
    for (const scan_board::Layout& l : scan_board::layouts())
        if (std::string(l.name) == std::get<0>(GetParam()))
            layout = &l;
    ASSERT_NE(layout, nullptr);
    const int scans = std::get<1>(GetParam());
    const scan_board::Signal signal = std::get<2>(GetParam());
    const int avg = scan_board::avgBlockCountFor(scans);
    scan_board::Board byJob(*layout, signal, scans / avg, avg);
    scan_board::Board byBlock(*layout, signal, scans / avg, avg);
    std::optional<BusyHelper> busy;
    if (!std::get<4>(GetParam()))
        busy.emplace();
    scan_board::stepBoth(byJob, byBlock, signal, scans, 1000, 5);
    scan_board::expectSameResults(byJob, byBlock);
}

std::string sharedCaseName(const testing::TestParamInfo<SharedCase>& info)
{
    return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param)) +
           "_" + scan_board::signalName(std::get<2>(info.param)) + "_" +
           varno_cal::laneKernelName(std::get<3>(info.param)) +
           (std::get<4>(info.param) ? "_Shared" : "_Alone");
}

INSTANTIATE_TEST_SUITE_P(
    LargeBlocks, SharedPassAgainstJobByJob,
    testing::Combine(testing::Values("A16C4D4", "M7C1D4x32"),
                     testing::Values(static_cast<int>(varno_cal::kSharedPassScans) + 3),
                     testing::Values(scan_board::Signal::Bench, scan_board::Signal::Random),
                     testing::Values(varno_cal::LaneKernel::Base, varno_cal::LaneKernel::Avx2,
                                     varno_cal::LaneKernel::Avx512),
                     testing::Bool()),
    sharedCaseName);

struct WideRow {
    const char* layout;
    int scans;
    scan_board::Signal signal;
    // The helper forced to join, or kept busy so that the step runs alone.
    bool shared;
};

void PrintTo(const WideRow& row, std::ostream* out)
{
    *out << row.layout << " " << row.scans;
}

constexpr int kLargeBlock = static_cast<int>(varno_cal::kSharedPassScans) + 3;

const WideRow kWideRows[] = {
    {"M48C8D8", 5003, scan_board::Signal::Random, true},
    {"M48C8D2x32ref9", 5003, scan_board::Signal::Random, true},
    {"A32", 5003, scan_board::Signal::Lagging, true},
    {"M48C8D8", kLargeBlock, scan_board::Signal::Random, true},
    // The channels after AI9 in phase with it: the sign of their gradient
    // sums is the first to go wrong.
    {"M48C8D2x32ref9", kLargeBlock, scan_board::Signal::Lagging, true},
    // AI16 to AI31 answered the opposite phase when the helper took the
    // reference pass.
    {"A32", kLargeBlock, scan_board::Signal::Lagging, true},
    {"M48C8D2x32ref9", kLargeBlock, scan_board::Signal::Random, false},
};

using WideCase = std::tuple<WideRow, varno_cal::LaneKernel>;

// Boards as wide as a board can be, blocks below and above the size from
// which a second core shares the passes, two blocks in a row, with the
// helper forced to join (and once kept busy), on every kernel: the one-pass
// step, the shared first pass and the shared reference pass store the same
// bits as the job-by-job reduction. On the helper, every group of lanes
// after the reference's reads the reference lane itself over each tile.
class WideBoardAgainstJobByJob : public scan_board::KernelForcedTest<WideCase, 1> {
protected:
    const LongJoinWait wait;
};

TEST_P(WideBoardAgainstJobByJob, StoresTheSameBitsBlockAfterBlock)
{
    const WideRow& row = std::get<0>(GetParam());
    const scan_board::Layout* layout = nullptr;
    for (const scan_board::Layout& l : scan_board::wideLayouts())
        if (std::string(l.name) == row.layout)
            layout = &l;
    ASSERT_NE(layout, nullptr);
    const int avg = scan_board::avgBlockCountFor(row.scans);
    scan_board::Board byJob(*layout, row.signal, row.scans / avg, avg);
    scan_board::Board byBlock(*layout, row.signal, row.scans / avg, avg);
    std::optional<BusyHelper> busy;
    if (!row.shared)
        busy.emplace();
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE("block " + std::to_string(step));
        scan_board::stepBoth(byJob, byBlock, row.signal, row.scans, 1000 + step * row.scans,
                             7 + step);
        scan_board::expectSameResults(byJob, byBlock);
    }
}

std::string wideCaseName(const testing::TestParamInfo<WideCase>& info)
{
    const WideRow& row = std::get<0>(info.param);
    return std::string(row.layout) + "_" + std::to_string(row.scans) + "_" +
           scan_board::signalName(row.signal) + "_" +
           varno_cal::laneKernelName(std::get<1>(info.param)) + (row.shared ? "_Shared" : "_Alone");
}

INSTANTIATE_TEST_SUITE_P(
    WideBoards, WideBoardAgainstJobByJob,
    testing::Combine(testing::ValuesIn(kWideRows),
                     testing::Values(varno_cal::LaneKernel::Base, varno_cal::LaneKernel::Avx2,
                                     varno_cal::LaneKernel::Avx512)),
    wideCaseName);

// A lane plan's phase sums for every lane, bit for bit as the phase
// calculator adds them up: the reference lane's mean-free samples and
// central differences, and each lane's sums against them from scan 0 on.
struct SumsRow {
    const char* name;
    // Analog lanes of 24, 16 and 32 bits by lane mod 3.
    int lanes;
    // The helper forced to join the reference pass, or kept busy so that
    // the pass runs in runs of 512 scans on one core.
    bool shared;
    // The reference channel's lane; the one-core pass runs groups in
    // chunks of two.
    int reference = 0;
};

void PrintTo(const SumsRow& row, std::ostream* out)
{
    *out << row.name;
}

const SumsRow kSumsRows[] = {
    {"ThreeGroupsShared", 17, true},
    {"FiveGroupsShared", 40, true},
    {"EightGroupsShared", 64, true},
    {"FiveGroupsAlone", 40, false},
    {"ReferenceInTheLastChunkAlone", 24, false, 16},
    {"ReferenceLastInTheLastChunkAlone", 24, false, 23},
    {"ReferenceInTheMiddleChunkAlone", 40, false, 21},
    {"ReferenceInTheSecondGroupAlone", 24, false, 12},
    {"ReferenceInTheLastGroupShared", 24, true, 20},
};

using SumsCase = std::tuple<SumsRow, varno_cal::LaneKernel>;

class PhaseSumsAgainstPlainLoop : public scan_board::KernelForcedTest<SumsCase, 1> {
protected:
    const LongJoinWait wait;
};

TEST_P(PhaseSumsAgainstPlainLoop, StoresTheSameBits)
{
    const SumsRow& row = std::get<0>(GetParam());
    const int lanes = row.lanes;
    const int scanSize = 4 * lanes;
    const std::size_t n = varno_cal::kSharedPassScans + 3;
    std::vector<char> data(n * static_cast<std::size_t>(scanSize));
    uint32_t seed = 12345;
    for (char& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    // The samples as the analog job decodes them.
    varno_cal::LanePlan plan;
    varno_cal::LanePlan before;
    std::vector<std::vector<double>> x(static_cast<std::size_t>(lanes), std::vector<double>(n));
    for (int l = 0; l < lanes; ++l) {
        const int bits = l % 3 == 0 ? 24 : l % 3 == 1 ? 16 : 32;
        const double scale = 1e-6 * (1.0 + 3.71e-4 * l);
        const double offset = -0.0213 + 0.0137 * (l % 5);
        const uint32_t at = static_cast<uint32_t>(4 * l + (bits == 24 ? 1 : 0));
        plan.addAnalog(at, bits, scale, offset);
        before.addAnalog(at, bits, scale, offset);
        for (std::size_t i = 0; i < n; ++i) {
            int32_t word;
            std::memcpy(&word, data.data() + i * scanSize + 4 * l, 4);
            const int32_t raw = bits == 24   ? word >> 8
                                : bits == 16 ? static_cast<int16_t>(word & 0xFFFF)
                                             : word;
            x[l][i] = static_cast<double>(raw) * scale + offset;
        }
    }
    const std::vector<double>& reference = x[static_cast<std::size_t>(row.reference)];
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        mean += reference[i];
    mean /= static_cast<double>(n);
    std::vector<double> cor(n);
    std::vector<double> der(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        cor[i] = reference[i] - mean;
    for (std::size_t i = 1; i + 1 < n; ++i)
        der[i] = reference[i + 1] - reference[i - 1];

    std::vector<double> stepCor(n, -1.0);
    std::vector<double> stepDer(n, -1.0);
    plan.startSums();
    {
        std::optional<BusyHelper> busy;
        if (!row.shared)
            busy.emplace();
        const auto ref = static_cast<std::size_t>(row.reference);
        const bool shared = plan.correlateReferenceShared(data.data(), scanSize, n, ref, mean,
                                                          stepCor.data(), stepDer.data());
        ASSERT_EQ(shared, row.shared);
        for (std::size_t first = 0; first < n && !shared; first += 512)
            plan.correlateReference(data.data(), scanSize, n, first, first + 512, ref, mean,
                                    stepCor.data(), stepDer.data());
    }
    plan.finishSums(stepDer.data(), n);
    // Lanes correlated with reference vectors as they are.
    before.startSums();
    before.correlate(data.data(), scanSize, n, 0, n, cor.data(), der.data());

    std::vector<varno_cal::LaneResult> sums(static_cast<std::size_t>(lanes));
    std::vector<varno_cal::LaneResult> sumsBefore(static_cast<std::size_t>(lanes));
    plan.sums(sums.data());
    before.sums(sumsBefore.data());
    std::size_t wrongEntries = 0;
    for (std::size_t i = 0; i < n; ++i)
        wrongEntries += scan_board::bitsOf(stepCor[i]) != scan_board::bitsOf(cor[i]) ||
                        scan_board::bitsOf(stepDer[i]) != scan_board::bitsOf(der[i]);
    EXPECT_EQ(wrongEntries, 0u);
    for (int l = 0; l < lanes; ++l) {
        SCOPED_TRACE("lane " + std::to_string(l));
        double correlation = 0.0;
        double gradient = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            correlation += x[l][i] * cor[i];
        for (std::size_t i = 0; i < n; ++i)
            gradient += der[i] * x[l][i];
        EXPECT_EQ(scan_board::bitsOf(sums[l].correlation), scan_board::bitsOf(correlation));
        EXPECT_EQ(scan_board::bitsOf(sums[l].gradient), scan_board::bitsOf(gradient));
        EXPECT_EQ(scan_board::bitsOf(sumsBefore[l].correlation), scan_board::bitsOf(correlation));
        EXPECT_EQ(scan_board::bitsOf(sumsBefore[l].gradient), scan_board::bitsOf(gradient));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WideLanePlans, PhaseSumsAgainstPlainLoop,
    testing::Combine(testing::ValuesIn(kSumsRows),
                     testing::Values(varno_cal::LaneKernel::Base, varno_cal::LaneKernel::Avx2,
                                     varno_cal::LaneKernel::Avx512)),
    [](const testing::TestParamInfo<SumsCase>& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               varno_cal::laneKernelName(std::get<1>(info.param));
    });

// A calculator that none of the step's passes knows: it counts its calls and
// keeps the samples of the last.
class CountingCalculon : public varno_cal::Calculon {
public:
    CountingCalculon(const std::string& channel, MeasResults& results) : Calculon(channel, results)
    {
    }
    void operator()(const std::vector<double>& samples) override
    {
        ++calls;
        seen = samples;
    }

    int calls = 0;
    std::vector<double> seen;
};

// A job of the continuous measurement with one more calculator after its
// own, as a new result would add it.
template <class Job>
class WithCounting : public Job {
public:
    template <class... Args>
    explicit WithCounting(std::shared_ptr<CountingCalculon> counting, Args&&... args)
        : Job(std::forward<Args>(args)...)
    {
        this->calculons.push_back(std::move(counting));
    }
};

// Replaces the board's job `j` by the same job with a counting calculator.
std::shared_ptr<CountingCalculon> addCounting(scan_board::Board& board, std::size_t j)
{
    using varno_cal::ZizedUziAnalogJob;
    using varno_cal::ZizedUziCounterJob;
    using varno_cal::ZizedUziDigitalGroupJob;
    std::shared_ptr<varno_cal::ZizedUziMeasurementJob>& job = board.jobs[j];
    auto counting = std::make_shared<CountingCalculon>(job->name, board.results);
    if (auto* analog = dynamic_cast<ZizedUziAnalogJob*>(job.get()))
        job = std::make_shared<WithCounting<ZizedUziAnalogJob>>(
            counting, analog->name, analog->descriptor, analog->scaleValue, analog->scaleOffset,
            board.details, board.results, true);
    else if (dynamic_cast<ZizedUziCounterJob*>(job.get()) != nullptr)
        job = std::make_shared<WithCounting<ZizedUziCounterJob>>(
            counting, job->name, job->descriptor, board.results, true);
    else
        job = std::make_shared<WithCounting<ZizedUziDigitalGroupJob>>(
            counting, job->name, job->descriptor, board.results, true,
            static_cast<unsigned>(board.layout.groupBits));
    return counting;
}

struct AddedTo {
    const char* name;
    // Jobs of the board A16C4D4: 16 analog channels (AI0 the reference),
    // 4 counters, 4 digital groups.
    std::vector<std::size_t> jobs;
};

std::vector<std::size_t> firstJobs(std::size_t count)
{
    std::vector<std::size_t> jobs(count);
    for (std::size_t j = 0; j < count; ++j)
        jobs[j] = j;
    return jobs;
}

using AddedCase = std::tuple<AddedTo, int>;

// A calculator added to a job runs once per block whichever way the step
// takes (one core, a large block shared with a second one) and sees the
// samples it sees job by job; the results stay the same bits.
class AddedCalculatorAgainstJobByJob : public testing::TestWithParam<AddedCase> {
protected:
    const LongJoinWait wait;
};

TEST_P(AddedCalculatorAgainstJobByJob, RunsOncePerBlockWithTheSameSamples)
{
    const scan_board::Layout& layout = scan_board::layouts().back();
    ASSERT_EQ(std::string(layout.name), "A16C4D4");
    const int scans = std::get<1>(GetParam());
    const scan_board::Signal signal = scan_board::Signal::Random;
    const int avg = scan_board::avgBlockCountFor(scans);
    scan_board::Board byJob(layout, signal, scans / avg, avg);
    scan_board::Board byBlock(layout, signal, scans / avg, avg);
    struct Counted {
        std::string job;
        std::shared_ptr<CountingCalculon> alone;
        std::shared_ptr<CountingCalculon> inBlock;
    };
    std::vector<Counted> counting;
    for (const std::size_t j : std::get<0>(GetParam()).jobs)
        counting.push_back({byJob.jobs[j]->name, addCounting(byJob, j), addCounting(byBlock, j)});
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        scan_board::stepBoth(byJob, byBlock, signal, scans, 1000 + step * scans, 3 + step);
        for (const auto& [job, alone, inBlock] : counting) {
            SCOPED_TRACE(job);
            EXPECT_EQ(alone->calls, step + 1);
            EXPECT_EQ(inBlock->calls, step + 1);
            EXPECT_EQ(alone->seen.size(), static_cast<std::size_t>(scans));
            EXPECT_TRUE(alone->seen == inBlock->seen);
        }
        scan_board::expectSameResults(byJob, byBlock);
    }
}

std::string addedCaseName(const testing::TestParamInfo<AddedCase>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfJob, AddedCalculatorAgainstJobByJob,
    testing::Combine(testing::Values(AddedTo{"Reference", {0}}, AddedTo{"Analog", {5}},
                                     AddedTo{"Counter", {17}}, AddedTo{"Digital", {22}},
                                     AddedTo{"Every", firstJobs(24)}),
                     testing::Values(7, 5003, static_cast<int>(varno_cal::kSharedPassScans) + 3)),
    addedCaseName);

} // namespace
