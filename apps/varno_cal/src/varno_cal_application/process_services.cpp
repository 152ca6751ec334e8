/*
 * Sets up the program's folders under $HOME, its log file and the IPC file through which it
 * signals its status. SetupFolders has to run before CreateLogging, which refuses a log folder
 * that does not exist. Log and IPC files are written only into folders that pass IsOwnFolder, and
 * the IPC file is also opened without following a link and emptied only once it is known to be a
 * regular file.
 */
#include "process_services.h"

#include "crash_monitor.h"
#include "uni_filesystem.h"
#include "uni_log_setup_boost_log.h"
#include "varno_cal_log.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An empty base gives a relative path, so without HOME the folders land under the working
// directory and not under the root.
std::string join(const std::string& base, const std::string& part)
{
    return base.empty() ? part : base + "/" + part;
}

// A folder that cannot be created is reported; the program goes on without
// it, and whatever needs it later fails with its own message.
void createFolder(const std::string& path)
{
    try {
        // exists can throw as well as answer; the catch keeps one bad path from stopping
        // SetupFolders before its remaining folders.
        if (!boost::filesystem::exists(path) && !uni::FileSystem::createDirectories(path)) {
            CAL_LOG_INFO("Could not create folder " << path);
        }
    } catch (const std::exception& e) {
        CAL_LOG_INFO("Could not create folder " << path << ": " << e.what());
    }
}

} // namespace

// Gives an empty path when HOME is not set; the result is 0 in either case.
int GetBaseFolderPath(std::string& path)
{
    const char* home = std::getenv("HOME");
    path = home ? home : "";
    return 0;
}

// True when the checked parts of the path are real directories; a link or a missing part gives
// false. With HOME=/home/u, the folder /home/u/A/B has /home/u/A and then /home/u/A/B checked. For
// a folder outside $HOME only the last part is checked.
bool IsOwnFolder(const std::string& folder)
{
    std::string base;
    GetBaseFolderPath(base);
    // $HOME itself may well be a link; only what the program creates below
    // it is checked.
    std::size_t from = 0;
    if (!base.empty() && folder.compare(0, base.size() + 1, base + "/") == 0) {
        from = base.size() + 1;
    } else {
        const std::size_t slash = folder.find_last_of('/');
        from = slash == std::string::npos ? 0 : slash + 1;
    }
    // Each round tests a longer prefix, up to the next slash; npos makes substr take the whole
    // path, which is the last round.
    for (std::size_t end = folder.find('/', from);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat info {};
        // lstat looks at a link itself, where stat would report the directory it points to. An
        // empty prefix, as for the root, is skipped.
        if (!part.empty() && (lstat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

// Returns a descriptor that the caller must close, or -1 with reason set; reason is left alone on
// success.
int OpenRegularFileForWriting(const std::string& path, std::string& reason)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last part is a link. O_NONBLOCK keeps a FIFO
    // without a reader from hanging the call.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0666);
    if (fd < 0) {
        const int error = errno;
        reason = error == ELOOP ? "a symbolic link" : std::strerror(error);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        close(fd);
        return -1;
    }
    // Emptied only now: truncating on open would act before the check.
    if (ftruncate(fd, 0) != 0) {
        reason = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Takes over fd and closes it on every path, so the caller must not close it again.
bool WriteAndClose(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    bool whole = true;
    while (done < bytes.size()) {
        // write may take only part: if 6 of 10 bytes went out, the next round sends the 4 from
        // offset 6.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            whole = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A network file system may report a lost write only at the close.
    return close(fd) == 0 && whole;
}

// Fills in the five paths and creates the folders, but not the IPC file. It returns 0 even when a
// folder could not be created.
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

    for (const auto* path : {&systemXml, &calServer, &logs, &backups}) {
        createFolder(*path);
    }
    return 0;
}

// The day has no leading zero: tm_mon 2 and tm_mday 7 print as "037" after the year.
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
    // The crash monitor learns of the file, and the first message is logged, only once the file
    // log has been added.
    const bool added = uni::log::addFileLog(path, true, UniLogSeverityLevel::INFO, "");
    if (added) {
        crash_monitor::addFile(path, "Application Log File");
        CAL_LOG_INFO("LOGGING INIT PASSED");
    }
    return added;
}

bool CloseLogging()
{
    return uni::log::uniLogRemoveAllLoggers();
}

bool signalIPCFile(const std::string& status, const std::string& path)
{
    std::string reason;
    const std::string::size_type slash = path.find_last_of('/');
    // A bare file name has no folder to check. A refused folder leaves fd at -1, so nothing is
    // opened or written.
    const int fd = slash == std::string::npos || IsOwnFolder(path.substr(0, slash))
                       ? OpenRegularFileForWriting(path, reason)
                       : -1;
    // The watcher reads the file: it counts as signalled only once the text
    // is written and the file closed.
    if (fd < 0 || !WriteAndClose(fd, status)) {
        CAL_LOG_INFO("-> Failed to signal IPC File: " << status);
        return false;
    }
    CAL_LOG_INFO("-> Signaled IPC File: " << status);
    return true;
}
