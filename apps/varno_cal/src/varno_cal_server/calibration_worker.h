#pragma once

#include "exec_result.h"
#include "if_cal_task.h"
#include "if_zizeduzi_command_executor.h"
#include "log_buffer.h"
#include "response_visitor.h"
#include "uni_thread.h"

#include <QObject>

#include <memory>

namespace varno_cal {

// The thread that serves commands: it takes each command from the task,
// executes it, hands the reply to the task and records both in the log
// buffer. Its loop ends on a stop request (seen between commands), at the
// script end, or on any exception.
class CalibrationWorker : public QObject, public uni::Thread {
    Q_OBJECT

public:
    explicit CalibrationWorker(std::shared_ptr<logging::LogBuffer> logBuffer);
    ~CalibrationWorker() override;

    // Only while the thread is not running.
    void setExecutor(IfZizedUziCommandExecutor* executor);
    void setTask(std::shared_ptr<IfCalTask> task);
    void reset();

    bool init();
    bool deinit();

    void run() override;

signals:
    void started();
    void stopped();
    void terminated();

private:
    // Records and answers one executed command; true when the loop ends.
    bool answer(const CalCommand& command, const ExecResult& result);
    void push(logging::LOG_TYPES type, const std::string& text);

    std::shared_ptr<logging::LogBuffer> logBuffer;
    IfZizedUziCommandExecutor* executor = nullptr;
    std::shared_ptr<IfCalTask> task;
    std::shared_ptr<ResponseVisitor> responseVisitor;
};

} // namespace varno_cal
