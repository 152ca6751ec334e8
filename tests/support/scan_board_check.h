#pragma once

// Comparing a board whose jobs ran one by one with one whose block went
// through the measurement step: every stored bit must be the same.

#include "scan_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace scan_board {

inline uint64_t bitsOf(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Every field of one record, bit for bit.
inline void expectSameRecord(const ChannelResults& x, const ChannelResults& y)
{
    for (double ChannelResults::*field :
         {&ChannelResults::MIN, &ChannelResults::MAX, &ChannelResults::ACT, &ChannelResults::AVG,
          &ChannelResults::AVG2, &ChannelResults::RMS, &ChannelResults::ACRMS,
          &ChannelResults::DIFF1_actual, &ChannelResults::DIFF2_actual,
          &ChannelResults::DIFF1_first, &ChannelResults::DIFF2_first,
          &ChannelResults::DIFF1_trigger, &ChannelResults::DIFF2_trigger, &ChannelResults::PHASE})
        EXPECT_EQ(bitsOf(x.*field), bitsOf(y.*field));
    EXPECT_EQ(x.DIFF_length, y.DIFF_length);
    ASSERT_EQ(x.filterValues.size(), y.filterValues.size());
    for (std::size_t i = 0; i < x.filterValues.size(); ++i)
        EXPECT_EQ(bitsOf(x.filterValues[i]), bitsOf(y.filterValues[i]));
}

// Every field of every record the board's jobs write, the reference vectors
// and the per-run lists, bit for bit.
inline void expectSameResults(Board& a, Board& b)
{
    for (const std::string& name : a.recordNames()) {
        SCOPED_TRACE(name);
        expectSameRecord(a.results[name], b.results[name]);
    }
    const auto sameBits = [](const std::vector<double>& x, const std::vector<double>& y) {
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (bitsOf(x[i]) != bitsOf(y[i]))
                return false;
        return true;
    };
    EXPECT_TRUE(sameBits(a.results.getRefChannelCorrectedValues(),
                         b.results.getRefChannelCorrectedValues()));
    EXPECT_TRUE(
        sameBits(a.results.getRefChannelDerivedValues(), b.results.getRefChannelDerivedValues()));
    EXPECT_EQ(a.details.firstDoneChannels, b.details.firstDoneChannels);
    EXPECT_EQ(a.details.triggerDoneChannels, b.details.triggerDoneChannels);
}

// One step of `scans` scans of the signal on both boards: job by job on
// `byJob`, through processBlock on `byBlock`.
inline void stepBoth(Board& byJob, Board& byBlock, Signal signal, int scans, int64_t firstScan,
                     uint32_t seed)
{
    const int size = scan_board::scanSize(byJob.layout);
    std::vector<char> data(static_cast<std::size_t>(scans) * size);
    scan_board::fillScans(byJob.layout, signal, data.data(), firstScan, scans, seed);
    for (const auto& job : byJob.jobs)
        job->processSamples(data.data(), size, static_cast<unsigned>(scans));
    varno_cal::processBlock(byBlock.jobs, data.data(), size, static_cast<unsigned>(scans));
}

inline int avgBlockCountFor(int scans) { return scans > 2 && scans % 2 == 0 ? 2 : 1; }

} // namespace scan_board
