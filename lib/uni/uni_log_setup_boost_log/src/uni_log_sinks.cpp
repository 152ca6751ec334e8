/*
 * Adds console, rotating file and forwarding sinks to the logging core and sets which records
 * reach them. A record first meets the single core filter, installed by the threshold functions,
 * and then the filter of a sink that has one. The SeverityFilter singleton is the shared state:
 * the per-channel core filter is rebuilt from its thresholds, and without it the functions that
 * add sinks refuse, so uniLogInit comes first. uniLogFinalize ends the cycle by flushing, removing
 * the sinks and releasing the singleton.
 */
#include "uni_log_sinks.h"

#include "basic_uni_logger_forwarder.h"
#include "uni_filesystem.h"
#include "uni_log_setup_boost_log.h"
#include "uni_log_severity_filter.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/xml_decorator.hpp>
#include <boost/log/keywords/enable_final_rotation.hpp>
#include <boost/log/sinks/async_frontend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/setup/console.hpp>
#include <boost/log/utility/setup/from_settings.hpp>
#include <boost/log/utility/setup/settings_parser.hpp>
#include <boost/make_shared.hpp>

#include <iostream>

namespace logging = boost::log;
namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;

namespace uni {
namespace log {

namespace {

using ThreadId = logging::attributes::current_thread_id::value_type;

// The library's asynchronous sink drops the records still queued when it is
// destroyed; a sink removed from the core must write them first.
class DrainingFileSink : public sinks::asynchronous_sink<sinks::text_file_backend> {
public:
    using asynchronous_sink::asynchronous_sink;

    // This body runs before the base class destructor, while the queue and the backend still exist
    // to be written.
    ~DrainingFileSink() override
    {
        try {
            flush();
        } catch (const std::exception& error) {
            // Nothing may leave a destructor; the queued records are lost.
            std::cerr << "Log file sink could not write its last records: " << error.what() << '\n';
        }
    }
};

// The core filter holds its own copy of the thresholds, in which switched-off
// channels hold ChannelOff while the table keeps their saved level.
void installChannelFilter(const SeverityFilter& filter)
{
    // A channel saved at DEBUG and then switched off holds 8 in this copy and still 1 in the
    // table, so switching it on again finds DEBUG.
    SeverityFilter::ChannelLevels levels = filter.getChannelLevels();
    for (const std::string& channel : filter.getSwitchedOffChannels())
        levels[channel] = ChannelOff;
    const UniLogSeverityLevel::T defaultLevel = filter.getDefaultLevel();
    // The filter owns its copies, so a change to the table has no effect on records until this
    // function runs again.
    logging::core::get()->set_filter([levels = std::move(levels),
                                      defaultLevel](const logging::attribute_value_set& values) {
        return channelSeverityFilter(levels, defaultLevel,
                                     logging::extract<UniLogSeverityLevel::T>("Severity", values),
                                     logging::extract<std::string>("Channel", values));
    });
}

} // namespace

bool addConsole(std::ostream& stream, bool autoFlush, bool xmlEscaping)
{
    if (!SeverityFilter::m_instance)
        return false;

    auto sink =
        logging::add_console_log(stream, keywords::format = "[%ThreadID% %Channel%] %Message%",
                                 keywords::auto_flush = autoFlush);
    // The layout stays the same; the new formatter replaces the parsed one so that the message can
    // pass through the XML decorator.
    if (xmlEscaping) {
        sink->set_formatter(expr::format("[%1% %2%] %3%") % expr::attr<ThreadId>("ThreadID") %
                            expr::attr<std::string>("Channel") %
                            expr::xml_decor[expr::stream << expr::smessage]);
    }
    // uniLogInit leaves logging disabled, so without this the new sink would receive nothing.
    logging::core::get()->set_logging_enabled(true);
    return true;
}

bool addConsoleOut(bool autoFlush)
{
    return addConsole(std::cout, autoFlush, false);
}

bool addConsoleErr(bool autoFlush)
{
    return addConsole(std::cerr, autoFlush, false);
}

bool addFileLogWithRotation(
    const std::string& fileName, bool autoFlush, UniLogSeverityLevel::T level,
    unsigned long rotationSize, bool useCollector, const std::string& targetFolder,
    unsigned long maxSize, unsigned long minFreeSpace, const std::string& channel)
{
    if (!SeverityFilter::m_instance)
        return false;

    // Final rotation finishes the current file when the backend is destroyed, so that the last
    // file reaches the collector too.
    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = fileName,
        keywords::open_mode = std::ios_base::out | std::ios_base::trunc,
        keywords::rotation_size = rotationSize, keywords::auto_flush = autoFlush,
        keywords::enable_final_rotation = true);
    // Before the sink joins the core, so that no file is finished without it.
    if (useCollector) {
        backend->set_file_collector(sinks::file::make_collector(
            keywords::target = targetFolder, keywords::max_size = maxSize,
            keywords::min_free_space = minFreeSpace));
    }

    // The placeholders are filled in the order of the operands, so %4% is the severity, printed by
    // name through its stream operator.
    const auto formatter =
        expr::format("%1% t%2% %3% [%4%] %5%") %
        expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%dT%H:%M:%S.%f%Q") %
        expr::attr<ThreadId>("ThreadID") % expr::attr<std::string>("Channel") %
        expr::attr<UniLogSeverityLevel::T>("Severity") % expr::smessage;
    // Level and channel are captured by value because the sink goes on using them after this call
    // has returned.
    const auto filter = [level, channel](const logging::attribute_value_set& values) {
        return filterSeverityAndChannel(values, level, channel);
    };

