#pragma once

#include <cstdint>
#include <string>

namespace varno_cal {
namespace logging {

// Fixed underlying type: producers may hand in any integer, and a kind
// outside the table must be representable to be ignored.
enum LOG_TYPES : std::int32_t {
    LOG_CAL_COMMAND = 0,
    LOG_CAL_RESULT = 1,
    LOG_CAL_COMMENT = 2,
    LOG_STATUS = 3,
    LOG_ERROR = 4,
};

// Never changed after construction, so an entry taken from the buffer can
// be read without a lock.
class LogObject {
public:
    LogObject(LOG_TYPES type, const std::string& prefix, const std::string& message)
        : m_type(type), m_prefix(prefix), m_message(message)
    {
    }

    LOG_TYPES type() const { return m_type; }
    std::string prefix() const { return m_prefix; }
    std::string message() const { return m_message; }

private:
    LOG_TYPES m_type;
    std::string m_prefix;
    std::string m_message;
};

class CalCommandLogObject : public LogObject {
public:
    explicit CalCommandLogObject(const std::string& message)
        : LogObject(LOG_CAL_COMMAND, "CAL Command", message)
    {
    }
};

class CalResultLogObject : public LogObject {
public:
    explicit CalResultLogObject(const std::string& message)
        : LogObject(LOG_CAL_RESULT, "CAL Result", message)
    {
    }
};

class CalCommentLogObject : public LogObject {
public:
    explicit CalCommentLogObject(const std::string& message)
        : LogObject(LOG_CAL_COMMENT, "CAL Comment", message)
    {
    }
};

class StatusLogObject : public LogObject {
public:
    explicit StatusLogObject(const std::string& message) : LogObject(LOG_STATUS, "Status", message)
    {
    }
};

class ErrorLogObject : public LogObject {
public:
    explicit ErrorLogObject(const std::string& message) : LogObject(LOG_ERROR, "Error", message) {}
};

} // namespace logging
} // namespace varno_cal
