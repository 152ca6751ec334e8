#pragma once

#include "calculon.h"

namespace varno_cal {

class CalculonPhase : public Calculon {
public:
    CalculonPhase(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;
};

} // namespace varno_cal
