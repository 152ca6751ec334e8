#pragma once

// Further sinks, thresholds and forwarding of the logging set-up. Every
// operation that adds a sink or changes a threshold needs uniLogInit first
// and does nothing (false or null) before it.

#include "uni_log_receiver.h"
#include "uni_log_severity.h"

#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/utility/value_ref.hpp>

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

namespace uni {
namespace log {

using SeverityChannelLogger =
    boost::log::sources::severity_channel_logger_mt<UniLogSeverityLevel::T, std::string>;

// Threshold of a switched-off channel: no level reaches it.
constexpr UniLogSeverityLevel::T ChannelOff = static_cast<UniLogSeverityLevel::T>(8);

// Console sinks without a filter, one line per record:
//   [<thread id> <channel>] <message>
// With XML escaping, & < > " ' of the message are written as entities. The
// stream must outlive the sink.
bool addConsole(std::ostream& stream, bool autoFlush, bool xmlEscaping);
bool addConsoleOut(bool autoFlush);
bool addConsoleErr(bool autoFlush);

// A file sink that starts a new file (truncated) once `rotationSize`
// characters were written; the name may hold the backend's placeholders
// such as %N. Records of at least `level`, of `channel` alone when it is not
// empty, one line each:
//   <time stamp> t<thread id> <channel> [<severity>] <message>
// Without auto-flush the records are written on a thread of the sink's own.
// With the collector, finished files move into `targetFolder`, whose oldest
// files go when it exceeds `maxSize` bytes or the disk has less than
// `minFreeSpace` bytes free.
bool addFileLogWithRotation(
    const std::string& fileName, bool autoFlush, UniLogSeverityLevel::T level,
    unsigned long rotationSize, bool useCollector, const std::string& targetFolder,
    unsigned long maxSize, unsigned long minFreeSpace, const std::string& channel);

// The global threshold; drops every channel level and switches every
// channel back on. Applies to the core also before uniLogInit.
void setSeverityLevel(UniLogSeverityLevel::T level);
// The threshold of the logger's channel; a switched-off channel stays off
// and gets this level when switched on again.
void setSeverityLevel(UniLogSeverityLevel::T level, SeverityChannelLogger& logger);
// Switches the logger's channel off (no record passes) or back on at the
// level it had before.
void setLoggingEnabled(bool enabled, SeverityChannelLogger& logger);

// The core filter of the per-channel thresholds: a record passes when it has
// a severity and a channel and its severity reaches the channel's level (the
// default level for channels without one).
bool channelSeverityFilter(const std::map<std::string, UniLogSeverityLevel::T>& channelLevels,
                           UniLogSeverityLevel::T defaultLevel,
                           const boost::log::value_ref<UniLogSeverityLevel::T>& severity,
                           const boost::log::value_ref<std::string>& channel);

// Hands every record to the receiver, on the writing thread. Returns the
// sink's handle for removeLogForwarder, null before uniLogInit.
void* addLogForwarder(std::shared_ptr<UniLogReceiver> receiver);
// A null handle does nothing.
void removeLogForwarder(void* handle);

bool uniLogIsInit();

// Sinks, formats and filters from a settings text of the logging library.
// False, with the library's error text on standard error, when the text is
// malformed.
bool uniLogConfigureFromStream(std::istream& stream);

// Flushes, then does what uniLogRemoveAllLoggers does (the records kept by
// keepEarlyRecords go too) and releases the thresholds; logging needs
// uniLogInit again afterwards. Always true.
bool uniLogFinalize();

void flush();

// Placeholders: always false, nothing is added.
bool addDebugOut(UniLogSeverityLevel::T level);
bool addDebugOut();

} // namespace log
} // namespace uni
