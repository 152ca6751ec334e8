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

private:
    MeasDetails& details;
};

} // namespace varno_cal
