#pragma once

#include "varno_cal_commands.h"

#include <cstdint>
#include <string>

namespace varno_cal {

// What a command means on the boards. Every operation runs on the
// calibration worker thread and returns a result code; an answer parameter
// starts empty and receives the answer text.
class IfZizedUziCommandExecutor {
public:
    virtual ~IfZizedUziCommandExecutor() = default;

    virtual std::int32_t execCommand(commands::CMD cmd, std::string& answer) = 0;
    virtual std::int32_t execCommand1(commands::CMD cmd, std::int32_t arg, std::string& answer) = 0;
    virtual std::int32_t execSetIntCommand(commands::CMD cmd, std::int32_t board,
                                           std::int32_t commandId, std::int32_t value) = 0;
    virtual std::int32_t execSetInt64Command(commands::CMD cmd, std::int32_t board,
                                             std::int32_t commandId, std::int64_t value) = 0;
    virtual std::int32_t execGetIntCommand(commands::CMD cmd, std::int32_t board,
                                           std::int32_t commandId, std::string& answer) = 0;
    virtual std::int32_t execGetInt64Command(commands::CMD cmd, std::int32_t board,
                                             std::int32_t commandId, std::string& answer) = 0;
    virtual std::int32_t execSetStrCommand(commands::CMD cmd, const std::string& target,
                                           const std::string& item, const std::string& value) = 0;
    virtual std::int32_t execGetStrCommand(commands::CMD cmd, const std::string& target,
                                           const std::string& item, const std::string& value,
                                           std::string& answer) = 0;
};

} // namespace varno_cal
