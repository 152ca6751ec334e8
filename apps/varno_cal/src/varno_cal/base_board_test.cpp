/*
 * Runs the production test of one base board over its I2C bus and BAR1 registers, logging a line
 * for what fails and a summary per group. It goes in order through temperature, power inputs,
 * EEPROM, IO pin patterns and an aux line test. The IO and aux groups keep their own flag for
 * their summary line and then feed the shared result, so a failed group does not stop the later
 * ones. The IO patterns come from two tables, one per drive direction.
 */
#include "board_checks.h"

#include "board_bus.h"
#include "board_registers.h"
#include "varno_cal_log.h"

#include <string>

namespace {

using board_checks::asRegister;
using board_checks::kBar1Aux;
using board_checks::kBar1IoEnable0;
using board_checks::kBar1IoEnable1;
using board_checks::kBar1IoLines0;
using board_checks::kBar1IoLines1;
using board_checks::kBar1LineState;

// One write-and-read-back step of the IO pin test: both output registers
// written, both read back after the wait and compared whole.
struct IoPinStep {
    uint32_t out0;
    uint32_t out1;
    uint32_t waitMs;
    uint32_t expected0;
    uint32_t expected1;
    const char* failedText;
};

// Outputs are set only in the low six nibbles of the first register. Within a nibble, bits 0 and 1
// are expected to swap, and so are bits 2 and 3: 0x1 reads back as 0x2, 0x4 as 0x8. The pattern
// must show in all twelve nibbles, not just the six that were set.
constexpr IoPinStep kIoPinStepsB[] = {
    {0x00111111, 0, 1, 0x22222222, 0x00002222, " IO PIN TEST 10 [B] FAILED"},
    {0x00222222, 0, 1, 0x11111111, 0x00001111, " IO PIN TEST 10 [B] FAILED 2"},
    {0x00444444, 0, 0, 0x88888888, 0x00008888, " IO PIN TEST 10 [B] FAILED 3"},
    {0x00888888, 0, 1, 0x44444444, 0x00004444, " IO PIN TEST 10 [B] FAILED 4"},
    {0, 0, 1, 0, 0, " IO PIN TEST 10 [B] FAILED 5"},
};
// The opposite half: the top two nibbles of the first register and four of the second carry the
// pattern, while the expected values stay those of the first table.
constexpr IoPinStep kIoPinStepsC[] = {
    {0x11000000, 0x00001111, 1, 0x22222222, 0x00002222, " IO PIN TEST 10 [C] FAILED"},
    {0x22000000, 0x00002222, 0, 0x11111111, 0x00001111, " IO PIN TEST 10 [C] FAILED 2"},
    {0x44000000, 0x00004444, 1, 0x88888888, 0x00008888, " IO PIN TEST 10 [C] FAILED 3"},
    {0x88000000, 0x00008888, 1, 0x44444444, 0x00004444, " IO PIN TEST 10 [C] FAILED 4"},
    {0, 0, 1, 0, 0, " IO PIN TEST 10 [C] FAILED 5"},
};

} // namespace

