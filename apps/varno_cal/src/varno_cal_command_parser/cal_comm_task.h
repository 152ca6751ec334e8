#pragma once

#include "if_cal_task.h"
#include "sp_if_serial_port.h"
#include "zizeduzi_protocol_parser.h"

#include <cstddef>
#include <memory>

namespace varno_cal {

// Serves the calibration station's serial line: one command per line ended
// by CR or LF, one reply line per command.
class CalCommTask : public IfCalTask {
public:
    // Longest line kept; the rest of a longer line up to its end is
    // discarded and the line is answered as no command.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    // The port is already open; the task closes it.
    explicit CalCommTask(std::shared_ptr<sp::IfSerialPort> port);
    ~CalCommTask() override;
    CalCommTask(const CalCommTask&) = delete;
    CalCommTask& operator=(const CalCommTask&) = delete;

    // Returns nothing after about 1.2 s of a quiet line, or after about
    // 2.2 s of silence inside a line, which is then dropped. Throws
    // CalTaskError "communication exception" when the line fails.
    std::optional<CalCommand> nextCommand() override;
    // Sends the reply with CR appended unless it ends in CR or LF.
    void setResult(const std::string& reply) override;
    // Closes the port.
    void finish() override;

private:
    std::shared_ptr<sp::IfSerialPort> port;
    std::shared_ptr<ZizedUziProtocolParser> parser;
};

} // namespace varno_cal
