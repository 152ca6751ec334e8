/*
 * Finds the smallest and largest sample of a read, or takes bounds handed in beforehand for the
 * same sample count, and writes them to the channel's record under the results lock.
 */
#include "calculon_min_max.h"

#include "meas_results.h"

namespace varno_cal {

CalculonMinMax::CalculonMinMax(const std::string& channel, MeasResults& results)
    : Calculon(channel, results)
{
}

void CalculonMinMax::setPrecomputed(std::size_t count, double min, double max)
{
    precomputedCount = count;
    precomputedMin = min;
    precomputedMax = max;
}

void CalculonMinMax::operator()(const std::vector<double>& samples)
{
    double min = 0.0;
    double max = 0.0;
    if (precomputedCount != 0 && precomputedCount == samples.size()) {
        min = precomputedMin;
        max = precomputedMax;
    } else if (!samples.empty()) {
        // Starting from the first sample rather than 0 keeps the maximum of an all-negative read
        // negative.
        min = max = samples[0];
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const double x = samples[i];
            if (x < min) {
                min = x;
            }
            if (x > max) {
                max = x;
            }
        }
    }
    // An empty read still reaches store, with both bounds 0.
    precomputedCount = 0;
    store(min, max);
}

void CalculonMinMax::store(double min, double max)
{
    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    record.MIN = min;
    record.MAX = max;
    record.computedKeys |= result_key::MIN | result_key::MAX;
}

} // namespace varno_cal
