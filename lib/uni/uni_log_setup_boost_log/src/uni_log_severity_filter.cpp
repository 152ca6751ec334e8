#include "uni_log_severity_filter.h"

namespace uni {
namespace log {

SeverityFilter::~SeverityFilter() = default;

void SeverityFilter::clear()
{
    m_channelLevels.clear();
    m_switchedOff.clear();
}

} // namespace log
} // namespace uni
