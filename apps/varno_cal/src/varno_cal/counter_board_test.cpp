#include "board_checks.h"

#include "board_bus.h"
#include "board_registers.h"
#include "varno_access.h"

#include <cstddef>
#include <iterator>
#include <string>

namespace {

using board_checks::kBackplaneChannel;
using board_checks::kBar1Aux;
using board_checks::kBar1IoEnable0;
using board_checks::kBar1IoEnable1;
using board_checks::kBar1IoLines0;
using board_checks::kBar1IoLines1;
using board_checks::kBoardChannel;
using board_checks::kCounterDeviceRead;
using board_checks::kCounterDeviceRegister0;
using board_checks::kCounterDeviceRegister1;
using board_checks::kExpander16Read;
using board_checks::kExpander16Register0;
using board_checks::kExpander16Register2;
using board_checks::kExpander16Register6;

// A walking pattern on the counter board's expander outputs and the four-bit
// groups it must light in BAR1 0x40ac (upper byte) and 0x40b0.
struct CounterPattern {
    const char* word;
    uint32_t upper40ac;
    uint32_t value40b0;
};

constexpr CounterPattern kCounterPatterns[] = {
    {"F7FE", 0, 0xF000},     {"03FE", 0, 0}, {"F7FD", 0, 0x0F00},     {"03FD", 0, 0},
    {"F7FB", 0, 0x00F0},     {"03FB", 0, 0}, {"F7F7", 0, 0x000F},     {"03F7", 0, 0},
    {"F7EF", 0xF0000000, 0}, {"03EF", 0, 0}, {"F7DF", 0x0F000000, 0}, {"03DF", 0, 0},
};

} // namespace

int BoardChecks::VARNO_8851_CNT_TEST(int boardNr)
{
    VarnoAccess& access = *m_access;
    BoardBus bus = busOf(boardNr);
    const auto board = static_cast<uint32_t>(boardNr);
    int failure = 0;
    auto check = [&failure](bool passed) {
        if (!passed)
            failure = 1;
    };

    check(bus.temperatureCheck());
    {
        int expander = 0;
        int status = bus.expanderSetup();
        status |= bus.read("WordStop", expander);
        check(status == 0 && (expander >> 8) == 3);
    }
    check(bus.eepromWriteBackCheck());

    // The counter inputs: statuses up to the last pattern step are not
    // examined; what they break shows in the readings.
    bus.writeRegister(kBar1IoEnable0, 0);
    bus.writeRegister(kBar1IoEnable1, 0);
    bus.selectChannel(kBoardChannel);
    bus.write("CtrlByteNoStop", kExpander16Register6);
    bus.write("WordStop", "03C0 xx xx");
    bus.write("CtrlByteNoStop", kExpander16Register2);
    bus.write("WordStop", "FFFF xx xx");
    bus.selectChannel(kBackplaneChannel);
    bus.write("CtrlByteNoStop", kCounterDeviceRegister1);
    bus.write("ByteStop", "00 xx xx xx");
    bus.write("CtrlByteStop", kCounterDeviceRegister0);
    bus.write("CtrlNoStop", kCounterDeviceRead);
    wait(1);
    int secondChannel = 0;
    // A refused read leaves the 0 the step passes on, so the byte is judged
    // by the read's status as well; a warning delivers the byte.
    const int secondStatus = bus.read("byteStop", secondChannel);
    for (uint32_t channel = 0; channel < 6; ++channel) {
        access.setChannelString(board, "CNT", channel, "ReTrigger", "2.0");
        access.setChannelString(board, "CNT", channel, "Threshold", "3.0");
    }
    const int update = access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ALL, 0);
    bus.selectChannel(kBoardChannel);

    const std::size_t last = std::size(kCounterPatterns) - 1;
    // As read in the current pattern step: a refused read leaves the
    // previous step's value.
    int32_t lines = 0;
    int32_t counters = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        const CounterPattern& p = kCounterPatterns[i];
        int status = bus.write("CtrlByteNoStop", kExpander16Register2);
        status |= bus.write("WordStop", std::string(p.word) + " xx xx");
        wait(25);
        const int linesStatus = bus.readRegister(kBar1IoLines0, lines);
        const int countersStatus = bus.readRegister(kBar1IoLines1, counters);
        status |= linesStatus | countersStatus;
        // An earlier step's value may match this step's row, so a refused
        // read fails the step whatever the value.
        bool passed = (static_cast<uint32_t>(lines) & 0xFF000000u) == p.upper40ac &&
                      static_cast<uint32_t>(counters) == p.value40b0 && linesStatus <= 0 &&
                      countersStatus <= 0;
        if (i == 0)
            passed = passed && update == 0 && secondChannel == 0 && secondStatus <= 0;
        if (i == last)
            passed = passed && status == 0;
        check(passed);
    }

    {
        int status = bus.write("CtrlByteNoStop", kExpander16Register6);
        status |= bus.write("WordStop", "8300 xx xx");
        status |= bus.write("CtrlByteNoStop", kExpander16Register2);
        status |= bus.write("WordStop", "7FFF xx xx");
        status |= bus.writeRegister(kBar1Aux, 0x20000000);
        status |= bus.write("CtrlByteStop", kExpander16Register0);
        status |= bus.write("CtrlNoStop", kExpander16Read);
        wait(1);
        int low = 0;
        status |= bus.read("WordStop", low);
        status |= bus.writeRegister(kBar1Aux, 0x60000000);
        status |= bus.write("CtrlByteStop", kExpander16Register0);
        status |= bus.write("CtrlNoStop", kExpander16Read);
        int high = 0;
        status |= bus.read("WordStop", high);
        status |= bus.writeRegister(kBar1Aux, 0);
        check(status == 0 && low == 0x7FFF && high == 0xFFFF);
    }
    return failure;
}
