/*
 * Reduces several channels of samples at once to running statistics, and in a separate pass to
 * sums of products with two reference series. The two public functions cut the channel list into
 * groups and pick a lane count for each. A padded helper fills the unused lanes, and a lane kernel
 * then walks the samples once for the whole group. No state outlives a call, and results land at
 * the index of their channel.
 */
#include "analog_reduction.h"

namespace varno_cal {

namespace {

// Lanes are channels. A fixed lane count lets the compiler pair the lanes'
// divisions in vector instructions; enough lanes keep the divider busy
// while each lane waits for its previous sample's mean.
template <std::size_t lanes>
void reduceLanes(const double* const* channels, std::size_t n, AnalogReduction* out)
{
    double min[lanes];
    double max[lanes];
    double mean[lanes] = {};
    double m2[lanes] = {};
    double sum[lanes] = {};
    for (std::size_t l = 0; l < lanes; ++l) {
        // Sample 0 is read before the loop tests n, so the caller must pass at least one sample
        // per channel.
        min[l] = max[l] = channels[l][0];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double count = static_cast<double>(i + 1);
        double x[lanes];
        for (std::size_t l = 0; l < lanes; ++l) {
            x[l] = channels[l][i];
        }
        for (std::size_t l = 0; l < lanes; ++l) {
            // Sample 0 against itself changes neither bound.
            min[l] = x[l] < min[l] ? x[l] : min[l];
            // A NaN sample fails both comparisons and leaves the bounds alone, but it turns mean,
            // m2 and sum into NaN for the rest of the run.
            max[l] = x[l] > max[l] ? x[l] : max[l];
            // The deviation from the old mean must be taken before the mean moves; m2 then
            // multiplies it by the deviation from the new one. Samples 2, 4, 9 give means 2, 3, 5
            // and m2 0, 2, 26, which equals 9 + 1 + 16 around the final mean. m2 is left
            // undivided.
            const double d = x[l] - mean[l];
            mean[l] = mean[l] + d / count;
            m2[l] = m2[l] + (x[l] - mean[l]) * d;
            sum[l] += x[l];
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        out[l] = {min[l], max[l], mean[l], m2[l], sum[l]};
    }
}

// Runs `count` channels (at most `lanes`) in one pass; missing lanes repeat
// the last channel and their results are dropped, which costs less than a
// pass of its own.
template <std::size_t lanes>
void reducePadded(const double* const* channels, std::size_t count, std::size_t n,
                  AnalogReduction* out)
{
    const double* padded[lanes];
    AnalogReduction results[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        // Needs count of at least 1, since count - 1 would wrap at zero. Three channels in four
        // lanes read channels 0, 1, 2, 2.
        padded[l] = channels[l < count ? l : count - 1];
    }
    reduceLanes<lanes>(padded, n, results);
    for (std::size_t l = 0; l < count; ++l) {
        out[l] = results[l];
    }
}

// Adds up raw products, neither divided by n nor freed of a mean; with n of 0 both results are 0.
template <std::size_t lanes>
void correlateLanes(const double* const* channels, std::size_t n, const double* corrected,
                    const double* derived, double* correlation, double* gradient)
{
    double corr[lanes] = {};
    double grad[lanes] = {};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t l = 0; l < lanes; ++l) {
            const double x = channels[l][i];
            corr[l] += x * corrected[i];
            grad[l] += derived[i] * x;
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        correlation[l] = corr[l];
        gradient[l] = grad[l];
    }
}

// The local arrays take the sums of the repeated lanes, so the caller's arrays need room for count
// entries, not for lanes.
template <std::size_t lanes>
void correlatePadded(const double* const* channels, std::size_t count, std::size_t n,
                     const double* corrected, const double* derived, double* correlation,
                     double* gradient)
{
    const double* padded[lanes];
    double corr[lanes];
    double grad[lanes];
    for (std::size_t l = 0; l < lanes; ++l) {
        padded[l] = channels[l < count ? l : count - 1];
    }
    correlateLanes<lanes>(padded, n, corrected, derived, corr, grad);
    for (std::size_t l = 0; l < count; ++l) {
        correlation[l] = corr[l];
        gradient[l] = grad[l];
    }
}

} // namespace

void reduceAnalogChannels(const double* const* channels, std::size_t channelCount, std::size_t n,
                          AnalogReduction* out)
{
    for (std::size_t c = 0; c < channelCount;) {
        const std::size_t left = channelCount - c;
        // A group goes to the narrowest width that holds it: 19 channels run as 16 and then 3 in
        // four lanes, while 9 run as one group of sixteen lanes.
        if (left > 8) {
            const std::size_t count = left < 16 ? left : 16;
            reducePadded<16>(channels + c, count, n, out + c);
            c += count;
        } else if (left > 4) {
            reducePadded<8>(channels + c, left, n, out + c);
            c += left;
        } else if (left > 2) {
            reducePadded<4>(channels + c, left, n, out + c);
            c += left;
        } else {
            reducePadded<2>(channels + c, left, n, out + c);
            c += left;
        }
    }
}

void correlateAnalogChannels(const double* const* channels, std::size_t channelCount, std::size_t n,
                             const double* corrected, const double* derived, double* correlation,
                             double* gradient)
{
    // An add's latency, not the divider, bounds these sums: eight lanes
    // overlap enough of them.
    for (std::size_t c = 0; c < channelCount;) {
        // Channels and both outputs advance by c, but corrected and derived do not: they are
        // indexed by sample and shared by all groups. Eleven channels run as 8 and then 3 in four
        // lanes.
        const std::size_t left = channelCount - c;
        if (left > 4) {
            const std::size_t count = left < 8 ? left : 8;
            correlatePadded<8>(channels + c, count, n, corrected, derived, correlation + c,
                               gradient + c);
            c += count;
        } else if (left > 2) {
            correlatePadded<4>(channels + c, left, n, corrected, derived, correlation + c,
                               gradient + c);
            c += left;
        } else {
            correlatePadded<2>(channels + c, left, n, corrected, derived, correlation + c,
                               gradient + c);
            c += left;
        }
    }
}

} // namespace varno_cal
