/*
 * Plays back its own copy of a command list in order, so the caller's vector may go once the task
 * is built.
 */
#include "cal_script_task.h"

namespace varno_cal {

CalScriptTask::CalScriptTask(const std::vector<CalCommand>& script) : script(script)
{
}

std::optional<CalCommand> CalScriptTask::nextCommand()
{
    if (cursor < script.size())
        return script[cursor++];
    return CalCommand(commands::SimpleCommand(commands::SCRIPT_END), "");
}

void CalScriptTask::setResult(const std::string&)
{
}

void CalScriptTask::finish()
{
}

} // namespace varno_cal
