#pragma once

#include "varno_cal_commands.h"
#include "zizeduzi_command_parser.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace varno_cal {

// Turns one command line into a CalCommand. Building the grammar is costly,
// so a parser is made once and used for many lines; one thread at a time.
class ZizedUziProtocolParser {
public:
    class ParsingError : public std::runtime_error {
    public:
        ParsingError();
    };

    ZizedUziProtocolParser();
    ~ZizedUziProtocolParser();

    // A line that is no command is no error: it comes back as
    // UnknownCommand. Throws ParsingError only if the grammar fails as a
    // whole, which its fallback form rules out.
    CalCommand parseCommand(const std::string& line) const;

private:
    std::shared_ptr<SpiritParser> m_grammar;
};

// False only for a line that parses to NoCommand.
bool parseCalCommand(const std::string& line);

} // namespace varno_cal
