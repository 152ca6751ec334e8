#pragma once

#include "exec_result.h"
#include "varno_cal_commands.h"

#include <cstdint>
#include <memory>
#include <string>

namespace varno_cal {

// Builds the one response line that answers a command: the board prefix
// "!NN; ", then "0" or the text for the code, then "; " and the answer when
// there is one. The line has no line end; "" means no line is sent.
class ResponseVisitor {
public:
    ResponseVisitor();

    std::string processResult(const CommandTupel& command, const ExecResult& result) const;

    // The board number in a string command's target: the first path element
    // with the letters B, O, A, R, D and I skipped as a set; what follows
    // must be unsigned decimal digits within 32 bits, else the board is 0.
    static std::uint32_t getBoardIdFromTarget(const std::string& target);

private:
    class ResponseVisitorImpl;
    std::shared_ptr<ResponseVisitorImpl> impl;
};

} // namespace varno_cal
