#pragma once

#include "uni_singleton.h"
#include "uni_thread_notifications.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// Interface of a crash reporter. On this platform it records and reports
// nothing; its one lasting effect is the process-wide CrashMonitor instance.
// Calls come from the GUI thread only, so there is no lock.
namespace crash_monitor {

class CrashMonitor : public uni::Singleton<CrashMonitor> {
public:
    CrashMonitor() = default;
    virtual ~CrashMonitor();

private:
    // Nothing on this platform sets the flag or registers files.
    bool m_flag = false;
    std::vector<std::string> m_files;
};

// Creates the instance when there is none; always true. The folder is not
// used on this platform.
bool install(const std::string& folder);
// Releases the instance when there is one.
void uninstall();
// Creates the instance when there is none; the file is not kept.
void addFile(const std::string& file, const std::string& description);
CrashMonitor* GetOrCreateCrashMonitor();

bool installToCurrentThread();
void uninstallFromCurrentThread();
// A new hook object on every call.
boost::shared_ptr<uni::ThreadNotifications> getThreadInstallationObject();
void disableSystemCrashDialog();
void generateReport();

} // namespace crash_monitor
