/*
 * Starts and stops the worker thread, which runs either the serial line listener or a script. A
 * start is refused unless the worker is fully stopped; then the executor and the task are set, and
 * the thread starts last. The log file belongs to such a run: openLogFile opens it once, and a
 * stop closes it and clears loggingStarted so that the next run gets a new one. Scripts pass
 * through the same parser twice, in parseScript as a check and in execScript to collect the
 * commands.
 */
#include "zizeduzi_application.h"

#include "cal_comm_task.h"
#include "cal_script_task.h"
#include "calibration_worker.h"
#include "ctrl_handler.h"
#include "process_services.h"
#include "script_file.h"
#include "sp_serial_port_unix.h"
#include "varno_cal_log.h"
#include "zizeduzi_application_parts.h"
#include "zizeduzi_protocol_parser.h"

#include <iostream>
#include <utility>
#include <vector>

using application_parts::folder;

namespace {

// Kind numbers of CommandVariant.
constexpr int kNoCommand = 0;
// Refused by parseScript but let through by execScript, which stops only at lines that give no
// command.
constexpr int kUnknownCommand = 3;

} // namespace

// Messages are dropped while there is no log buffer. type must be a value of LOG_TYPES, as the
// cast does not check it.
void ZizedUziApplication::pushStatus(int type, const std::string& text)
{
    if (logBuffer) {
        logBuffer->pushMessage(static_cast<varno_cal::logging::LOG_TYPES>(type), text);
    }
}

void ZizedUziApplication::openLogFile()
{
    if (loggingStarted) {
        return;
    }
    // Set before the attempt, so a log folder that fails is reported once per run and not tried
    // again until a stop clears the flag.
    loggingStarted = true;
    const std::string logFolder = folder(appData, "LogPath");
    if (!CreateLogging(logFolder)) {
        CAL_LOG_INFO("-> LOGGING INIT FAILED");
        // The record above has no file to go to.
        std::cerr << "-> LOGGING INIT FAILED: no log file in folder \"" << logFolder << "\""
                  << std::endl;
    }
}

// True means the request was carried out. A start that fails at the port leaves the log open, so
// the next try goes on in the same file.
bool ZizedUziApplication::startStopServer(bool start)
{
    if (!worker) {
        pushStatus(varno_cal::logging::LOG_STATUS, "Start/Stop Server failed");
        return false;
    }
    if (!start) {
        CAL_LOG_INFO("Stopping Cal Server listener");
        CloseLogging();
        worker->stop();
        worker->reset();
        loggingStarted = false;
        return true;
    }
    // Starting and Stopping are passing states; a task may only be handed
    // to a worker whose thread does not run at all.
    if (worker->getState() != uni::Thread::Stopped) {
        return false;
    }
    openLogFile();
    const QString portName = appData->getComPort();
    const std::uint32_t baudRate = appData->getBaudRate();
    CAL_LOG_INFO("Starting VARNO_CAL listening on port " << portName.toStdString() << " at "
                                                         << baudRate);
    const sp::SerialPortConfig config{baudRate, 0, 8, 0, 0};
    auto port = std::make_shared<sp::SerialPortUnix>(portName.toStdString(), config);
    // Opened here and not in the task, so that a missing or busy port is reported to the caller as
    // a refused start and the worker never runs.
    if (!port->open()) {
        const std::string reason = port->lastOpenError();
        pushStatus(varno_cal::logging::LOG_ERROR,
                   "Could not open serial port " + portName.toStdString() + ": " + reason);
        CAL_LOG(UniLogSeverityLevel::ERROR, "Could not open ort " << portName.toStdString()
                                                                  << " at " << baudRate << ": "
                                                                  << reason);
        return false;
    }
    // Without a window nobody could restart a server whose line dropped; the
    // station must find it serving when the line comes back.
    const bool reopenLostLine = settings && settings->value("CommandLineMode", false).toBool();
    // Executor and task must be in place before start(), because the new thread uses them at once.
    // The task shares ownership of the port, which has to outlive this function.
    worker->setExecutor(this);
    worker->setTask(std::make_shared<varno_cal::CalCommTask>(
        port, [this] { return stopRequested(); }, reopenLostLine));
    worker->start();
    return true;
}

// A start only checks that the worker is idle and opens the log; it is execScript that gives the
// worker its task.
bool ZizedUziApplication::startStopCalibration(bool start)
{
    if (!worker) {
        pushStatus(varno_cal::logging::LOG_STATUS, "Start/Stop Calibration failed");
        return false;
    }
    if (!start) {
        pushStatus(varno_cal::logging::LOG_STATUS, "Stop ...");
        CloseLogging();
        worker->stop();
        loggingStarted = false;
        return true;
    }
    if (worker->getState() != uni::Thread::Stopped) {
        return false;
    }
    if (!loggingStarted) {
        openLogFile();
        pushStatus(varno_cal::logging::LOG_STATUS, "Start ...");
    }
    return true;
}

// A dry run: no command is kept or executed. The first bad line ends it with a ParseError that
// carries the line's text and number.
bool ZizedUziApplication::parseScript(const std::string& path)
{
    const varno_cal::ZizedUziProtocolParser parser;
    return readScriptFile(
        path,
        [&](const std::string& line, std::uint32_t number) {
            const int kind = parser.parseCommand(line).command.which();
            if (kind == kNoCommand || kind == kUnknownCommand) {
                throw ParseError(line, number);
            }
        },
        &QuitSignalReceived);
}

bool ZizedUziApplication::execScript(const std::string& path)
{
    if (!worker || worker->getState() != uni::Thread::Stopped) {
        return false;
    }
    const varno_cal::ZizedUziProtocolParser parser;
    std::vector<varno_cal::CalCommand> commands;
    const bool read = readScriptFile(
        path,
        [&](const std::string& line, std::uint32_t number) {
            varno_cal::CalCommand command = parser.parseCommand(line);
            if (command.command.which() == kNoCommand) {
                throw ParseError(line, number);
            }
            commands.push_back(std::move(command));
        },
        &QuitSignalReceived);
    if (!read) {
        return false;
    }
    // A script without commands succeeds and leaves the worker idle.
    if (!commands.empty()) {
        worker->setExecutor(this);
        worker->setTask(std::make_shared<varno_cal::CalScriptTask>(commands));
        worker->start();
    }
    return true;
}
