/*
 * Records the first and last sample of a read as the channel's difference pair, the last also as
 * its actual value. An empty read leaves the record as it was.
 */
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
    store(samples.front(), samples.back());
}

void CalculonCNT::store(double first, double last)
{
    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    record.ACT = last;
    record.DIFF1_actual = first;
    record.DIFF2_actual = last;
    record.computedKeys |= result_key::ACT | result_key::DIFF;
}

} // namespace varno_cal
