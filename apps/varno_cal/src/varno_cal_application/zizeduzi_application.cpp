#include "zizeduzi_application.h"

#include "board_checks.h"
#include "calibration_worker.h"
#include "check_results.h"
#include "crash_monitor.h"
#include "ctrl_handler.h"
#include "main_window.h"
#include "meas_results.h"
#include "process_services.h"
#include "uni_filesystem.h"
#include "uni_log_setup_boost_log.h"
#include "uni_system.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_cal_version.h"
#include "zizeduzi_application_parts.h"
#include "zizeduzi_measurement.h"

#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#ifndef VARNO_CAL_ORGANIZATION_DOMAIN
#define VARNO_CAL_ORGANIZATION_DOMAIN "mirelkan.example"
#endif

using application_parts::folder;

namespace {

constexpr std::size_t kEarlyLogRecords = 2000;
// How long a quit waits for a driver start in progress before it ends the
// program without it.
constexpr std::chrono::seconds kDriverStartGrace{2};
// The exit status of that quit: not a clean stop.
constexpr int kQuitWithDriverStartUnfinished = 1;

} // namespace

std::string application_parts::folder(const ZizedUziApplicationData* data, const std::string& key)
{
    const auto& folders = data->getAppFolders();
    const auto it = folders.find(key);
    return it == folders.end() ? std::string() : it->second;
}

ZizedUziApplication::ZizedUziApplication(int& argc, char** argv)
    : QObject(nullptr), qtApplication(preparePlatform(argc, argv), argv)
{
    QCoreApplication::setApplicationName("MIRELKAN ZIZEDUZI");
    QCoreApplication::setOrganizationDomain(VARNO_CAL_ORGANIZATION_DOMAIN);
    QCoreApplication::setOrganizationName("MIRELKAN");
    crashMonitorEnabled = true;
}

ZizedUziApplication::~ZizedUziApplication()
{
    // The worker and the measurement thread use the data model, the window's
    // log buffer and the driver: they end before anything is released.
    stopDriverUsers();
    if (crashMonitorEnabled) {
        crash_monitor::uninstall();
    }
    mainWindow.reset();
    delete appData;
    appData = nullptr;
    worker.reset();
    varnoAccess.reset();
    measurement.reset();
    logBuffer.reset();
}

int ZizedUziApplication::run(int argc, char** argv)
{
    // The log file opens only when serving starts; what the start-up
    // records (folders, boards, driver) goes into it then.
    // A stop at any moment of the start-up, a message box or the driver's
    // start waiting included, ends the program through the quit sequence
    // (main has caught the signals from its start; a test's application
    // has not).
    WatchQuitSignals();
    uni::log::keepEarlyRecords(UniLogSeverityLevel::INFO, kEarlyLogRecords);
    CAL_LOG_INFO("Application start");
    createAppData();

    std::map<std::string, std::string> folders;
    SetupFolders(folders);
    appData->setAppFolders(folders);

    const std::string calServerPath = folder(appData, "CalServerPath");
    if (crashMonitorEnabled) {
        crash_monitor::install(calServerPath.empty() ? "C:\\VARNO_CAL" : calServerPath);
    }
    crash_monitor::addFile("ZIZEDUZI.log", "Application Log File");

    std::string unusable;
    const std::string iniPath = calServerPath + "/settings.ini";
    if (!calServerPath.empty() && !uni::FileSystem::isRegularOrMissing(iniPath, unusable)) {
        // Opening a FIFO would hold the start for good. What is there is
        // neither read nor replaced; the run keeps its settings aside.
        CAL_LOG_INFO("settings.ini is " << unusable
                                        << ": not read, and the settings are not stored");
        settingsScratch = std::make_unique<QTemporaryDir>();
    }
    if (settingsScratch && settingsScratch->isValid()) {
        settings = std::make_shared<QSettings>(settingsScratch->filePath("settings.ini"),
                                               QSettings::IniFormat);
    } else if (!calServerPath.empty() && unusable.empty()) {
        settings =
            std::make_shared<QSettings>(QString::fromStdString(iniPath), QSettings::IniFormat);
    } else {
        settings = std::make_shared<QSettings>();
    }

    if (processCommandLine(argc, argv) != 0) {
        return -1;
    }

    keepWindowStoreReadable();
    mainWindow = std::make_shared<MainWindow>(this, appData, nullptr);
    if (readIniFile) {
        processIniFile();
    }
    logBuffer = mainWindow->getLogBuffer();
    worker = std::make_shared<varno_cal::CalibrationWorker>(logBuffer);

    if (!mainWindow->init()) {
        CAL_LOG(UniLogSeverityLevel::ERROR, "VARNO_CAL initialization failed...");
        return -1;
    }
    initCalCore();
    mainWindow->update();
    connectSignals();

    if (settings->value("CommandLineMode", "").toBool()) {
        if (InstallCtrlHandler(mainWindow.get()) != 0) {
            CAL_LOG_INFO("Installation of Ctrl-C handler failed");
            return -1;
        }
        CAL_LOG_INFO("Ctrl-C handler installed successfully");
        CAL_LOG_INFO("Autostarting VARNO_CAL");
        CAL_LOG_INFO("VARNO_CAL autostarted successfully");
    } else {
        // A service manager's stop or a desktop logout must store the
        // settings and tell the IPC file as the window's Quit does.
        if (InstallCtrlHandler(mainWindow.get(), false) != 0) {
            CAL_LOG_INFO("Installation of the quit signal handler failed");
        }
        mainWindow->show();
    }

    // A program asked to stop while it started does not open the line first,
    // nor when the signal comes before the queued start runs.
    if (settings->value("StartServer", false).toBool() && !QuitSignalReceived()) {
        CAL_LOG_INFO("Automatically starting server");
        MainWindow* window = mainWindow.get();
        QTimer::singleShot(0, window, [window] {
            if (!QuitSignalReceived()) {
                QMetaObject::invokeMethod(window, "btStartStopClicked");
            }
        });
    }
    return QApplication::exec();
}

