/*
 * Implements a first-in, first-out queue of log entries: they are appended at the back and taken
 * from the front, each operation under the same mutex. Text handed in with a type is turned into
 * the matching entry class; ready entries are queued as they are.
 */
#include "log_buffer.h"

#include <boost/thread/lock_guard.hpp>

#include <utility>

namespace varno_cal {
namespace logging {

namespace {

std::shared_ptr<LogObject> makeEntry(LOG_TYPES type, const std::string& text)
{
    switch (type) {
    case LOG_CAL_COMMAND:
        return std::make_shared<CalCommandLogObject>(text);
    case LOG_CAL_RESULT:
        return std::make_shared<CalResultLogObject>(text);
    case LOG_CAL_COMMENT:
        return std::make_shared<CalCommentLogObject>(text);
    case LOG_STATUS:
        return std::make_shared<StatusLogObject>(text);
    case LOG_ERROR:
        return std::make_shared<ErrorLogObject>(text);
    }
    // Reached for a number that is no enumerator; pushMessage then queues nothing.
    return nullptr;
}

} // namespace

LogBuffer::LogBuffer() = default;

LogBuffer::~LogBuffer()
{
    // Waits for an operation that still holds the mutex; the lock ends before the members are
    // destroyed.
    boost::lock_guard<boost::mutex> lock(m_mutex);
}

void LogBuffer::pushMessage(LOG_TYPES type, const std::string& text)
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (auto entry = makeEntry(type, text))
        m_entries.push_back(std::move(entry));
}

void LogBuffer::push(std::shared_ptr<LogObject> entry)
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

bool LogBuffer::empty()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_entries.empty();
}

std::size_t LogBuffer::size()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_entries.size();
}

std::shared_ptr<LogObject> LogBuffer::pop()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    // Test and removal share one lock, so no other consumer can empty the queue in between.
    if (m_entries.empty())
        return nullptr;
    auto entry = std::move(m_entries.front());
    m_entries.pop_front();
    return entry;
}

void LogBuffer::clear()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_entries.clear();
}

} // namespace logging
} // namespace varno_cal
