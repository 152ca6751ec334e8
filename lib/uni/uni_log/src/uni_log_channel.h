#pragma once

// The complete channel logger type and the macro that defines a channel's
// process-wide logger. Include only in the translation unit that defines
// a channel (and in tests that inspect loggers).

#include "uni_log.h"

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

namespace uni {
namespace log {

class ChannelLogger
    : public boost::log::sources::severity_channel_logger_mt<UniLogSeverityLevel::T, std::string> {
public:
    using base_type =
        boost::log::sources::severity_channel_logger_mt<UniLogSeverityLevel::T, std::string>;
    explicit ChannelLogger(const std::string& channel);
};

} // namespace log
} // namespace uni

// Defines tag `unilogger_<NAME>` in the global logger registry and the
// accessor GetUniLogger_<NAME>(), building the logger on first use. The
// registry's own first-use check reads its flag unguarded, so two threads
// logging first at once would race; the local static's guard orders them.
#define UNI_DEFINE_CHANNEL_LOGGER(NAME)                                                            \
    BOOST_LOG_GLOBAL_LOGGER(unilogger_##NAME, ::uni::log::ChannelLogger)                           \
    BOOST_LOG_GLOBAL_LOGGER_CTOR_ARGS(unilogger_##NAME, ::uni::log::ChannelLogger,                 \
                                      (std::string(#NAME)))                                        \
    ::uni::log::ChannelLogger& GetUniLogger_##NAME()                                               \
    {                                                                                              \
        static ::uni::log::ChannelLogger& logger = unilogger_##NAME::get();                        \
        return logger;                                                                             \
    }
