#pragma once

#include "uni_thread_notifications.h"

namespace crash_monitor {

// The per-thread hook of the crash reporter; no thread takes it, and on
// this platform there is nothing to hook.
class CrashMonitorThreadInstaller : public uni::ThreadNotifications {
public:
    void ThreadStarted() override;
    void ThreadStopped() override;
};

} // namespace crash_monitor
