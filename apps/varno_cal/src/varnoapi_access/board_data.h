#pragma once

#include <string>

// The six description texts of one board, as the driver gives them.
struct BOARD_DATA {
    std::string boardName;
    std::string serialNumber;
    std::string slotNumber;
    std::string conPanelSerialNumber;
    std::string chassisName;
    std::string chassisNumber;
};
