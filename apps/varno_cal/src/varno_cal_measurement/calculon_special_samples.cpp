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

namespace {

class VectorSource : public SampleSource {
public:
    explicit VectorSource(const std::vector<double>& samples) : samples(samples) {}
    void read(std::size_t first, std::size_t count, double* out) const override
    {
        std::copy_n(samples.data() + first, count, out);
    }

private:
    const std::vector<double>& samples;
};

double sampleAt(const SampleSource& samples, int64_t index)
{
    double value = 0.0;
    samples.read(static_cast<std::size_t>(index), 1, &value);
    return value;
}

} // namespace

void CalculonSpecialSamples::operator()(const std::vector<double>& samples)
{
    reduce(samples.size(), VectorSource(samples));
}

void CalculonSpecialSamples::reduce(std::size_t n, const SampleSource& samples)
{
    const int64_t blockSize = details.blockSize;
    const int64_t total = blockSize * details.avgBlockCount;
    const int64_t filterCount = details.filterSamplesCount;
    const double triggerPoint = details.triggerPoint;
    // A read sized with other settings than the current ones would be
    // indexed outside its samples.
    if (blockSize < 1 || total < blockSize || total > static_cast<int64_t>(n)) {
        return;
    }
    const int64_t last = total - blockSize;

    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    // TRIG is this calculator's from the first read on; its zeros stand
    // until a trigger is found.
    record.computedKeys |= result_key::ACT | result_key::DIFF | result_key::DIFF_FIRST |
                           result_key::TRIG | result_key::FILT;

    if (filterCount >= 2) {
        record.filterValues.clear();
        const int64_t step = blockSize / (filterCount - 1);
        for (int64_t k = 0; k < filterCount; ++k) {
            int64_t idx = last + k * step;
            if (idx >= total) {
                idx = total - 1;
            }
            record.filterValues.push_back(sampleAt(samples, idx));
        }
    }

    const double lastSample = sampleAt(samples, total - 1);
    const double firstOfBlock = sampleAt(samples, last);
    record.ACT = lastSample;
    record.DIFF1_actual = firstOfBlock;
    record.DIFF2_actual = lastSample;

    auto& firstDone = details.firstDoneChannels;
    if (std::find(firstDone.begin(), firstDone.end(), channelName) == firstDone.end()) {
        record.DIFF1_first = firstOfBlock;
        record.DIFF2_first = lastSample;
        firstDone.push_back(channelName);
    }

    auto& triggerDone = details.triggerDoneChannels;
    if (std::find(triggerDone.begin(), triggerDone.end(), channelName) != triggerDone.end()) {
        return;
    }
    // A trigger in the second half of the block is looked for again on the
    // next read, so the search ends at the half. It reads the block in
    // pieces, so that a source that decodes does so in runs.
    const int64_t half = blockSize >> 1;
    constexpr int64_t kPiece = 256;
    double piece[kPiece];
    int64_t i = 0;
    double found = 0.0;
    for (; i < half; ++i) {
        const int64_t at = i % kPiece;
        if (at == 0) {
            const int64_t size = std::min(kPiece, half - i);
            samples.read(static_cast<std::size_t>(last + i), static_cast<std::size_t>(size), piece);
        }
        if (piece[at] < triggerPoint) {
            found = piece[at];
            break;
        }
    }
    if (i >= half) {
        return;
    }
    record.DIFF1_trigger = found;
    record.DIFF2_trigger = lastSample;
    record.DIFF_length = static_cast<unsigned int>(total - i - 1);
    triggerDone.push_back(channelName);
}

} // namespace varno_cal
