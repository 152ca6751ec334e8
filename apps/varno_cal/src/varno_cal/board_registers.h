#pragma once

#include "board_bus.h"

#include <cstdint>
#include <initializer_list>

// What the production-test families share: the BAR1 registers they drive
// and the register writes they make as tables.
namespace board_checks {

// BAR1 byte offsets. What the values written mean is the board's; the
// tests only repeat the sequences the board needs.
// Bits 16 to 23: the board variant.
constexpr uint32_t kBar1Identity = 0x00;
// Bit 16: the firmware bit of the backplane set-ups.
constexpr uint32_t kBar1Firmware = 0x04;
// The trigger-line state; bit 15 also shows the AUX loop-back.
constexpr uint32_t kBar1LineState = 0x1c;
// The two trigger generators and their timing.
constexpr uint32_t kBar1Generator0 = 0x20;
constexpr uint32_t kBar1Generator1 = 0x24;
constexpr uint32_t kBar1Generator0Timing = 0x28;
constexpr uint32_t kBar1Generator1Timing = 0x2c;
// The first of the eight trigger-line registers, 4 bytes apart (0x30 to
// 0x4c); the sixth is kBar1Aux.
constexpr uint32_t kBar1TriggerLine0 = 0x30;
constexpr uint32_t kBar1TriggerLine1 = 0x34;
constexpr uint32_t kBar1TriggerLine2 = 0x38;
constexpr uint32_t kBar1TriggerLine3 = 0x3C;
// Bit 29 enables the AUX output, bit 30 is its level.
constexpr uint32_t kBar1Aux = 0x44;
// The trigger-line selection and its timing.
constexpr uint32_t kBar1Selection = 0x60;
constexpr uint32_t kBar1SelectionTiming = 0x64;
// The registers of the IRIG set-up, in offset order.
constexpr uint32_t kBar1Irig0 = 0xac;
constexpr uint32_t kBar1Irig1 = 0xcc;
constexpr uint32_t kBar1Irig2 = 0xd0;
constexpr uint32_t kBar1Irig3 = 0xd4;
constexpr uint32_t kBar1Irig4 = 0xe0;
// Bits 0 to 18 show the lock pattern 0x51102 once the timing has locked.
constexpr uint32_t kBar1TimingLock = 0xbc;
constexpr uint32_t kBar1PeriodTiming = 0xd8;
// The lines the two counters count.
constexpr uint32_t kBar1CounterInput0 = 0x4000;
constexpr uint32_t kBar1CounterInput1 = 0x4004;
// The IO pins: which of them the board drives, and their levels (written:
// driven, read: seen).
constexpr uint32_t kBar1IoEnable0 = 0x40a4;
constexpr uint32_t kBar1IoEnable1 = 0x40a8;
constexpr uint32_t kBar1IoLines0 = 0x40ac;
constexpr uint32_t kBar1IoLines1 = 0x40b0;

// The I2C channels the tests select. kBoardChannel reaches the board's own
// devices (the sensor, the EEPROM, the expanders 0x40 and 0x70),
// kBackplaneChannel the backplane's ports and the counter board's expander
// 0x7C.
constexpr const char* kBoardChannel = "08000000";
constexpr const char* kBackplaneChannel = "04000000";

// Phase texts for the I2C devices (first slot the device byte, bit 0 set
// for a read).
// The connector panel's 8-bit expander, 0x70: its outputs (register 1) and
// registers 2 and 3.
constexpr const char* kPanelOutputsLow = "70 0100 xx";
constexpr const char* kPanelOutputsHigh = "70 01FF xx";
constexpr const char* kPanelRegister2Clear = "70 0200 xx";
constexpr const char* kPanelRegister3Clear = "70 0300 xx";
// The board's 16-bit expander, 0x40: which register the next word phase
// addresses, and the read address.
constexpr const char* kExpander16Register0 = "40 00 xx xx";
constexpr const char* kExpander16Register2 = "40 02 xx xx";
constexpr const char* kExpander16Register6 = "40 06 xx xx";
constexpr const char* kExpander16Read = "41 xx xx xx";
// Its set-up: register 6 to 03, registers 7, 2 and 3 cleared.
constexpr const char* kExpander16Register6To03 = "40 0603 xx";
constexpr const char* kExpander16Register7Clear = "40 0700 xx";
constexpr const char* kExpander16Register2Clear = "40 0200 xx";
constexpr const char* kExpander16Register3Clear = "40 0300 xx";
// The temperature sensor, 0x92: its register 0 and the read address.
constexpr const char* kSensorRegister0 = "92 00 xx xx";
constexpr const char* kSensorRead = "93 xx xx xx";
// The EEPROM, 0xA0: word address 0x0020, and the read address.
constexpr const char* kEepromWordAddress = "A0 0020 xx";
constexpr const char* kEepromRead = "A1 xx xx xx";
// The counter board's 8-bit expander on kBackplaneChannel, 0x7C.
constexpr const char* kCounterDeviceRegister0 = "7C 00 xx xx";
constexpr const char* kCounterDeviceRegister1 = "7C 01 xx xx";
constexpr const char* kCounterDeviceRead = "7D xx xx xx";
// The backplane's ports on kBackplaneChannel: the geographic address,
// 0x74 (register 0 and the read address), the line selection, 0x92, and the
// routing, 0x78.
constexpr const char* kAddressRegister0 = "74 00 xx xx";
constexpr const char* kAddressRead = "75 xx xx xx";
constexpr const char* kSelectLines = "92 0170 xx";
constexpr const char* kSelectOff = "92 0160 xx";
constexpr const char* kRouteDirect = "78 0100 xx";
constexpr const char* kRouteSwitched = "78 01FF xx";

struct RegisterWrite {
    uint32_t offset;
    uint32_t value;
};

inline int32_t asRegister(uint32_t value)
{
    return static_cast<int32_t>(value);
}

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
