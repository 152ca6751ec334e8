#pragma once

#include "app_versions.h"
#include "checked_connect.h"
#include "if_zizeduzi_application.h"
#include "if_zizeduzi_command_executor.h"
#include "log_buffer.h"
#include "parse_error.h"
#include "process_services.h"
#include "target_path.h"
#include "zizeduzi_application_data.h"

#include <QApplication>
#include <QObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

class MainWindow;
class VarnoAccess;

namespace varno_cal {
class ZizedUziMeasurement;
class CalibrationWorker;
} // namespace varno_cal

// Root object of the process: builds everything in run(), serves as the
// calibration worker's command executor and as the window's application,
// and quits in a safe order.
class ZizedUziApplication : public QObject,
                            public varno_cal::IfZizedUziCommandExecutor,
                            public varno_cal::IfZizedUziApplication {
    Q_OBJECT
public:
    ZizedUziApplication(int& argc, char** argv);
    ~ZizedUziApplication() override;

    int run(int argc, char** argv);

    // GUI thread; called by the window.
    VarnoAccess* getVarnoAccess() override;
    bool startStopServer(bool start) override;
    bool startStopCalibration(bool start) override;
    bool parseScript(const std::string& path) override;
    bool execScript(const std::string& path) override;

    // Calibration worker thread.
    std::int32_t execCommand(varno_cal::commands::CMD cmd, std::string& answer) override;
    std::int32_t execCommand1(varno_cal::commands::CMD cmd, std::int32_t arg,
                              std::string& answer) override;
    std::int32_t execSetIntCommand(varno_cal::commands::CMD cmd, std::int32_t board,
                                   std::int32_t commandId, std::int32_t value) override;
    std::int32_t execSetInt64Command(varno_cal::commands::CMD cmd, std::int32_t board,
                                     std::int32_t commandId, std::int64_t value) override;
    std::int32_t execGetIntCommand(varno_cal::commands::CMD cmd, std::int32_t board,
                                   std::int32_t commandId, std::string& answer) override;
    std::int32_t execGetInt64Command(varno_cal::commands::CMD cmd, std::int32_t board,
                                     std::int32_t commandId, std::string& answer) override;
    std::int32_t execSetStrCommand(varno_cal::commands::CMD cmd, const std::string& target,
                                   const std::string& item, const std::string& value) override;
    std::int32_t execGetStrCommand(varno_cal::commands::CMD cmd, const std::string& target,
                                   const std::string& item, const std::string& value,
                                   std::string& answer) override;

    std::int32_t handleCommand(int board, int id, int value, bool& handled, bool& setup);
    std::int32_t handleCommand(int board, int id, std::int64_t value, bool& handled);

    // Items with a meaning of the application's own; `handled` tells
    // whether the item was one of them.
    std::int32_t handleCommandGetStr(const std::string& target, const std::string& item,
                                     std::string& answer, bool& handled);
    std::int32_t handleCommandSetStr(const std::string& target, const std::string& item,
                                     const std::string& value, bool& handled);
    // Saves the driver's document `kind` of the target's board: to `value`
    // when the station gave a path, else into the backup folder.
    std::int32_t retrieveXMLFile(const std::string& target, const std::string& kind,
                                 const std::string& value);

    void configureLogging();
    void shutDown();

public slots:
    void quitApplication();
    void settingsUpdated();

private:
    void createAppData();
    void connectSignals();
    void initCalCore();
    // The driver's load, network settings and init, on a thread of its own
    // while the GUI thread watches for a quit signal: a start that has not
    // come back within a grace period after one does not hold the program.
    // The status of the driver's init.
    int startDriver();
    // Stores the settings, tells the log, standard error and the IPC file,
    // and ends the process at once with a status that is not a clean stop's.
    [[noreturn]] void quitWithDriverStartUnfinished();
    // SerialPort, BaudRate and StartServer into settings.ini.
    void storeSettings();
    void configureBackend();
    void configureAPI();
    // Without a driver in service the API and system driver versions stay
    // empty: whatever a driver that failed to come back still answers is
    // not the version of a usable driver.
    void updateVersion(bool driverInService = true);
    // Unloads the driver, loads and initialises it again: after the
    // settings dialog's OK with the backend chosen anew (GUI thread, worker
    // stopped), and for CMD_DRIVER_LOAD with the same backend (worker
    // thread), then refreshes the versions. The status of the driver's
    // initialisation.
    int restartDriver(bool chooseBackend);
    int processCommandLine(int argc, char** argv);
    void processIniFile();
    // A store file of the window that is no regular file (a FIFO would hold
    // the start for good) is logged, and the window's store moves to an
    // empty folder of the run's own.
    void keepWindowStoreReadable();

    // Chooses the offscreen platform for command-line mode when none is set;
    // runs before the Qt application exists.
    static int& preparePlatform(int& argc, char** argv);

    void openLogFile();
    // Nothing may use the driver while it is unloaded or reloaded.
    void stopDriverUsers();
    void pushStatus(int type, const std::string& text);
    // Worker thread: true once the worker has been asked to stop.
    bool stopRequested() const;

    // Holds the settings of a run whose settings files cannot be read or
    // replaced; declared first, so it goes only after the settings.
    std::unique_ptr<QTemporaryDir> settingsScratch;
    std::shared_ptr<QSettings> settings;
    QApplication qtApplication;
    ZizedUziApplicationData* appData = nullptr;
    std::shared_ptr<MainWindow> mainWindow;
    std::shared_ptr<varno_cal::logging::LogBuffer> logBuffer;
    std::shared_ptr<varno_cal::ZizedUziMeasurement> measurement;
    std::shared_ptr<VarnoAccess> varnoAccess;
    std::shared_ptr<varno_cal::CalibrationWorker> worker;
    bool crashMonitorEnabled = false;
    bool readIniFile = false;
    bool loggingStarted = false;
    // The backend choice and network settings of the last configureBackend.
    bool useNetwork = false;
    std::string netAddress;
    std::string netMask;
};
