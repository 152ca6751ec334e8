#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace klpxi_sim {

// The texts of the driver's statuses. Known statuses are named; any other
// gets a generic text with its number, kept for the life of the library so
// that the returned pointer stays valid.
class StatusText {
public:
    const char* text(int32_t status);

private:
    std::mutex m_mutex;
    std::map<int32_t, std::string> m_generic;
};

} // namespace klpxi_sim
