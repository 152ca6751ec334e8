/*
 * Creates one shared CrashMonitor on first demand and answers the remaining calls with fixed
 * results or no action. After uninstall() the next install() or addFile() builds a fresh object.
 */
#include "crash_monitor.h"

#include "crash_monitor_thread_installer.h"

#include <boost/make_shared.hpp>

#include <memory>

namespace crash_monitor {

CrashMonitor::~CrashMonitor() = default;

bool install(const std::string&)
{
    GetOrCreateCrashMonitor();
    return true;
}

void uninstall()
{
    CrashMonitor::m_instance.reset();
}

void addFile(const std::string&, const std::string&)
{
    GetOrCreateCrashMonitor();
}

// The caller borrows the pointer: it does not keep the object alive, so fetch it again after
// uninstall() rather than storing it.
CrashMonitor* GetOrCreateCrashMonitor()
{
    if (!CrashMonitor::m_instance)
        CrashMonitor::m_instance = std::make_shared<CrashMonitor>();
    return CrashMonitor::m_instance.get();
}

bool installToCurrentThread()
{
    return true;
}

void uninstallFromCurrentThread()
{
}

boost::shared_ptr<uni::ThreadNotifications> getThreadInstallationObject()
{
    return boost::make_shared<CrashMonitorThreadInstaller>();
}

void disableSystemCrashDialog()
{
}

void generateReport()
{
}

} // namespace crash_monitor
