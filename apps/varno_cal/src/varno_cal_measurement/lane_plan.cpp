#include "lane_plan.h"

#include "shared_work.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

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

// This file is built with -ffp-contract=off: a multiply followed by an add
// must round twice, as the calculators' own loops do, and not be fused.

namespace varno_cal {

namespace {

constexpr int kLanes = 8;
// Scans of one tile: every chunk of groups runs over the tile while its
// bytes are still in the first-level cache.
constexpr std::size_t kTileScans = 256;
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

// The portable kernel: eight lanes per group in plain loops, which the
// compiler vectorises as far as the base instruction set allows.
// The chunk's running values live in this frame for the run: stored
// through the states' pointers scan by scan they could not stay in
// registers (the block's bytes may alias them), and two cores working on
// neighbouring states would pass their cache lines back and forth.
struct LocalStates {
    LocalStates(State* const* states, std::size_t count) : states(states), count(count)
    {
        for (std::size_t j = 0; j < count; ++j) {
            local[j] = *states[j];
        }
    }
    ~LocalStates()
    {
        for (std::size_t j = 0; j < count; ++j) {
            *states[j] = local[j];
        }
    }
    LocalStates(const LocalStates&) = delete;
    LocalStates& operator=(const LocalStates&) = delete;

    State* const* const states;
    const std::size_t count;
    State local[kChunkAnalog + kChunkBits];
};

template <bool correlate>
void runBase(const LanePlan::Group* const* groups, State* const* states, std::size_t groupCount,
             const char* base, int stride, std::size_t n, double count, const double* cor,
             const double* der)
{
    LocalStates running(states, groupCount);
    for (std::size_t k = 0; k < n; ++k) {
        const char* scan = base + k * static_cast<std::size_t>(stride);
        count += 1.0;
        for (std::size_t j = 0; j < groupCount; ++j) {
            const LanePlan::Group& g = *groups[j];
            State& s = running.local[j];
            double x[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                x[l] = decodeLane(g, l, scan);
            }
            if (correlate) {
                for (int l = 0; l < kLanes; ++l) {
                    s.sum[l] = s.sum[l] + x[l] * cor[k];
                    s.mean[l] = s.mean[l] + der[k] * x[l];
                }
                continue;
            }
            for (int l = 0; l < kLanes; ++l) {
                s.min[l] = x[l] < s.min[l] ? x[l] : s.min[l];
                s.max[l] = x[l] > s.max[l] ? x[l] : s.max[l];
                s.sum[l] = s.sum[l] + x[l];
                const double d = x[l] - s.mean[l];
                s.mean[l] = s.mean[l] + d / count;
                s.m2[l] = s.m2[l] + (x[l] - s.mean[l]) * d;
            }
        }
    }
}

// The phase sums of a pass that rebuilds the reference vectors: the
// gradient's term of scan i waits for scan i + 1, which completes
// derived[i]; `min` keeps the samples of the previous scan.
void runBaseDeferred(const LanePlan::Group* const* groups, State* const* states,
                     std::size_t groupCount, const char* base, int stride, std::size_t n,
                     std::size_t first, const Pass& pass)
{
    const LanePlan::Group* const* refGroup =
        pass.ref != nullptr ? std::find(groups, groups + groupCount, pass.ref->group)
                            : groups + groupCount;
    LocalStates running(states, groupCount);
    for (std::size_t k = 0; k < n; ++k) {
        const char* scan = base + k * static_cast<std::size_t>(stride);
        const std::size_t i = first + k;
        double cor = 0.0;
        double der = 0.0;
        if (refGroup != groups + groupCount) {
            referenceEntries(pass, i, decodeLane(**refGroup, pass.ref->lane, scan), cor, der);
        } else {
            cor = pass.cor[i];
            der = i >= 1 ? pass.der[i - 1] : 0.0;
        }
        for (std::size_t j = 0; j < groupCount; ++j) {
            const LanePlan::Group& g = *groups[j];
            State& s = running.local[j];
            for (int l = 0; l < kLanes; ++l) {
                const double x = decodeLane(g, l, scan);
                s.sum[l] = s.sum[l] + x * cor;
                if (i >= 1) {
                    s.mean[l] = s.mean[l] + der * s.min[l];
                }
                s.min[l] = x;
            }
        }
    }
}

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

// Eight analog samples from their raw words: the value's bits moved to the
// top and shifted back with its sign, then raw * scale + offset, rounded
// twice.
VARNO_AVX512 inline __m512d decodeAnalog(__m256i raw, __m256i shl, __m256i shr, __m512d scale,
                                         __m512d offset)
{
    const __m256i value = _mm256_srav_epi32(_mm256_sllv_epi32(raw, shl), shr);
    return _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(value), scale), offset);
}

// The lowest lane of `value` to `to`; streamed past the cache if `stream`,
// to be fenced before others read it.
VARNO_AVX512 inline void storeLow(double* to, __m512d value, bool stream)
{
    if (stream) {
        const __m128i bits = _mm_castpd_si128(_mm512_castpd512_pd128(value));
        _mm_stream_si64(reinterpret_cast<long long*>(to), _mm_cvtsi128_si64(bits));
    } else {
        *to = _mm512_cvtsd_f64(value);
    }
}

