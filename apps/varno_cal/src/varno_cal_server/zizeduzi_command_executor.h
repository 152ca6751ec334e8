#pragma once

#include "exec_result.h"
#include "if_zizeduzi_command_executor.h"
#include "varno_cal_commands.h"

namespace varno_cal {

// Hands a parsed command to the executor operation for its kind. Commands
// that are no protocol operation (no command, empty line, comment, unknown
// command) call nothing and give code 0.
class ZizedUziCommandExecutor {
public:
    // Not owned; it must outlive this object.
    explicit ZizedUziCommandExecutor(IfZizedUziCommandExecutor* executor);

    // Exceptions of the operation pass to the caller. Throws
    // std::logic_error when an operation is due and no executor was given.
    ExecResult execute(const CalCommand& command) const;

private:
    IfZizedUziCommandExecutor* executor;
};

} // namespace varno_cal
