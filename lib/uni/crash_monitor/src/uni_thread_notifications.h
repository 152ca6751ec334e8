#pragma once

namespace uni {

// Hook told when a thread starts and stops.
class ThreadNotifications {
public:
    virtual void ThreadStarted() = 0;
    virtual void ThreadStopped() = 0;
    virtual ~ThreadNotifications() = default;
};

} // namespace uni
