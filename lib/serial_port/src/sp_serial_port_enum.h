#pragma once

#include <string>
#include <vector>

namespace sp {

// Appends the device nodes of the serial lines that can be opened and
// configured, in udev's order; pseudo terminals and virtual consoles are
// left out. False when udev could not be asked or listed no tty at all.
bool udevEnumerateSerialPorts(std::vector<std::string>& ports);

class SerialPortEnum {
public:
    // The usable serial lines, unsorted; empty when none can be found.
    static std::vector<std::string> GetPortNames();
};

} // namespace sp
