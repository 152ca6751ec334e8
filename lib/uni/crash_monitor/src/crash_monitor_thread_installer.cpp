/*
 * Both notifications are accepted and ignored, so they keep no state.
 */
#include "crash_monitor_thread_installer.h"

namespace crash_monitor {

void CrashMonitorThreadInstaller::ThreadStarted()
{
}

void CrashMonitorThreadInstaller::ThreadStopped()
{
}

} // namespace crash_monitor