// Eight lanes per 512-bit vector: `analog` analog groups (bounds, sum,
// mean, squared deviations) and `bits` bit groups (mean and squared
// deviations), all in registers for the whole run, so that every group's
// division overlaps the others'. The same operations in the same order per
// lane as runBase.
template <std::size_t analog, std::size_t bits, bool correlate>
VARNO_AVX512 void runWide(const LanePlan::Group* const* groups, State* const* states,
                          const char* base, int stride, std::size_t n, double count,
                          const double* cor, const double* der)
{
    constexpr std::size_t G = analog + bits;
    __m512d a[analog + 1], b[analog + 1], sum[analog + 1], mean[G], m2[G];
    __m512d scale[analog + 1], offset[analog + 1];
    __m256i shl[analog + 1], shr[analog + 1], mask[G], words[G];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        const LanePlan::Group& g = *groups[j];
        mean[j] = _mm512_loadu_pd(states[j]->mean);
        m2[j] = _mm512_loadu_pd(states[j]->m2);
        mask[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.mask));
        words[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.word));
        if (j < analog) {
            a[j] = _mm512_loadu_pd(states[j]->min);
            b[j] = _mm512_loadu_pd(states[j]->max);
            sum[j] = _mm512_loadu_pd(states[j]->sum);
            scale[j] = _mm512_loadu_pd(g.scale);
            offset[j] = _mm512_loadu_pd(g.offset);
            shl[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftLeft));
            shr[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftRight));
        }
    }
    const __m512d one = _mm512_set1_pd(1.0);
    for (std::size_t k = 0; k < n; ++k) {
        const char* scan = base + k * static_cast<std::size_t>(stride);
        count += 1.0;
        const __m512d c = _mm512_set1_pd(count);
        // Unrolled, so that every group's state stays in registers.
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            const __m256i raw = loadRaw(*groups[j], scan, words[j]);
            __m512d x;
            if (j < analog) {
                x = decodeAnalog(raw, shl[j], shr[j], scale[j], offset[j]);
            } else {
                // 1.0 where the lane's bit is set, +0.0 elsewhere.
                x = _mm512_maskz_mov_pd(_mm256_test_epi32_mask(raw, mask[j]), one);
            }
            if (correlate) {
                sum[j] = _mm512_add_pd(sum[j], _mm512_mul_pd(x, _mm512_set1_pd(cor[k])));
                mean[j] = _mm512_add_pd(mean[j], _mm512_mul_pd(_mm512_set1_pd(der[k]), x));
                continue;
            }
            if (j < analog) {
                // minpd/maxpd answer their second operand unless the first
                // is strictly less/greater: the calculator's comparison.
                a[j] = _mm512_min_pd(x, a[j]);
                b[j] = _mm512_max_pd(x, b[j]);
                sum[j] = _mm512_add_pd(sum[j], x);
            }
            const __m512d d = _mm512_sub_pd(x, mean[j]);
            mean[j] = _mm512_add_pd(mean[j], _mm512_div_pd(d, c));
            m2[j] = _mm512_add_pd(m2[j], _mm512_mul_pd(_mm512_sub_pd(x, mean[j]), d));
        }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        _mm512_storeu_pd(states[j]->mean, mean[j]);
        _mm512_storeu_pd(states[j]->m2, m2[j]);
        if (j < analog) {
            _mm512_storeu_pd(states[j]->min, a[j]);
            _mm512_storeu_pd(states[j]->max, b[j]);
            _mm512_storeu_pd(states[j]->sum, sum[j]);
        }
    }
}

