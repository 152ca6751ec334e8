#pragma once

// Process-wide set-up of the logging core and its file sink.

#include "uni_log_severity.h"

#include <cstddef>
#include <string>

namespace uni {
namespace log {

// Creates the severity filter singleton on the first call, registers the
// "Severity" and "Channel" factories for settings texts, adds the global
// "TimeStamp" and "ThreadID" attributes and disables logging until a sink
// is added (unless records are being kept by keepEarlyRecords). Always true.
bool uniLogInit();

// Appends records of at least `level` (and of `channel` alone when it is not
// empty) to the file, one line each:
//   <time stamp><thread id><channel>[<severity>]<message>
// The file is created when missing and appended to when present, and is
// handed to the owner of standard input. False, with nothing added, before
// uniLogInit or when the file cannot be opened for writing.
bool addFileLog(const std::string& fileName, bool autoFlush, UniLogSeverityLevel::T level,
                const std::string& channel);

// Keeps the records of at least `level` made from now until the first file
// sink is added, at most `maxRecords` of them (the earliest; later ones are
// only counted), and has addFileLog write them into that file first. Calls
// uniLogInit. Without it, records made before the first sink are lost.
bool keepEarlyRecords(UniLogSeverityLevel::T level, std::size_t maxRecords);

// Removes every sink (and the records kept by keepEarlyRecords) and disables
// logging until a sink is added again, so that records go nowhere. Always
// true.
bool uniLogRemoveAllLoggers();

} // namespace log
} // namespace uni
