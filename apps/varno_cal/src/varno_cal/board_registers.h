#pragma once

#include "board_bus.h"

#include <cstdint>
#include <initializer_list>

// What the production-test families share: the BAR1 register writes they
// make as tables.
namespace board_checks {

struct RegisterWrite {
    uint32_t offset;
    uint32_t value;
};

inline int32_t asRegister(uint32_t value) { return static_cast<int32_t>(value); }

// Every write is made; the statuses are ORed together.
template <typename Writes>
int writeRegisters(BoardBus& bus, const Writes& writes)
{
    int status = 0;
    for (const RegisterWrite& w : writes)
        status |= bus.writeRegister(w.offset, asRegister(w.value));
    return status;
}

inline int writeRegisters(BoardBus& bus, std::initializer_list<RegisterWrite> writes)
{
    return writeRegisters<std::initializer_list<RegisterWrite>>(bus, writes);
}

} // namespace board_checks
