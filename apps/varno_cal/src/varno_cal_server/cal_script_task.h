#pragma once

#include "if_cal_task.h"

#include <cstddef>
#include <vector>

namespace varno_cal {

// Hands out a parsed calibration script, then the script-end command on
// every further call. Replies go nowhere.
class CalScriptTask : public IfCalTask {
public:
    explicit CalScriptTask(const std::vector<CalCommand>& script);

    std::optional<CalCommand> nextCommand() override;
    void setResult(const std::string& reply) override;
    void finish() override;

private:
    std::vector<CalCommand> script;
    std::size_t cursor = 0;
};

} // namespace varno_cal
