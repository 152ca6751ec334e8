/*
 * Runs the connector panel production test on one board and logs a verdict for each stage: the I2C
 * devices, the IO lines, the period counters, the IRIG measurements and the timing lock. A failed
 * stage does not end the run; it sets failure to 1 and the later stages still run and log. The
 * stages share the board's registers and counter parameters, so their order matters: the IO line
 * steps, for one, start from the panel outputs that the I2C stage has set low.
 */
#include "board_checks.h"

#include "board_bus.h"
#include "board_registers.h"
#include "varno_access.h"
#include "varno_cal_log.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

using board_checks::RegisterWrite;
using board_checks::kBar1Aux;
using board_checks::kBar1CounterInput0;
using board_checks::kBar1CounterInput1;
using board_checks::kBar1Generator0;
using board_checks::kBar1Generator0Timing;
using board_checks::kBar1Generator1;
using board_checks::kBar1Generator1Timing;
using board_checks::kBar1IoEnable0;
using board_checks::kBar1IoLines0;
using board_checks::kBar1IoLines1;
using board_checks::kBar1Irig0;
using board_checks::kBar1Irig1;
using board_checks::kBar1Irig2;
using board_checks::kBar1Irig3;
using board_checks::kBar1Irig4;
using board_checks::kBar1PeriodTiming;
using board_checks::kBar1Selection;
using board_checks::kBar1SelectionTiming;
using board_checks::kBar1TimingLock;
using board_checks::kBoardChannel;
using board_checks::kPanelOutputsHigh;
using board_checks::kPanelOutputsLow;
using board_checks::kPanelRegister2Clear;
using board_checks::kPanelRegister3Clear;
using board_checks::writeRegisters;

using Mode = varno_cal::IfInternalTestMeasurement::MeasurementMode;

// Builds a counter's parameter path, for example "BoardId3/CNT0" for board 3. The format must hold
// exactly one %i, which takes boardNr.
std::string counterTarget(const char* format, int boardNr)
{
    // The longest path, "BoardId%i/BoardCNT0", needs 29 bytes with an 11-character number and the
    // terminator; snprintf would cut a longer one instead of overrunning.
    char buffer[50];
    std::snprintf(buffer, sizeof buffer, format, boardNr);
    return buffer;
}

} // namespace

