#pragma once

#include "varno_cal_log_objects.h"

#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace varno_cal {
namespace logging {

// Unbounded queue of log entries between the producers (worker,
// application, window) and the window's drain. Producers never wait for the
// window; every operation holds the mutex only for one queue operation.
class LogBuffer {
public:
    LogBuffer();
    ~LogBuffer();
    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    // A type outside LOG_TYPES appends nothing.
    void pushMessage(LOG_TYPES type, const std::string& text);
    void push(std::shared_ptr<LogObject> entry);
    bool empty();
    std::size_t size();
    // The oldest entry; an empty pointer when nothing is queued.
    std::shared_ptr<LogObject> pop();
    void clear();

private:
    boost::mutex m_mutex;
    std::deque<std::shared_ptr<LogObject>> m_entries;
};

} // namespace logging
} // namespace varno_cal
