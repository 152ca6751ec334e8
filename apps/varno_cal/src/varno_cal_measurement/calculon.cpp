#include "calculon.h"

#include <boost/lexical_cast.hpp>

namespace varno_cal {

Calculon::Calculon(const std::string& channel, MeasResults& results)
    : channelName(channel), results(results)
{
}

Calculon::~Calculon() = default;

int getChannelID(const std::string& name)
{
    const auto first = name.find_first_of("0123456789");
    if (first == std::string::npos) {
        return -1;
    }
    return boost::lexical_cast<int>(name.substr(first));
}

} // namespace varno_cal
