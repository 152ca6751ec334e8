#pragma once

#include <termios.h>

namespace sp {

// The bit rate of a termios speed code of the five supported rates, else 0.
int dbg_baudrate(int speed);

// Prints the set flags, the control characters and the speed codes of a
// termios record to standard output.
void dbg_termios(const termios& settings);

} // namespace sp
