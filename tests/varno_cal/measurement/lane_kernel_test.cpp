#include "lane_plan.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using varno_cal::LaneKernel;

// What the processor reports, read from cpuid and the enabled register
// state (xgetbv) here, independently of the step's own detection.
struct Cpu {
    bool avx2 = false;
    bool avx512 = false;
};

uint64_t enabledRegisterState()
{
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

Cpu cpuReport()
{
    Cpu cpu;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & (1u << 27)))
        return cpu; // no xgetbv: the system saves no vector registers
    const uint64_t state = enabledRegisterState();
    const bool ymm = (state & 0x6) == 0x6;
    const bool zmm = ymm && (state & 0xE0) == 0xE0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return cpu;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    cpu.avx2 = ymm && (ebx & (1u << 5));
    const bool f = ebx & (1u << 16);
    const bool dq = ebx & (1u << 17);
    const bool vl = ebx & (1u << 31);
    cpu.avx512 = zmm && cpu.avx2 && f && dq && vl;
    return cpu;
}

bool has(const Cpu& cpu, LaneKernel kernel)
{
    switch (kernel) {
    case LaneKernel::Base:
        return true;
    case LaneKernel::Avx2:
        return cpu.avx2;
    case LaneKernel::Avx512:
        return cpu.avx512;
    }
    return false;
}

const std::vector<LaneKernel> kNarrowToWide{LaneKernel::Base, LaneKernel::Avx2, LaneKernel::Avx512};

// First in this program, before anything forces a kernel: the step starts
// with the widest kernel the processor has.
TEST(LaneKernelChoice, StartsWithTheWidestKernelTheProcessorHas)
{
    const Cpu cpu = cpuReport();
    LaneKernel widest = LaneKernel::Base;
    for (const LaneKernel kernel : kNarrowToWide)
        if (has(cpu, kernel))
            widest = kernel;
    EXPECT_STREQ(varno_cal::laneKernelName(varno_cal::laneKernel()),
                 varno_cal::laneKernelName(widest));
}

TEST(LaneKernelChoice, OffersExactlyTheKernelsTheProcessorHasNarrowestFirst)
{
    const Cpu cpu = cpuReport();
    std::vector<std::string> expected;
    for (const LaneKernel kernel : kNarrowToWide)
        if (has(cpu, kernel))
            expected.push_back(varno_cal::laneKernelName(kernel));
    std::vector<std::string> offered;
    for (const LaneKernel kernel : varno_cal::supportedLaneKernels())
        offered.push_back(varno_cal::laneKernelName(kernel));
    EXPECT_EQ(offered, expected);
}

class ForcedLaneKernel : public testing::TestWithParam<LaneKernel> {
protected:
    void TearDown() override { varno_cal::setLaneKernel(best); }

    const LaneKernel best = varno_cal::supportedLaneKernels().back();
};

// A kernel the processor has can be forced; one it lacks is refused and
// the kernel in use stays.
TEST_P(ForcedLaneKernel, IsTakenOnlyWhereTheProcessorHasIt)
{
    const LaneKernel kernel = GetParam();
    const bool available = has(cpuReport(), kernel);
    ASSERT_TRUE(varno_cal::setLaneKernel(LaneKernel::Base));
    EXPECT_EQ(varno_cal::setLaneKernel(kernel), available);
    EXPECT_STREQ(varno_cal::laneKernelName(varno_cal::laneKernel()),
                 varno_cal::laneKernelName(available ? kernel : LaneKernel::Base));
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ForcedLaneKernel, testing::ValuesIn(kNarrowToWide),
                         [](const testing::TestParamInfo<LaneKernel>& info) {
                             return std::string(varno_cal::laneKernelName(info.param));
                         });

} // namespace
