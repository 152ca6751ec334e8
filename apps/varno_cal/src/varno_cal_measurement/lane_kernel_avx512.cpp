#include "lane_kernels.h"

#include <utility>

#if defined(__x86_64__)

namespace varno_cal::lane_kernels {

namespace {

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

constexpr std::array<DeferredRun, kChunkAnalog + 1> kWideDeferred{
    {nullptr, &runWideDeferred<1>, &runWideDeferred<2>}};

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

} // namespace

constexpr KernelTable kAvx512Kernels{kWideReduce, kWideCorrelate, kWideDeferred};

} // namespace varno_cal::lane_kernels

#endif
