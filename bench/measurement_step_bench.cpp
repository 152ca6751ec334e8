#include "ai_calibration.h"
#include "lane_plan.h"
#include "scan_board.h"
#include "zizeduzi_measurement_job.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The representative board: 16 analog channels of 24 bits, 4 counters and
// 32 digital bits in four groups of 8, in the simulator's scan layout.
constexpr const char* kRepresentative = "A16C4D4";
constexpr int kBlocksInRing = 2;
// Scans per step of the layouts table.
constexpr int kLayoutScans = 100000;

const scan_board::Layout& layoutNamed(const std::string& name)
{
    for (const scan_board::Layout& layout : scan_board::layouts())
        if (name == layout.name)
            return layout;
    return scan_board::layouts().back();
}

// A ring of two blocks of the benchmark's signals, and the jobs with
// calculators that the continuous measurement builds. Kept for the whole run
// per layout and block size: filling a ring of a million scans takes longer
// than many steps.
struct Ring {
    Ring(const scan_board::Layout& layout, int scansPerBlock)
        : layout(layout), scans(scansPerBlock), scanSize(scan_board::scanSize(layout)),
          bytes(static_cast<std::size_t>(scansPerBlock) * kBlocksInRing * scanSize),
          board(std::make_unique<scan_board::Board>(layout, scan_board::Signal::Bench,
                                                    scansPerBlock, 1))
    {
        scan_board::fillScans(layout, scan_board::Signal::Bench, bytes.data(), 0,
                              static_cast<int64_t>(scansPerBlock) * kBlocksInRing);
    }

    varno_cal::RingGeometry geometry() const
    {
        const auto start = static_cast<int64_t>(reinterpret_cast<uintptr_t>(bytes.data()));
        const auto size = static_cast<int64_t>(bytes.size());
        return {start, start + size, size, scanSize};
    }

    // The read address in the middle of the second block, so that the copy
    // wraps at the ring's end.
    int64_t readAddress() const
    {
        return geometry().start + static_cast<int64_t>(scans + scans / 2) * scanSize;
    }

    const scan_board::Layout& layout;
    const int scans;
    const int scanSize;
    std::vector<char> bytes;
    std::unique_ptr<scan_board::Board> board;
};

Ring& ring(const scan_board::Layout& layout, int scans)
{
    static std::map<std::pair<std::string, int>, std::unique_ptr<Ring>> rings;
    auto& entry = rings[{layout.name, scans}];
    if (!entry)
        entry = std::make_unique<Ring>(layout, scans);
    return *entry;
}

using Clock = std::chrono::steady_clock;

// Scans per second of every run, by lane kernel, benchmark and block size,
// for the ratios and the summary.
std::map<varno_cal::LaneKernel, std::map<std::string, std::map<int64_t, std::vector<double>>>>
    rates;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double setRates(benchmark::State& state, int scans, int scanSize, Clock::duration elapsed)
{
    state.SetItemsProcessed(state.iterations() * scans);
    state.SetBytesProcessed(state.iterations() * scans * scanSize);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(state.iterations()) * scans / seconds : 0;
    state.counters["scans/s"] = rate;
    return rate;
}

