#pragma once

#include "calculon.h"

struct MeasDetails;

namespace varno_cal {

// Picked samples of the last block (FILT), the actual, first and trigger
// values. The first and trigger values are taken once per channel and run.
class CalculonSpecialSamples : public Calculon {
public:
    CalculonSpecialSamples(const std::string& channel, MeasDetails& details, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;
    // The same for a read of `n` samples that are decoded only where needed.
    void reduce(std::size_t n, const SampleSource& samples);

private:
    MeasDetails& details;
};

} // namespace varno_cal
