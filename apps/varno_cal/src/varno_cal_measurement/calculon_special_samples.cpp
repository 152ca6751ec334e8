#include "calculon_special_samples.h"

#include "meas_details.h"
#include "meas_results.h"

#include <algorithm>
#include <cstdint>

namespace varno_cal {

CalculonSpecialSamples::CalculonSpecialSamples(const std::string& channel, MeasDetails& details,
                                               MeasResults& results)
    : Calculon(channel, results), details(details)
{
}

void CalculonSpecialSamples::operator()(const std::vector<double>& samples)
{
    const int64_t blockSize = details.blockSize;
    const int64_t total = blockSize * details.avgBlockCount;
    const int64_t filterCount = details.filterSamplesCount;
    const double triggerPoint = details.triggerPoint;
    // A read sized with other settings than the current ones would be
    // indexed outside its samples.
    if (blockSize < 1 || total < blockSize || total > static_cast<int64_t>(samples.size())) {
        return;
    }
    const int64_t last = total - blockSize;

    const auto guard = results.lock();
    ChannelResults& record = results[channelName];

    if (filterCount >= 2) {
        record.filterValues.clear();
        const int64_t step = blockSize / (filterCount - 1);
        for (int64_t k = 0; k < filterCount; ++k) {
            int64_t idx = last + k * step;
            if (idx >= total) {
                idx = total - 1;
            }
            record.filterValues.push_back(samples[idx]);
        }
    }

    record.ACT = samples[total - 1];
    record.DIFF1_actual = samples[last];
    record.DIFF2_actual = samples[total - 1];

    auto& firstDone = details.firstDoneChannels;
    if (std::find(firstDone.begin(), firstDone.end(), channelName) == firstDone.end()) {
        record.DIFF1_first = samples[last];
        record.DIFF2_first = samples[total - 1];
        firstDone.push_back(channelName);
    }

    auto& triggerDone = details.triggerDoneChannels;
    if (std::find(triggerDone.begin(), triggerDone.end(), channelName) != triggerDone.end()) {
        return;
    }
    int64_t i = 0;
    while (i < blockSize && !(samples[last + i] < triggerPoint)) {
        ++i;
    }
    // A trigger in the second half of the block is looked for again on the
    // next read.
    if (i == blockSize || i >= (blockSize >> 1)) {
        return;
    }
    record.DIFF1_trigger = samples[last + i];
    record.DIFF2_trigger = samples[total - 1];
    record.DIFF_length = static_cast<unsigned int>(total - i - 1);
    triggerDone.push_back(channelName);
}

} // namespace varno_cal
