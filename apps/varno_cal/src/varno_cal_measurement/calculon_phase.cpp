#include "calculon_phase.h"

#include "meas_results.h"

#include <cmath>
#include <cstdint>

namespace varno_cal {

namespace {

// Truncation toward zero to int32; NaN and values beyond the range become
// INT32_MIN instead of undefined behaviour.
double truncateToInt32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        return -2147483648.0;
    }
    return static_cast<double>(static_cast<int32_t>(x));
}

} // namespace

CalculonPhase::CalculonPhase(const std::string& channel, MeasResults& results)
    : Calculon(channel, results)
{
}

void CalculonPhase::operator()(const std::vector<double>& samples)
{
    const std::size_t n = samples.size();
    if (n == 0) {
        return;
    }
    const auto guard = results.lock();
    const std::string ref = results.getReferenceChannel();
    std::vector<double>& der = results.getRefChannelDerivedValues();
    std::vector<double>& cor = results.getRefChannelCorrectedValues();
    ChannelResults& record = results[channelName];

    if (channelName == ref) {
        cor.assign(n, 0.0);
        der.assign(n, 0.0);
        const double avg = record.AVG;
        for (std::size_t i = 0; i < n; ++i) {
            cor[i] = samples[i] - avg;
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            der[i] = samples[i + 1] - samples[i - 1];
        }
        record.PHASE = 0.0;
        return;
    }

    // Reference vectors of another length belong to a read of another size;
    // correlating against them would read past their end.
    if (der.empty() || cor.empty() || der.size() != n || cor.size() != n) {
        return;
    }
    const ChannelResults& reference = results[ref];
    double correlation = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        correlation += samples[i] * cor[i];
    }
    double x = correlation / static_cast<double>(n) / (reference.ACRMS * record.ACRMS);
    if (!(x > -1.0 && x < 1.0)) {
        x = truncateToInt32(x);
    }
    double phase = std::acos(x) / 3.14159265 * 180;
    double gradient = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        gradient += der[i] * samples[i];
    }
    if (gradient < 0) {
        phase = -phase;
    }
    record.PHASE = phase;
}

} // namespace varno_cal
