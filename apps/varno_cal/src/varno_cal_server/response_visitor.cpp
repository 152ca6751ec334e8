/*
 * Turns a command and its result into the text sent back. processResult() lets the visitor choose
 * the board prefix by command type, then adds the code and the answer. Integer commands carry
 * their board, string commands have it read from the target text, and unknown or simple commands
 * use board 0. A set on board 2 that succeeds gives "!02; 0", and a get with the answer 15 gives
 * "!02; 0; 15".
 */
#include "response_visitor.h"

#include "script_end.h"
#include "varno_access.h"
#include "varno_utils.h"

#include <boost/algorithm/string/find.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include <cstdio>
#include <limits>
#include <string_view>

namespace varno_cal {

namespace {

constexpr std::int32_t kScriptEndCode = -2;

// Two digits are the minimum width, not a limit: 3 gives "!03; " and 123 gives "!123; ".
std::string boardPrefix(std::int32_t board)
{
    char text[32];
    std::snprintf(text, sizeof text, "!%02d; ", static_cast<int>(board));
    return text;
}

// Serves boards read from a target, which can exceed the signed range; 3000000000 could print as a
// negative number through the other overload.
std::string boardPrefix(std::uint32_t board)
{
    char text[32];
    std::snprintf(text, sizeof text, "!%02u; ", static_cast<unsigned int>(board));
    return text;
}

// The internal test reports passed or failed as a plain number, which the
// driver's error texts would turn into unrelated messages.
bool namesInternalTest(const std::string& line)
{
    // Matches in upper or lower case and anywhere in the line, not just at its start.
    return !boost::algorithm::ifind_first(line, "INTERNALTEST").empty();
}

} // namespace

class ResponseVisitor::ResponseVisitorImpl : public boost::static_visitor<std::string> {
public:
    std::string operator()(const commands::NoCommand&) const { return ""; }
    std::string operator()(const commands::EmptyLine&) const { return ""; }
    std::string operator()(const commands::Comment&) const { return ""; }
    std::string operator()(const commands::UnknownCommand&) const { return boardPrefix(0); }
    std::string operator()(const commands::SimpleCommand&) const { return boardPrefix(0); }
    // No prefix here, so the reply starts with the code itself, such as "0" on success.
    std::string operator()(const commands::CommandArg1<int>&) const { return ""; }

    template <typename T>
    std::string operator()(const commands::VarnoSetIntCommand<T>& c) const
    {
        return boardPrefix(c.board);
    }

    template <typename T>
    std::string operator()(const commands::VarnoGetIntCommand<T>& c) const
    {
        return boardPrefix(c.board);
    }

    std::string operator()(const commands::VarnoSetStrCommand& c) const
    {
        return boardPrefix(getBoardIdFromTarget(c.target));
    }

    std::string operator()(const commands::VarnoGetStrCommand& c) const
    {
        return boardPrefix(getBoardIdFromTarget(c.target));
    }
};

ResponseVisitor::ResponseVisitor() : impl(std::make_shared<ResponseVisitorImpl>())
{
}

std::string ResponseVisitor::processResult(const CommandTupel& command,
                                           const ExecResult& result) const
{
    const std::int32_t code = result.getReturnCode();
    // Only the script end goes unanswered: -2 from any other command is a
    // driver warning, and the station waits for its line.
    if (code == kScriptEndCode && isScriptEnd(command.command))
        return "";

    std::string response = boost::apply_visitor(*impl, command.command);
    if (code == 0)
        response += "0";
    else if (namesInternalTest(command.line))
        response += std::to_string(code);
    else
        response += VarnoAccess::toError(static_cast<std::uint32_t>(code));

    if (!result.getAnswer().empty())
        response += "; " + result.getAnswer();
    return response;
}

std::uint32_t ResponseVisitor::getBoardIdFromTarget(const std::string& target)
{
    // Without a slash find() gives npos, and the whole target is taken.
    const std::string element = target.substr(0, target.find('/'));

    std::size_t position = 0;
    // Skips these letters in any order and number: "Board12/x" leaves "12" and gives 12, "AI3"
    // gives 3, while "Dev1" stops at the e and gives 0.
    while (position < element.size()) {
        char c = element[position];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != 'B' && c != 'O' && c != 'A' && c != 'R' && c != 'D' && c != 'I')
            break;
        ++position;
    }
    // Nothing is left to parse, for an empty target as well as for a bare "board".
    if (position == element.size())
        return 0;

    const utils::DecimalValue board = utils::DecStr2Int(
        std::string_view(element).substr(position), 0, std::numeric_limits<std::uint32_t>::max());
    return board.status == utils::DecimalStatus::Read ? static_cast<std::uint32_t>(board.value) : 0;
}

} // namespace varno_cal
