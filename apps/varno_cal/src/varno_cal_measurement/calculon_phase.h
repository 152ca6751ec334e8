#pragma once

#include "calculon.h"

#include <cstddef>

namespace varno_cal {

class CalculonPhase : public Calculon {
public:
    CalculonPhase(const std::string& channel, MeasResults& results);

    void operator()(const std::vector<double>& samples) override;

    // Whether this calculator's channel is the phase reference.
    bool isReference() const;

    // Correlates the samples of several channels (channels[c] for
    // calculons[c], n each) with the current reference vectors in one pass;
    // every calculator's next call with n samples takes its sums from here.
    // The caller makes sure that the reference vectors do not change before
    // those calls. Channels for which the call would not correlate get
    // nothing.
    static void precompute(CalculonPhase* const* calculons, const double* const* channels,
                           std::size_t count, std::size_t n);

    // The reference channel's result once the caller has rebuilt the
    // reference vectors.
    void storeReferencePhase();
    // Another channel's result from its sums against the reference vectors
    // of a read of `n` samples, computed elsewhere.
    void storeCorrelation(std::size_t n, double correlation, double gradient);
    MeasResults& store() const { return results; }

private:
    std::size_t precomputedCount = 0;
    double precomputedCorrelation = 0.0;
    double precomputedGradient = 0.0;
};

} // namespace varno_cal