template <std::size_t G>
VARNO_AVX512 void runWideDeferred(const LanePlan::Group* const* groups, State* const* states,
                                  const char* base, int stride, std::size_t n, std::size_t first,
                                  const Pass& pass)
{
    __m512d sum[G], grad[G], prev[G], scale[G], offset[G];
    __m256i shl[G], shr[G], words[G];
    int refGroup = -1;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        const LanePlan::Group& g = *groups[j];
        sum[j] = _mm512_loadu_pd(states[j]->sum);
        grad[j] = _mm512_loadu_pd(states[j]->mean);
        prev[j] = _mm512_loadu_pd(states[j]->min);
        scale[j] = _mm512_loadu_pd(g.scale);
        offset[j] = _mm512_loadu_pd(g.offset);
        shl[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftLeft));
        shr[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftRight));
        words[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.word));
        if (pass.ref != nullptr && groups[j] == pass.ref->group) {
            refGroup = static_cast<int>(j);
        }
    }
    const auto decode = [&](const char* scan, __m512d* x) VARNO_AVX512 {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            x[j] = decodeAnalog(loadRaw(*groups[j], scan, words[j]), shl[j], shr[j], scale[j],
                                offset[j]);
        }
    };
    const auto add = [&](const __m512d* x, __m512d cor, __m512d der, bool gradient) VARNO_AVX512 {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            if (gradient) {
                grad[j] = _mm512_add_pd(grad[j], _mm512_mul_pd(der, prev[j]));
            }
            sum[j] = _mm512_add_pd(sum[j], _mm512_mul_pd(x[j], cor));
            prev[j] = x[j];
        }
    };
    if (refGroup < 0) {
        // The reference vectors' entries of these scans are written already.
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = first + k;
            __m512d x[G];
            decode(base + k * static_cast<std::size_t>(stride), x);
            add(x, _mm512_set1_pd(pass.cor[i]), _mm512_set1_pd(i >= 1 ? pass.der[i - 1] : 0.0),
                i >= 1);
        }
    } else {
        // The entries come from the reference lane in registers and are
        // stored on the way; reading them back would wait on the store.
        RefState& ref = *pass.ref;
        const bool stream = pass.total >= kStreamedEntryScans;
        const __m512i lane = _mm512_set1_epi64(ref.lane);
        const __m512d mean = _mm512_set1_pd(ref.mean);
        __m512d s1 = _mm512_set1_pd(ref.s1);
        __m512d s2 = _mm512_set1_pd(ref.s2);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = first + k;
            __m512d x[G];
            decode(base + k * static_cast<std::size_t>(stride), x);
            const __m512d si = _mm512_permutexvar_pd(lane, x[refGroup]);
            const __m512d cor = _mm512_sub_pd(si, mean);
            const __m512d der = i >= 2 ? _mm512_sub_pd(si, s2) : _mm512_setzero_pd();
            if (pass.store) {
                storeLow(pass.cor + i, cor, stream);
                if (i >= 1) {
                    storeLow(pass.der + i - 1, der, stream);
                }
            }
            s2 = s1;
            s1 = si;
            add(x, cor, der, i >= 1);
        }
        ref.s1 = _mm512_cvtsd_f64(s1);
        ref.s2 = _mm512_cvtsd_f64(s2);
        if (pass.store && stream) {
            _mm_sfence();
        }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        _mm512_storeu_pd(states[j]->sum, sum[j]);
        _mm512_storeu_pd(states[j]->mean, grad[j]);
        _mm512_storeu_pd(states[j]->min, prev[j]);
    }
}

using DeferredRun = void (*)(const LanePlan::Group* const*, State* const*, const char*, int,
                             std::size_t, std::size_t, const Pass&);
constexpr std::array<DeferredRun, kChunkAnalog + 1> kWideDeferred{
    {nullptr, &runWideDeferred<1>, &runWideDeferred<2>}};

using WideRun = void (*)(const LanePlan::Group* const*, State* const*, const char*, int,
                         std::size_t, double, const double*, const double*);

template <std::size_t analog, std::size_t... bits>
constexpr std::array<WideRun, sizeof...(bits)> wideRow(std::index_sequence<bits...>)
{
    return {{(analog + bits == 0 ? nullptr : &runWide<analog, bits, false>)...}};
}

// Kernels by analog groups (0 to kChunkAnalog) and bit groups (0 to
// kChunkBits).
constexpr std::array<std::array<WideRun, kChunkBits + 1>, kChunkAnalog + 1> kWideReduce{{
    wideRow<0>(std::make_index_sequence<kChunkBits + 1>{}),
    wideRow<1>(std::make_index_sequence<kChunkBits + 1>{}),
    wideRow<2>(std::make_index_sequence<kChunkBits + 1>{}),
}};
constexpr std::array<WideRun, kChunkAnalog + 1> kWideCorrelate{
    {nullptr, &runWide<1, 0, true>, &runWide<2, 0, true>}};

// The 256-bit kernel: the eight lanes of a group in two vectors of four,
// the same operations in the same order per lane as runBase and runWide.
struct Lanes8 {
    __m256d lo;
    __m256d hi;
};

VARNO_AVX2 inline Lanes8 load8(const double* from)
{
    return {_mm256_loadu_pd(from), _mm256_loadu_pd(from + 4)};
}

VARNO_AVX2 inline void store8(double* to, Lanes8 v)
{
    _mm256_storeu_pd(to, v.lo);
    _mm256_storeu_pd(to + 4, v.hi);
}

VARNO_AVX2 inline Lanes8 set8(double v)
{
    return {_mm256_set1_pd(v), _mm256_set1_pd(v)};
}

VARNO_AVX2 inline Lanes8 add8(Lanes8 a, Lanes8 b)
{
    return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
}

VARNO_AVX2 inline Lanes8 sub8(Lanes8 a, Lanes8 b)
{
    return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)};
}

VARNO_AVX2 inline Lanes8 mul8(Lanes8 a, Lanes8 b)
{
    return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)};
}

VARNO_AVX2 inline Lanes8 div8(Lanes8 a, Lanes8 b)
{
    return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)};
}

// minpd/maxpd answer their second operand unless the first is strictly
// less/greater: the calculator's comparison.
VARNO_AVX2 inline Lanes8 min8(Lanes8 x, Lanes8 bound)
{
    return {_mm256_min_pd(x.lo, bound.lo), _mm256_min_pd(x.hi, bound.hi)};
}

VARNO_AVX2 inline Lanes8 max8(Lanes8 x, Lanes8 bound)
{
    return {_mm256_max_pd(x.lo, bound.lo), _mm256_max_pd(x.hi, bound.hi)};
}

