#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace uni {

class System {
public:
    // Blocks for the sub-second part first, then the whole seconds. A signal
    // arriving meanwhile does not shorten the wait.
    static void sleep(std::uint32_t milliseconds);
    static void Sleep(std::uint32_t milliseconds);
    // Waits in slices of at most sliceMs, asking stopRequested before each
    // and at the end: false as soon as a stop was asked for, true when the
    // whole time passed without one. An empty check waits the whole time.
    static constexpr std::uint32_t kStopSliceMs = 50;
    static bool sleepUnlessStopped(std::uint32_t milliseconds,
                                   const std::function<bool()>& stopRequested,
                                   std::uint32_t sliceMs = kStopSliceMs);

    static bool isOS64Bit();

    // The calling thread's id as the thread library prints it.
    static std::string GetThreadId();
};

} // namespace uni
