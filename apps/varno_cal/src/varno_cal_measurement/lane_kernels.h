#pragma once

// What the lane kernels of every instruction set share: the lane layout,
// the state a pass carries, and the kernels' tables, by analog groups (0 to
// kChunkAnalog) and bit groups (0 to kChunkBits). Every file of kernels is
// built with -ffp-contract=off: a multiply followed by an add must round
// twice, as the calculators' own loops do, and not be fused.

#include "lane_plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
// GCC 12 takes the deliberately undefined operand of the 512-bit
// intrinsics' unmasked forms for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace varno_cal::lane_kernels {

constexpr int kLanes = 8;
// Analog and bit groups whose state the wide kernels keep in registers at
// once (the 256-bit one partly on the stack: it has half the registers,
// yet smaller chunks were slower, bench/README.md).
constexpr std::size_t kChunkAnalog = 2;
constexpr std::size_t kChunkBits = 4;
// Blocks from which the wide kernels write the reference vectors past the
// cache: they are read again at the next block at the earliest. Writing
// them through the cache made a block of 500,000 scans up to a tenth slower
// to process on the machine measured, one of 100,000 no faster
// (bench/README.md).
constexpr std::size_t kStreamedEntryScans = 200000;

using State = LanePlan::State;

// The reference lane of a pass that rebuilds the reference vectors: its
// group, its lane, the mean its samples are corrected by, and its last two
// samples.
struct RefState {
    const LanePlan::Group* group = nullptr;
    int lane = 0;
    double mean = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
};

// What a correlating pass reads and writes, by scan index of the block of
// `total` scans. A pass with a reference lane computes the reference
// vectors' entries itself and stores them only if `store`.
struct Pass {
    double* cor = nullptr;
    double* der = nullptr;
    std::size_t total = 0;
    RefState* ref = nullptr;
    bool store = true;
};

// The reference vectors' entries that scan `i` (sample `si` of the
// reference) completes: corrected[i], and derived[i - 1], which needs the
// sample after it.
inline void referenceEntries(const Pass& pass, std::size_t i, double si, double& cor, double& der)
{
    RefState& ref = *pass.ref;
    cor = si - ref.mean;
    der = i >= 2 ? si - ref.s2 : 0.0;
    if (pass.store) {
        pass.cor[i] = cor;
        if (i >= 1) {
            pass.der[i - 1] = der;
        }
    }
    ref.s2 = ref.s1;
    ref.s1 = si;
}

inline double decodeLane(const LanePlan::Group& g, int l, const char* scan)
{
    uint32_t w;
    std::memcpy(&w, scan + g.word[l], 4);
    const auto raw = static_cast<int32_t>((w & g.mask[l]) << g.shiftLeft[l]) >> g.shiftRight[l];
    return static_cast<double>(raw) * g.scale[l] + g.offset[l];
}

using DeferredRun = void (*)(const LanePlan::Group* const*, State* const*, const char*, int,
                             std::size_t, std::size_t, const Pass&);
using WideRun = void (*)(const LanePlan::Group* const*, State* const*, const char*, int,
                         std::size_t, double, const double*, const double*);

struct KernelTable {
    std::array<std::array<WideRun, kChunkBits + 1>, kChunkAnalog + 1> reduce;
    std::array<WideRun, kChunkAnalog + 1> correlate;
    std::array<DeferredRun, kChunkAnalog + 1> deferred;
};

#if defined(__x86_64__)
#define VARNO_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx2")))
#define VARNO_AVX2 __attribute__((target("avx2")))

VARNO_AVX2 inline __m256i loadRaw(const LanePlan::Group& g, const char* scan, __m256i words)
{
    if (g.broadcast) {
        int32_t w;
        std::memcpy(&w, scan + g.word[0], 4);
        return _mm256_set1_epi32(w);
    }
    if (g.contiguous) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan + g.word[0]));
    }
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(scan), words, 1);
}

// Only for a processor that has their instructions.
extern const KernelTable kAvx512Kernels;
extern const KernelTable kAvx2Kernels;
#endif

} // namespace varno_cal::lane_kernels
