#pragma once

#include <cstdint>
#include <string>

namespace uni {

class System {
public:
    // Blocks for the sub-second part first, then the whole seconds. A signal
    // arriving meanwhile does not shorten the wait.
    static void sleep(std::uint32_t milliseconds);
    static void Sleep(std::uint32_t milliseconds);

    static bool isOS64Bit();

    // The calling thread's id as the thread library prints it.
    static std::string GetThreadId();
};

} // namespace uni
