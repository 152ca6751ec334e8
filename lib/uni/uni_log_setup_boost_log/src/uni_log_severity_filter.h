#pragma once

#include "uni_log_severity.h"
#include "uni_singleton.h"

#include <boost/log/attributes/attribute_value_set.hpp>

#include <map>
#include <set>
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

    // Empties the channel levels and switches every channel back on; the
    // default level stays.
    void clear();

    UniLogSeverityLevel::T getDefaultLevel() const { return m_defaultLevel; }
    void setDefaultLevel(UniLogSeverityLevel::T level) { m_defaultLevel = level; }
    ChannelLevels& getChannelLevels() { return m_channelLevels; }
    const ChannelLevels& getChannelLevels() const { return m_channelLevels; }
    // Channels switched off; their entry in the channel levels is the level
    // that switching them on again restores.
    std::set<std::string>& getSwitchedOffChannels() { return m_switchedOff; }
    const std::set<std::string>& getSwitchedOffChannels() const { return m_switchedOff; }

private:
    UniLogSeverityLevel::T m_defaultLevel = UniLogSeverityLevel::INFO;
    ChannelLevels m_channelLevels;
    std::set<std::string> m_switchedOff;
};

// The filter of a sink: a record passes when its severity reaches `level`
// and, unless `channel` is empty, it comes from that channel.
bool filterSeverityAndChannel(const boost::log::attribute_value_set& values,
                              UniLogSeverityLevel::T level, const std::string& channel);

} // namespace log
} // namespace uni
