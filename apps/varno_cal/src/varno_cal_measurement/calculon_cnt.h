#pragma once

#include "calculon.h"

namespace varno_cal {

class CalculonCNT : public Calculon {
public:
    CalculonCNT(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;
};

} // namespace varno_cal
