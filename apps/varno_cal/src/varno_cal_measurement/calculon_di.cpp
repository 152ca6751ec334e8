#include "calculon_di.h"

#include "meas_results.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varno_cal {

namespace {

// The low 32 bits of the value truncated to int64; values without an int64
// (NaN, out of range) count as 0 rather than being undefined.
uint32_t lowWord(double x)
{
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

} // namespace

CalculonDI::CalculonDI(const std::string& group, MeasResults& results, unsigned int bitCount)
    : Calculon(group, results),
      bitCount(static_cast<int>(bitCount)),
      channelId(getChannelID(group)),
      bits(bitCount)
{
    bitKeys.reserve(bitCount);
    for (int b = 0; b < this->bitCount; ++b) {
        bitKeys.push_back("DI" + std::to_string(int64_t{this->bitCount} * channelId + b));
    }
}

void CalculonDI::operator()(const std::vector<double>& samples)
{
    std::fill(bits.begin(), bits.end(), BitStatistics{});
    for (const double sample : samples) {
        const uint32_t word = lowWord(sample);
        for (int b = 0; b < bitCount; ++b) {
            BitStatistics& stat = bits[b];
            const double v = static_cast<double>((word >> (b % 32)) & 1U);
            stat.count = stat.count + 1;
            const double old = stat.mean;
            stat.mean = stat.mean + (v - old) / static_cast<double>(stat.count);
            stat.m2 = stat.m2 + (v - stat.mean) * (v - old);
        }
    }

    const auto guard = results.lock();
    if (!samples.empty()) {
        results[channelName].ACT = samples.back();
    }
    for (int b = 0; b < bitCount; ++b) {
        const BitStatistics& stat = bits[b];
        ChannelResults& record = results[bitKeys[b]];
        record.AVG = stat.mean;
        record.ACRMS = stat.count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                       : std::sqrt(stat.m2 / static_cast<double>(stat.count));
    }
}

} // namespace varno_cal
