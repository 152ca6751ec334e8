#pragma once

namespace uni {
namespace log {

class LogRecord;

// Receives every record of a forwarding sink (addLogForwarder), on the
// writing thread, one record at a time.
class UniLogReceiver {
public:
    virtual ~UniLogReceiver() = default;
    virtual void receive(const LogRecord& record) = 0;
};

} // namespace log
} // namespace uni
