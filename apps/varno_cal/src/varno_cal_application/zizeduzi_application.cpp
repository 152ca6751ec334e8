#include "zizeduzi_application.h"

#include "cal_comm_task.h"
#include "cal_script_task.h"
#include "calibration_worker.h"
#include "check_results.h"
#include "crash_monitor.h"
#include "main_window.h"
#include "meas_results.h"
#include "process_services.h"
#include "sp_serial_port_unix.h"
#include "uni_filesystem.h"
#include "uni_log_setup_boost_log.h"
#include "uni_system.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_cal_version.h"
#include "varno_utils.h"
#include "xml_helpers.h"
#include "zizeduzi_measurement.h"
#include "zizeduzi_protocol_parser.h"

#include <QLibraryInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/program_options.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#ifndef VARNO_CAL_ORGANIZATION_DOMAIN
#define VARNO_CAL_ORGANIZATION_DOMAIN "mirelkan.example"
#endif

namespace po = boost::program_options;
using varno_cal::commands::CMD;

namespace {

constexpr std::size_t kEarlyLogRecords = 2000;

// Set before the Qt application exists: no display and no platform chosen,
// so the program runs as in command-line mode.
bool startedWithoutDisplay = false;

constexpr std::int32_t kNoValidData = 515;
constexpr std::int32_t kXmlStepFailed = 100010;

// Compared exactly: "avg" is no result key and goes to the driver.
const std::set<std::string> kResultKeys = {"ACT",   "MIN",        "MAX",  "AVG",  "AVG2",
                                           "ACRMS", "RMS",        "PHASE", "DIFF_FIRST",
                                           "DIFF",  "TRIG",       "FILT", "LASTFRAME"};

// Station item and the driver's document (also the backup file's prefix).
const std::pair<const char*, const char*> kBackupKinds[] = {
    {"BaseEEPromFile", "BaseEEprom"},
    {"ConEEPromFile", "ConEEProm"},
    {"BoardPropertiesFile", "BoardProperties"},
};

// Kind numbers of CommandVariant.
constexpr int kNoCommand = 0;
constexpr int kUnknownCommand = 3;

po::options_description optionTable()
{
    po::options_description options("VARNO_CAL command line arguments");
    options.add_options()
        ("help,h", "Produces this help message")
        ("keep_console,k", po::bool_switch()->default_value(false),
         "Keep console alive even if using GUI")
        ("command_line,c", po::bool_switch()->default_value(false),
         "Starts VARNO_CAL in command line mode (no GUI)")
        ("skip_ini_file,i", po::bool_switch()->default_value(true),
         "Skip reading parameters from settings.ini file")
        ("port_name,p", po::value<std::string>(), "Sets the desired communication port")
        ("baud_rate,b", po::value<std::int32_t>(), "Sets the desired communication port speed")
        ("start_server,s", po::value<bool>(),
         "Start/Dont start server [-s 1, -s 0]. Setting is stored in settings.ini");
    return options;
}

po::variables_map parseOptions(int argc, char** argv, const po::options_description& options)
{
    po::variables_map values;
    po::store(po::command_line_parser(argc, argv)
                  .options(options)
                  // A stray word is as unknown as an unknown option.
                  .positional(po::positional_options_description())
                  .style(po::command_line_style::unix_style
                         | po::command_line_style::case_insensitive)
                  .run(),
              values);
    po::notify(values);
    return values;
}

std::string folder(const ZizedUziApplicationData* data, const std::string& key)
{
    const auto& folders = data->getAppFolders();
    const auto it = folders.find(key);
    return it == folders.end() ? std::string() : it->second;
}

// Leading blanks and a trailing rest are allowed, no number reads as 0, and
// beyond the int range it saturates, so that a huge count is refused instead
// of wrapping to a small one.
int readInteger(const std::string& text)
{
    return static_cast<int>(utils::DecStr2Int(text, INT_MIN, INT_MAX,
                                              {/*sign=*/true, /*leadingBlanks=*/true,
                                               /*trailingRest=*/true})
                                .value);
}

// The driver's documents name the backup file; they must not choose its
// folder.
std::string fileNamePart(std::string text)
{
    for (char& c : text) {
        if (c == '/') {
            c = '_';
        }
    }
    for (auto dots = text.find(".."); dots != std::string::npos; dots = text.find("..", dots)) {
        text[dots] = '_';
    }
    return text;
}

} // namespace

