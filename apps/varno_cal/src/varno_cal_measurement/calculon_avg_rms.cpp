/*
 * Reduces a channel's samples to mean, RMS and AC RMS with a running-mean recurrence, or takes
 * over sums handed in beforehand for the same sample count. Both paths end in store, which writes
 * the channel's record under the results lock.
 */
#include "calculon_avg_rms.h"

#include "meas_results.h"

#include <cmath>
#include <limits>

namespace varno_cal {

CalculonAvgRms::CalculonAvgRms(const std::string& channel, MeasResults& results)
    : Calculon(channel, results)
{
}

void CalculonAvgRms::setPrecomputed(std::size_t count, double mean, double m2, double sum)
{
    precomputedCount = count;
    precomputedMean = mean;
    precomputedM2 = m2;
    precomputedSum = sum;
}

void CalculonAvgRms::operator()(const std::vector<double>& samples)
{
    const std::size_t n = samples.size();
    double mean = 0.0;
    double m2 = 0.0;
    double sum = 0.0;
    if (precomputedCount != 0 && precomputedCount == n) {
        mean = precomputedMean;
        m2 = precomputedM2;
        sum = precomputedSum;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double x = samples[i];
            // The old mean enters d and the new one the other factor: samples 1 and 3 give means 1
            // and 2 and m2 = 0 + 1 * 2 = 2, so the variance is 2 / 2 = 1.
            const double d = x - mean;
            mean = mean + d / static_cast<double>(i + 1);
            m2 = m2 + (x - mean) * d;
            sum += x;
        }
    }
    // Cleared even when the count did not match, or a later read of that size would store old
    // values.
    precomputedCount = 0;
    store(n, mean, m2, sum);
}

void CalculonAvgRms::store(std::size_t n, double mean, double m2, double sum)
{
    const double count = static_cast<double>(n);
    double rms = std::numeric_limits<double>::quiet_NaN();
    double acrms = std::numeric_limits<double>::quiet_NaN();
    if (n > 0) {
        const double var = m2 / count;
        rms = std::sqrt(mean * mean + var);
        acrms = std::sqrt(var);
    }
    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    record.AVG2 = sum / count;
    record.AVG = mean;
    record.RMS = rms;
    record.ACRMS = acrms;
    record.computedKeys |= result_key::AVG2 | result_key::AVG | result_key::RMS | result_key::ACRMS;
}

} // namespace varno_cal