int BoardChecks::VARNO_8851_BASE_BASECP_TEST(int boardNr)
{
    VarnoAccess& access = *m_access;
    BoardBus bus = busOf(boardNr);
    const std::string n = std::to_string(boardNr);
    const std::string panel = "BrdNr: " + n + " Test Panel ";
    // Only logs. It leaves failure alone, so the code after each call has to set it.
    auto verdict = [&](const std::string& step, bool passed) {
        CAL_LOG_INFO(panel + step + (passed ? " PASSED" : " FAILED"));
    };
    int failure = 0;

    CAL_LOG_INFO("BaseVersion: " + bus.baseVersion());
    CAL_LOG_INFO("BASE CONNECTOR PANEL PRODUCTION TEST for BoardNr: " + n);

    // This result reaches failure only through i2cFailed below.
    const bool temperatureFailed = !bus.temperatureCheck();
    if (temperatureFailed)
        CAL_LOG_INFO(panel + "TEMPERATURE TEST FAILED");

    // The channel comes first, because the phase texts name only the device and not the channel it
    // is on. The statuses are ORed, so any non-zero one fails the adjustment.
    int adjust = bus.selectChannel(kBoardChannel);
    adjust |= bus.expanderWrites({kPanelOutputsLow, kPanelRegister2Clear, kPanelRegister3Clear});
    const bool expanderFailed = adjust != 0;
    if (expanderFailed) {
        CAL_LOG_INFO(panel + "I2C Expander Adjust FAILED");
        failure = 1;
    }

    const bool eepromFailed = !bus.eepromWriteBackCheck();
    if (eepromFailed) {
        CAL_LOG_INFO(panel + "EEPROM TEST FAILED");
        failure = 1;
    }

    const bool i2cFailed = temperatureFailed || expanderFailed || eepromFailed;
    verdict("I2C TESTS", !i2cFailed);
    if (i2cFailed)
        failure = 1;

    int value = 0;
    // Waits for the lines to settle, then compares the low 16 bits only. The preset differs from
    // expected in every bit: for 0x5555 the low half starts as 0xAAAA.
    auto linesRead = [&](int32_t expected) {
        wait(5);
        // A read that fails must not leave an earlier value to compare.
        value = ~expected;
        const int status = bus.readRegister(kBar1IoLines0, value);
        return status == 0 && (value & 0xFFFF) == expected;
    };
    bool ioLineFailed = false;
    {
        // Step A: enable the low eight lines, drive them low, and expect all sixteen to read 0
        // while the panel outputs are low too.
        int status = bus.writeRegister(kBar1IoEnable0, 0x000000FF);
        status |= bus.writeRegister(kBar1IoLines0, 0);
        // linesRead stands first so that the lines are waited for and read even when a write was
        // refused.
        const bool passed = linesRead(0x0000) && status == 0;
        if (!passed) {
            CAL_LOG_INFO(panel + "TESTS 02 [A] FAILED");
            ioLineFailed = true;
        }
    }
    // The byte driven and the 16 bits expected back: it must show in both halves, so 0x55 reads as
    // 0x5555. The two bytes are complements, so between them every line is seen at both levels.
    const std::pair<const char*, std::pair<int32_t, int32_t>> patterns[] = {
        {"[B]", {0x55, 0x5555}},
        {"[C]", {0xAA, 0xAAAA}},
    };
    for (const auto& [step, pattern] : patterns) {
        const int status = bus.writeRegister(kBar1IoLines0, pattern.first);
        const bool passed = linesRead(pattern.second) && status == 0;
        if (!passed) {
            CAL_LOG_INFO(panel + "TESTS 02 " + step + " FAILED");
            ioLineFailed = true;
        }
    }
    // Step D changes the panel's outputs instead of the board's: kBar1IoLines0 still holds the
    // 0xAA written in step C, yet all sixteen lines must now read high.
    int status = bus.selectChannel(kBoardChannel);
    status |= bus.expanderWrites({kPanelOutputsHigh});
    const bool dPassed = linesRead(0xFFFF) && status == 0;
    if (!dPassed)
        CAL_LOG_INFO(panel + "TESTS 02 [D] FAILED");
    const bool ioPassed = dPassed && !ioLineFailed;
    verdict("TESTS 02", ioPassed);
    if (!ioPassed)
        failure = 1;

    const std::string cnt0 = counterTarget("BoardId%i/CNT0", boardNr);
    const std::string cnt1 = counterTarget("BoardId%i/CNT1", boardNr);
    const std::string boardCnt0 = counterTarget("BoardId%i/BoardCNT0", boardNr);
    const auto board = static_cast<uint32_t>(boardNr);

    // The board counter is switched off for the period steps; irigSetup switches it on again.
    access.setParamStruct_Str(boardCnt0, "Used", "False");
    access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_BOARD_CNT, 0);
    // The three values differ only in bits 16 and 17, which count 0, 1, 2. Both counter inputs get
    // the same value, so CNT0 and CNT1 measure the same line.
    const std::pair<const char*, uint32_t> periodSteps[] = {
        {"A", 0x04804040}, {"B", 0x04814040}, {"C", 0x04824040}};
    for (const auto& [step, line] : periodSteps) {
        // Follows the order of the counter list: 0 goes with CNT0 and 1 with CNT1. Reordering the
        // list would update the wrong counter.
        uint32_t index = 0;
        for (const std::string* counter : {&cnt0, &cnt1}) {
            access.setParamStruct_Str(*counter, "Mode", "Period");
            access.setParamStruct_Str(*counter, "Source_A", "Acq_Clk");
            access.setParamStruct_Str(*counter, "RepeatLastValue", "True");
            access.setParamStruct_Str(*counter, "Used", "True");
            access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_CNT, static_cast<int32_t>(index++));
        }
        access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ACQ_ALL, 0);
        m_measurement->Measurement_Setup(boardNr);
        // clang-format off
        const RegisterWrite writes[] = {
            {kBar1Generator0, 0x92000009},
            {kBar1Generator0Timing, 0x01000005},
            {kBar1PeriodTiming, 0x00B0B0B0},
            {kBar1CounterInput0, line},
            {kBar1CounterInput1, line},
        };
        // clang-format on
        int s = writeRegisters(bus, writes);
        // The verdict rests on the register writes and the measurement; the results of the
        // parameter calls above are not part of it.
        s |= m_measurement->startMeasurement(Mode::MODE_PERIOD_TEST);
        verdict(std::string("PERIOD TEST 03 ") + step, s == 0);
        if (s != 0)
            failure = 1;
    }

    // The IRIG tests count every status, the set-up's included.
    auto irigSetup = [&](const char* counterUsed) {
        // Returns the OR of all statuses, so one refused parameter fails the test that called it,
        // although the remaining calls are still made. RepeatLastValue is not set here, unlike in
        // the period steps.
        int s = access.setParamStruct_Str(boardCnt0, "Used", "True");
        s |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_BOARD_CNT, 0);
        int32_t index = 0;
        for (const std::string* counter : {&cnt0, &cnt1}) {
            s |= access.setParamStruct_Str(*counter, "Mode", "Period");
            s |= access.setParamStruct_Str(*counter, "Source_A", "Acq_Clk");
            s |= access.setParamStruct_Str(*counter, "Used", counterUsed);
            s |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_CNT, index++);
        }
        s |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ACQ_ALL, 0);
        s |= m_measurement->Measurement_Setup(boardNr);
        return s;
    };
    {
        int s = irigSetup("True");
        // The writes go out in list order, and a refused one does not hold back the rest.
        s |= writeRegisters(bus, {{kBar1Irig4, 0x000000B6},
                                  {kBar1TimingLock, 0x00081100},
                                  {kBar1IoLines1, 0x00000001},
                                  {kBar1Aux, 0},
                                  {kBar1Irig2, 0x03330800},
                                  {kBar1Irig3, 0x00001D5A},
                                  {kBar1Irig0, 0x00100000},
                                  {kBar1Irig1, 0},
                                  {kBar1Selection, 0x048A4040},
                                  {kBar1SelectionTiming, 0x00402C1D}});
        s |= m_measurement->startMeasurement(Mode::MODE_IRIG_TEST_04);
        verdict("IRIG TEST 04", s == 0);
        if (s != 0)
            failure = 1;
    }

    {
        // The statuses are not kept: the lock pattern read back below decides the test.
        writeRegisters(bus, {{kBar1Irig4, 0},
                             {kBar1TimingLock, 0x00081102},
                             {kBar1IoLines1, 0},
                             {kBar1Aux, 0xB6000000}});
        // 0 is not the lock pattern, so reads that all fail cannot pass.
        int32_t lockStatus = 0;
        bool locked = false;
        // Up to six rounds, each waiting before it reads; the first match ends the loop, so a
        // quick lock does not cost the full time.
        for (int round = 0; round < 6 && !locked; ++round) {
            wait(1000);
            bus.readRegister(kBar1TimingLock, lockStatus);
            // The mask keeps bits 0 to 18. The value written above would not pass if it were
            // merely read back: 0x81102 masked is 0x01102, not 0x51102.
            locked = (lockStatus & 0x7FFFF) == 0x51102;
        }
        verdict("TEST 05", locked);
        if (!locked)
            failure = 1;
    }

    // Steps A and B differ only in bit 24 of the second generator's value and in the measurement
    // mode that judges it.
    const std::pair<const char*, std::pair<uint32_t, Mode>> irig06[] = {
        {"A", {0x90000000, Mode::MODE_IRIG_TEST_06A}},
        {"B", {0x91000000, Mode::MODE_IRIG_TEST_06B}},
    };
    for (const auto& [step, setting] : irig06) {
        // Unlike IRIG TEST 04, both counters are set up as not used here; only the board counter
        // stays on.
        int s = irigSetup("False");
        s |= writeRegisters(bus, {{kBar1Generator0, 0x9200270F},
                                  {kBar1Generator0Timing, 0x01001388},
                                  {kBar1Aux, 0xB0000000},
                                  {kBar1Generator1, setting.first},
                                  {kBar1Generator1Timing, 0x01000000},
                                  {kBar1Selection, 0x048A0091},
                                  {kBar1SelectionTiming, 0x00402025}});
        s |= m_measurement->startMeasurement(setting.second);
        verdict(std::string("IRIG TEST 06 ") + step, s == 0);
        if (s != 0)
            failure = 1;
    }

    CAL_LOG_INFO(std::string("-----> BASE CONNECTOR PANEL PRODUCTION TEST ") +
                 (failure == 0 ? "PASSED" : "FAILED") + ": BoardNr: " + n);
    return failure;
}
