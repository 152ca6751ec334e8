#pragma once

#include "calculon.h"

#include <cstddef>

namespace varno_cal {

class CalculonAvgRms : public Calculon {
public:
    CalculonAvgRms(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;

    // The next call with `count` samples stores these instead of running the
    // recurrence; the analog job runs it side by side with other channels'
    // (reduceAnalogChannels).
    void setPrecomputed(std::size_t count, double mean, double m2, double sum);
    // Stores the results of `n` samples whose recurrence ran elsewhere.
    void store(std::size_t n, double mean, double m2, double sum);

private:
    std::size_t precomputedCount = 0;
    double precomputedMean = 0.0;
    double precomputedM2 = 0.0;
    double precomputedSum = 0.0;
};

} // namespace varno_cal
