/*
 * Holds the reset of the stored thresholds and the test that sinks apply to a record's severity
 * and channel.
 */
#include "uni_log_severity_filter.h"

#include <boost/log/attributes/value_extraction.hpp>

namespace uni {
namespace log {

SeverityFilter::~SeverityFilter() = default;

void SeverityFilter::clear()
{
    m_channelLevels.clear();
    m_switchedOff.clear();
}

bool filterSeverityAndChannel(const boost::log::attribute_value_set& values,
                              UniLogSeverityLevel::T level, const std::string& channel)
{
    const auto severity = boost::log::extract<UniLogSeverityLevel::T>("Severity", values);
    // A record without a severity fails even at level SCOPE, and one without a channel fails once
    // a channel is asked for.
    if (!severity || *severity < level)
        return false;
    if (channel.empty())
        return true;
    const auto recordChannel = boost::log::extract<std::string>("Channel", values);
    return recordChannel && *recordChannel == channel;
}

} // namespace log
} // namespace uni