int BoardChecks::VARNO_8851_BASE_TEST(int boardNr)
{
    BoardBus bus = busOf(boardNr);
    const std::string n = std::to_string(boardNr);
    const std::string brdNr = "BrdNr: " + n;
    const std::string brd = "Brd: " + n;
    const std::string group = "-----------> Brd: " + n;
    int failure = 0;

    CAL_LOG_INFO("BaseVersion: " + bus.baseVersion());
    CAL_LOG_INFO("BASE PRODUCTION TEST for BoardNr: " + n);

    if (!bus.temperatureCheck()) {
        CAL_LOG_INFO(brdNr + " Test Panel TEMPERATURE TEST FAILED");
        failure = 1;
    }
    {
        int power = 0;
        int status = bus.expanderSetup();
        // A refused read leaves power at 0, which fails below; 0x03FF passes, while 0x01FF gives 1
        // and fails.
        status |= bus.read("WordStop", power);
        // The two power-good inputs sit in the upper byte; the lower one
        // is not wired to anything the test knows.
        if (status != 0 || (power >> 8) != 3) {
            CAL_LOG_INFO(brdNr + " Test Panel POWER TEST FAILED");
            failure = 1;
        }
    }
    // This check selects no channel itself and works on the one expanderSetup() selected, so it
    // must stay after that call.
    const bool eepromFailed = !bus.eepromWriteBackCheck();
    if (eepromFailed)
        CAL_LOG_INFO(brdNr + " Test Panel EEPROM TEST FAILED");
    if (eepromFailed || failure != 0) {
        CAL_LOG_INFO(brdNr + " Test Panel I2C TESTS FAILED");
        failure = 1;
    } else {
        CAL_LOG_INFO(brdNr + " Test Panel I2C TESTS PASSED");
    }

    // Both outputs are read back whole; a failed read must not leave a
    // value that happens to match.
    auto readBack = [&](const IoPinStep& step, int status) {
        if (step.waitMs != 0)
            wait(step.waitMs);
        // Starting from the complement, an undelivered read leaves 0xDDDDDDDD where 0x22222222 is
        // expected, and all ones where 0 is.
        int32_t r1 = ~asRegister(step.expected0);
        int32_t r2 = ~asRegister(step.expected1);
        status |= bus.readRegister(kBar1IoLines0, r1);
        status |= bus.readRegister(kBar1IoLines1, r2);
        return status == 0 && r1 == asRegister(step.expected0) && r2 == asRegister(step.expected1);
    };
    auto ioStep = [&](const IoPinStep& step, int status) {
        status |= bus.writeRegister(kBar1IoLines0, asRegister(step.out0));
        status |= bus.writeRegister(kBar1IoLines1, asRegister(step.out1));
        return readBack(step, status);
    };
    bool ioFailed = false;
    {
        int status = bus.writeRegister(kBar1Aux, 0);
        status |= bus.writeRegister(kBar1IoEnable0, 0x00FFFFFF);
        status |= bus.writeRegister(kBar1IoEnable1, 0);
        // The aux and enable writes above count towards this step through status.
        if (!ioStep({0, 0, 5, 0, 0, ""}, status)) {
            CAL_LOG_INFO(brdNr + " IO PIN TEST 10 FAILED [A]");
            ioFailed = true;
        }
    }
    for (const IoPinStep& step : kIoPinStepsB)
        if (!ioStep(step, 0)) {
            CAL_LOG_INFO(brdNr + step.failedText);
            ioFailed = true;
        }
    {
        // The direction writes count in the first sub-step.
        int status = bus.writeRegister(kBar1IoEnable0, asRegister(0xFF000000));
        status |= bus.writeRegister(kBar1IoEnable1, 0x0000FFFF);
        for (const IoPinStep& step : kIoPinStepsC) {
            if (!ioStep(step, status)) {
                CAL_LOG_INFO(brdNr + step.failedText);
                ioFailed = true;
            }
            // Cleared after the first step, so a failed direction write is reported once instead
            // of failing all five steps.
            status = 0;
        }
    }
    if (ioFailed) {
        CAL_LOG_INFO(group + " IO PIN Tests FAILED");
        failure = 1;
    } else {
        CAL_LOG_INFO(group + " IO PIN Tests PASSED");
    }

    bool auxFailed = false;
    auto auxRead = [&](int status, bool driven) {
        wait(1);
        // Starts at the level opposite to the expected one, zeros when high is awaited and all
        // ones when low is, so an undelivered read cannot pass.
        int32_t r1 = driven ? 0 : -1;
        int32_t r2 = driven ? 0 : -1;
        status |= bus.readRegister(kBar1IoLines0, r1);
        status |= bus.readRegister(kBar1LineState, r2);
        const bool lines = (r1 & 0x02000002) != 0;
        const bool flag = (r2 & 0x8000) != 0;
        // One of the two loop-back bits suffices for the high level; the
        // low level needs both clear.
        return status == 0 && (driven ? lines && flag : !lines && !flag);
    };
    {
        int status = bus.writeRegister(kBar1IoEnable0, 0x0000FFE6);
        status |= bus.writeRegister(kBar1IoEnable1, 0);
        status |= bus.writeRegister(kBar1Aux, 0x20B20000);
        if (!auxRead(status, false)) {
            CAL_LOG_INFO(brd + " AUX TEST 11 Driving 0 FAILED");
            auxFailed = true;
        }
    }
    // Differs from the value written before only in bit 30 (0x40000000); the enables stay as set,
    // and the same bits are now expected high.
    if (!auxRead(bus.writeRegister(kBar1Aux, 0x60B20000), true)) {
        CAL_LOG_INFO(brd + " AUX TEST 11 Driving 1 FAILED");
        auxFailed = true;
    }
    {
        int status = bus.writeRegister(kBar1Aux, 0);
        status |= bus.writeRegister(kBar1IoEnable0, 0x0000FFE6);
        status |= bus.writeRegister(kBar1IoEnable1, 0);
        // A failed write in this reset also fails the group, even if both levels were read
        // correctly.
        auxFailed = auxFailed || status != 0;
    }
    if (auxFailed) {
        CAL_LOG_INFO(group + " AUX Tests FAILED");
        failure = 1;
    } else {
        CAL_LOG_INFO(group + " AUX Tests PASSED");
    }

    CAL_LOG_INFO(group + " BASE PRODUCTION TEST " + (failure == 0 ? "PASSED" : "FAILED"));
    return failure;
}
