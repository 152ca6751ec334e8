#pragma once

#include "calculon.h"

namespace varno_cal {

class CalculonAvgRms : public Calculon {
public:
    CalculonAvgRms(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;
};

} // namespace varno_cal
