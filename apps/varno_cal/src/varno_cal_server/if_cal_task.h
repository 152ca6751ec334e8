#pragma once

#include "varno_cal_commands.h"

#include <optional>
#include <string>

namespace varno_cal {

// Where the calibration worker's commands come from and where its replies
// go. Only the worker thread calls a task once it has been handed over.
class IfCalTask {
public:
    virtual ~IfCalTask() = default;

    // Nothing when no command is ready yet; returns often enough that the
    // worker sees a stop request.
    virtual std::optional<CalCommand> nextCommand() = 0;
    // The reply line of the command just executed; "" sends nothing.
    virtual void setResult(const std::string& reply) = 0;
    // Called once when the worker's loop ends.
    virtual void finish() = 0;
};

} // namespace varno_cal
