#include "calculon_cnt.h"

#include "meas_results.h"

namespace varno_cal {

CalculonCNT::CalculonCNT(const std::string& channel, MeasResults& results)
    : Calculon(channel, results)
{
}

void CalculonCNT::operator()(const std::vector<double>& samples)
{
    if (samples.empty()) {
        return;
    }
    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    record.ACT = samples.back();
    record.DIFF1_actual = samples.front();
    record.DIFF2_actual = samples.back();
}

} // namespace varno_cal
