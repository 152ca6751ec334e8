#include "board_bus.h"

#include "board_registers.h"
#include "varno_access.h"
#include "varno_utils.h"

#include <cstdio>
#include <optional>
#include <strings.h>
#include <utility>

using board_checks::kAddressRead;
using board_checks::kAddressRegister0;
using board_checks::kBackplaneChannel;
using board_checks::kBoardChannel;
using board_checks::kEepromRead;
using board_checks::kEepromWordAddress;
using board_checks::kExpander16Read;
using board_checks::kExpander16Register0;
using board_checks::kExpander16Register2Clear;
using board_checks::kExpander16Register3Clear;
using board_checks::kExpander16Register6To03;
using board_checks::kExpander16Register7Clear;
using board_checks::kSensorRead;
using board_checks::kSensorRegister0;

namespace {

uint32_t bar1Id(uint32_t offset)
{
    return (offset << 16) | KLPXI_REG_BAR1;
}

// The read items and the largest number their reply may hold. The driver
// matches items without regard to letter case.
struct ReadItem {
    const char* name;
    uint32_t max;
};

constexpr ReadItem kReadItems[] = {{"ByteNoStop", 0xFF}, {"ByteStop", 0xFF}, {"WordStop", 0xFFFF}};

const ReadItem* readItem(const char* item)
{
    for (const ReadItem& r : kReadItems)
        if (strcasecmp(r.name, item) == 0)
            return &r;
    return nullptr;
}

// The OR of the statuses; refused when any of them is an error (a warning
// delivers its data). Callers make their bus phases inside the braced list,
// whose elements run in order.
int orStatuses(std::initializer_list<int> statuses, bool& refused)
{
    int status = 0;
    refused = false;
    for (const int s : statuses) {
        status |= s;
        refused = refused || s > 0;
    }
    return status;
}

} // namespace

BoardBus::BoardBus(VarnoAccess& access, int boardNr, Wait wait)
    : m_access(access), m_board(boardNr), m_wait(std::move(wait)),
      m_target("BoardId" + std::to_string(boardNr) + "/I2C")
{
}

int BoardBus::selectChannel(const char* channel)
{
    return write("I2CCHANNEL", channel);
}

int BoardBus::write(const char* item, const std::string& text)
{
    return m_access.setParamStruct_Str(m_target, item, text);
}

int BoardBus::read(const char* item, int& value)
{
    std::string reply;
    const int status = m_access.getParamStruct_Str(m_target, item, reply);
    if (status > 0)
        return status;
    // How many digits and whether blanks follow is the driver's choice; a
    // reply without a number, or with one the item cannot hold, is no
    // reading, and taken as one it would be judged and even written back
    // into an EEPROM.
    const ReadItem* const read = readItem(item);
    const std::optional<uint32_t> number =
        read ? utils::FirstHex2Int(reply, read->max) : std::nullopt;
    if (!number)
        return KLPXI_ERR_INVALID_VALUE;
    value = static_cast<int>(*number);
    return status;
}

int BoardBus::writeRegister(uint32_t offset, int32_t value)
{
    return m_access.setParam_i32(static_cast<uint32_t>(m_board), bar1Id(offset), value);
}

int BoardBus::readRegister(uint32_t offset, int32_t& value)
{
    // What a refusing driver leaves in its out-argument is no reading.
    int32_t delivered = 0;
    const int status =
        m_access.getParam_i32(static_cast<uint32_t>(m_board), bar1Id(offset), delivered);
    if (status <= 0)
        value = delivered;
    return status;
}

std::string BoardBus::baseVersion()
{
    std::string version;
    // A failed read leaves the text empty, which is what the tests log then.
    m_access.getParamXML_Str("BoardId" + std::to_string(m_board) + "/BaseEEPROM/BoardInfo",
                             "BaseVersion", version);
    return version;
}

int BoardBus::expanderSetup()
{
    int status = selectChannel(kBoardChannel);
    status |= expanderWrites({kExpander16Register6To03, kExpander16Register7Clear,
                              kExpander16Register2Clear, kExpander16Register3Clear});
    status |= write("CtrlByteStop", kExpander16Register0);
    status |= write("CtrlNoStop", kExpander16Read);
    return status;
}

int BoardBus::addressRead(int& value, bool& refused)
{
    const int status =
        orStatuses({selectChannel(kBackplaneChannel), write("CtrlByteStop", kAddressRegister0),
                    write("CtrlNoStop", kAddressRead), read("ByteStop", value)},
                   refused);
    // A refused read delivered nothing; the value held before it is no
    // reading of this port.
    if (refused)
        value = 0;
    return status;
}

bool BoardBus::temperatureCheck()
{
    int t = 0;
    int failed = 0;
    failed |= selectChannel(kBoardChannel);
    failed |= write("CtrlByteStop", kSensorRegister0);
    failed |= write("CtrlNoStop", kSensorRead);
    failed |= read("WordStop", t);
    return failed == 0 && t != 0 && t != 0xFFFF;
}

int BoardBus::expanderWrites(std::initializer_list<const char*> texts)
{
    int status = 0;
    for (const char* text : texts)
        status |= write("CtrlWordStop", text);
    return status;
}

int BoardBus::readEepromBytes(int (&bytes)[4], bool& refused)
{
    return orStatuses({write("CtrlWordStop", kEepromWordAddress), write("CtrlNoStop", kEepromRead),
                       read("ByteNoStop", bytes[0]), read("ByteNoStop", bytes[1]),
                       read("ByteNoStop", bytes[2]), read("ByteStop", bytes[3])},
                      refused);
}

bool BoardBus::eepromWriteBackCheck()
{
    // -1 is no byte value, so a read that never delivered cannot compare
    // equal.
    int first[4] = {-1, -1, -1, -1};
    bool firstRefused = false;
    readEepromBytes(first, firstRefused);
    m_wait(5);

    // A refused read delivered no byte: writing back whatever stands in
    // its place would corrupt the EEPROM.
    if (!firstRefused) {
        char text[30];
        write("CtrlWordNoStop", kEepromWordAddress);
        for (int i = 0; i < 3; ++i) {
            std::snprintf(text, sizeof text, "%02X xx xx xx", static_cast<unsigned>(first[i]));
            write("ByteNoStop", text);
        }
        std::snprintf(text, sizeof text, "%02X xx xx xx", static_cast<unsigned>(first[3]));
        write("ByteStop", text);
    }
    m_wait(50);

    int again[4] = {-2, -2, -2, -2};
    bool againRefused = false;
    const int status = readEepromBytes(again, againRefused);
    if (firstRefused || status != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if (again[i] != first[i])
            return false;
    return true;
}
