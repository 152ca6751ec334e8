#pragma once

#include "if_cal_task.h"
#include "sp_if_serial_port.h"
#include "zizeduzi_protocol_parser.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace varno_cal {

// Serves the calibration station's serial line: one command per line ended
// by CR or LF, one reply line per command.
class CalCommTask : public IfCalTask {
public:
    // Longest line kept; the rest of a longer line up to its end is
    // discarded and the line is answered as no command.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    // True when the worker has been asked to stop.
    using StopCheck = std::function<bool()>;

    // The port is already open; the task closes it. With reopenLostLine a
    // failed line is closed and opened again about once a second instead
    // of ending the run.
    explicit CalCommTask(std::shared_ptr<sp::IfSerialPort> port, StopCheck stopRequested = {},
                         bool reopenLostLine = false);
    ~CalCommTask() override;
    CalCommTask(const CalCommTask&) = delete;
    CalCommTask& operator=(const CalCommTask&) = delete;

    // Returns nothing after about 1.2 s of a quiet line, or after about
    // 2.2 s of silence inside a line, which is then dropped, and at once
    // when a stop is requested. Throws CalTaskError "communication
    // exception" when the line fails and is not to be reopened.
    std::optional<CalCommand> nextCommand() override;
    // Sends the reply whole, with CR appended unless it ends in CR or LF,
    // however long the line takes; only a stop request or a failed line
    // ends it early.
    void setResult(const std::string& reply) override;
    // Closes the port.
    void finish() override;

private:
    bool stopRequested() const;
    // Marks the line lost (closing it) or reports the failure.
    void lineFailed();
    // One reopening attempt, then a pause of about a second; true when the
    // line is back.
    bool reopenLine();

    std::shared_ptr<sp::IfSerialPort> port;
    std::shared_ptr<ZizedUziProtocolParser> parser;
    StopCheck stopCheck;
    bool reopenLostLine;
    bool lineLost = false;
    // Outcome of the last reopening attempt, so each change is logged once.
    int lastReopenOutcome = 0;
};

} // namespace varno_cal
