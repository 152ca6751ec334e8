#pragma once

// Comparing a board whose jobs ran one by one with one whose block went
// through the measurement step: every stored bit must be the same.

#include "lane_plan.h"
#include "scan_board.h"
#include "uni_struct_member.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace scan_board {

// A test of cases whose element `KernelAt` is a lane kernel: forces that
// kernel for the case (skipping it where this processor lacks it) and
// brings back the best one after.
template <typename Case, std::size_t KernelAt>
class KernelForcedTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!varno_cal::setLaneKernel(std::get<KernelAt>(this->GetParam())))
            GTEST_SKIP() << "this processor lacks the kernel";
    }
    void TearDown() override { varno_cal::setLaneKernel(best); }

    const varno_cal::LaneKernel best = varno_cal::supportedLaneKernels().back();
};

inline uint64_t bitsOf(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Every member of the results' member table of one record, bit for bit as a
// double and in full as text (which an integer member too big for a double
// keeps), the keys computed and the filter picks.
inline void expectSameRecord(const ChannelResults& x, const ChannelResults& y)
{
    uni::StructWrap<ChannelResults, std::string> wrap;
    createChannelResultWrapper(wrap);
    ASSERT_FALSE(wrap.memberNames.empty());
    // The wrap only reads through `current`.
    ChannelResults* const records[2] = {const_cast<ChannelResults*>(&x),
                                        const_cast<ChannelResults*>(&y)};
    for (const std::string& member : wrap.memberNames) {
        SCOPED_TRACE(member);
        double values[2] = {};
        std::string texts[2];
        for (int r = 0; r < 2; ++r) {
            wrap.current = records[r];
            ASSERT_TRUE(wrap.GetParam(member, values[r]));
            texts[r] = wrap.members.at(member)->GetString();
        }
        EXPECT_EQ(bitsOf(values[0]), bitsOf(values[1]));
        EXPECT_EQ(texts[0], texts[1]);
    }
    EXPECT_EQ(x.computedKeys, y.computedKeys);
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
    EXPECT_TRUE(sameBits(a.results.getRefChannelDerivedValues(),
                         b.results.getRefChannelDerivedValues()));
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

inline int avgBlockCountFor(int scans)
{
    return scans > 2 && scans % 2 == 0 ? 2 : 1;
}

} // namespace scan_board
