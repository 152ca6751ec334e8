#pragma once

// Boards of several layouts for comparing and timing the measurement step:
// analog channels, counters and digital groups in the simulator's scan
// layout (one word per analog channel, then one per counter, then the
// discrete area), the continuous measurement's jobs with calculators, and
// scans filled with the benchmark's signals or with random bytes.

#include "meas_details.h"
#include "meas_results.h"
#include "sample_descriptor.h"
#include "zizeduzi_measurement_job.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace scan_board {

struct Layout {
    const char* name;
    int analog;
    int counters;
    int groups;
    // 8 (the groups of the board properties) or 32 (no groups configured).
    int groupBits;
    // Analog channel c of 24 bits, or 16, 24, 32 bits by c mod 3.
    bool mixedWidths;
    // The phase reference AI<reference>, which need not be the first job.
    int reference = 0;
};

// Channel counts from one up to the largest board: every analog lane
// count the reduction may pad, every number of groups, counters alone,
// the simulator's default board and the benchmark's representative one.
inline const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> all{
        {"A1", 1, 0, 0, 8, false},        {"A2", 2, 0, 0, 8, false},
        {"A4", 4, 0, 0, 8, false},        {"A5", 5, 0, 0, 8, false},
        {"A8", 8, 0, 0, 8, false},        {"A12", 12, 0, 0, 8, false},
        {"A16", 16, 0, 0, 8, false},      {"C4", 0, 4, 0, 8, false},
        {"D1", 0, 0, 1, 8, false},        {"D2", 0, 0, 2, 8, false},
        {"D3", 0, 0, 3, 8, false},        {"D4", 0, 0, 4, 8, false},
        {"D1x32", 0, 0, 1, 32, false},    {"A4C6D2", 4, 6, 2, 8, false},
        {"M7C1D4x32", 7, 1, 4, 32, true}, {"A16C4D4", 16, 4, 4, 8, false},
    };
    return all;
}

// Boards as wide as a board can be: 48 analog channels of mixed widths (five
// groups of eight lanes after the reference's), 8 counters, 64 digital bits
// in groups of 8 or 32; the reference first, and in the middle of the
// channels; and 32 analog channels alone.
inline const std::vector<Layout>& wideLayouts()
{
    static const std::vector<Layout> all{
        {"M48C8D8", 48, 8, 8, 8, true},
        {"M48C8D2x32ref9", 48, 8, 2, 32, true, 9},
        {"A32", 32, 0, 0, 8, false},
    };
    return all;
}

inline int analogBits(const Layout& layout, int channel)
{
    if (!layout.mixedWidths)
        return 24;
    static const int widths[3] = {24, 16, 32};
    return widths[channel % 3];
}

inline int discreteBytes(const Layout& layout)
{
    const int bytes = layout.groups * layout.groupBits / 8;
    return (bytes + 3) / 4 * 4;
}

inline int scanSize(const Layout& layout)
{
    return 4 * (layout.analog + layout.counters) + discreteBytes(layout);
}

// Channels for the cost per channel: analog channels, counters and
// digital bits.
inline int channelCount(const Layout& layout)
{
    return layout.analog + layout.counters + layout.groups * layout.groupBits;
}

enum class Signal { Bench, Random, Lagging };

inline const char* signalName(Signal signal)
{
    return signal == Signal::Bench ? "Bench" : signal == Signal::Random ? "Random" : "Lagging";
}

inline double fullScale(int bits)
{
    return 10.0 / std::ldexp(1.0, bits - 1);
}

// Bench and Lagging: the full scale of ±10 and no offset. Random: a
// calibrated scale and offset of the channel's own, whose products and sums
// round.
inline double scaleValue(const Layout& layout, Signal signal, int channel)
{
    const double scale = fullScale(analogBits(layout, channel));
    return signal != Signal::Random ? scale : scale * (1.0 + 3.71e-4 * (channel + 1));
}

inline double scaleOffset(Signal signal, int channel)
{
    return signal != Signal::Random ? 0.0 : -0.0213 + 0.0137 * (channel % 5);
}

inline void putWord(char* scan, int byte, uint32_t word)
{
    std::memcpy(scan + byte, &word, 4);
}

