#include "uni_log_setup_boost_log.h"

#include "uni_filesystem.h"
#include "uni_log_severity_filter.h"

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/make_shared.hpp>

#include <ext/stdio_filebuf.h>

#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace logging = boost::log;
namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;

namespace uni {
namespace log {

namespace {

// Owns the log file's descriptor; closing the stream closes the file.
class DescriptorStream : public std::ostream {
public:
    explicit DescriptorStream(int fd) : std::ostream(nullptr), m_buffer(fd, std::ios_base::out)
    {
        rdbuf(&m_buffer);
    }

private:
    __gnu_cxx::stdio_filebuf<char> m_buffer;
};

// Appending keeps the log of an earlier start within the same second (same
// file name). The file exists before its owner is changed, and a symbolic
// link planted at the path is refused rather than written through as root.
int openLogFile(const std::string& fileName)
{
    return open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void setLineFormat(sinks::basic_formatting_sink_frontend<char>& sink)
{
    sink.set_formatter(expr::stream
                       << expr::format_date_time<boost::posix_time::ptime>("TimeStamp",
                                                                           "%Y-%m-%dT%H:%M:%S.%f%Q")
                       << expr::attr<logging::attributes::current_thread_id::value_type>("ThreadID")
                       << expr::attr<std::string>("Channel") << "["
                       << expr::attr<UniLogSeverityLevel::T>("Severity") << "]" << expr::smessage);
}

// Formatted records kept in memory until the first log file exists.
class EarlyRecords : public sinks::basic_formatted_sink_backend<char, sinks::synchronized_feeding> {
public:
    explicit EarlyRecords(std::size_t maxRecords) : m_maxRecords(maxRecords) {}

    void consume(const logging::record_view&, const string_type& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lines.size() < m_maxRecords)
            m_lines.push_back(line);
        else
            ++m_dropped;
    }

    void writeTo(std::ostream& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& line : m_lines)
            out << line << '\n';
        if (m_dropped > 0)
            out << m_dropped << " further records made before the log file opened were dropped\n";
        out.flush();
    }

private:
    std::mutex m_mutex;
    std::size_t m_maxRecords;
    std::vector<std::string> m_lines;
    std::size_t m_dropped = 0;
};

using EarlySink = sinks::synchronous_sink<EarlyRecords>;
boost::shared_ptr<EarlySink> s_earlySink;

} // namespace

bool keepEarlyRecords(UniLogSeverityLevel::T level, std::size_t maxRecords)
{
    uniLogInit();
    if (s_earlySink)
        return true;
    s_earlySink = boost::make_shared<EarlySink>(boost::make_shared<EarlyRecords>(maxRecords));
    setLineFormat(*s_earlySink);
    s_earlySink->set_filter([level](const logging::attribute_value_set& values) {
        return filterSeverityAndChannel(values, level, std::string());
    });
    auto core = logging::core::get();
    core->add_sink(s_earlySink);
    core->set_logging_enabled(true);
    return true;
}

bool uniLogInit()
{
    if (!SeverityFilter::m_instance)
        SeverityFilter::m_instance = std::make_shared<SeverityFilter>();

    logging::register_simple_formatter_factory<UniLogSeverityLevel::T, char>("Severity");
    logging::register_simple_formatter_factory<std::string, char>("Channel");
    logging::register_simple_filter_factory<UniLogSeverityLevel::T, char>("Severity");

    auto core = logging::core::get();
    core->add_global_attribute("TimeStamp", logging::attributes::local_clock());
    core->add_global_attribute("ThreadID", logging::attributes::current_thread_id());
    // Kept start-up records keep flowing while the file is being set up.
    core->set_logging_enabled(s_earlySink != nullptr);
    core->set_exception_handler(logging::make_exception_suppressor());
    return true;
}

bool addFileLog(const std::string& fileName, bool autoFlush, UniLogSeverityLevel::T level,
                const std::string& channel)
{
    if (!SeverityFilter::m_instance)
        return false;

    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    const int fd = openLogFile(fileName);
    if (fd < 0)
        return false;
    const auto stream = boost::make_shared<DescriptorStream>(fd);
    // The records of the start-up go first, in the order they were made.
    if (s_earlySink) {
        logging::core::get()->remove_sink(s_earlySink);
        s_earlySink->locked_backend()->writeTo(*stream);
        s_earlySink.reset();
    }
    backend->add_stream(stream);
    backend->auto_flush(autoFlush);
    backend->set_auto_newline_mode(sinks::always_insert);

    using Sink = sinks::synchronous_sink<sinks::text_ostream_backend>;
    auto sink = boost::make_shared<Sink>(backend);
    setLineFormat(*sink);
    sink->set_filter([level, channel](const logging::attribute_value_set& values) {
        return filterSeverityAndChannel(values, level, channel);
    });

    // Formatter and filter are in place before the sink joins the core, so
    // no record reaches the file unfiltered.
    auto core = logging::core::get();
    core->add_sink(sink);
    core->set_logging_enabled(true);

    uni::FileSystem::fixOwnership(fileName);
    return true;
}

bool uniLogRemoveAllLoggers()
{
    auto core = logging::core::get();
    core->remove_all_sinks();
    s_earlySink.reset();
    // A core without sinks hands records to the library's default sink,
    // which prints them on standard error; records must go nowhere now.
    core->set_logging_enabled(false);
    return true;
}

} // namespace log
} // namespace uni
