#pragma once

#include <cstddef>
#include <string>
#include <vector>

class MeasResults;

namespace varno_cal {

// Samples of one channel's read, for calculators that need only some of
// them: the measurement step decodes those from the raw block instead of
// keeping every channel's decoded vector.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Samples first .. first + count - 1 into `out`.
    virtual void read(std::size_t first, std::size_t count, double* out) const = 0;
};

// Reduces one channel's decoded samples of one read into the channel's
// record of the results store. Calls run with the measurement lock held.
class Calculon {
public:
    Calculon(const std::string& channel, MeasResults& results);
    virtual ~Calculon();
    Calculon(const Calculon&) = delete;
    Calculon& operator=(const Calculon&) = delete;

    virtual void operator()(const std::vector<double>& samples) = 0;

protected:
    const std::string channelName;
    MeasResults& results;
};

// The number at the end of a name (DI3 gives 3); -1 when the name has no
// digit. Throws boost::bad_lexical_cast when the rest from the first digit
// is not a decimal int.
int getChannelID(const std::string& name);

} // namespace varno_cal
