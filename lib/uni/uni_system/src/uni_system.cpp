#include "uni_system.h"

#include <boost/thread/thread.hpp>

#include <cerrno>
#include <sstream>
#include <time.h>

namespace uni {

namespace {

void addMilliseconds(timespec& t, std::uint64_t milliseconds)
{
    t.tv_sec += static_cast<time_t>(milliseconds / 1000);
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

// An absolute deadline on the monotonic clock lets an interrupted wait
// resume for exactly the time still owed, however often signals arrive.
void sleepUntil(const timespec& deadline)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

} // namespace

void System::sleep(std::uint32_t milliseconds)
{
    if (milliseconds == 0)
        return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    addMilliseconds(deadline, milliseconds % 1000);
    sleepUntil(deadline);
    addMilliseconds(deadline, static_cast<std::uint64_t>(milliseconds / 1000) * 1000);
    sleepUntil(deadline);
}

void System::Sleep(std::uint32_t milliseconds)
{
    sleep(milliseconds);
}

bool System::sleepUnlessStopped(std::uint32_t milliseconds,
                                const std::function<bool()>& stopRequested, std::uint32_t sliceMs)
{
    // A slice of zero would never end the wait.
    if (sliceMs == 0)
        sliceMs = kStopSliceMs;
    for (std::uint32_t left = milliseconds; left > 0;) {
        if (stopRequested && stopRequested())
            return false;
        const std::uint32_t slice = left < sliceMs ? left : sliceMs;
        sleep(slice);
        left -= slice;
    }
    return !(stopRequested && stopRequested());
}

bool System::isOS64Bit()
{
    return true;
}

std::string System::GetThreadId()
{
    std::ostringstream os;
    os << boost::this_thread::get_id();
    return os.str();
}

} // namespace uni
