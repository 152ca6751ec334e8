#include "channel_result_filter.h"

#include <boost/format.hpp>

#include <cstdint>

Filter::Filter(const std::string& word) : channelWord(word)
{
}

Filter::~Filter() = default;

bool Filter::appliesTo(const std::string& channel) const
{
    return channel.find(channelWord) != std::string::npos;
}

template <class T>
FilterT<T>::FilterT(const std::string& word, const std::string& format)
    : Filter(word), format(format)
{
}

template <class T>
std::string FilterT<T>::toString(double value) const
{
    // -2^63 and 2^63 are exact doubles; the test is false for NaN as well.
    constexpr double limit = 9223372036854775808.0;
    if (!(value >= -limit && value < limit))
        return (boost::format("%G") % value).str();
    // Truncated toward zero, then cut to T as an unsigned word would be:
    // -1.0 gives 0xFFFFFFFF for a 32-bit T.
    const auto whole = static_cast<std::int64_t>(value);
    const auto word = static_cast<T>(static_cast<std::uint64_t>(whole));
    return (boost::format(format) % word).str();
}

template class FilterT<unsigned int>;
