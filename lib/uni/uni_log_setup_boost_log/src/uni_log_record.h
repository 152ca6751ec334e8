#pragma once

#include "uni_log_severity.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/log/core/record_view.hpp>

#include <cstdint>
#include <string>

namespace uni {
namespace log {

// A view of one forwarded record; it refers to the logging library's record
// and to the formatted text and is valid only during UniLogReceiver::receive.
class LogRecord {
public:
    LogRecord(const boost::log::record_view& record, const std::string& formatted);

    // The formatted text: the message alone, as the forwarding sink has no
    // formatter of its own.
    const std::string& Message() const { return m_formatted; }
    // Attributes missing from the record give not_a_date_time, 0, "" and
    // SCOPE.
    boost::posix_time::ptime TimeStamp() const;
    // The low 32 bits of the thread id.
    std::uint32_t ThreadID() const;
    std::string Channel() const;
    UniLogSeverityLevel::T Severity() const;

private:
    const boost::log::record_view& m_record;
    const std::string& m_formatted;
};

} // namespace log
} // namespace uni
