#include "cal_comm_task.h"

#include "cal_task_error.h"
#include "varno_cal_log.h"

#include <vector>

namespace varno_cal {

namespace {

constexpr unsigned int kReadTimeoutMs = 200;
// Time-outs in a row before giving up: six (about 1.2 s) on a quiet line,
// so the worker sees a stop request soon, and eleven (about 2.2 s) once a
// line has begun, so a slow sender's line survives short pauses.
constexpr int kQuietLineTimeouts = 5;
constexpr int kPartialLineTimeouts = 10;

const char* const kCommunicationException = "communication exception";

void closePort(std::shared_ptr<sp::IfSerialPort>& port)
{
    if (!port)
        return;
    port->close();
    port.reset();
}

} // namespace

CalCommTask::CalCommTask(std::shared_ptr<sp::IfSerialPort> port)
    : port(std::move(port)), parser(std::make_shared<ZizedUziProtocolParser>())
{
}

CalCommTask::~CalCommTask()
{
    closePort(port);
}

std::optional<CalCommand> CalCommTask::nextCommand()
{
    if (!port)
        throw CalTaskError(kCommunicationException);

    std::string line;
    bool overlong = false;
    int idleAllowance = kQuietLineTimeouts;
    for (;;) {
        unsigned char byte = 0;
        sp::ReadResult result{sp::ReadResult::Data, 1};
        port->read(&byte, 1, kReadTimeoutMs, &result);

        if (result.status == sp::ReadResult::Timeout) {
            if (idleAllowance == 0)
                return std::nullopt;
            --idleAllowance;
            continue;
        }
        if (result.status == sp::ReadResult::Error)
            throw CalTaskError(kCommunicationException);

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
    if (reply.empty() || !port)
        return;
    std::vector<unsigned char> bytes(reply.begin(), reply.end());
    if (bytes.back() != '\n' && bytes.back() != '\r')
        bytes.push_back('\r');
    // A failed write is reported on standard error by the port; a line that
    // is gone shows itself at the next read.
    port->write(bytes.data(), bytes.size(), 0, 0);
}

void CalCommTask::finish()
{
    closePort(port);
}

} // namespace varno_cal