VARNO_AVX2 inline Lanes8 decodeAnalog8(__m256i raw, __m256i shl, __m256i shr, Lanes8 scale,
                                       Lanes8 offset)
{
    const __m256i value = _mm256_srav_epi32(_mm256_sllv_epi32(raw, shl), shr);
    const Lanes8 x{_mm256_cvtepi32_pd(_mm256_castsi256_si128(value)),
                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(value, 1))};
    return add8(mul8(x, scale), offset);
}

// 1.0 where the lane's bit is set, +0.0 elsewhere.
VARNO_AVX2 inline Lanes8 decodeBits8(__m256i raw, __m256i mask, __m256d one)
{
    const __m256i clear = _mm256_cmpeq_epi32(_mm256_and_si256(raw, mask), _mm256_setzero_si256());
    const __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(clear));
    const __m256i hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(clear, 1));
    return {_mm256_andnot_pd(_mm256_castsi256_pd(lo), one),
            _mm256_andnot_pd(_mm256_castsi256_pd(hi), one)};
}

// Every lane of the result is lane `lane` (0 to 7) of `x`; `pick` holds the
// lane's two 32-bit halves in every pair.
VARNO_AVX2 inline __m256d broadcastLane8(Lanes8 x, int lane, __m256i pick)
{
    const __m256d half = lane < 4 ? x.lo : x.hi;
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(half), pick));
}

VARNO_AVX2 inline void storeLow2(double* to, __m256d value, bool stream)
{
    if (stream) {
        const __m128i bits = _mm_castpd_si128(_mm256_castpd256_pd128(value));
        _mm_stream_si64(reinterpret_cast<long long*>(to), _mm_cvtsi128_si64(bits));
    } else {
        *to = _mm256_cvtsd_f64(value);
    }
}

template <std::size_t analog, std::size_t bits, bool correlate>
VARNO_AVX2 void runAvx2(const LanePlan::Group* const* groups, State* const* states,
                        const char* base, int stride, std::size_t n, double count,
                        const double* cor, const double* der)
{
    constexpr std::size_t G = analog + bits;
    Lanes8 a[analog + 1], b[analog + 1], sum[analog + 1], mean[G], m2[G];
    Lanes8 scale[analog + 1], offset[analog + 1];
    __m256i shl[analog + 1], shr[analog + 1], mask[G], words[G];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        const LanePlan::Group& g = *groups[j];
        mean[j] = load8(states[j]->mean);
        m2[j] = load8(states[j]->m2);
        mask[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.mask));
        words[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.word));
        if (j < analog) {
            a[j] = load8(states[j]->min);
            b[j] = load8(states[j]->max);
            sum[j] = load8(states[j]->sum);
            scale[j] = load8(g.scale);
            offset[j] = load8(g.offset);
            shl[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftLeft));
            shr[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftRight));
        }
    }
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::size_t k = 0; k < n; ++k) {
        const char* scan = base + k * static_cast<std::size_t>(stride);
        count += 1.0;
        const Lanes8 c = set8(count);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            const __m256i raw = loadRaw(*groups[j], scan, words[j]);
            const Lanes8 x = j < analog ? decodeAnalog8(raw, shl[j], shr[j], scale[j], offset[j])
                                        : decodeBits8(raw, mask[j], one);
            if (correlate) {
                sum[j] = add8(sum[j], mul8(x, set8(cor[k])));
                mean[j] = add8(mean[j], mul8(set8(der[k]), x));
                continue;
            }
            if (j < analog) {
                a[j] = min8(x, a[j]);
                b[j] = max8(x, b[j]);
                sum[j] = add8(sum[j], x);
            }
            const Lanes8 d = sub8(x, mean[j]);
            mean[j] = add8(mean[j], div8(d, c));
            m2[j] = add8(m2[j], mul8(sub8(x, mean[j]), d));
        }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        store8(states[j]->mean, mean[j]);
        store8(states[j]->m2, m2[j]);
        if (j < analog) {
            store8(states[j]->min, a[j]);
            store8(states[j]->max, b[j]);
            store8(states[j]->sum, sum[j]);
        }
    }
}

