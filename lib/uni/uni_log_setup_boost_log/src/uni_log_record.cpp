/*
 * Looks up the attributes of a forwarded record by name, anew on each call, and falls back to a
 * fixed default when the value is absent or of another type.
 */
#include "uni_log_record.h"

#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>

namespace logging = boost::log;

namespace uni {
namespace log {

LogRecord::LogRecord(const logging::record_view& record, const std::string& formatted)
    : m_record(record), m_formatted(formatted)
{
}

boost::posix_time::ptime LogRecord::TimeStamp() const
{
    if (auto stamp = logging::extract<boost::posix_time::ptime>("TimeStamp", m_record))
        return *stamp;
    return boost::posix_time::ptime();
}

std::uint32_t LogRecord::ThreadID() const
{
    // The type asked for must be exactly the one the thread id attribute produces, or the
    // extraction finds nothing.
    if (auto id = logging::extract<logging::attributes::current_thread_id::value_type>("ThreadID",
                                                                                       m_record))
        return static_cast<std::uint32_t>(id->native_id());
    return 0;
}

std::string LogRecord::Channel() const
{
    if (auto channel = logging::extract<std::string>("Channel", m_record))
        return *channel;
    return std::string();
}

UniLogSeverityLevel::T LogRecord::Severity() const
{
    if (auto severity = logging::extract<UniLogSeverityLevel::T>("Severity", m_record))
        return *severity;
    // SCOPE is also a real level, so a caller can't tell a missing severity from a SCOPE record.
    return UniLogSeverityLevel::SCOPE;
}

} // namespace log
} // namespace uni
