#pragma once

#include "calculon.h"

#include <cstddef>

namespace varno_cal {

class CalculonMinMax : public Calculon {
public:
    CalculonMinMax(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;

    // The next call with `count` samples stores these bounds instead of
    // searching the samples; the analog job computes them side by side with
    // other channels' (reduceAnalogChannels).
    void setPrecomputed(std::size_t count, double min, double max);
    // Stores bounds computed elsewhere as this calculator's result.
    void store(double min, double max);

private:
    std::size_t precomputedCount = 0;
    double precomputedMin = 0.0;
    double precomputedMax = 0.0;
};

} // namespace varno_cal