template <std::size_t G>
VARNO_AVX2 void runAvx2Deferred(const LanePlan::Group* const* groups, State* const* states,
                                const char* base, int stride, std::size_t n, std::size_t first,
                                const Pass& pass)
{
    Lanes8 sum[G], grad[G], prev[G], scale[G], offset[G];
    __m256i shl[G], shr[G], words[G];
    int refGroup = -1;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        const LanePlan::Group& g = *groups[j];
        sum[j] = load8(states[j]->sum);
        grad[j] = load8(states[j]->mean);
        prev[j] = load8(states[j]->min);
        scale[j] = load8(g.scale);
        offset[j] = load8(g.offset);
        shl[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftLeft));
        shr[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.shiftRight));
        words[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.word));
        if (pass.ref != nullptr && groups[j] == pass.ref->group) {
            refGroup = static_cast<int>(j);
        }
    }
    const auto decode = [&](const char* scan, Lanes8* x) VARNO_AVX2 {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            x[j] = decodeAnalog8(loadRaw(*groups[j], scan, words[j]), shl[j], shr[j], scale[j],
                                 offset[j]);
        }
    };
    const auto add = [&](const Lanes8* x, __m256d cor, __m256d der, bool gradient) VARNO_AVX2 {
        const Lanes8 c{cor, cor};
        const Lanes8 d{der, der};
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            if (gradient) {
                grad[j] = add8(grad[j], mul8(d, prev[j]));
            }
            sum[j] = add8(sum[j], mul8(x[j], c));
            prev[j] = x[j];
        }
    };
    if (refGroup < 0) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = first + k;
            Lanes8 x[G];
            decode(base + k * static_cast<std::size_t>(stride), x);
            add(x, _mm256_set1_pd(pass.cor[i]), _mm256_set1_pd(i >= 1 ? pass.der[i - 1] : 0.0),
                i >= 1);
        }
    } else {
        RefState& ref = *pass.ref;
        const bool stream = pass.total >= kStreamedEntryScans;
        const int inHalf = ref.lane % 4;
        const __m256i pick =
            _mm256_setr_epi32(2 * inHalf, 2 * inHalf + 1, 2 * inHalf, 2 * inHalf + 1, 2 * inHalf,
                              2 * inHalf + 1, 2 * inHalf, 2 * inHalf + 1);
        const __m256d mean = _mm256_set1_pd(ref.mean);
        __m256d s1 = _mm256_set1_pd(ref.s1);
        __m256d s2 = _mm256_set1_pd(ref.s2);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = first + k;
            Lanes8 x[G];
            decode(base + k * static_cast<std::size_t>(stride), x);
            const __m256d si = broadcastLane8(x[refGroup], ref.lane, pick);
            const __m256d cor = _mm256_sub_pd(si, mean);
            const __m256d der = i >= 2 ? _mm256_sub_pd(si, s2) : _mm256_setzero_pd();
            if (pass.store) {
                storeLow2(pass.cor + i, cor, stream);
                if (i >= 1) {
                    storeLow2(pass.der + i - 1, der, stream);
                }
            }
            s2 = s1;
            s1 = si;
            add(x, cor, der, i >= 1);
        }
        ref.s1 = _mm256_cvtsd_f64(s1);
        ref.s2 = _mm256_cvtsd_f64(s2);
        if (pass.store && stream) {
            _mm_sfence();
        }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < G; ++j) {
        store8(states[j]->sum, sum[j]);
        store8(states[j]->mean, grad[j]);
        store8(states[j]->min, prev[j]);
    }
}

constexpr std::array<DeferredRun, kChunkAnalog + 1> kAvx2Deferred{
    {nullptr, &runAvx2Deferred<1>, &runAvx2Deferred<2>}};

template <std::size_t analog, std::size_t... bits>
constexpr std::array<WideRun, sizeof...(bits)> avx2Row(std::index_sequence<bits...>)
{
    return {{(analog + bits == 0 ? nullptr : &runAvx2<analog, bits, false>)...}};
}

constexpr std::array<std::array<WideRun, kChunkBits + 1>, kChunkAnalog + 1> kAvx2Reduce{{
    avx2Row<0>(std::make_index_sequence<kChunkBits + 1>{}),
    avx2Row<1>(std::make_index_sequence<kChunkBits + 1>{}),
    avx2Row<2>(std::make_index_sequence<kChunkBits + 1>{}),
}};
constexpr std::array<WideRun, kChunkAnalog + 1> kAvx2Correlate{
    {nullptr, &runAvx2<1, 0, true>, &runAvx2<2, 0, true>}};
#endif

bool cpuHas(LaneKernel kernel)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    switch (kernel) {
    case LaneKernel::Base:
        return true;
    case LaneKernel::Avx2:
        return __builtin_cpu_supports("avx2");
    case LaneKernel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return kernel == LaneKernel::Base;
#endif
}

std::atomic<LaneKernel>& chosenKernel()
{
    static std::atomic<LaneKernel> kernel{supportedLaneKernels().back()};
    return kernel;
}

// Groups run together: up to kChunkAnalog analog groups, then up to
// kChunkBits bit groups.
struct Chunk {
    const LanePlan::Group* groups[kChunkAnalog + kChunkBits];
    State* states[kChunkAnalog + kChunkBits];
    std::size_t analog = 0;
    std::size_t bits = 0;
};

