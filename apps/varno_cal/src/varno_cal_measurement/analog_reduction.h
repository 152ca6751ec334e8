#pragma once

#include <cstddef>

namespace varno_cal {

// What the minimum/maximum and the mean calculators take from one analog
// channel's samples of one read.
struct AnalogReduction {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double m2 = 0.0;
    double sum = 0.0;
};

// Reduces `channelCount` channels of `n` samples each (n >= 1). The
// channels run side by side so that their divisions overlap; every channel
// goes through exactly the operations, in the same order, of being reduced
// on its own, so the results are the same bit for bit.
void reduceAnalogChannels(const double* const* channels, std::size_t channelCount, std::size_t n,
                          AnalogReduction* out);

// For every channel c of `channelCount` (n samples each): correlation[c] =
// sum of channels[c][i] * corrected[i] and gradient[c] = sum of derived[i] *
// channels[c][i], each added up from i = 0 onward, as the phase calculator
// does for one channel; the channels' sums run side by side.
void correlateAnalogChannels(const double* const* channels, std::size_t channelCount, std::size_t n,
                             const double* corrected, const double* derived, double* correlation,
                             double* gradient);

} // namespace varno_cal
