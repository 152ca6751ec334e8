#pragma once

// Writing side of the channel loggers. Kept free of boost.log headers so
// that every logging site compiles quickly; the logger type itself is only
// complete in uni_log_channel.h.

#include "uni_log_severity.h"

#include <sstream>
#include <string>

namespace uni {
namespace log {

class ChannelLogger;

// True when the logging core accepts records (false until a sink exists).
bool isEnabled();

// Opens a record with the given severity on the logger, puts the text into
// it and pushes it. Exceptions raised inside logging never leave it.
void writeRecord(ChannelLogger& logger, UniLogSeverityLevel::T severity,
                 const std::string& text) noexcept;

} // namespace log
} // namespace uni

// UNI_LOG(GetUniLogger_CAL_LOG(), UniLogSeverityLevel::INFO, "x = " << x);
// The message is not formatted at all while logging is disabled.
#define UNI_LOG(logger, severity, message)                                                         \
    do {                                                                                           \
        if (::uni::log::isEnabled()) {                                                             \
            ::std::ostringstream uni_log_stream_;                                                  \
            uni_log_stream_ << message;                                                            \
            ::uni::log::writeRecord((logger), (severity), uni_log_stream_.str());                  \
        }                                                                                          \
    } while (false)