void BM_PlainCopy(benchmark::State& state, varno_cal::LaneKernel kernel)
{
    Ring& r = ring(layoutNamed(kRepresentative), static_cast<int>(state.range(0)));
    const std::size_t bytes = static_cast<std::size_t>(r.scans) * r.scanSize;
    std::vector<char> out(bytes);
    const Clock::time_point begin = Clock::now();
    for (auto _ : state) {
        std::memcpy(out.data(), r.bytes.data() + bytes / 2, bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    rates[kernel]["copy"][state.range(0)].push_back(setRates(state, r.scans, r.scanSize,
                                                             Clock::now() - begin));
}

// One step of the measurement thread without the driver: the ring copy as
// the reader does it, every job's decoding and reduction into the store
// through processBlock as the reader calls it, and the data-valid flag.
bool step(Ring& r, std::vector<char>& block, benchmark::State& state)
{
    if (!varno_cal::copyRingScans(r.geometry(), r.readAddress(), 0, r.scans,
                                  r.board->details.blockSize, block.data())) {
        state.SkipWithError("ring copy refused");
        return false;
    }
    varno_cal::processBlock(r.board->jobs, block.data(), r.scanSize,
                            static_cast<unsigned>(r.scans));
    r.board->results.setDataValid(true);
    return true;
}

// Steps through the ring once an iteration; the rate of the whole run.
double steadyRate(benchmark::State& state, Ring& r)
{
    std::vector<char> block(static_cast<std::size_t>(r.scans) * r.scanSize);
    const Clock::time_point begin = Clock::now();
    for (auto _ : state)
        if (!step(r, block, state))
            break;
    return setRates(state, r.scans, r.scanSize, Clock::now() - begin);
}

void BM_MeasurementStep(benchmark::State& state, varno_cal::LaneKernel kernel)
{
    varno_cal::setLaneKernel(kernel);
    Ring& r = ring(layoutNamed(kRepresentative), static_cast<int>(state.range(0)));
    const double rate = steadyRate(state, r);
    rates[kernel]["step"][state.range(0)].push_back(rate);
    const auto& copies = rates[kernel]["copy"][state.range(0)];
    if (!copies.empty() && copies.back() > 0)
        state.counters["ratio_to_copy"] = rate / copies.back();
}

// The first step of a measurement: new jobs of the same geometry on a
// cleaned results store, as a measurement start leaves them.
void BM_FirstStep(benchmark::State& state, varno_cal::LaneKernel kernel)
{
    varno_cal::setLaneKernel(kernel);
    Ring& r = ring(layoutNamed(kRepresentative), static_cast<int>(state.range(0)));
    std::vector<char> block(static_cast<std::size_t>(r.scans) * r.scanSize);
    Clock::duration elapsed{};
    for (auto _ : state) {
        r.board->results.clean();
        r.board->details.firstDoneChannels.clear();
        r.board->details.triggerDoneChannels.clear();
        r.board->buildJobs(scan_board::Signal::Bench);
        const Clock::time_point begin = Clock::now();
        if (!step(r, block, state))
            break;
        const Clock::duration once = Clock::now() - begin;
        elapsed += once;
        state.SetIterationTime(std::chrono::duration<double>(once).count());
    }
    const double rate = setRates(state, r.scans, r.scanSize, elapsed);
    rates[kernel]["first"][state.range(0)].push_back(rate);
    const auto& steady = rates[kernel]["step"][state.range(0)];
    if (!steady.empty() && rate > 0)
        state.counters["time_to_steady"] = steady.back() / rate;
}

// One step of a layout; the cost per channel (analog channels, counters
// and digital bits) is the step's time per scan over the channels.
void BM_Layout(benchmark::State& state, const scan_board::Layout* layout,
               varno_cal::LaneKernel kernel)
{
    varno_cal::setLaneKernel(kernel);
    Ring& r = ring(*layout, kLayoutScans);
    const double rate = steadyRate(state, r);
    const double nsPerChannel = 1e9 / rate / scan_board::channelCount(*layout);
    state.counters["ns/channel"] = nsPerChannel;
    rates[kernel][std::string("layout ") + layout->name][kLayoutScans].push_back(nsPerChannel);
}

std::string cpuName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The figures bench/README.md gives: medians of the runs (run with
// --benchmark_repetitions=3 or more), one set per lane kernel. Standard
// output carries only what --benchmark_format asks for.
void printSummary(const std::string& loadBefore)
{
    std::fprintf(stderr, "\nProcessor: %s; build type: %s; load average before/after: %s / %s\n",
                 cpuName().c_str(), VARNO_BUILD_TYPE, loadBefore.c_str(), loadAverage().c_str());
    for (auto& [kernel, byKernel] : rates) {
        std::fprintf(stderr, "\nLane kernel: %s\n", varno_cal::laneKernelName(kernel));
        std::fprintf(
            stderr,
            "\n| block (scans) | plain copy (M scans/s) | step (M scans/s) | ratio to copy |"
            " first step / steady step |\n|---|---|---|---|---|\n");
        for (const auto& [scans, copies] : byKernel["copy"]) {
            const double copy = median(copies);
            const double stepRate = median(byKernel["step"][scans]);
            const double first = median(byKernel["first"][scans]);
            std::fprintf(stderr, "| %lld | %.1f | %.1f | %.3f | %s |\n",
                         static_cast<long long>(scans), copy / 1e6, stepRate / 1e6,
                         copy > 0 ? stepRate / copy : 0.0,
                         first > 0 ? std::to_string(stepRate / first).substr(0, 4).c_str() : "-");
        }
        double best = 0;
        for (const scan_board::Layout& layout : scan_board::layouts()) {
            const double cost =
                median(byKernel[std::string("layout ") + layout.name][kLayoutScans]);
            if (cost > 0 && (best == 0 || cost < best))
                best = cost;
        }
        if (best == 0)
            continue;
        std::fprintf(stderr,
                     "\n| layout (%d scans) | analog | counters | digital bits | ns per scan |"
                     " ns per channel | times the best |\n|---|---|---|---|---|---|---|\n",
                     kLayoutScans);
        for (const scan_board::Layout& layout : scan_board::layouts()) {
            const double cost =
                median(byKernel[std::string("layout ") + layout.name][kLayoutScans]);
            if (cost <= 0)
                continue;
            std::fprintf(stderr, "| %s | %d | %d | %d | %.2f | %.3f | %.2f |\n", layout.name,
                         layout.analog, layout.counters, layout.groups * layout.groupBits,
                         cost * scan_board::channelCount(layout), cost, cost / best);
        }
    }
}

// The kernels named by --kernel=NAME[,NAME...] or --kernel=all (every one
// this processor runs), removed from the arguments; without the option the
// one the step chooses. Empty, after a message, for a kernel this processor
// lacks or an unknown name.
std::vector<varno_cal::LaneKernel> kernelsAsked(int& argc, char** argv)
{
    const std::string option = "--kernel=";
    std::vector<varno_cal::LaneKernel> kernels{varno_cal::laneKernel()};
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(option, 0) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        kernels.clear();
        std::string names = arg.substr(option.size());
        if (names == "all") {
            kernels = varno_cal::supportedLaneKernels();
            continue;
        }
        names += ',';
        for (std::size_t at = 0, comma; (comma = names.find(',', at)) != std::string::npos;
             at = comma + 1) {
            const std::string name = names.substr(at, comma - at);
            bool known = false;
            for (const auto kernel : {varno_cal::LaneKernel::Base, varno_cal::LaneKernel::Avx2,
                                      varno_cal::LaneKernel::Avx512}) {
                if (name != varno_cal::laneKernelName(kernel))
                    continue;
                known = true;
                const auto supported = varno_cal::supportedLaneKernels();
                if (std::find(supported.begin(), supported.end(), kernel) == supported.end()) {
                    std::fprintf(stderr, "This processor cannot run the %s kernel\n", name.c_str());
                    return {};
                }
                kernels.push_back(kernel);
            }
            if (!known) {
                std::fprintf(stderr, "Unknown kernel \"%s\" (base, avx2, avx512 or all)\n",
                             name.c_str());
                return {};
            }
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return kernels;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<varno_cal::LaneKernel> kernels = kernelsAsked(argc, argv);
    if (kernels.empty())
        return 1;
    const std::string loadBefore = loadAverage();
    benchmark::AddCustomContext("processor", cpuName());
    benchmark::AddCustomContext("build type", VARNO_BUILD_TYPE);
    benchmark::AddCustomContext("load average", loadBefore);
    for (const varno_cal::LaneKernel kernel : kernels) {
        const std::string suffix = std::string("/") + varno_cal::laneKernelName(kernel);
        // Copy first: the step's figures are read beside the copy's of the
        // same run.
        for (const int scans : {10000, 100000, 500000, 1000000}) {
            benchmark::RegisterBenchmark(("BM_PlainCopy" + suffix).c_str(), BM_PlainCopy, kernel)
                ->Arg(scans)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("BM_MeasurementStep" + suffix).c_str(),
                                         BM_MeasurementStep, kernel)
                ->Arg(scans)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("BM_FirstStep" + suffix).c_str(), BM_FirstStep, kernel)
                ->Arg(scans)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(scans >= 500000 ? 5 : 20);
        }
        for (const scan_board::Layout& layout : scan_board::layouts())
            benchmark::RegisterBenchmark(
                (std::string("BM_Layout") + suffix + "/" + layout.name).c_str(), BM_Layout, &layout,
                kernel)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printSummary(loadBefore);
    benchmark::Shutdown();
    return 0;
}
