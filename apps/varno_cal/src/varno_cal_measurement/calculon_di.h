#pragma once

#include "calculon.h"

#include <cstdint>

namespace varno_cal {

// The group's last word, and the mean and AC RMS of every bit of the group
// in the records DI<bitCount * group number + bit>.
class CalculonDI : public Calculon {
public:
    CalculonDI(const std::string& group, MeasResults& results, unsigned int bitCount);

    void operator()(const std::vector<double>& samples) override;

private:
    struct BitStatistics {
        uint64_t count = 0;
        double m2 = 0.0;
        double mean = 0.0;
    };

    int bitCount;
    int channelId;
    // Kept between calls only to avoid an allocation per read.
    std::vector<BitStatistics> bits;
    std::vector<std::string> bitKeys;
};

} // namespace varno_cal
