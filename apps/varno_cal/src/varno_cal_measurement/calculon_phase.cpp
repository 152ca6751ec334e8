/*
 * Computes a channel's phase in degrees against the reference channel. The reference's own call
 * rebuilds two shared vectors in the results store, its mean-free samples and its slope; the other
 * channels are then correlated with them, so the reference has to run first in each read. The sums
 * come either from precompute, in batches, or from the call itself, and storeCorrelation turns
 * them into the angle.
 */
#include "calculon_phase.h"

#include "analog_reduction.h"
#include "meas_results.h"

#include <cmath>
#include <cstdint>

namespace varno_cal {

namespace {

// Truncation toward zero to int32; NaN and values beyond the range become
// INT32_MIN instead of undefined behaviour.
double truncateToInt32(double x)
{
    // The lower bound is one below INT32_MIN because -2147483648.5 still truncates into range. The
    // negated test also catches NaN, for which both comparisons are false.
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

bool CalculonPhase::isReference() const
{
    return channelName == results.getReferenceChannel();
}

void CalculonPhase::precompute(CalculonPhase* const* calculons, const double* const* channels,
                               std::size_t count, std::size_t n)
{
    constexpr std::size_t kBatch = 16;
    if (count == 0 || n == 0) {
        return;
    }
    MeasResults& store = calculons[0]->results;
    const auto guard = store.lock();
    const std::string ref = store.getReferenceChannel();
    const std::vector<double>& der = store.getRefChannelDerivedValues();
    const std::vector<double>& cor = store.getRefChannelCorrectedValues();
    // Nothing is handed over when the vectors have another length; the calls then make the same
    // check themselves.
    if (der.size() != n || cor.size() != n) {
        return;
    }
    CalculonPhase* batch[kBatch];
    const double* samples[kBatch];
    std::size_t size = 0;
    const auto flush = [&] {
        double correlation[kBatch];
        double gradient[kBatch];
        correlateAnalogChannels(samples, size, n, cor.data(), der.data(), correlation, gradient);
        for (std::size_t c = 0; c < size; ++c) {
            batch[c]->precomputedCount = n;
            batch[c]->precomputedCorrelation = correlation[c];
            batch[c]->precomputedGradient = gradient[c];
        }
        size = 0;
    };
    for (std::size_t c = 0; c < count; ++c) {
        // The reference channel rebuilds the vectors instead of using them, and a calculator with
        // another store would need that store's vectors. Skipped ones take no batch slot, so 20
        // remaining channels run as 16 and 4.
        if (&calculons[c]->results != &store || calculons[c]->channelName == ref) {
            continue;
        }
        batch[size] = calculons[c];
        samples[size] = channels[c];
        if (++size == kBatch) {
            flush();
        }
    }
    if (size > 0) {
        flush();
    }
}

void CalculonPhase::operator()(const std::vector<double>& samples)
{
    const std::size_t n = samples.size();
    // Sums handed over by precompute serve this call only.
    const std::size_t precomputed = precomputedCount;
    precomputedCount = 0;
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
        // The mean has to be in the record already, from this same read, or the corrected samples
        // keep an offset.
        const double avg = record.AVG;
        for (std::size_t i = 0; i < n; ++i) {
            cor[i] = samples[i] - avg;
        }
        // The difference of both neighbours is proportional to the slope. The first and last
        // entries lack a neighbour and stay 0, as do all entries when n is below 3.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            der[i] = samples[i + 1] - samples[i - 1];
        }
        record.PHASE = 0.0;
        record.computedKeys |= result_key::PHASE;
        return;
    }

    // Reference vectors of another length belong to a read of another size;
    // correlating against them would read past their end.
    if (der.size() != n || cor.size() != n) {
        return;
    }
    double correlation = 0.0;
    double gradient = 0.0;
    if (precomputed == n) {
        correlation = precomputedCorrelation;
        gradient = precomputedGradient;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            correlation += samples[i] * cor[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            gradient += der[i] * samples[i];
        }
    }
    // The results lock is still held here and storeCorrelation takes it again, so it must allow
    // the same thread to lock it repeatedly.
    storeCorrelation(n, correlation, gradient);
}

void CalculonPhase::storeReferencePhase()
{
    const auto guard = results.lock();
    ChannelResults& record = results[channelName];
    record.PHASE = 0.0;
    record.computedKeys |= result_key::PHASE;
}

void CalculonPhase::storeCorrelation(std::size_t n, double correlation, double gradient)
{
    const auto guard = results.lock();
    const std::string ref = results.getReferenceChannel();
    const ChannelResults& reference = results[ref];
    ChannelResults& record = results[channelName];
    // The mean product divided by both AC RMS values is the cosine of the angle for sine signals;
    // both must be stored before this runs.
    double x = correlation / static_cast<double>(n) / (reference.ACRMS * record.ACRMS);
    // Rounding can push the cosine slightly past 1: 1.0000001 becomes 1 and gives 0 degrees. NaN
    // becomes -2147483648, for which acos returns NaN again.
    if (!(x > -1.0 && x < 1.0)) {
        x = truncateToInt32(x);
    }
    double phase = std::acos(x) / 3.14159265 * 180;
    // acos alone gives 0 to 180 degrees and cannot tell leading from lagging. A sine a quarter
    // period ahead of the reference rises with its slope, so the gradient is positive and the
    // phase +90; a quarter behind gives -90.
    if (gradient < 0) {
        phase = -phase;
    }
    record.PHASE = phase;
    record.computedKeys |= result_key::PHASE;
}

} // namespace varno_cal