    boost::shared_ptr<sinks::sink> sink;
    // With auto-flush the logging thread writes the record itself, so it is in the file before the
    // log call returns. Otherwise records wait in a queue that flush() or the sink's destructor
    // empties.
    if (autoFlush) {
        auto syncSink =
            boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
        syncSink->set_formatter(formatter);
        syncSink->set_filter(filter);
        sink = syncSink;
    } else {
        auto asyncSink = boost::make_shared<DrainingFileSink>(backend);
        asyncSink->set_formatter(formatter);
        asyncSink->set_filter(filter);
        sink = asyncSink;
    }

    auto core = logging::core::get();
    core->add_sink(sink);
    core->set_logging_enabled(true);
    uni::FileSystem::fixOwnership(fileName);
    return true;
}

void setSeverityLevel(UniLogSeverityLevel::T level)
{
    // The table is reset along with the core filter; otherwise the next per-channel change would
    // rebuild the filter from the old levels.
    if (SeverityFilter::m_instance) {
        SeverityFilter::m_instance->clear();
        SeverityFilter::m_instance->setDefaultLevel(level);
    }
    // At WARNING (5) an ERROR record (6) passes and an INFO record (3) does not. Records without a
    // channel can pass here, unlike under the per-channel filter.
    logging::core::get()->set_filter([level](const logging::attribute_value_set& values) {
        return filterSeverityAndChannel(values, level, std::string());
    });
}

void setSeverityLevel(UniLogSeverityLevel::T level, SeverityChannelLogger& logger)
{
    if (!SeverityFilter::m_instance)
        return;
    SeverityFilter& filter = *SeverityFilter::m_instance;
    // This adds or replaces the saved level and leaves the switched-off set alone, so a channel in
    // that set still gets ChannelOff in the rebuilt filter.
    filter.getChannelLevels()[logger.channel()] = level;
    installChannelFilter(filter);
}

void setLoggingEnabled(bool enabled, SeverityChannelLogger& logger)
{
    if (!SeverityFilter::m_instance)
        return;
    SeverityFilter& filter = *SeverityFilter::m_instance;
    const std::string channel = logger.channel();
    auto& levels = filter.getChannelLevels();
    // A channel without a level of its own takes the present default as its entry, so there is a
    // level to restore later. An existing entry is kept.
    if (levels.find(channel) == levels.end())
        levels[channel] = filter.getDefaultLevel();
    if (enabled)
        filter.getSwitchedOffChannels().erase(channel);
    else
        filter.getSwitchedOffChannels().insert(channel);
    installChannelFilter(filter);
}

bool channelSeverityFilter(const std::map<std::string, UniLogSeverityLevel::T>& channelLevels,
                           UniLogSeverityLevel::T defaultLevel,
                           const logging::value_ref<UniLogSeverityLevel::T>& severity,
                           const logging::value_ref<std::string>& channel)
{
    if (!severity || !channel)
        return false;
    const auto entry = channelLevels.find(*channel);
    const UniLogSeverityLevel::T threshold =
        entry == channelLevels.end() ? defaultLevel : entry->second;
    // With a threshold of 5, WARNING passes and INFO (3) does not; with ChannelOff (8) even FATAL
    // (7) is dropped.
    return static_cast<std::int32_t>(*severity) >= static_cast<std::int32_t>(threshold);
}

void* addLogForwarder(std::shared_ptr<UniLogReceiver> receiver)
{
    if (!SeverityFilter::m_instance)
        return nullptr;
    auto sink = boost::make_shared<sinks::synchronous_sink<UniLoggerForwarder>>();
    // The receiver is set before the sink joins the core, so no record arrives while there is
    // none. The sink has no filter and takes whatever passes the core filter.
    sink->locked_backend()->setReceiver(std::move(receiver));
    auto core = logging::core::get();
    core->add_sink(sink);
    core->set_logging_enabled(true);
    // The cast to the sink base class must come before the conversion to void*, because
    // removeLogForwarder casts the handle back to exactly that type. The handle does not keep the
    // sink alive.
    return static_cast<sinks::sink*>(sink.get());
}

void removeLogForwarder(void* handle)
{
    if (!handle)
        return;
    // Only the address is compared; the core owns the sink.
    logging::core::get()->remove_sink(
        boost::shared_ptr<sinks::sink>(static_cast<sinks::sink*>(handle), boost::null_deleter()));
}

bool uniLogIsInit()
{
    return SeverityFilter::m_instance != nullptr;
}

bool uniLogConfigureFromStream(std::istream& stream)
{
    if (!SeverityFilter::m_instance)
        return false;
    auto core = logging::core::get();
    // Remembered so that a failed configuration puts the enabled state back as it was.
    const bool wasEnabled = core->get_logging_enabled();
    try {
        // Parsing comes first, so a text that cannot be parsed throws before the core is touched.
        const logging::settings settings = logging::parse_settings(stream);
        // Sinks added from a settings text enable logging like every other
        // sink; enabled first so that the text's own Core.DisableLogging
        // has the last word.
        core->set_logging_enabled(true);
        logging::init_from_settings(settings);
    } catch (const std::exception& error) {
        core->set_logging_enabled(wasEnabled);
        std::cerr << error.what() << '\n';
        return false;
    }
    return true;
}

bool uniLogFinalize()
{
    // Flushing must precede the removal, while the core still knows its sinks.
    logging::core::get()->flush();
    // Records kept for a first file belong to this set-up; a later one must
    // not write them into its own file.
    uniLogRemoveAllLoggers();
    // From here uniLogIsInit reports false and the functions that add sinks refuse until
    // uniLogInit runs again.
    SeverityFilter::m_instance.reset();
    return true;
}

void flush()
{
    logging::core::get()->flush();
}

bool addDebugOut(UniLogSeverityLevel::T)
{
    return false;
}

bool addDebugOut()
{
    return false;
}

} // namespace log
} // namespace uni
