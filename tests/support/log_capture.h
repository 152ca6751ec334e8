#pragma once

#include "uni_log_severity.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varno_test {

struct CapturedRecord {
    std::string channel;
    UniLogSeverityLevel::T severity;
    std::string message;
    // The thread that wrote the record.
    std::thread::id thread;
};

// Attaches an in-memory sink to the logging core for its lifetime and
// enables logging, so tests can assert exactly what was written.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    std::vector<CapturedRecord> recordsOf(const std::string& channel) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace varno_test
