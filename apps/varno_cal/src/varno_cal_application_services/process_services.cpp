/*
 * Provides the process-wide services for folders, the log file and the IPC file. SetupFolders lays
 * out the program's folders below $HOME and enters their paths in a map. CreateLogging and
 * signalIPCFile write into folders given to them, and do so only after IsOwnFolder has found no
 * symbolic link on the part of the path it checks. SetupFolders should therefore run first, since
 * a missing folder is refused as well.
 */
#include "process_services.h"

#include "crash_monitor.h"
#include "uni_filesystem.h"
#include "uni_log_setup_boost_log.h"
#include "varno_cal_log.h"

#include <QGuiApplication>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

// An empty base gives a relative path; "/" in front would move the folders to the root of the file
// system.
std::string join(const std::string& base, const std::string& part)
{
    return base.empty() ? part : base + "/" + part;
}

// A folder that cannot be created is reported; the program goes on without
// it, and whatever needs it later fails with its own message.
void createFolder(const std::string& path)
{
    // exists() itself throws when the path cannot be examined, for example below a folder without
    // search permission.
    try {
        if (!boost::filesystem::exists(path) && !uni::FileSystem::createDirectories(path)) {
            CAL_LOG_INFO("Could not create folder " << path);
        }
    } catch (const std::exception& e) {
        CAL_LOG_INFO("Could not create folder " << path << ": " << e.what());
    }
}

} // namespace

int GetBaseFolderPath(std::string& path)
{
    // Without HOME the path is empty, and the folders then lie below the working directory.
    const char* home = std::getenv("HOME");
    path = home ? home : "";
    return 0;
}

// Meaningful only once the Qt application exists, as the platform name is set by its constructor.
bool withoutDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool IsOwnFolder(const std::string& folder)
{
    std::string base;
    GetBaseFolderPath(base);
    // $HOME itself may well be a link; only what the program creates below
    // it is checked.
    std::size_t from = 0;
    // The slash is part of the comparison, so /home/u2 does not count as lying below /home/u.
    if (!base.empty() && folder.compare(0, base.size() + 1, base + "/") == 0) {
        from = base.size() + 1;
    } else {
        const std::size_t slash = folder.find_last_of('/');
        from = slash == std::string::npos ? 0 : slash + 1;
    }
    // Checks each longer prefix in turn: with HOME=/home/u, the folder /home/u/Mirelkan/VARNO_CAL
    // is tested as /home/u/Mirelkan and then as a whole. Outside $HOME only the whole path is
    // tested. lstat does not follow a link at the end, so a link to a folder fails S_ISDIR.
    for (std::size_t end = folder.find('/', from);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat info {};
        if (!part.empty() && (lstat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

int SetupFolders(std::map<std::string, std::string>& folders)
{
    std::string base;
    GetBaseFolderPath(base);
    const std::string systemXml = join(base, "Mirelkan/Varno/SystemXML");
    const std::string calServer = join(base, "Mirelkan/VARNO_CAL");
    const std::string logs = join(base, "Mirelkan/VARNO_CAL/Logs");
    const std::string ipcFile = join(calServer, "_IPC.txt");
    const std::string backups = join(base, "Mirelkan/VARNO_CAL/E2PromBackups");

    CAL_LOG_INFO("SystemXMLPath:" << systemXml);
    CAL_LOG_INFO("CalServerPath:" << calServer);
    CAL_LOG_INFO("LogPath      :" << logs);
    CAL_LOG_INFO("IPCFileName  :" << ipcFile);
    CAL_LOG_INFO("DefaultE2PromBackup  :" << backups);

    folders["SystemXMLPath"] = systemXml;
    folders["CalServerPath"] = calServer;
    folders["LogPath"] = logs;
    folders["IPCFileName"] = ipcFile;
    folders["DefaultE2PromBackup"] = backups;

    // The IPC file is left out, because its path would otherwise become a folder.
    for (const auto* path : {&systemXml, &calServer, &logs, &backups}) {
        createFolder(*path);
    }
    return 0;
}

// tm counts years from 1900 and months from 0, and the day is not padded: tm_year 124, tm_mon 2,
// tm_mday 5 at 14:07:09 gives VARNO_CAL_Log__2024035_14h07m09s.txt.
std::string LogFileName(const std::tm& t)
{
    char name[96];
    std::snprintf(name, sizeof name, "VARNO_CAL_Log__%02i%02i%i_%02ih%02im%02is.txt",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

bool CreateLogging(const std::string& folder)
{
    if (folder.empty()) {
        return false;
    }
    if (!IsOwnFolder(folder)) {
        CAL_LOG_INFO("Log folder " << folder << " is not a folder of its own (a symbolic link?)");
        return false;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string path = join(folder, LogFileName(local));

    uni::log::uniLogInit();
    const bool added = uni::log::addFileLog(path, true, UniLogSeverityLevel::INFO, "");
    if (added) {
        // Registered only after the file was added, so the crash monitor is not given a log that
        // does not exist.
        crash_monitor::addFile(path, "Application Log File");
        CAL_LOG_INFO("LOGGING INIT PASSED");
    }
    return added;
}

// Removes all loggers, not just the file that CreateLogging added.
bool CloseLogging()
{
    return uni::log::uniLogRemoveAllLoggers();
}

bool signalIPCFile(const std::string& status, const std::string& path)
{
    std::string reason;
    const std::string::size_type slash = path.find_last_of('/');
    // The watcher reads the file: it counts as signalled only once the text
    // is there whole, and the watcher never sees it half written.
    const bool written = (slash == std::string::npos || IsOwnFolder(path.substr(0, slash))) &&
                         uni::FileSystem::replaceWhole(path, status, reason);
    if (!written) {
        CAL_LOG_INFO("-> Failed to signal IPC File: " << status);
        return false;
    }
    // A reason can be set although the file was written; it is then logged as a remark and does
    // not change the result.
    if (!reason.empty())
        CAL_LOG_INFO("-> IPC File " << path << ": " << reason);
    CAL_LOG_INFO("-> Signaled IPC File: " << status);
    return true;
}
