/*
 * Links a sink to a receiver object: the frontend calls consume with a record and its text, and
 * consume passes both on as one LogRecord within the same call.
 */
#pragma once

#include "uni_log_receiver.h"
#include "uni_log_record.h"

#include <boost/log/sinks/basic_sink_backend.hpp>

#include <memory>
#include <string>

namespace uni {
namespace log {

// Sink backend that hands every formatted record to the caller's receiver.
template <typename CharT>
class BasicUniLoggerForwarder : public boost::log::sinks::basic_formatted_sink_backend<
                                    CharT, boost::log::sinks::synchronized_feeding> {
public:
    using string_type = std::basic_string<CharT>;

    void setReceiver(std::shared_ptr<UniLogReceiver> receiver) { m_receiver = std::move(receiver); }

    void consume(const boost::log::record_view& record, const string_type& formatted)
    {
        // Without a receiver the record is dropped. The LogRecord is a temporary holding
        // references, so it ends with this statement.
        if (m_receiver)
            m_receiver->receive(LogRecord(record, formatted));
    }

private:
    std::shared_ptr<UniLogReceiver> m_receiver;
};

using UniLoggerForwarder = BasicUniLoggerForwarder<char>;

} // namespace log
} // namespace uni
