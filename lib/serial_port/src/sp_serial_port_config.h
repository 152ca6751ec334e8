#pragma once

#include <cstdint>

namespace sp {

struct SerialPortConfig {
    std::uint32_t baudRate;      // 9600, 19200, 38400, 57600 or 115200
    std::int32_t parity;         // 0 none, 1 odd, 2 even; others keep the device's
    std::uint32_t characterSize; // only 8
    std::int32_t flowControl;    // only 0 (none)
    std::int32_t stopBits;       // 0 one stop bit, 2 two stop bits
};

} // namespace sp