// `apart`: analog and bit groups in chunks of their own, so that a block
// whose groups all fit one chunk still gives two cores work; `single`: one
// group per chunk, so that two shares can hold equal numbers of groups.
std::vector<Chunk> makeChunks(const std::vector<LanePlan::Group>& groups,
                              std::vector<State>& states, bool apart, bool single = false)
{
    const std::size_t analogLimit = single ? 1 : kChunkAnalog;
    const std::size_t bitsLimit = single ? 1 : kChunkBits;
    std::vector<std::size_t> analog;
    std::vector<std::size_t> bits;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        (groups[j].analog ? analog : bits).push_back(j);
    }
    std::vector<Chunk> chunks;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < analog.size() || b < bits.size()) {
        Chunk chunk;
        for (; a < analog.size() && chunk.analog < analogLimit; ++a, ++chunk.analog) {
            chunk.groups[chunk.analog] = &groups[analog[a]];
            chunk.states[chunk.analog] = &states[analog[a]];
        }
        if (apart && chunk.analog > 0) {
            chunks.push_back(chunk);
            continue;
        }
        for (; b < bits.size() && chunk.bits < bitsLimit; ++b, ++chunk.bits) {
            chunk.groups[chunk.analog + chunk.bits] = &groups[bits[b]];
            chunk.states[chunk.analog + chunk.bits] = &states[bits[b]];
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

// The first chunk from which the rest holds about half of the groups.
const Chunk* halfOfTheGroups(const Chunk* begin, const Chunk* end)
{
    std::size_t total = 0;
    for (const Chunk* c = begin; c != end; ++c) {
        total += c->analog + c->bits;
    }
    std::size_t before = 0;
    const Chunk* c = begin;
    for (; c != end && 2 * (before + c->analog + c->bits) <= total + c->analog + c->bits; ++c) {
        before += c->analog + c->bits;
    }
    return c;
}

template <bool correlate>
void runChunk(LaneKernel kernel, const Chunk& chunk, const char* base, int stride, std::size_t n,
              double done, const double* cor, const double* der, const Pass* pass,
              std::size_t first)
{
    if (pass != nullptr) {
#if defined(__x86_64__)
        if (kernel == LaneKernel::Avx512) {
            kWideDeferred[chunk.analog](chunk.groups, chunk.states, base, stride, n, first, *pass);
            return;
        }
        if (kernel == LaneKernel::Avx2) {
            kAvx2Deferred[chunk.analog](chunk.groups, chunk.states, base, stride, n, first, *pass);
            return;
        }
#endif
        runBaseDeferred(chunk.groups, chunk.states, chunk.analog, base, stride, n, first, *pass);
        return;
    }
#if defined(__x86_64__)
    if (kernel == LaneKernel::Avx512) {
        const WideRun run =
            correlate ? kWideCorrelate[chunk.analog] : kWideReduce[chunk.analog][chunk.bits];
        run(chunk.groups, chunk.states, base, stride, n, done, cor, der);
        return;
    }
    if (kernel == LaneKernel::Avx2) {
        const WideRun run =
            correlate ? kAvx2Correlate[chunk.analog] : kAvx2Reduce[chunk.analog][chunk.bits];
        run(chunk.groups, chunk.states, base, stride, n, done, cor, der);
        return;
    }
#endif
    (void)kernel;
    runBase<correlate>(chunk.groups, chunk.states, chunk.analog + chunk.bits, base, stride, n, done,
                       cor, der);
}

// Runs chunks of groups over the scans [from, to) of a block tile by tile;
// the last scans, whose words reach beyond the block, from a zero-padded
// copy.
template <bool correlate>
class BlockRun {
public:
    BlockRun(const std::vector<LanePlan::Group>& groups, const char* data, int scanSize,
             unsigned count, std::size_t from, std::size_t to, const double* cor = nullptr,
             const double* der = nullptr)
        : kernel(laneKernel()), data(data), stride(static_cast<std::size_t>(scanSize)),
          count(count), from(from), to(to), cor(cor), der(der)
    {
        for (const LanePlan::Group& g : groups) {
            for (int l = 0; l < kLanes; ++l) {
                extent = std::max(extent, static_cast<std::size_t>(g.word[l]) + 4);
            }
            if (g.contiguous) {
                extent = std::max(extent, static_cast<std::size_t>(g.word[0]) + 4 * kLanes);
            }
        }
        const std::size_t blockBytes = stride * count;
        if (blockBytes >= extent) {
            safe = std::min<std::size_t>(count, (blockBytes - extent) / stride + 1);
        }
    }

    LaneKernel kernelInUse() const { return kernel; }

    void run(const Chunk* begin, const Chunk* end, const Pass* pass = nullptr) const
    {
        // Every chunk over a tile while the tile's bytes are in the cache.
        const auto runTiles = [&](const char* base, std::size_t first, std::size_t n) {
            for (std::size_t t = 0; t < n; t += kTileScans) {
                const std::size_t tile = std::min(kTileScans, n - t);
                const std::size_t done = first + t;
                for (const Chunk* chunk = begin; chunk != end; ++chunk) {
                    runChunk<correlate>(kernel, *chunk, base + t * stride, static_cast<int>(stride),
                                        tile, static_cast<double>(done),
                                        correlate && pass == nullptr ? cor + done : nullptr,
                                        correlate && pass == nullptr ? der + done : nullptr, pass,
                                        done);
                }
            }
        };
        if (from < std::min(to, safe)) {
            runTiles(data + from * stride, from, std::min(to, safe) - from);
        }
        const std::size_t tailFrom = std::max(from, safe);
        if (tailFrom < to) {
            const std::size_t tailBytes = (count - tailFrom) * stride;
            std::vector<char> tail(tailBytes + extent, 0);
            std::memcpy(tail.data(), data + tailFrom * stride, tailBytes);
            runTiles(tail.data(), tailFrom, to - tailFrom);
        }
    }

private:
    const LaneKernel kernel;
    const char* const data;
    const std::size_t stride;
    const unsigned count;
    const std::size_t from;
    const std::size_t to;
    const double* const cor;
    const double* const der;
    std::size_t extent = 0;
    std::size_t safe = 0;
};

template <bool correlate>
void runBlock(const std::vector<LanePlan::Group>& groups, std::vector<State>& states,
              const char* data, int scanSize, unsigned count, std::size_t from, std::size_t to,
              const double* cor, const double* der, const Pass* pass = nullptr)
{
    const BlockRun<correlate> block(groups, data, scanSize, count, from, to, cor, der);
    // The first pass's chunks are independent (the correlating passes'
    // chunks read the reference vectors that the first one writes per
    // tile): a large block's go in two shares, one for a second core.
    if (!correlate && count >= kSharedPassScans) {
        // The portable kernel spends as long on a bit group as on an
        // analog one and gains nothing from running groups together: its
        // shares hold equal numbers of groups (bench/README.md).
        const std::vector<Chunk> apart =
            makeChunks(groups, states, true, block.kernelInUse() == LaneKernel::Base);
        const Chunk* const begin = apart.data();
        const Chunk* const end = begin + apart.size();
        const Chunk* const middle = halfOfTheGroups(begin, end);
        if (middle != begin && middle != end && shareWorkJoined(2, [&](std::size_t share) {
                share == 0 ? block.run(begin, middle) : block.run(middle, end);
            })) {
            return;
        }
    }
    const std::vector<Chunk> chunks = makeChunks(groups, states, false);
    block.run(chunks.data(), chunks.data() + chunks.size(), pass);
}

} // namespace

std::vector<LaneKernel> supportedLaneKernels()
{
    std::vector<LaneKernel> kernels;
    for (const LaneKernel kernel : {LaneKernel::Base, LaneKernel::Avx2, LaneKernel::Avx512}) {
        if (cpuHas(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

LaneKernel laneKernel()
{
    return chosenKernel().load();
}

bool setLaneKernel(LaneKernel kernel)
{
    if (!cpuHas(kernel)) {
        return false;
    }
    chosenKernel().store(kernel);
    return true;
}

const char* laneKernelName(LaneKernel kernel)
{
    switch (kernel) {
    case LaneKernel::Base:
        return "base";
    case LaneKernel::Avx2:
        return "avx2";
    case LaneKernel::Avx512:
        return "avx512";
    }
    return "";
}

void LanePlan::addLane(bool analog, uint32_t word, uint32_t mask, uint32_t shiftLeft,
                       uint32_t shiftRight, double scale, double offset)
{
    if (groups.empty() || groups.back().used == kLanes || groups.back().analog != analog) {
        groups.emplace_back();
        groups.back().analog = analog;
    }
    Group& g = groups.back();
    const int l = g.used++;
    g.word[l] = static_cast<int32_t>(word);
    g.mask[l] = mask;
    g.shiftLeft[l] = shiftLeft;
    g.shiftRight[l] = shiftRight;
    g.scale[l] = scale;
    g.offset[l] = offset;
    ++lanes;

    g.broadcast = true;
    g.contiguous = true;
    for (int i = 1; i < g.used; ++i) {
        g.broadcast = g.broadcast && g.word[i] == g.word[0];
        g.contiguous = g.contiguous && g.word[i] == g.word[0] + 4 * i;
    }
    // Lanes not in use repeat a used one (their results are dropped); the
    // words of a contiguous group go on, so that one load serves all lanes.
    for (int i = g.used; i < kLanes; ++i) {
        g.word[i] = g.contiguous && !g.broadcast ? g.word[0] + 4 * i : g.word[0];
        g.mask[i] = g.mask[0];
        g.shiftLeft[i] = g.shiftLeft[0];
        g.shiftRight[i] = g.shiftRight[0];
        g.scale[i] = g.scale[0];
        g.offset[i] = g.offset[0];
    }
    if (g.used == 1) {
        g.contiguous = false;
    }
}

void LanePlan::addAnalog(uint32_t byteOffset, int bits, double scale, double offset)
{
    // A value that lies inside one aligned word is read from that word, so
    // that neighbouring channels' words can be loaded together.
    const uint32_t inWord = byteOffset % 4;
    const auto width = static_cast<uint32_t>(bits);
    if (inWord * 8 + width <= 32) {
        addLane(true, byteOffset - inWord, 0xFFFFFFFFu, 32 - 8 * inWord - width, 32 - width, scale,
                offset);
    } else {
        addLane(true, byteOffset, 0xFFFFFFFFu, 32 - width, 32 - width, scale, offset);
    }
}

void LanePlan::addBits(uint32_t byteOffset, uint32_t wordMask, int bitCount)
{
    for (int b = 0; b < bitCount; ++b) {
        const uint32_t bit = static_cast<uint32_t>(b) % 32;
        // The bit moved to the sign and shifted back gives -1 or 0; times -1
        // plus 0 that is 1.0 or +0.0, the bit's value exactly.
        addLane(false, byteOffset, wordMask & (1u << bit), 31 - bit, 31, -1.0, 0.0);
    }
}

void LanePlan::reduce(const char* data, int scanSize, unsigned count, LaneResult* out) const
{
    if (groups.empty() || count == 0) {
        return;
    }
    std::vector<State> states(groups.size());
    for (std::size_t j = 0; j < groups.size(); ++j) {
        // Sample 0 is the bounds' start; comparing it with itself changes
        // neither. Words beyond a one-scan block read as 0.
        int extent = 0;
        for (int l = 0; l < kLanes; ++l) {
            extent = std::max(extent, groups[j].word[l] + 4);
        }
        const std::size_t have = static_cast<std::size_t>(scanSize) * count;
        const char* scan = data;
        std::vector<char> padded;
        if (have < static_cast<std::size_t>(extent)) {
            padded.assign(static_cast<std::size_t>(extent), 0);
            std::memcpy(padded.data(), data, have);
            scan = padded.data();
        }
        for (int l = 0; l < kLanes; ++l) {
            states[j].min[l] = states[j].max[l] = decodeLane(groups[j], l, scan);
            states[j].sum[l] = states[j].mean[l] = states[j].m2[l] = 0.0;
        }
    }
    runBlock<false>(groups, states, data, scanSize, count, 0, count, nullptr, nullptr);
    std::size_t lane = 0;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        for (int l = 0; l < groups[j].used; ++l, ++lane) {
            out[lane].min = states[j].min[l];
            out[lane].max = states[j].max[l];
            out[lane].sum = states[j].sum[l];
            out[lane].mean = states[j].mean[l];
            out[lane].m2 = states[j].m2[l];
        }
    }
}

void LanePlan::startSums()
{
    sumStates.assign(groups.size(), State{});
    refS1 = 0.0;
    refS2 = 0.0;
}

void LanePlan::correlate(const char* data, int scanSize, unsigned count, std::size_t from,
                         std::size_t to, const double* corrected, const double* derived)
{
    to = std::min<std::size_t>(to, count);
    if (groups.empty() || from >= to || sumStates.size() != groups.size()) {
        return;
    }
    runBlock<true>(groups, sumStates, data, scanSize, count, from, to, corrected, derived);
}

void LanePlan::correlateReference(const char* data, int scanSize, unsigned count, std::size_t from,
                                  std::size_t to, std::size_t referenceLane, double mean,
                                  double* corrected, double* derived)
{
    to = std::min<std::size_t>(to, count);
    if (groups.empty() || from >= to || sumStates.size() != groups.size() ||
        referenceLane >= lanes) {
        return;
    }
    // Groups fill eight lanes each, in the order the lanes were added.
    RefState ref{&groups[referenceLane / kLanes], static_cast<int>(referenceLane % kLanes), mean,
                 refS1, refS2};
    const Pass pass{corrected, derived, count, &ref};
    runBlock<true>(groups, sumStates, data, scanSize, count, from, to, nullptr, nullptr, &pass);
    refS1 = ref.s1;
    refS2 = ref.s2;
}

bool LanePlan::correlateReferenceShared(const char* data, int scanSize, unsigned count,
                                        std::size_t referenceLane, double mean, double* corrected,
                                        double* derived)
{
    if (count < kSharedPassScans || groups.size() < 2 || sumStates.size() != groups.size() ||
        referenceLane >= lanes) {
        return false;
    }
    const std::size_t refIndex = referenceLane / kLanes;
    const Group* const refGroup = &groups[refIndex];
    RefState own{refGroup, static_cast<int>(referenceLane % kLanes), mean, refS1, refS2};
    RefState other = own;
    const Pass storing{corrected, derived, count, &own, true};
    const Pass reading{corrected, derived, count, &other, false};
    Chunk reference;
    reference.groups[0] = refGroup;
    reference.states[0] = &sumStates[refIndex];
    reference.analog = 1;
    // Each other group beside the reference group, whose sums are dropped.
    std::vector<State> dropped(groups.size());
    std::vector<Chunk> others;
    for (std::size_t j = 0; j < groups.size(); ++j) {
        if (j == refIndex) {
            continue;
        }
        Chunk chunk;
        chunk.groups[0] = refGroup;
        chunk.states[0] = &dropped[j];
        chunk.groups[1] = &groups[j];
        chunk.states[1] = &sumStates[j];
        chunk.analog = 2;
        others.push_back(chunk);
    }
    const BlockRun<true> block(groups, data, scanSize, count, 0, count);
    if (!shareWorkJoined(2, [&](std::size_t share) {
            share == 0 ? block.run(&reference, &reference + 1, &storing)
                       : block.run(others.data(), others.data() + others.size(), &reading);
        })) {
        return false;
    }
    refS1 = own.s1;
    refS2 = own.s2;
    return true;
}

void LanePlan::finishSums(double* derived, std::size_t count)
{
    if (count == 0 || sumStates.size() != groups.size()) {
        return;
    }
    // The last scan's gradient term, whose derived value is 0.
    derived[count - 1] = 0.0;
    for (State& state : sumStates) {
        for (int l = 0; l < kLanes; ++l) {
            state.mean[l] = state.mean[l] + derived[count - 1] * state.min[l];
        }
    }
}

void LanePlan::sums(LaneResult* out) const
{
    std::size_t lane = 0;
    for (std::size_t j = 0; j < groups.size() && j < sumStates.size(); ++j) {
        for (int l = 0; l < groups[j].used; ++l, ++lane) {
            out[lane].correlation = sumStates[j].sum[l];
            out[lane].gradient = sumStates[j].mean[l];
        }
    }
}

} // namespace varno_cal
