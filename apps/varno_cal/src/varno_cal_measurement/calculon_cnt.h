#pragma once

#include "calculon.h"

namespace varno_cal {

class CalculonCNT : public Calculon {
public:
    CalculonCNT(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;

    // Stores the results of a read whose first and last samples these are.
    void store(double first, double last);
};

} // namespace varno_cal
