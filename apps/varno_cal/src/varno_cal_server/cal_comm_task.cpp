#include "cal_comm_task.h"

#include "cal_task_error.h"
#include "uni_system.h"
#include "varno_cal_log.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

namespace varno_cal {

namespace {

constexpr unsigned int kReadTimeoutMs = 200;
// Time-outs in a row before giving up: six (about 1.2 s) on a quiet line,
// so the worker sees a stop request soon, and eleven (about 2.2 s) once a
// line has begun, so a slow sender's line survives short pauses.
constexpr int kQuietLineTimeouts = 5;
constexpr int kPartialLineTimeouts = 10;
// A reply waits for the line in slices of this length, checking for a stop
// request between them.
constexpr unsigned int kWriteSliceMs = 100;
// Pause between two attempts to open a lost line, in slices that see a stop.
constexpr std::uint32_t kReopenPauseSlices = 10;
constexpr std::uint32_t kReopenSliceMs = 100;

enum ReopenOutcome { kNotTried = 0, kNoDevice, kOpenFailed, kReopened };

const char* const kCommunicationException = "communication exception";

void closePort(std::shared_ptr<sp::IfSerialPort>& port)
{
    if (!port)
        return;
    port->close();
    port.reset();
}

} // namespace

CalCommTask::CalCommTask(std::shared_ptr<sp::IfSerialPort> port, StopCheck stopRequested,
                         bool reopenLostLine)
    : port(std::move(port)), parser(std::make_shared<ZizedUziProtocolParser>()),
      stopCheck(std::move(stopRequested)), reopenLostLine(reopenLostLine)
{
}

bool CalCommTask::stopRequested() const
{
    return stopCheck && stopCheck();
}

void CalCommTask::lineFailed()
{
    if (!reopenLostLine)
        throw CalTaskError(kCommunicationException);
    if (!lineLost) {
        CAL_LOG_INFO("Serial line " << port->getPortName() << " lost; reopening it");
        lineLost = true;
        lastReopenOutcome = kNotTried;
    }
    port->close();
}

bool CalCommTask::reopenLine()
{
    // A pulled adapter or a closed pseudo-terminal has no device node;
    // trying to open it would only repeat the port's error every second.
    int outcome = kNoDevice;
    if (::access(port->getPortName(), F_OK) == 0)
        outcome = port->open() ? kReopened : kOpenFailed;
    if (outcome != lastReopenOutcome) {
        lastReopenOutcome = outcome;
        if (outcome == kReopened)
            CAL_LOG_INFO("Serial line " << port->getPortName() << " reopened; serving again");
        else if (outcome == kNoDevice)
            CAL_LOG_INFO("Serial line " << port->getPortName() << " not present; retrying");
        else
            CAL_LOG_INFO("Serial line " << port->getPortName() << " cannot be opened; retrying");
    }
    if (outcome == kReopened) {
        lineLost = false;
        return true;
    }
    uni::System::sleepUnlessStopped(
        kReopenPauseSlices * kReopenSliceMs, [this] { return stopRequested(); }, kReopenSliceMs);
    return false;
}

CalCommTask::~CalCommTask()
{
    closePort(port);
}

std::optional<CalCommand> CalCommTask::nextCommand()
{
    if (!port)
        throw CalTaskError(kCommunicationException);
    if (lineLost && !reopenLine())
        return std::nullopt;

    std::string line;
    bool overlong = false;
    int idleAllowance = kQuietLineTimeouts;
    for (;;) {
        // Checked at every byte: a sender that never ends its line must
        // not hold off a stop.
        if (stopRequested())
            return std::nullopt;
        unsigned char byte = 0;
        sp::ReadResult result{sp::ReadResult::Data, 1};
        port->read(&byte, 1, kReadTimeoutMs, &result);

        if (result.status == sp::ReadResult::Timeout) {
            if (idleAllowance == 0)
                return std::nullopt;
            --idleAllowance;
            continue;
        }
        if (result.status == sp::ReadResult::Error) {
            lineFailed();
            return std::nullopt;
        }

        if (result.bytesRead > 0) {
            if (byte == '\r' || byte == '\n') {
                CAL_LOG_INFO(line);
                if (overlong) {
                    // Parsing the cut line could run a command the sender
                    // never gave, such as a set with a shortened value.
                    CAL_LOG_INFO("Line longer than " << kMaxLineLength
                                                     << " bytes received, rest discarded");
                    return CalCommand(commands::UnknownCommand{0}, line);
                }
                return parser->parseCommand(line);
            }
            if (line.size() < kMaxLineLength)
                line.push_back(static_cast<char>(byte));
            else
                overlong = true;
        }
        idleAllowance = kPartialLineTimeouts;
    }
}

void CalCommTask::setResult(const std::string& reply)
{
    if (reply.empty() || !port || lineLost)
        return;
    std::vector<unsigned char> bytes(reply.begin(), reply.end());
    if (bytes.back() != '\n' && bytes.back() != '\r')
        bytes.push_back('\r');
    // A station that stops reading for a while gets the reply when it reads
    // again: a dropped or cut reply would shift every later one.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t count =
            port->writeSome(bytes.data() + done, bytes.size() - done, kWriteSliceMs);
        if (count < 0) {
            CAL_LOG_INFO("Reply not sent whole: the serial line failed after "
                         << done << " of " << bytes.size() << " bytes");
            // The next read reports or reopens the line.
            return;
        }
        done += static_cast<std::size_t>(count);
        if (done < bytes.size() && stopRequested()) {
            CAL_LOG_INFO("Reply not sent whole: stop requested after " << done << " of "
                                                                       << bytes.size() << " bytes");
            return;
        }
    }
}

void CalCommTask::finish()
{
    closePort(port);
}

} // namespace varno_cal
