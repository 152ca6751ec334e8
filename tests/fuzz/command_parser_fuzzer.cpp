#include "zizeduzi_protocol_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Every byte sequence is a possible line from the serial port. Beyond
// crashes, sanitizer reports and escaping exceptions, the run traps on
// results that would mislead the worker.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const varno_cal::ZizedUziProtocolParser parser;

    const std::string line(reinterpret_cast<const char*>(data), size);
    const varno_cal::CalCommand command = parser.parseCommand(line);

    // The line text goes into the log view and the log file as one line.
    if (command.line.find_first_of("\r\n") != std::string::npos)
        __builtin_trap();

    // A script with CR LF line ends must run like one with LF.
    if (!line.empty() &&
        parser.parseCommand(line + "\r").command.which() != command.command.which())
        __builtin_trap();

    return 0;
}
