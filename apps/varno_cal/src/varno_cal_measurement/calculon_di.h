#pragma once

#include "calculon.h"

#include <cstddef>
#include <cstdint>

namespace varno_cal {

// The group's last word, and the mean and AC RMS of every bit of the group
// that carries a line in the records DI<bitCount * group number + bit>.
class CalculonDI : public Calculon {
public:
    // `lines`: bit b set when bit b of the group's word is a line of the
    // board; the other bits get no record.
    CalculonDI(const std::string& group, MeasResults& results, unsigned int bitCount,
               uint64_t lines = ~uint64_t{0});

    void operator()(const std::vector<double>& samples) override;

    // Runs the bit statistics of several groups (samples[g] for
    // calculons[g], n each) in one pass, so that their divisions overlap;
    // every calculator's next call with n samples stores them.
    static void precompute(CalculonDI* const* calculons, const double* const* samples,
                           std::size_t count, std::size_t n);

    int getBitCount() const { return bitCount; }
    // Stores the results of `n` samples (n >= 1) whose last is `last` and
    // whose bit statistics ran elsewhere: mean[b] and m2[b] per bit.
    void store(std::size_t n, double last, const double* mean, const double* m2);

private:
    // Writes `bits` into the bit records; the caller holds the store's lock.
    void storeBits();

    struct BitStatistics {
        uint64_t count = 0;
        double m2 = 0.0;
        double mean = 0.0;
    };

    int bitCount;
    int channelId;
    uint64_t lines;
    // Kept between calls only to avoid an allocation per read.
    std::vector<BitStatistics> bits;
    std::vector<std::string> bitKeys;
    std::size_t precomputedCount = 0;
};

} // namespace varno_cal
