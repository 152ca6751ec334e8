/*
 * Folds the raw scans of a buffer into per-lane statistics, eight lanes at a time, with AVX2 on
 * x86-64. runAvx2 either reduces the samples to minimum, maximum, sum, mean and squared
 * deviations, or correlates them with ready-made factors; runAvx2Deferred can derive those factors
 * from a reference lane during the same pass. Both load the lane states into local vectors, loop
 * over the scans and store the states back at the end, so a later call can go on from there. The
 * tables at the end pick the instantiation by the number of analog and bit groups.
 */
#include "lane_kernels.h"

#include <utility>

#if defined(__x86_64__)

namespace varno_cal::lane_kernels {

namespace {

// The 256-bit kernel: the eight lanes of a group in two vectors of four,
// the same operations in the same order per lane as runBase and runWide.
struct Lanes8 {
    // Lanes 0 to 3; `hi` holds lanes 4 to 7.
    __m256d lo;
    __m256d hi;
};

VARNO_AVX2 inline Lanes8 load8(const double* from)
{
    // Unaligned loads, so the arrays need no 32-byte alignment.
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
    // With the sample as first operand, a NaN sample leaves the bound as it was; swapped operands
    // would let the NaN into it.
    return {_mm256_min_pd(x.lo, bound.lo), _mm256_min_pd(x.hi, bound.hi)};
}

VARNO_AVX2 inline Lanes8 max8(Lanes8 x, Lanes8 bound)
{
    return {_mm256_max_pd(x.lo, bound.lo), _mm256_max_pd(x.hi, bound.hi)};
}

VARNO_AVX2 inline Lanes8 decodeAnalog8(__m256i raw, __m256i shl, __m256i shr, Lanes8 scale,
                                       Lanes8 offset)
{
    // The left shift drops the bits above the field and the arithmetic right shift brings it down
    // with its sign. With both shifts at 16, 0x1234FFFE becomes 0xFFFE0000 and then -2.
    const __m256i value = _mm256_srav_epi32(_mm256_sllv_epi32(raw, shl), shr);
    const Lanes8 x{_mm256_cvtepi32_pd(_mm256_castsi256_si128(value)),
                   _mm256_cvtepi32_pd(_mm256_extracti128_si256(value, 1))};
    // Multiply and add stay two steps: a fused form rounds once and could differ in the last bits
    // from the other kernels.
    return add8(mul8(x, scale), offset);
}

// 1.0 where the lane's bit is set, +0.0 elsewhere.
VARNO_AVX2 inline Lanes8 decodeBits8(__m256i raw, __m256i mask, __m256d one)
{
    // All ones where the bit is clear. Sign extension widens that to 64 bits, and andnot then
    // wipes the 1.0 in those lanes and keeps it in the others.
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
    // Lane 5 is element 1 of the upper half, for which `pick` must repeat the indices 2 and 3.
    const __m256d half = lane < 4 ? x.lo : x.hi;
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(half), pick));
}

// Writes one double, the lowest lane. The streamed form is a weakly ordered store that bypasses
// the cache, so the caller has to fence after its last one.
VARNO_AVX2 inline void storeLow2(double* to, __m256d value, bool stream)
{
    if (stream) {
        const __m128i bits = _mm_castpd_si128(_mm256_castpd256_pd128(value));
        _mm_stream_si64(reinterpret_cast<long long*>(to), _mm_cvtsi128_si64(bits));
    } else {
        *to = _mm256_cvtsd_f64(value);
    }
}

