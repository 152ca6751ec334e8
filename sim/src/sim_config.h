#pragma once

#include "signal.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace klpxi_sim {

enum class ChannelKind { AI, CNT, SubCNT, BoardCNT, SubBoardCNT, Discret, CAN, CANFD };

// The word of a channel kind in targets, section names and documents.
const char* channelWord(ChannelKind kind);

using ItemList = std::vector<std::pair<std::string, std::string>>;

// The test hardware behind a board: what its I2C bus holds and how its BAR1
// registers are wired back (sim/README.md, Fixtures).
enum class FixtureKind { Panel, BaseBoard, CounterBoard, HvBoard, Backplane };

struct CanFrameDef {
    uint32_t messageId = 0;
    double period = 0.0;
    std::vector<uint8_t> data;
};

struct ChannelConfig {
    ChannelKind kind = ChannelKind::AI;
    uint32_t number = 0;
    Signal signal;
    // The raw samples of an analog channel are encoded with these.
    double scaleValue = 1.0;
    double scaleOffset = 0.0;
    std::string check = "True";
    double offsetCompensation = 0.0;
    std::vector<CanFrameDef> frames;
    // The channel's string items with their initial values.
    ItemList items;

    std::string name() const;
};

struct BoardConfig {
    std::string boardName;
    std::string serialNumber;
    std::string chassisName;
    std::string chassisNo;
    std::string slotNo;
    std::string conPanelName;
    std::string conPanelSerialNumber;
    uint32_t firmware = 0;
    double maxSampleRate = 0.0;
    int64_t blockSize = 0;
    int64_t blockCount = 0;
    double offsetCompensationLimit = 0.0;
    // Whether the board properties give discrete channels a DiGroup.
    bool diGroups = true;
    int resolution = 24;
    FixtureKind fixture = FixtureKind::Panel;
    // Bits 16 to 23 of BAR1 register 0x00.
    uint32_t variant = 0;
    // The "AcqProp" items with their initial values.
    ItemList acqProps;
    // Ordered by kind, then number.
    std::vector<ChannelConfig> channels;
};

struct DriverConfig {
    std::string apiVersion;
    std::string apiVersionEx;
    std::string sysVersion;
    std::vector<std::string> faults;
};

// The boards, channels, signals and driver texts the simulator serves,
// read from the INI text of the built-in default or of a file.
class SimConfig {
public:
    // Throws ConfigError naming the line or section at fault.
    static SimConfig parse(const std::string& text);
    static const char* builtInText();

    DriverConfig driver;
    std::vector<BoardConfig> boards;
};

} // namespace klpxi_sim
