#pragma once

#include <cstdint>

namespace sp {

struct ReadResult {
    enum Status : std::int32_t {
        Data = 0,
        Timeout = 1,
        Error = 2,
    };

    std::int32_t status;
    std::uint64_t bytesRead; // written only with status Data
};

} // namespace sp
