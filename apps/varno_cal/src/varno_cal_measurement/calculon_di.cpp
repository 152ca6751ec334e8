#include "calculon_di.h"

#include "meas_results.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varno_cal {

namespace {

// Bits whose statistics run side by side in one lane chunk.
constexpr int kChunkBits = 8;
// Chunks run together: enough lanes to keep the divider busy while each
// lane waits for its previous sample's mean.
constexpr std::size_t kMaxChunks = 4;

// The low 32 bits of the value truncated to int64; values without an int64
// (NaN, out of range) count as 0 rather than being undefined.
uint32_t lowWord(double x)
{
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

// Eight consecutive bits of one group, from `firstBit` on.
struct BitChunk {
    const double* samples = nullptr;
    int firstBit = 0;
    double mean[kChunkBits] = {};
    double m2[kChunkBits] = {};
};

// Every bit shares the sample count, so the lanes' divisions pair up in
// vector instructions. Each bit goes through exactly the operations of its
// own recurrence.
template <std::size_t chunks>
void runChunks(BitChunk* const* chunk, std::size_t n)
{
    constexpr std::size_t lanes = chunks * kChunkBits;
    // Masks rather than shifts by a lane's own amount, which the vector
    // instructions of the base instruction set lack.
    uint32_t bitMask[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        bitMask[l] = 1U << ((chunk[l / kChunkBits]->firstBit + l % kChunkBits) % 32);
    }
    double mean[lanes] = {};
    double m2[lanes] = {};
    for (std::size_t j = 0; j < n; ++j) {
        const double count = static_cast<double>(j + 1);
        uint32_t word[lanes];
        for (std::size_t c = 0; c < chunks; ++c) {
            const uint32_t w = lowWord(chunk[c]->samples[j]);
            for (int b = 0; b < kChunkBits; ++b) {
                word[c * kChunkBits + b] = w;
            }
        }
        for (std::size_t l = 0; l < lanes; ++l) {
            const double v = (word[l] & bitMask[l]) != 0 ? 1.0 : 0.0;
            const double old = mean[l];
            mean[l] = mean[l] + (v - old) / count;
            m2[l] = m2[l] + (v - mean[l]) * (v - old);
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        chunk[l / kChunkBits]->mean[l % kChunkBits] = mean[l];
        chunk[l / kChunkBits]->m2[l % kChunkBits] = m2[l];
    }
}

// Runs up to kMaxChunks chunks; missing ones repeat the last, whose
// results come out the same.
void runChunks(BitChunk* const* chunk, std::size_t count, std::size_t n)
{
    BitChunk* padded[kMaxChunks];
    for (std::size_t c = 0; c < kMaxChunks; ++c) {
        padded[c] = chunk[c < count ? c : count - 1];
    }
    if (count > 2) {
        runChunks<4>(padded, n);
    } else if (count == 2) {
        runChunks<2>(padded, n);
    } else {
        runChunks<1>(padded, n);
    }
}

} // namespace

CalculonDI::CalculonDI(const std::string& group, MeasResults& results, unsigned int bitCount,
                       uint64_t lines)
    : Calculon(group, results), bitCount(static_cast<int>(bitCount)),
      channelId(getChannelID(group)), lines(lines), bits(bitCount)
{
    bitKeys.reserve(bitCount);
    for (int b = 0; b < this->bitCount; ++b) {
        bitKeys.push_back("DI" + std::to_string(int64_t{this->bitCount} * channelId + b));
    }
}

void CalculonDI::precompute(CalculonDI* const* calculons, const double* const* samples,
                            std::size_t count, std::size_t n)
{
    if (n == 0) {
        return;
    }
    BitChunk chunks[kMaxChunks];
    BitChunk* pending[kMaxChunks];
    CalculonDI* owner[kMaxChunks];
    std::size_t size = 0;
    const auto flush = [&] {
        runChunks(pending, size, n);
        for (std::size_t c = 0; c < size; ++c) {
            for (int b = 0; b < kChunkBits && pending[c]->firstBit + b < owner[c]->bitCount; ++b) {
                owner[c]->bits[pending[c]->firstBit + b] = {n, pending[c]->m2[b],
                                                            pending[c]->mean[b]};
            }
        }
        size = 0;
    };
    for (std::size_t g = 0; g < count; ++g) {
        CalculonDI& calculon = *calculons[g];
        for (int first = 0; first < calculon.bitCount; first += kChunkBits) {
            chunks[size].samples = samples[g];
            chunks[size].firstBit = first;
            pending[size] = &chunks[size];
            owner[size] = &calculon;
            if (++size == kMaxChunks) {
                flush();
            }
        }
        calculon.precomputedCount = n;
    }
    if (size > 0) {
        flush();
    }
}

void CalculonDI::store(std::size_t n, double last, const double* mean, const double* m2)
{
    for (int b = 0; b < bitCount; ++b) {
        bits[b] = {n, m2[b], mean[b]};
    }
    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    record.ACT = last;
    record.computedKeys |= result_key::ACT;
    storeBits();
}

void CalculonDI::storeBits()
{
    for (int b = 0; b < bitCount; ++b) {
        if (b < 64 && (lines >> b & 1) == 0) {
            continue;
        }
        const BitStatistics& stat = bits[b];
        ChannelResults& record = results[bitKeys[b]];
        record.AVG = stat.mean;
        record.ACRMS = stat.count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                       : std::sqrt(stat.m2 / static_cast<double>(stat.count));
        if (stat.count != 0) {
            record.computedKeys |= result_key::AVG | result_key::ACRMS;
        }
    }
}

void CalculonDI::operator()(const std::vector<double>& samples)
{
    const std::size_t n = samples.size();
    // Statistics handed over by precompute serve this call only.
    const bool precomputed = n > 0 && precomputedCount == n;
    precomputedCount = 0;
    if (!precomputed) {
        std::fill(bits.begin(), bits.end(), BitStatistics{});
        CalculonDI* self = this;
        const double* data = samples.data();
        precompute(&self, &data, 1, n);
        precomputedCount = 0;
    }

    const auto guard = results.lock();
    if (!samples.empty()) {
        ChannelResults& record = results[channelName];
        record.ACT = samples.back();
        record.computedKeys |= result_key::ACT;
    }
    storeBits();
}

} // namespace varno_cal
