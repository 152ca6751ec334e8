/*
 * Copies log records into memory while a LogCapture lives. The logging core hands a record to the
 * sink, whose backend turns it into a CapturedRecord on the writing thread and appends it under a
 * mutex. Readers take the same mutex and get a copy, so they can run while other threads still
 * log.
 */
#include "log_capture.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

namespace logging = boost::log;

namespace varno_test {

namespace {

class MemoryBackend
    : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    void consume(const logging::record_view& rec)
    {
        CapturedRecord r;
        if (auto ch = logging::extract<std::string>("Channel", rec))
            r.channel = *ch;
        // A record without a Severity attribute of this type keeps SCOPE; a missing channel or
        // message leaves an empty string.
        r.severity = UniLogSeverityLevel::SCOPE;
        if (auto sev = logging::extract<UniLogSeverityLevel::T>("Severity", rec))
            r.severity = *sev;
        if (auto msg = logging::extract<std::string>("Message", rec))
            r.message = *msg;
        // A synchronous sink consumes on the writing thread.
        r.thread = std::this_thread::get_id();
        // synchronized_feeding already serialises the consume calls; this lock is against
        // records() copying the vector on another thread.
        std::lock_guard<std::mutex> lock(mutex);
        captured.push_back(std::move(r));
    }

    mutable std::mutex mutex;
    std::vector<CapturedRecord> captured;
};

using MemorySink = logging::sinks::synchronous_sink<MemoryBackend>;

} // namespace

struct LogCapture::Impl {
    boost::shared_ptr<MemoryBackend> backend = boost::make_shared<MemoryBackend>();
    boost::shared_ptr<MemorySink> sink = boost::make_shared<MemorySink>(backend);
    bool wasEnabled = true;
};

LogCapture::LogCapture() : m_impl(std::make_unique<Impl>())
{
    auto core = logging::core::get();
    // Read before logging is switched on below, or the destructor would restore true whatever the
    // state was.
    m_impl->wasEnabled = core->get_logging_enabled();
    core->add_sink(m_impl->sink);
    core->set_logging_enabled(true);
}

LogCapture::~LogCapture()
{
    auto core = logging::core::get();
    core->remove_sink(m_impl->sink);
    core->set_logging_enabled(m_impl->wasEnabled);
}

std::vector<CapturedRecord> LogCapture::records() const
{
    std::lock_guard<std::mutex> lock(m_impl->backend->mutex);
    return m_impl->backend->captured;
}

std::vector<CapturedRecord> LogCapture::recordsOf(const std::string& channel) const
{
    std::vector<CapturedRecord> out;
    for (auto& r : records())
        if (r.channel == channel)
            out.push_back(r);
    return out;
}

} // namespace varno_test
