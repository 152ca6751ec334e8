#pragma once

// The command grammar. Its definition is kept in zizeduzi_command_parser.cpp
// alone, so that only that one translation unit pays for compiling it.

#include "varno_cal_commands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varno_cal {

namespace delimiter {
namespace command {
// Ends the rest-of-line token and the comment text, so that a script with
// CR LF line ends parses like one with LF.
constexpr char EOL = '\r';
} // namespace command
} // namespace delimiter

// A name that a numeric command may give instead of its hexadecimal id.
struct CommandKeyword {
    const char* name;
    std::uint32_t id;
};

// The keyword table of the grammar; the command reference in docs/ is
// checked against it.
const std::vector<CommandKeyword>& commandKeywords();

template <typename Iterator>
class ZizedUziCommandParser;

using SpiritParser = ZizedUziCommandParser<std::string::const_iterator>;

// Builds the grammar with its keyword table.
std::shared_ptr<SpiritParser> makeSpiritParser();

// Runs the grammar's start rule from `first` with ASCII white space as
// skipper, writing into `result`. On a match `first` is left behind the
// white space that follows the matched text.
bool parseWithGrammar(const SpiritParser& grammar, std::string::const_iterator& first,
                      std::string::const_iterator last, CalCommand& result);

} // namespace varno_cal