// Scans `first` to `first` + `count` - 1 of the signal into `out`. Bench:
// sines, counter ramps and a bit pattern; Lagging: the same with a sine of
// a thousand scans, every analog channel after AI0 lagging it by 20 degrees;
// Random: bytes of a generator seeded with `seed`.
inline void fillScans(const Layout& layout, Signal signal, char* out, int64_t first, int64_t count,
                      uint32_t seed = 1)
{
    const int size = scanSize(layout);
    if (signal == Signal::Random) {
        uint32_t x = seed * 2654435761u + static_cast<uint32_t>(first);
        for (int64_t i = 0; i < count * size; ++i) {
            x = x * 1664525u + 1013904223u;
            out[i] = static_cast<char>(x >> 24);
        }
        return;
    }
    for (int64_t k = 0; k < count; ++k) {
        const int64_t n = first + k;
        char* scan = out + k * size;
        std::memset(scan, 0, static_cast<std::size_t>(size));
        for (int c = 0; c < layout.analog; ++c) {
            const int bits = analogBits(layout, c);
            const double v =
                signal == Signal::Bench
                    ? 5.0 * std::sin(2 * M_PI * (n / 100.0 + c / 16.0))
                    : 5.0 * std::sin(2 * M_PI * (n / 1000.0 - (c > 0 ? 20.0 / 360 : 0.0)));
            const auto raw = static_cast<int32_t>(std::lround(v / fullScale(bits)));
            const uint32_t word = bits == 24   ? static_cast<uint32_t>(raw) << 8
                                  : bits == 16 ? static_cast<uint16_t>(raw)
                                               : static_cast<uint32_t>(raw);
            putWord(scan, 4 * c, word);
        }
        for (int c = 0; c < layout.counters; ++c)
            putWord(scan, 4 * (layout.analog + c), static_cast<uint32_t>(n * (c + 1)));
        const int area = 4 * (layout.analog + layout.counters);
        for (int w = 0; w < discreteBytes(layout) / 4; ++w)
            putWord(scan, area + 4 * w, static_cast<uint32_t>(n * 2654435761u) + 0x9E3779B9u * w);
    }
}

inline acq_common::SampleDescriptor descriptor(acq_common::ChannelType type, int number,
                                               int bitOffset, int bits)
{
    using acq_common::SampleDescriptor;
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return SampleDescriptor(type, static_cast<uint32_t>(number),
                            SampleDescriptor::DataBitOffset(static_cast<uint32_t>(bitOffset)),
                            SampleDescriptor::DataBitMask(mask),
                            SampleDescriptor::DataBitSize(static_cast<uint32_t>(bits)));
}

// A board's measurement state and the jobs that the continuous
// measurement builds for it, in the job set-up's order.
struct Board {
    Board(const Layout& layout, Signal signal, int blockSize, int avgBlockCount) : layout(layout)
    {
        details.blockSize = blockSize;
        details.avgBlockCount = avgBlockCount;
        details.blockCount = 2;
        details.scanSize = scanSize(layout);
        details.filterSamplesCount = 10;
        details.triggerPoint = signal != Signal::Random ? -4.0 : -0.5;
        if (layout.analog > 0)
            results.addChannel("AI" + std::to_string(layout.reference));
        buildJobs(signal);
    }

    // New jobs on the same store and details, as a measurement start makes
    // them.
    void buildJobs(Signal signal)
    {
        jobs.clear();
        using acq_common::ChannelType;
        for (int c = 0; c < layout.analog; ++c) {
            const int bits = analogBits(layout, c);
            jobs.push_back(std::make_shared<varno_cal::ZizedUziAnalogJob>(
                "AI" + std::to_string(c),
                descriptor(ChannelType::AI, c, 32 * c + (bits == 24 ? 8 : 0), bits),
                scaleValue(layout, signal, c), scaleOffset(signal, c), details, results, true));
        }
        for (int c = 0; c < layout.counters; ++c)
            jobs.push_back(std::make_shared<varno_cal::ZizedUziCounterJob>(
                "CNT" + std::to_string(c),
                descriptor(ChannelType::CNT, c, 32 * (layout.analog + c), 32), results, true));
        const int area = 32 * (layout.analog + layout.counters);
        for (int g = 0; g < layout.groups; ++g)
            jobs.push_back(std::make_shared<varno_cal::ZizedUziDigitalGroupJob>(
                "DI" + std::to_string(g),
                descriptor(ChannelType::DISCRET, g, area + layout.groupBits * g, layout.groupBits),
                results, true, static_cast<unsigned>(layout.groupBits)));
    }

    // Every record the jobs write.
    std::vector<std::string> recordNames() const
    {
        std::vector<std::string> names;
        for (int c = 0; c < layout.analog; ++c)
            names.push_back("AI" + std::to_string(c));
        for (int c = 0; c < layout.counters; ++c)
            names.push_back("CNT" + std::to_string(c));
        for (int b = 0; b < layout.groups * layout.groupBits; ++b)
            names.push_back("DI" + std::to_string(b));
        return names;
    }

    const Layout layout;
    MeasDetails details;
    MeasResults results;
    std::vector<std::shared_ptr<varno_cal::ZizedUziMeasurementJob>> jobs;
};

} // namespace scan_board
