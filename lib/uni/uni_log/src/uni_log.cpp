#include "uni_log_channel.h"

#include <boost/log/core/core.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>

namespace uni {
namespace log {

namespace {

// Until the first sink is added, records must go nowhere; boost.log would
// otherwise hand them to its default sink on standard error.
const bool s_disabledUntilFirstSink = [] {
    boost::log::core::get()->set_logging_enabled(false);
    return true;
}();

} // namespace

ChannelLogger::ChannelLogger(const std::string& channel)
    : base_type(boost::log::keywords::channel = channel,
                boost::log::keywords::severity = UniLogSeverityLevel::TRACE)
{
}

bool isEnabled()
{
    return boost::log::core::get()->get_logging_enabled();
}

void writeRecord(ChannelLogger& logger, UniLogSeverityLevel::T severity,
                 const std::string& text) noexcept
{
    try {
        boost::log::record rec = logger.open_record(boost::log::keywords::severity = severity);
        if (!rec)
            return;
        boost::log::record_ostream stream(rec);
        stream << text;
        stream.flush();
        logger.push_record(std::move(rec));
    } catch (...) {
        // A failing sink or formatter loses its record; the writing site
        // must carry on regardless.
    }
}

} // namespace log
} // namespace uni
