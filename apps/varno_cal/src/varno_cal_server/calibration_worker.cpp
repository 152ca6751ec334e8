/*
 * Serves one command at a time on its own thread: fetch from the task, execute, then answer()
 * sends the reply and records it. The executor and the task are set before the thread starts, and
 * run() calls finish() on the task before it announces the end. A script ends the run through the
 * normal path: its end command is executed like the others, and the loop stops there only if that
 * returns -2.
 */
#include "calibration_worker.h"

#include "cal_task_error.h"
#include "script_end.h"
#include "uni_system.h"
#include "varno_cal_log.h"
#include "zizeduzi_command_executor.h"

#include <boost/variant/get.hpp>

#include <stdexcept>

namespace varno_cal {

namespace {

// Slept before every fetch, so even a script runs at no more than about 100 commands a second.
constexpr std::uint32_t kPassPauseMs = 10;
constexpr std::int32_t kNoCommandCode = -1;
constexpr std::int32_t kScriptEndCode = -2;

const char* const kListenerStarted = "VARNO_CAL listener started";
const char* const kListenerStopped = "VARNO_CAL listener stopped";

template <typename Kind>
bool is(const CalCommand& command)
{
    return boost::get<Kind>(&command.command) != nullptr;
}

} // namespace

CalibrationWorker::CalibrationWorker(std::shared_ptr<logging::LogBuffer> logBuffer)
    : QObject(nullptr), uni::Thread("CalibrationWorker", true), logBuffer(std::move(logBuffer)),
      responseVisitor(std::make_shared<ResponseVisitor>())
{
}

CalibrationWorker::~CalibrationWorker()
{
    // run() uses the members, so the body must have ended before they go. A
    // thread that is still starting counts too: it may yet enter run().
    if (getState() != Stopped)
        stop();
}

void CalibrationWorker::setExecutor(IfZizedUziCommandExecutor* newExecutor)
{
    executor = newExecutor;
}

void CalibrationWorker::setTask(std::shared_ptr<IfCalTask> newTask)
{
    task = std::move(newTask);
}

void CalibrationWorker::reset()
{
    executor = nullptr;
    task.reset();
}

bool CalibrationWorker::init()
{
    return true;
}

bool CalibrationWorker::deinit()
{
    return true;
}

void CalibrationWorker::push(logging::LOG_TYPES type, const std::string& text)
{
    if (logBuffer)
        logBuffer->pushMessage(type, text);
}

void CalibrationWorker::run()
{
    emit started();
    CAL_LOG_INFO(kListenerStarted);
    push(logging::LOG_STATUS, kListenerStarted);

    // Takes the executor pointer once for the whole run; the object behind it must outlive the
    // loop.
    const ZizedUziCommandExecutor commandExecutor(executor);
    while (getState() != Stopping) {
        try {
            uni::System::Sleep(kPassPauseMs);
            // Caught by the last handler below, so the log buffer shows only the general text, and
            // finish() is skipped for want of a task.
            if (!task)
                throw std::logic_error("no command task set");
            const std::optional<CalCommand> command = task->nextCommand();
            if (!command)
                continue;
            const ExecResult result = commandExecutor.execute(*command);
            if (answer(*command, result))
                break;
        } catch (const CalTaskError& e) {
            push(logging::LOG_STATUS, e.what());
            break;
        } catch (...) {
            push(logging::LOG_STATUS, "Unknown task error");
            break;
        }
    }

    // Also reached after an exception, since both handlers break out of the loop instead of
    // returning.
    if (task)
        task->finish();
    CAL_LOG_INFO(kListenerStopped);
    push(logging::LOG_STATUS, kListenerStopped);
    emit stopped();
}

bool CalibrationWorker::answer(const CalCommand& command, const ExecResult& result)
{
    // These get no reply and leave no trace in the log buffer.
    if (is<commands::NoCommand>(command) || is<commands::EmptyLine>(command))
        return false;

    if (is<commands::Comment>(command)) {
        push(logging::LOG_CAL_COMMENT, command.line);
        return false;
    }

    push(logging::LOG_CAL_COMMAND, command.line);
    if (is<commands::UnknownCommand>(command)) {
        // The executor gives 0 for an unknown command, which would read as success, so its result
        // is replaced by -1 here.
        const std::string reply =
            responseVisitor->processResult(command, ExecResult(kNoCommandCode));
        task->setResult(reply);
        push(logging::LOG_ERROR, reply);
        return false;
    }

    const std::string reply = responseVisitor->processResult(command, result);
    CAL_LOG_INFO(reply << "; " << command.line);
    task->setResult(reply);
    push(logging::LOG_CAL_RESULT, reply);
    // A driver warning of -2 from any other command is answered above and
    // serving goes on.
    return result.getReturnCode() == kScriptEndCode && isScriptEnd(command.command);
}

} // namespace varno_cal
