/*
 * Turns one line of text into a CalCommand: blank lines are settled here, and the rest goes
 * through the shared grammar, whose match counts only if it used up the whole line.
 */
#include "zizeduzi_protocol_parser.h"

#include "varno_cal_log.h"

#include <algorithm>

namespace varno_cal {

ZizedUziProtocolParser::ParsingError::ParsingError()
    : std::runtime_error("cal protocol: Error parsing command")
{
}

ZizedUziProtocolParser::ZizedUziProtocolParser() : m_grammar(makeSpiritParser())
{
}

ZizedUziProtocolParser::~ZizedUziProtocolParser() = default;

CalCommand ZizedUziProtocolParser::parseCommand(const std::string& line) const
{
    CalCommand result;
    if (line.empty())
        return result;

    // Form feed is left to the grammar on purpose: a line of blanks and a
    // form feed is NoCommand, not EmptyLine.
    if (line.find_first_not_of(" \t\n\r\v") == std::string::npos) {
        result.command = commands::EmptyLine();
    } else {
        auto position = line.cbegin();
        if (!parseWithGrammar(*m_grammar, position, line.cend(), result)) {
            CAL_LOG(UniLogSeverityLevel::ERROR, "Error parsing command");
            throw ParsingError();
        }
        // The grammar may match just the beginning of the line. Whatever it stored is then
        // replaced, so a valid command followed by stray text is not carried out.
        if (position != line.cend()) {
            CAL_LOG_INFO("Invalid command received " << line);
            result.command = commands::UnknownCommand{0};
        }
    }

    result.line = line;
    result.line.erase(std::remove_if(result.line.begin(), result.line.end(),
                                     [](char c) { return c == '\r' || c == '\n'; }),
                      result.line.end());
    return result;
}

bool parseCalCommand(const std::string& line)
{
    const ZizedUziProtocolParser parser;
    // Index 0 is the variant's first alternative, which a default CalCommand for an empty line
    // also holds.
    return parser.parseCommand(line).command.which() != 0;
}

} // namespace varno_cal
