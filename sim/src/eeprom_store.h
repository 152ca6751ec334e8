#pragma once

#include <cstdint>

namespace klpxi_sim {

// The connector-panel EEPROMs of all boards, kept in an anonymous memory
// file of the process so that their contents outlive a de-init and an
// unload of the library, as a real EEPROM outlives a driver reload; a new
// process starts with fresh EEPROMs.
class EepromStore {
public:
    static constexpr uint32_t kSize = 0x8000;

    static uint8_t initial(uint32_t address) { return static_cast<uint8_t>(address ^ 0xA5); }

    static uint8_t read(uint32_t board, uint32_t address);
    static void write(uint32_t board, uint32_t address, uint8_t value);
};

} // namespace klpxi_sim
