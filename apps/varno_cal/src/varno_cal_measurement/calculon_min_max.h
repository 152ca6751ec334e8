#pragma once

#include "calculon.h"

namespace varno_cal {

class CalculonMinMax : public Calculon {
public:
    CalculonMinMax(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;
};

} // namespace varno_cal
