#pragma once

#include <cstdint>
#include <string>

namespace varno_cal {

// The outcome of one command: 0 success, a driver status unchanged (above 0
// error, below 0 warning), or one of the program's own codes -1, -2, 515
// and 100010. Never changed after construction.
class ExecResult {
public:
    ExecResult() = default;
    explicit ExecResult(std::int32_t code) : returnCode(code) {}
    ExecResult(std::int32_t code, const std::string& answer) : returnCode(code), answer(answer) {}

    std::int32_t getReturnCode() const { return returnCode; }
    const std::string& getAnswer() const { return answer; }

private:
    std::int32_t returnCode = 0;
    std::string answer;
};

} // namespace varno_cal