int& ZizedUziApplication::preparePlatform(int& argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        // Qt's default platform aborts the program without a display.
        const auto set = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        startedWithoutDisplay = !set("DISPLAY") && !set("WAYLAND_DISPLAY");
        if (startedWithoutDisplay) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        try {
            const auto values = parseOptions(argc, argv, optionTable());
            if (values["command_line"].as<bool>()) {
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
        } catch (const std::exception&) {
            // run() reports the bad command line and ends before any window
            // exists, which must not depend on a display.
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    return argc;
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
        settings = std::make_shared<QSettings>(QString::fromStdString(iniPath),
                                               QSettings::IniFormat);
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

    if (settings->value("StartServer", false).toBool()) {
        CAL_LOG_INFO("Automatically starting server");
        QTimer::singleShot(0, mainWindow.get(), SLOT(btStartStopClicked()));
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

VarnoAccess* ZizedUziApplication::getVarnoAccess() { return varnoAccess.get(); }

bool ZizedUziApplication::stopRequested() const
{
    return worker && worker->getState() == uni::Thread::Stopping;
}

void ZizedUziApplication::configureLogging() {}

void ZizedUziApplication::shutDown() {}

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
    varnoAccess->load();
    configureAPI();
    if (varnoAccess->init() != 0) {
        CAL_LOG_INFO("ERROR: Varno system initialization failed");
        mainWindow->showError("Varno system initialization failed");
    } else {
        CAL_LOG_INFO("Varno system initialization successfull");
    }
    varnoAccess->logInfo();
    updateVersion();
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
    if (status > 0) {
        // Results and checks of the boards before the restart must not
        // answer for a driver that did not come back.
        measurement->getMeasurementResults()->setDataValid(false);
        measurement->getCheckResults()->clear();
    }
    // A warning still leaves a usable driver.
    updateVersion(status <= 0);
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
        mainWindow->showError(QString::fromStdString("Varno system restart failed: "
                                                     + VarnoAccess::toError(
                                                         static_cast<std::uint32_t>(status))));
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
    settings->setValue("SerialPort", appData->getComPort());
    settings->setValue("BaudRate", appData->getBaudRate());
    settings->setValue("StartServer", appData->getStartServer());
    settings->sync();
    CloseLogging();
}

int ZizedUziApplication::processCommandLine(int argc, char** argv)
{
    const po::options_description options = optionTable();
    po::variables_map values;
    try {
        values = parseOptions(argc, argv, options);
    } catch (const std::exception&) {
        std::cout << "Unknown command line argument\n"
                     "Please use VARNO_CAL -h for a list of available arguments\n"
                  << std::flush;
        return -1;
    }
    std::ostringstream helpText;
    helpText << options;

    const bool commandLine = values["command_line"].as<bool>();
    if (startedWithoutDisplay && !commandLine) {
        std::cerr << "-> No display: VARNO_CAL runs in command line mode" << std::endl;
    }
    settings->setValue("KeepConsole", values["keep_console"].as<bool>());
    settings->setValue("CommandLineMode", commandLine || startedWithoutDisplay);
    readIniFile = values["skip_ini_file"].as<bool>();
    if (values.count("port_name") != 0) {
        settings->setValue("SerialPort",
                           QString::fromStdString(values["port_name"].as<std::string>()));
    }
    if (values.count("baud_rate") != 0) {
        settings->setValue("BaudRate", values["baud_rate"].as<std::int32_t>());
    }
    if (values.count("start_server") != 0) {
        settings->setValue("StartServer", values["start_server"].as<bool>());
    }
    settings->sync();

    if (values.count("help") != 0) {
        std::cout << helpText.str() << "\n" << std::flush;
        if (withoutDisplay()) {
            CAL_LOG_INFO(helpText.str());
            std::cerr << helpText.str() << std::endl;
        } else {
            QMessageBox box(QMessageBox::Information, "ZIZEDUZI",
                            QString::fromStdString(helpText.str()), QMessageBox::Ok);
            box.exec();
        }
    }
    return 0;
}

void ZizedUziApplication::processIniFile()
{
    if (!settings->contains("LogVisible")) {
        settings->setValue("LogVisible", false);
    }
    appData->setComPort(settings->value("SerialPort", "/dev/ttyS0").toString());
    appData->setBaudRate(settings->value("BaudRate", 115200u).toUInt());
    appData->setStartServer(settings->value("StartServer", false).toBool());
    mainWindow->setLogVisible(settings->value("LogVisible", false).toBool());
}

std::int32_t ZizedUziApplication::execCommand(CMD cmd, std::string& answer)
{
    switch (cmd) {
    case CMD::VERSION_CALSERVER:
        answer = appData->getVersions().appVersion;
        return 0;
    case CMD::VERSION_API:
        answer = appData->getVersions().apiVersion;
        return 0;
    case CMD::SCRIPT_END:
        return -2;
    default:
        return -1;
    }
}

std::int32_t ZizedUziApplication::execCommand1(CMD cmd, std::int32_t arg, std::string&)
{
    if (cmd != CMD::MS_WAIT) {
        return -1;
    }
    // A stop request ends even the longest wait (24.8 days) at once; a
    // negative wait does not wait.
    if (arg > 0) {
        uni::System::sleepUnlessStopped(static_cast<std::uint32_t>(arg),
                                        [this] { return stopRequested(); });
    }
    return 0;
}

std::int32_t ZizedUziApplication::execSetIntCommand(CMD cmd, std::int32_t board,
                                                    std::int32_t commandId, std::int32_t value)
{
    if (cmd != CMD::SET_PARAM_I32) {
        return -1;
    }
    bool handled = false;
    bool setup = false;
    std::int32_t result = handleCommand(board, commandId, value, handled, setup);
    if (!handled) {
        result = varnoAccess->setParam_i32(board, commandId, value);
    }
    if (setup) {
        measurement->setup(commandId, value);
    }
    return result;
}

std::int32_t ZizedUziApplication::execSetInt64Command(CMD cmd, std::int32_t board,
                                                      std::int32_t commandId, std::int64_t value)
{
    if (cmd != CMD::SET_PARAM_I64) {
        return -1;
    }
    return varnoAccess->setParam_i64(board, commandId, value);
}

std::int32_t ZizedUziApplication::execGetIntCommand(CMD cmd, std::int32_t board,
                                                    std::int32_t commandId, std::string& answer)
{
    if (cmd != CMD::GET_PARAM_I32) {
        answer = "0";
        return -1;
    }
    std::int32_t value = 0;
    const int status = varnoAccess->getParam_i32(board, commandId, value);
    answer = std::to_string(value);
    return status;
}

std::int32_t ZizedUziApplication::execGetInt64Command(CMD cmd, std::int32_t board,
                                                      std::int32_t commandId, std::string& answer)
{
    if (cmd != CMD::GET_PARAM_I64) {
        answer = "0";
        return -1;
    }
    std::int64_t value = 0;
    const int status = varnoAccess->getParam_i64(board, commandId, value);
    answer = std::to_string(value);
    return status;
}

std::int32_t ZizedUziApplication::execSetStrCommand(CMD cmd, const std::string& target,
                                                    const std::string& item,
                                                    const std::string& value)
{
    switch (cmd) {
    case CMD::SET_PARAM_STRUCT_STR: {
        bool handled = false;
        const std::int32_t result = handleCommandSetStr(target, item, value, handled);
        return handled ? result : varnoAccess->setParamStruct_Str(target, item, value);
    }
    case CMD::SET_PARAM_XML_STR:
        return varnoAccess->setParamXML_Str(target, item, value);
    default:
        return -1;
    }
}

std::int32_t ZizedUziApplication::execGetStrCommand(CMD cmd, const std::string& target,
                                                    const std::string& item,
                                                    const std::string& value,
                                                    std::string& answer)
{
    std::string text = value;
    std::int32_t result = -1;
    switch (cmd) {
    case CMD::GET_PARAM_STRUCT_STR: {
        bool handled = false;
        result = handleCommandGetStr(target, item, text, handled);
        if (!handled) {
            result = varnoAccess->getParamStruct_Str(target, item, text);
        }
        break;
    }
    case CMD::GET_PARAM_XML_STR:
        result = varnoAccess->getParamXML_Str(target, item, text);
        break;
    default:
        break;
    }
    answer = text;
    return result;
}

std::int32_t ZizedUziApplication::handleCommandGetStr(const std::string& target,
                                                      const std::string& item,
                                                      std::string& answer, bool& handled)
{
    handled = false;
    const std::string channel = getChannelNameFromTarget(target);

    if (kResultKeys.count(item) != 0) {
        handled = true;
        MeasResults* results = measurement->getMeasurementResults();
        if (!results->getDataValid()) {
            CAL_LOG_INFO("ERR_DAQ_NOT_STARTED");
            return kNoValidData;
        }
        answer = item == "FILT" ? results->getFilterValues(channel)
                                : results->getResult(channel, item);
        return 0;
    }
    if (boost::algorithm::iequals(item, "CalibrationHardwareCheck")) {
        handled = true;
        const int status = varnoAccess->getParamStruct_Str(target, "HardwareCheck", answer);
        if (status != 0) {
            return status;
        }
        answer = measurement->getCheckResults()->processResults(answer) ? "True" : "False";
        return 0;
    }
    if (boost::algorithm::iequals(item, "GETHWCHECK")) {
        handled = true;
        answer = measurement->getCheckResults()->getResult(channel.empty() ? "BrdName" : channel);
        return 0;
    }
    for (const auto& [backupItem, kind] : kBackupKinds) {
        if (boost::algorithm::iequals(item, backupItem)) {
            handled = true;
            return retrieveXMLFile(target, kind, answer);
        }
    }
    if (boost::algorithm::iequals(item, "OffsetCompensationMeasurement")) {
        handled = true;
        const int status =
            varnoAccess->getParamStruct_Str(target, "OffsetCompensationMeasurement", answer);
        if (status != 0) {
            return status;
        }
        pugi::xml_document document;
        if (!document.load_string(answer.c_str())) {
            answer.clear();
            return kXmlStepFailed;
        }
        const pugi::xml_node offsets = document.find_node([](pugi::xml_node node) {
            return node.type() == pugi::node_element &&
                   boost::algorithm::iequals(node.name(), "OffsetCompensation");
        });
        const pugi::xml_node check = document.find_node([](pugi::xml_node node) {
            return node.type() == pugi::node_element &&
                   boost::algorithm::iequals(node.name(), "Check");
        });
        const std::string passed = check.attribute("Passed").value();
        if (offsets && boost::algorithm::iequals(passed, "True")) {
            answer = offsets.text().get();
            return 0;
        }
        answer = "Passed = " + passed;
        return kXmlStepFailed;
    }
    return 0;
}

std::int32_t ZizedUziApplication::handleCommandSetStr(const std::string& target,
                                                      const std::string& item,
                                                      const std::string& value, bool& handled)
{
    handled = false;
    const std::optional<int> board = getBoardIdFromTarget(target);

    if (boost::algorithm::iequals(item, "INTERNALTEST")) {
        handled = true;
        if (!board) {
            CAL_LOG_INFO("INTERNALTEST refused: no board " << target);
            return KLPXI_ERR_INVALID_BOARD;
        }
        measurement->setBoardId(*board);
        return measurement->doInternalTest(*board, value, [this] { return stopRequested(); });
    }
    if (boost::algorithm::iequals(item, "CalibrationHardwareCheck")) {
        measurement->getCheckResults()->clear();
        handled = true;
        return varnoAccess->setParamStruct_Str(target, "HardwareCheck", value);
    }
    if (boost::algorithm::iequals(item, "OffsetCompensationMeasurement")) {
        measurement->getCheckResults()->clear();
        handled = true;
        return varnoAccess->setParamStruct_Str(target, "OffsetCompensationMeasurement", value);
    }
    if (boost::algorithm::iequals(item, "AVG_BLOCK_COUNT")) {
        handled = true;
        const int count = readInteger(value);
        if (!measurement->setAvgBlockCount(count)) {
            CAL_LOG_INFO("AVG_BLOCK_COUNT " << count << " refused by the measurement");
            return -1;
        }
        return 0;
    }
    if (boost::algorithm::iequals(item, "FILTER_POINTS")) {
        handled = true;
        const int count = readInteger(value);
        if (!measurement->setFilterSamplesCount(count)) {
            CAL_LOG_INFO("FILTER_POINTS " << count << " refused by the measurement");
            return -1;
        }
        return 0;
    }
    if (boost::algorithm::iequals(item, "FILTER_TRIGGER")) {
        handled = true;
        measurement->setTriggerPoint(std::strtod(value.c_str(), nullptr));
        return 0;
    }
    return 0;
}

std::int32_t ZizedUziApplication::retrieveXMLFile(const std::string& target,
                                                  const std::string& kind,
                                                  const std::string& value)
{
    const std::string backupFolder = folder(appData, "DefaultE2PromBackup");
    if (value.empty() && backupFolder.empty()) {
        return kXmlStepFailed;
    }
    std::string text;
    const int status = varnoAccess->getParamStruct_Str(target, kind, text);
    if (status != 0) {
        return status;
    }
    pugi::xml_document document;
    if (!document.load_string(text.c_str())) {
        CAL_LOG_INFO("Backup of " << kind << " of " << target << ": no XML document");
        return kXmlStepFailed;
    }

    std::string path = value;
    if (value.empty()) {
        const pugi::xml_node root = document.document_element();
        const std::string name = root ? root.attribute("Name").value() : "NoName";
        const pugi::xpath_node serialNode = root.select_node("BoardInfo/SerialNumber");
        const std::string serial = serialNode ? xpugi::getTextFromNode(serialNode) : "NoSerial";
        path = backupFolder + "/" + kind + "_" + fileNamePart(name) + "_" + fileNamePart(serial) +
               ".xml";
    }

    // A default name lies in the server's own folder, where a planted link
    // must not redirect the backup. A path the station gives is written as
    // given, except through a link at its end or over anything but a
    // regular file: a FIFO would block the worker, a device or the serial
    // line itself would take the document. The file is replaced whole, so a
    // failed write (a full disk) leaves an earlier backup as it was, and a
    // file the server has mapped (the driver library) is never cut short
    // under it.
    std::string reason = "the backup folder is not a folder of its own (a symbolic link?)";
    if ((!value.empty() || IsOwnFolder(backupFolder)) &&
        uni::FileSystem::replaceWhole(path, text + '\n', reason)) {
        return 0;
    }
    CAL_LOG_INFO("Backup of " << kind << ": cannot create " << path << ": " << reason);
    return kXmlStepFailed;
}

std::int32_t ZizedUziApplication::handleCommand(int board, int id, int value, bool& handled,
                                                bool& setup)
{
    handled = false;
    switch (id) {
    case KLPXI_CMD_START_ACQUISITION:
        handled = true;
        return measurement->startMeasurement(varno_cal::ZizedUziMeasurement::MODE_NORMAL);
    case KLPXI_CMD_STOP_ACQUISITION:
        handled = true;
        measurement->stopMeasurement();
        return 0;
    case KLPXI_CMD_UPDATE_PARAM_ALL:
        handled = true;
        measurement->setBoardId(board);
        return measurement->configureMeasurement();
    case KLPXI_CMD_UPDATE_PARAM_CHN_ALL:
    case KLPXI_CMD_UPDATE_PARAM_AI:
    case KLPXI_CMD_UPDATE_PARAM_CNT:
    case KLPXI_CMD_UPDATE_PARAM_DI:
    case KLPXI_CMD_UPDATE_PARAM_BOARD_CNT:
        setup = true;
        return 0;
    case varno_cal::commands::CMD_DRIVER_LOAD: {
        handled = true;
        const int status = restartDriver(false);
        // The station must learn of a failed restart; a warning still
        // leaves a usable driver.
        return status > 0 ? status : 0;
    }
    case varno_cal::commands::AVG_BLOCK_COUNT:
        handled = true;
        if (!measurement->setAvgBlockCount(value)) {
            CAL_LOG_INFO("AVG_BLOCK_COUNT " << value << " refused by the measurement");
            return -1;
        }
        return 0;
    case varno_cal::commands::FILTER_POINTS:
        handled = true;
        if (!measurement->setFilterSamplesCount(value)) {
            CAL_LOG_INFO("FILTER_POINTS " << value << " refused by the measurement");
            return -1;
        }
        return 0;
    case varno_cal::commands::FILTER_TRIGGER:
        handled = true;
        measurement->setTriggerPoint(static_cast<double>(value));
        return 0;
    default:
        return 0;
    }
}

std::int32_t ZizedUziApplication::handleCommand(int, int, std::int64_t, bool&)
{
    return 0;
}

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
    loggingStarted = true;
    const std::string logFolder = folder(appData, "LogPath");
    if (!CreateLogging(logFolder)) {
        CAL_LOG_INFO("-> LOGGING INIT FAILED");
        // The record above has no file to go to.
        std::cerr << "-> LOGGING INIT FAILED: no log file in folder \"" << logFolder << "\""
                  << std::endl;
    }
}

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
    if (!port->open()) {
        pushStatus(varno_cal::logging::LOG_ERROR,
                   "Could not open serial port " + portName.toStdString());
        CAL_LOG(UniLogSeverityLevel::ERROR,
                "Could not open ort " << portName.toStdString() << " at " << baudRate);
        return false;
    }
    // Without a window nobody could restart a server whose line dropped; the
    // station must find it serving when the line comes back.
    const bool reopenLostLine = settings && settings->value("CommandLineMode", false).toBool();
    worker->setExecutor(this);
    worker->setTask(std::make_shared<varno_cal::CalCommTask>(
        port, [this] { return stopRequested(); }, reopenLostLine));
    worker->start();
    return true;
}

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

bool ZizedUziApplication::parseScript(const std::string& path)
{
    const varno_cal::ZizedUziProtocolParser parser;
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    std::string line;
    std::uint32_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        const int kind = parser.parseCommand(line).command.which();
        if (kind == kNoCommand || kind == kUnknownCommand) {
            throw ParseError(line, number);
        }
    }
    return true;
}

bool ZizedUziApplication::execScript(const std::string& path)
{
    if (!worker || worker->getState() != uni::Thread::Stopped) {
        return false;
    }
    const varno_cal::ZizedUziProtocolParser parser;
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    std::vector<varno_cal::CalCommand> commands;
    std::string line;
    std::uint32_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        varno_cal::CalCommand command = parser.parseCommand(line);
        if (command.command.which() == kNoCommand) {
            throw ParseError(line, number);
        }
        commands.push_back(std::move(command));
    }
    if (!commands.empty()) {
        worker->setExecutor(this);
        worker->setTask(std::make_shared<varno_cal::CalScriptTask>(commands));
        worker->start();
    }
    return true;
}
