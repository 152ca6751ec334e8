/*
 * Routes each parsed command to the matching operation of the board executor and packs the
 * returned code, with the answer text where the operation has one, into an ExecResult. execute()
 * applies a Dispatch to the command's variant, so the type held there selects the call. Commands
 * that mean nothing to the boards return 0 without touching the executor.
 */
#include "zizeduzi_command_executor.h"

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/static_visitor.hpp>

#include <stdexcept>
#include <string>

namespace varno_cal {

namespace {

// Each type the variant can hold needs an overload here; a new type that none of them accepts
// fails to compile.
class Dispatch : public boost::static_visitor<ExecResult> {
public:
    explicit Dispatch(IfZizedUziCommandExecutor* executor) : executor(executor) {}

    ExecResult operator()(const commands::NoCommand&) const { return ExecResult(); }
    ExecResult operator()(const commands::EmptyLine&) const { return ExecResult(); }
    ExecResult operator()(const commands::Comment&) const { return ExecResult(); }
    // The worker answers these with -1 itself.
    ExecResult operator()(const commands::UnknownCommand&) const { return ExecResult(); }

    ExecResult operator()(const commands::SimpleCommand& c) const
    {
        std::string answer;
        const std::int32_t code = target().execCommand(c.cmd, answer);
        return ExecResult(code, answer);
    }

    ExecResult operator()(const commands::CommandArg1<int>& c) const
    {
        std::string answer;
        const std::int32_t code = target().execCommand1(c.cmd, c.arg, answer);
        return ExecResult(code, answer);
    }

    // Set operations have no answer parameter, so the reply ends after the code.
    ExecResult operator()(const commands::VarnoSetIntCommand<int>& c) const
    {
        return ExecResult(target().execSetIntCommand(c.cmd, c.board, c.commandId, c.value));
    }

    // The template argument decides the width: long goes to the 64-bit operation, int to the one
    // above.
    ExecResult operator()(const commands::VarnoSetIntCommand<long>& c) const
    {
        return ExecResult(target().execSetInt64Command(c.cmd, c.board, c.commandId, c.value));
    }

    ExecResult operator()(const commands::VarnoGetIntCommand<int>& c) const
    {
        std::string answer;
        const std::int32_t code = target().execGetIntCommand(c.cmd, c.board, c.commandId, answer);
        return ExecResult(code, answer);
    }

    ExecResult operator()(const commands::VarnoGetIntCommand<long>& c) const
    {
        std::string answer;
        const std::int32_t code = target().execGetInt64Command(c.cmd, c.board, c.commandId, answer);
        return ExecResult(code, answer);
    }

    ExecResult operator()(const commands::VarnoSetStrCommand& c) const
    {
        return ExecResult(target().execSetStrCommand(c.cmd, c.target, c.item, c.value));
    }

    ExecResult operator()(const commands::VarnoGetStrCommand& c) const
    {
        std::string answer;
        const std::int32_t code =
            target().execGetStrCommand(c.cmd, c.target, c.item, c.value, answer);
        return ExecResult(code, answer);
    }

private:
    // Checked at the call and not in the constructor, so blank lines and comments pass without an
    // executor; the first command that needs one throws, which ends the worker's loop.
    IfZizedUziCommandExecutor& target() const
    {
        if (!executor)
            throw std::logic_error("no command executor set");
        return *executor;
    }

    // Borrowed: it is not deleted here and must stay alive during the call.
    IfZizedUziCommandExecutor* executor;
};

} // namespace

ZizedUziCommandExecutor::ZizedUziCommandExecutor(IfZizedUziCommandExecutor* executor)
    : executor(executor)
{
}

ExecResult ZizedUziCommandExecutor::execute(const CalCommand& command) const
{
    return boost::apply_visitor(Dispatch(executor), command.command);
}

} // namespace varno_cal
