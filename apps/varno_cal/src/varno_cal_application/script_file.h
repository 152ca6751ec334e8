#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Reads a calibration script line by line (lines end at LF, which is not
// part of the line; a last line without LF counts), numbering them from 1.
// Only a regular file is read: a FIFO, a device or a folder, also one
// swapped in for the checked file, is refused without ever blocking.
// A line longer than the serial line takes throws ParseError with its
// number before the rest of it is read. Returns false, having handed out
// nothing or only a part of the lines, when the path is no regular file,
// does not open or fails to read, or when stopRequested answers true
// (asked between blocks read).
bool readScriptFile(
    const std::string& path,
    const std::function<void(const std::string& line, std::uint32_t number)>& onLine,
    const std::function<bool()>& stopRequested = {});