void ZizedUziApplication::keepWindowStoreReadable()
{
    // The files the window's store reads when it is built, the user's and
    // the system's, each of the application and of the organisation.
    const QString organization = QLatin1String(MainWindow::kStoreOrganization);
    const QString application = QLatin1String(MainWindow::kStoreApplication);
    const QString folders[] = {
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QLibraryInfo::location(QLibraryInfo::SettingsPath)};
    for (const QString& folder : folders) {
        for (const QString& name : {organization + "/" + application, organization}) {
            const std::string file = (folder + "/" + name + ".conf").toStdString();
            std::string unusable;
            if (uni::FileSystem::isRegularOrMissing(file, unusable)) {
                continue;
            }
            CAL_LOG_INFO(file << " is " << unusable
                              << ": not read, and the window's settings are not stored");
            if (!settingsScratch) {
                settingsScratch = std::make_unique<QTemporaryDir>();
            }
            // An empty folder of the run's own: the window starts from its
            // defaults.
            if (settingsScratch->isValid()) {
                QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                                   settingsScratch->path());
                QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                                   settingsScratch->path());
            }
            return;
        }
    }
}

VarnoAccess* ZizedUziApplication::getVarnoAccess()
{
    return varnoAccess.get();
}

bool ZizedUziApplication::stopRequested() const
{
    return worker && worker->getState() == uni::Thread::Stopping;
}

void ZizedUziApplication::configureLogging()
{
}

void ZizedUziApplication::shutDown()
{
}

void ZizedUziApplication::createAppData()
{
    if (appData == nullptr) {
        appData = new ZizedUziApplicationData(this);
    }
}

void ZizedUziApplication::connectSignals()
{
    CHECKED_CONNECT(mainWindow.get(), SIGNAL(quitApplication()), this, SLOT(quitApplication()),
                    Qt::AutoConnection);
    CHECKED_CONNECT(mainWindow.get(), SIGNAL(settingsUpdated()), this, SLOT(settingsUpdated()),
                    Qt::AutoConnection);
}

void ZizedUziApplication::initCalCore()
{
    varnoAccess = std::make_shared<VarnoAccess>();
    configureBackend();
    measurement = std::make_shared<varno_cal::ZizedUziMeasurement>(varnoAccess);
    varno_cal::addInternalTests(*measurement, varnoAccess);
    if (startDriver() != 0) {
        CAL_LOG_INFO("ERROR: Varno system initialization failed");
        mainWindow->showError("Varno system initialization failed");
    } else {
        CAL_LOG_INFO("Varno system initialization successfull");
    }
    varnoAccess->logInfo();
    updateVersion();
}

int ZizedUziApplication::startDriver()
{
    auto start = std::make_shared<std::packaged_task<int()>>([this] {
        varnoAccess->load();
        configureAPI();
        return varnoAccess->init();
    });
    std::future<int> status = start->get_future();
    std::thread starter;
    try {
        const QuitSignalsBlocked blocked;
        starter = std::thread([start] { (*start)(); });
    } catch (const std::system_error& error) {
        CAL_LOG_INFO("Driver start without a thread of its own: " << error.what());
        (*start)();
    }
    std::optional<std::chrono::steady_clock::time_point> quitSeen;
    while (status.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (!QuitSignalReceived()) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!quitSeen) {
            quitSeen = now;
        } else if (now - *quitSeen >= kDriverStartGrace) {
            quitWithDriverStartUnfinished();
        }
    }
    if (starter.joinable()) {
        starter.join();
    }
    return status.get();
}