// The analog groups must come first in `groups` and `states`, since j < analog alone tells them
// from bit groups. `count` is the number of scans already in the states. With `correlate`, `sum`
// and `mean` gather products instead, and the other fields are stored back as loaded.
template <std::size_t analog, std::size_t bits, bool correlate>
VARNO_AVX2 void runAvx2(const LanePlan::Group* const* groups, State* const* states,
                        const char* base, int stride, std::size_t n, double count,
                        const double* cor, const double* der)
{
    constexpr std::size_t G = analog + bits;
    // The extra element keeps these arrays from having length zero when there are no analog
    // groups.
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
        // Raised before use, so the divisor includes this scan: from a zero state the first one
        // divides by 1 and the mean becomes the sample.
        count += 1.0;
        const Lanes8 c = set8(count);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < G; ++j) {
            const __m256i raw = loadRaw(*groups[j], scan, words[j]);
            const Lanes8 x = j < analog ? decodeAnalog8(raw, shl[j], shr[j], scale[j], offset[j])
                                        : decodeBits8(raw, mask[j], one);
            if (correlate) {
                // `sum` is loaded for analog groups only, which is why the correlating kernels are
                // instantiated without bit groups.
                sum[j] = add8(sum[j], mul8(x, set8(cor[k])));
                mean[j] = add8(mean[j], mul8(set8(der[k]), x));
                continue;
            }
            if (j < analog) {
                a[j] = min8(x, a[j]);
                b[j] = max8(x, b[j]);
                sum[j] = add8(sum[j], x);
            }
            // Running mean and squared deviations: d uses the old mean, the m2 step the new one,
            // so the order matters. Samples 2 and 4 from a zero state give mean 2 and m2 0, then d
            // = 2, mean 3 and m2 = (4 - 3) * 2 = 2.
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

// Handles scans `first` to first + n - 1 of a longer pass. The factor der of a scan depends on the
// scan after it, so each gradient term is added one scan late. The states lend their fields for
// this: `mean` carries the gradient sum and `min` the previous sample, whose term is still open
// when the call ends.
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
        // Found by address, so `groups` must hold the very object the reference points to.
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
                // Has to come before prev is replaced below, as der belongs to the previous scan.
                grad[j] = add8(grad[j], mul8(d, prev[j]));
            }
            sum[j] = add8(sum[j], mul8(x[j], c));
            prev[j] = x[j];
        }
    };
    // Without the reference lane among these groups the factors are read from the pass, so the
    // entries for these scans must have been written before.
    if (refGroup < 0) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = first + k;
            Lanes8 x[G];
            decode(base + k * static_cast<std::size_t>(stride), x);
            // Scan 0 has no predecessor; the test also keeps the index from going below 0.
            add(x, _mm256_set1_pd(pass.cor[i]), _mm256_set1_pd(i >= 1 ? pass.der[i - 1] : 0.0),
                i >= 1);
        }
    } else {
        RefState& ref = *pass.ref;
        const bool stream = pass.total >= kStreamedEntryScans;
        const int inHalf = ref.lane % 4;
        // A double is moved as two 32-bit halves: lane 6 is element 2 of its half and gives the
        // indices 4 and 5.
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
            // The difference between the neighbours of scan i - 1: reference samples 1, 4 and 9
            // give der[1] = 9 - 1 = 8. At i = 1 there is no earlier neighbour, so der[0] is 0.
            const __m256d der = i >= 2 ? _mm256_sub_pd(si, s2) : _mm256_setzero_pd();
            if (pass.store) {
                storeLow2(pass.cor + i, cor, stream);
                if (i >= 1) {
                    storeLow2(pass.der + i - 1, der, stream);
                }
            }
            // s2 must take the old s1 before s1 moves on. Both go back to the reference state
            // below, so the next call can form differences across the boundary.
            s2 = s1;
            s1 = si;
            add(x, cor, der, i >= 1);
        }
        ref.s1 = _mm256_cvtsd_f64(s1);
        ref.s2 = _mm256_cvtsd_f64(s2);
        if (pass.store && stream) {
            // Orders the streamed entries before any later store, such as one telling another
            // thread that they are ready.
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

// Indexed by the number of analog groups; there is no kernel for zero.
constexpr std::array<DeferredRun, kChunkAnalog + 1> kAvx2Deferred{
    {nullptr, &runAvx2Deferred<1>, &runAvx2Deferred<2>}};

template <std::size_t analog, std::size_t... bits>
constexpr std::array<WideRun, sizeof...(bits)> avx2Row(std::index_sequence<bits...>)
{
    // Entry `bits` of the row; no groups at all means a null entry that must not be called.
    return {{(analog + bits == 0 ? nullptr : &runAvx2<analog, bits, false>)...}};
}

// Indexed by analog groups first, then by bit groups.
constexpr std::array<std::array<WideRun, kChunkBits + 1>, kChunkAnalog + 1> kAvx2Reduce{{
    avx2Row<0>(std::make_index_sequence<kChunkBits + 1>{}),
    avx2Row<1>(std::make_index_sequence<kChunkBits + 1>{}),
    avx2Row<2>(std::make_index_sequence<kChunkBits + 1>{}),
}};
constexpr std::array<WideRun, kChunkAnalog + 1> kAvx2Correlate{
    {nullptr, &runAvx2<1, 0, true>, &runAvx2<2, 0, true>}};

} // namespace

// Calling through this table needs a processor with AVX2; on others the instructions fault.
constexpr KernelTable kAvx2Kernels{kAvx2Reduce, kAvx2Correlate, kAvx2Deferred};

} // namespace varno_cal::lane_kernels

#endif
