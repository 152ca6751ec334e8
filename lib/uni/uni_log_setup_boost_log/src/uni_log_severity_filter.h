#pragma once

#include "uni_log_severity.h"
#include "uni_singleton.h"

#include <map>
#include <string>

namespace uni {
namespace log {

// The thresholds of the logging set-up. Its existence as the singleton
// instance means that logging has been initialised.
class SeverityFilter : public uni::Singleton<SeverityFilter> {
public:
    using ChannelLevels = std::map<std::string, UniLogSeverityLevel::T>;

    SeverityFilter() = default;
    virtual ~SeverityFilter();

    // Empties the channel levels; the default level stays.
    void clear();

    UniLogSeverityLevel::T getDefaultLevel() const { return m_defaultLevel; }
    void setDefaultLevel(UniLogSeverityLevel::T level) { m_defaultLevel = level; }
    ChannelLevels& getChannelLevels() { return m_channelLevels; }
    const ChannelLevels& getChannelLevels() const { return m_channelLevels; }

private:
    UniLogSeverityLevel::T m_defaultLevel = UniLogSeverityLevel::INFO;
    ChannelLevels m_channelLevels;
};

} // namespace log
} // namespace uni
