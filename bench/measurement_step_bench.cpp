#include "ai_calibration.h"
#include "meas_details.h"
#include "meas_results.h"
#include "sample_descriptor.h"
#include "zizeduzi_measurement_job.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The representative board: 16 analog channels of 24 bits, 4 counters and
// 32 digital bits in four groups of 8, in the simulator's scan layout.
constexpr int kAnalog = 16;
constexpr int kCounters = 4;
constexpr int kDigitalGroups = 4;
constexpr int kScanSize = 4 * (kAnalog + kCounters) + 4;
constexpr int kBlocksInRing = 2;

using acq_common::SampleDescriptor;

SampleDescriptor descriptor(acq_common::ChannelType type, uint32_t number, uint32_t bitOffset,
                            uint32_t bits)
{
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return SampleDescriptor(type, number, SampleDescriptor::DataBitOffset(bitOffset),
                            SampleDescriptor::DataBitMask(mask), SampleDescriptor::DataBitSize(bits));
}

// A ring of two blocks filled with sines, counter ramps and bit patterns,
// and the jobs with calculators that the continuous measurement builds.
class Board {
public:
    explicit Board(int scansPerBlock)
        : scans(scansPerBlock),
          ring(static_cast<std::size_t>(scansPerBlock) * kBlocksInRing * kScanSize)
    {
        for (int64_t n = 0; n < static_cast<int64_t>(scansPerBlock) * kBlocksInRing; ++n) {
            char* scan = ring.data() + n * kScanSize;
            for (int c = 0; c < kAnalog; ++c) {
                const double v = 5.0 * std::sin(2 * M_PI * (n / 100.0 + c / 16.0));
                const auto raw = static_cast<int32_t>(std::lround(v / (10.0 / 8388608.0)));
                const uint32_t word = static_cast<uint32_t>(raw) << 8;
                std::memcpy(scan + 4 * c, &word, 4);
            }
            for (int c = 0; c < kCounters; ++c) {
                const uint32_t word = static_cast<uint32_t>(n * (c + 1));
                std::memcpy(scan + 4 * (kAnalog + c), &word, 4);
            }
            const uint32_t bits = static_cast<uint32_t>(n * 2654435761u);
            std::memcpy(scan + 4 * (kAnalog + kCounters), &bits, 4);
        }

        details.blockSize = scansPerBlock;
        details.blockCount = kBlocksInRing;
        details.scanSize = kScanSize;
        details.filterSamplesCount = 10;
        details.triggerPoint = -4.0;
        const int digitalBit = 8 * 4 * (kAnalog + kCounters);
        for (int c = 0; c < kAnalog; ++c)
            jobs.push_back(std::make_shared<varno_cal::ZizedUziAnalogJob>(
                "AI" + std::to_string(c),
                descriptor(acq_common::ChannelType::AI, c, 32 * c + 8, 24), 10.0 / 8388608.0, 0.0,
                details, results, true));
        for (int c = 0; c < kCounters; ++c)
            jobs.push_back(std::make_shared<varno_cal::ZizedUziCounterJob>(
                "CNT" + std::to_string(c),
                descriptor(acq_common::ChannelType::CNT, c, 32 * (kAnalog + c), 32), results, true));
        for (int g = 0; g < kDigitalGroups; ++g)
            jobs.push_back(std::make_shared<varno_cal::ZizedUziDigitalGroupJob>(
                "DI" + std::to_string(g),
                descriptor(acq_common::ChannelType::DISCRET, g, digitalBit + 8 * g, 8), results, true,
                8));
    }

    varno_cal::RingGeometry geometry() const
    {
        const auto start = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ring.data()));
        const auto size = static_cast<int64_t>(ring.size());
        return {start, start + size, size, kScanSize};
    }

    const int scans;
    std::vector<char> ring;
    MeasDetails details;
    MeasResults results;
    std::vector<std::shared_ptr<varno_cal::ZizedUziMeasurementJob>> jobs;
};

using Clock = std::chrono::steady_clock;

// Scans per second of the plain copy, by block size, for the step's ratio.
std::map<int64_t, double> copyRates;

double setRates(benchmark::State& state, int scans, Clock::duration elapsed)
{
    state.SetItemsProcessed(state.iterations() * scans);
    state.SetBytesProcessed(state.iterations() * scans * kScanSize);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(state.iterations()) * scans / seconds : 0;
    state.counters["scans/s"] = rate;
    return rate;
}

void BM_PlainCopy(benchmark::State& state)
{
    Board board(static_cast<int>(state.range(0)));
    const std::size_t bytes = static_cast<std::size_t>(board.scans) * kScanSize;
    std::vector<char> out(bytes);
    const Clock::time_point begin = Clock::now();
    for (auto _ : state) {
        std::memcpy(out.data(), board.ring.data() + bytes / 2, bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    copyRates[state.range(0)] = setRates(state, board.scans, Clock::now() - begin);
}

// One step of the measurement thread without the driver: the ring copy as
// the reader does it (starting mid-block, so the copy wraps), every job's
// decoding and reduction into the store through processBlock as the reader
// calls it, and the data-valid flag.
void BM_MeasurementStep(benchmark::State& state)
{
    Board board(static_cast<int>(state.range(0)));
    const varno_cal::RingGeometry ring = board.geometry();
    const int64_t readAddress = ring.start + static_cast<int64_t>(board.scans / 2) * kScanSize;
    std::vector<char> block(static_cast<std::size_t>(board.scans) * kScanSize);
    const Clock::time_point begin = Clock::now();
    for (auto _ : state) {
        if (!varno_cal::copyRingScans(ring, readAddress, 0, board.scans, board.details.blockSize,
                                      block.data())) {
            state.SkipWithError("ring copy refused");
            break;
        }
        varno_cal::processBlock(board.jobs, block.data(), kScanSize,
                                static_cast<unsigned>(board.scans));
        board.results.setDataValid(true);
    }
    const double rate = setRates(state, board.scans, Clock::now() - begin);
    const auto copy = copyRates.find(state.range(0));
    if (copy != copyRates.end() && copy->second > 0)
        state.counters["ratio_to_copy"] = rate / copy->second;
}

} // namespace

// Copy first: the step's figures are read beside the copy's of the same run.
BENCHMARK(BM_PlainCopy)->Arg(10000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasurementStep)->Arg(10000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