void ZizedUziApplication::quitWithDriverStartUnfinished()
{
    // Without a log file yet (start-up) one is opened, so that this line and
    // the start-up's records are kept.
    openLogFile();
    CAL_LOG_INFO("VARNO_CAL quit with the driver start unfinished");
    std::cerr << "-> VARNO_CAL quit with the driver start unfinished" << std::endl;
    // The GUI thread is here, so nothing else uses the settings or the data
    // model; the driver's thread uses neither.
    storeSettings();
    const std::string ipcFile = folder(appData, "IPCFileName");
    if (!ipcFile.empty()) {
        signalIPCFile("STOPPED", ipcFile);
    }
    CloseLogging();
    std::cout.flush();
    // The driver's thread holds the driver and cannot be cancelled: the
    // driver is neither closed nor unloaded, and no destructor runs behind
    // its back.
    _exit(kQuitWithDriverStartUnfinished);
}

void ZizedUziApplication::configureBackend()
{
    const NetInterface net = mainWindow->getNetworkIfSettings();
    // Kept for configureAPI, which the driver reload calls on the worker
    // thread, where the window's state must not be read.
    useNetwork = !net.name.isEmpty() && net.name != "Off";
    netAddress = net.address.toStdString();
    netMask = net.netmask.toStdString();
    if (varnoAccess) {
        varnoAccess->configureBackend(useNetwork ? VarnoType::Network : VarnoType::Local);
    }
}

void ZizedUziApplication::configureAPI()
{
    if (varnoAccess && useNetwork) {
        varnoAccess->setParamStruct_Str("varnoetapi/config", "Network/IPV4/LocalIP", netAddress);
        varnoAccess->setParamStruct_Str("varnoetapi/config", "Network/IPV4/NetMask", netMask);
    }
}

void ZizedUziApplication::updateVersion(bool driverInService)
{
    AppVersions versions;
    versions.appVersion = VARNO_CAL_VERSION " [c]";
    if (driverInService) {
        varnoAccess->getAPIVersion(versions.apiVersion);
        varnoAccess->getDriverVersion(versions.driverVersion);
    }
    appData->setVersions(versions);
}

int ZizedUziApplication::restartDriver(bool chooseBackend)
{
    measurement->stopMeasurement();
    if (chooseBackend) {
        // Choosing the backend unloads the driver in use first.
        configureBackend();
    } else {
        varnoAccess->deinit();
        uni::System::Sleep(100);
    }
    varnoAccess->load();
    configureAPI();
    const int status = varnoAccess->init();
    CAL_LOG_INFO("CMD STAT HW OPEN: " << status);
    if (status != 0) {
        CAL_LOG_INFO("Varno system restart failed");
    }
    // Results and checks were measured on the driver session that ended,
    // whether or not the new one came up, and perhaps on a board it no
    // longer has.
    measurement->invalidateResults();
    measurement->getCheckResults()->clear();
    // A warning still leaves a usable driver, and so does a failed reset of
    // boards it counted: only a driver that failed its init or could not be
    // loaded (no boards then) has no version to show.
    updateVersion(status <= 0 || varnoAccess->getBoardCount() > 0);
    return status;
}

void ZizedUziApplication::stopDriverUsers()
{
    if (worker && worker->getState() != uni::Thread::Stopped) {
        worker->stop();
    }
    if (measurement) {
        measurement->stopMeasurement();
    }
}

void ZizedUziApplication::settingsUpdated()
{
    stopDriverUsers();
    if (!varnoAccess || !measurement) {
        configureBackend();
        mainWindow->update();
        return;
    }
    const int status = restartDriver(true);
    if (status > 0) {
        mainWindow->showError(
            QString::fromStdString("Varno system restart failed: " +
                                   VarnoAccess::toError(static_cast<std::uint32_t>(status))));
    } else {
        varnoAccess->setupBoards();
        varnoAccess->logInfo();
    }
    mainWindow->update();
}

void ZizedUziApplication::quitApplication()
{
    stopDriverUsers();
    if (varnoAccess) {
        varnoAccess->deinit();
    }
    storeSettings();
    CloseLogging();
}

void ZizedUziApplication::storeSettings()
{
    settings->setValue("SerialPort", appData->getComPort());
    settings->setValue("BaudRate", appData->getBaudRate());
    settings->setValue("StartServer", appData->getStartServer());
    settings->sync();
}
