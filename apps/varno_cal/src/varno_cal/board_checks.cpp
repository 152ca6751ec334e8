#include "board_checks.h"

#include "backplane_verdict.h"
#include "board_bus.h"
#include "calibration_functions.h"
#include "uni_system.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "zizeduzi_measurement.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

namespace {

using Mode = varno_cal::ZizedUziMeasurement::MeasurementMode;

struct RegisterWrite {
    uint32_t offset;
    uint32_t value;
};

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

constexpr IoPinStep kIoPinStepsB[] = {
    {0x00111111, 0, 1, 0x22222222, 0x00002222, " IO PIN TEST 10 [B] FAILED"},
    {0x00222222, 0, 1, 0x11111111, 0x00001111, " IO PIN TEST 10 [B] FAILED 2"},
    {0x00444444, 0, 0, 0x88888888, 0x00008888, " IO PIN TEST 10 [B] FAILED 3"},
    {0x00888888, 0, 1, 0x44444444, 0x00004444, " IO PIN TEST 10 [B] FAILED 4"},
    {0, 0, 1, 0, 0, " IO PIN TEST 10 [B] FAILED 5"},
};
constexpr IoPinStep kIoPinStepsC[] = {
    {0x11000000, 0x00001111, 1, 0x22222222, 0x00002222, " IO PIN TEST 10 [C] FAILED"},
    {0x22000000, 0x00002222, 0, 0x11111111, 0x00001111, " IO PIN TEST 10 [C] FAILED 2"},
    {0x44000000, 0x00004444, 1, 0x88888888, 0x00008888, " IO PIN TEST 10 [C] FAILED 3"},
    {0x88000000, 0x00008888, 1, 0x44444444, 0x00004444, " IO PIN TEST 10 [C] FAILED 4"},
    {0, 0, 1, 0, 0, " IO PIN TEST 10 [C] FAILED 5"},
};

// A walking pattern on the counter board's expander outputs and the four-bit
// groups it must light in BAR1 0x40ac (upper byte) and 0x40b0.
struct CounterPattern {
    const char* word;
    uint32_t upper40ac;
    uint32_t value40b0;
};

constexpr CounterPattern kCounterPatterns[] = {
    {"F7FE", 0, 0xF000},          {"03FE", 0, 0}, {"F7FD", 0, 0x0F00}, {"03FD", 0, 0},
    {"F7FB", 0, 0x00F0},          {"03FB", 0, 0}, {"F7F7", 0, 0x000F}, {"03F7", 0, 0},
    {"F7EF", 0xF0000000, 0},      {"03EF", 0, 0}, {"F7DF", 0x0F000000, 0},
    {"03DF", 0, 0},
};

// The expander set-ups of the full backplane test on channel "04000000".
enum class ExpanderSetup { None, E1, E2, E3, E4, E5, E6 };

// One static step of the full backplane test: the eight trigger-line
// registers 0x30 to 0x4C, the set-ups around them, and what the line state
// in BAR1 0x1C (and, where given, the address byte) must show.
struct TriggerStep {
    ExpanderSetup before;
    uint32_t lines[8];
    ExpanderSetup after;
    // The first trigger-line write starts the status anew.
    bool startsAtWrite;
    uint32_t waitMs;
    bool examined;
    // 0: no address check.
    int addressMask;
    const char* addressFailed;
    const char* addressExpected;
    int normalMask;
    int normalExpected;
    int reducedMask;
    int reducedExpected;
    const char* lineFailed;
    const char* lineFailedReduced;
    const char* lineExpected;
    const char* lineExpectedReduced;
};

constexpr TriggerStep kFullSteps[] = {
    {ExpanderSetup::None, {0x60606060, 0x60606060, 0, 0, 0, 0, 0, 0}, ExpanderSetup::E1, false,
     5, false, 0x1F, "TrigLine Test[STEP1,GA4..0 TEST1] FAILED", "   Expected:0x1F", 0x7FFFFF,
     0x7FFFFF, 0x7FBFFF, 0x7FBFFF, "TrigLine Test[STEP1] FAILED", "TrigLine Test[STEP1] FAILED",
     "   Expected:0x7FFFFF", "   Expected:0x7FBFFF"},
    {ExpanderSetup::E2, {0x60206020, 0x60206020, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, false, 0x0A, "TrigLine Test[STEP2,GA4..0 TEST1] FAILED", "   Expected:0x0A", 0x7FFFFF,
     0x2AAAAA, 0x7FBFFF, 0x2AAAAA, "TrigLine Test[STEP2 TEST1] FAILED",
     "TrigLine Test[STEP2 TEST1] FAILED", "   Expected:0x2AAAAA", "   Expected:0x2AAAAA"},
    // Read back at once: every other step waits first.
    {ExpanderSetup::None, {0x20602060, 0x20602060, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, false,
     0, true, 0x15, "TrigLine Test[STEP3,GA4..0 TEST1] FAILED", "   Expected:0x15", 0x7FFFFF,
     0x555555, 0x7FBFFF, 0x551555, "TrigLine Test[STEP3 TEST1] FAILED",
     "TrigLine Test[STEP3 TEST1] FAILED", "   Expected:0x555555", "   Expected:0x551555"},
    {ExpanderSetup::E1, {0x60206020, 0x60206020, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, true, 0x0A, "TrigLine Test[STEP2,GA4..0 TEST2] FAILED", "   Expected:0x0A", 0x7FFFFF,
     0x2AAAAA, 0x7FBFFF, 0x2AAAAA, "TrigLine Test[STEP2 TEST2] FAILED",
     "TrigLine Test[STEP2 TEST2] FAILED", "   Expected:0x2AAAAA", "   Expected:0x2AAAAA"},
    // These texts carry no FAILED, and the reduced one a doubled bracket.
    {ExpanderSetup::None, {0x20602060, 0x20602060, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, true,
     1, true, 0x15, "TrigLine Test[STEP3,GA4..0 TEST2]", "   Expected:0x15", 0x7FFFFF, 0x555555,
     0x7FBFFF, 0x551555, "TrigLine Test[STEP3 TEST2]", "TrigLine Test[[STEP3 TEST2]",
     "   Expected:0x555555", "   Expected:0x551555"},
    {ExpanderSetup::E3, {0, 0, 0, 0, 0, 0x00600000, 0x60206020, 0x00206020}, ExpanderSetup::None,
     true, 1, true, 0, nullptr, nullptr, 0xFFFF, 0xAAAA, 0xBFBF, 0xAAAA,
     "TrigLine Test[STEP4] FAILED", "TrigLine Test[STEP4] FAILED", "   Expected:0xAAAA",
     "   Expected:0xAAAA"},
    {ExpanderSetup::None, {0, 0, 0, 0, 0, 0x00200000, 0x20602060, 0x00002060}, ExpanderSetup::None,
     true, 1, true, 0, nullptr, nullptr, 0xFFFF, 0x5555, 0xBFBF, 0x1515,
     "TrigLine Test[STEP5] FAILED", "TrigLine Test[STEP5] FAILED", "   Expected:0x5555",
     "   Expected:0x1515"},
    {ExpanderSetup::E3, {0, 0, 0x60206020, 0x00206020, 0, 0, 0, 0}, ExpanderSetup::None, true, 1,
     true, 0, nullptr, nullptr, 0x7F7F7F, 0x2A2A2A, 0x3F3F3F, 0x2A2A2A,
     "TrigLine Test[STEP6] FAILED", "TrigLine Test[STEP6] FAILED", "   Expected:0x2A2A2A",
     "   Expected:0x2A2A2A"},
    {ExpanderSetup::None, {0, 0, 0x20602060, 0x00602060, 0, 0, 0, 0}, ExpanderSetup::None, true,
     1, true, 0, nullptr, nullptr, 0x7F7F7F, 0x555555, 0x3F3F3F, 0x151515,
     "TrigLine Test[STEP7] FAILED", "TrigLine Test[STEP7] FAILED", "   Expected:0x555555",
     "   Expected:0x151515"},
};

// A dynamic sub-step: the selection value it writes to BAR1 0x60 (none
// for the first of a block, which its set-up wrote) and its texts in the
// full and the light test.
struct TriggerSetting {
    uint32_t selection;
    const char* failedFull;
    const char* warningFull;
    const char* failedLight;
};

constexpr TriggerSetting kDt1Settings[] = {
    {0, "TrigLine Test[DT1 STEP7] FAILED", nullptr, "TrigLine Test [DT1 STEP7] FAILED"},
    {0x04814040, "TrigLine Test[DT1 STEP8] FAILED", nullptr, "TrigLine Test [DT1 STEP8] FAILED"},
    {0x04824040, "TrigLine Test[DT1 STEP9] FAILED", nullptr, "TrigLine Test [DT1 STEP9] FAILED"},
    {0x04834040, "TrigLine Test[DT1 STEP10] FAILED", nullptr, "TrigLine Test [DT1 STEP10] FAILED"},
    {0x04844040, "TrigLine Test[DT1 STEP11] FAILED", nullptr, "TrigLine Test [DT1 STEP11] FAILED"},
    {0x04854040, "TrigLine Test[DT1 STEP12] FAILED", nullptr, "TrigLine Test [DT1 STEP12] FAILED"},
    {0x04864040, "TrigLine Test[DT1 STEP13] FAILED", nullptr, "TrigLine Test [DT1 STEP13] FAILED"},
    {0x04874040, "TrigLine Test[DT1 STEP14] FAILED", nullptr, "TrigLine Test [DT1 STEP14] FAILED"},
};
// The fifth (STEP11) also writes the trigger-line pattern anew; in the full
// test a restart of the acquisition comes before it.
constexpr TriggerSetting kDt2Settings[] = {
    {0, "TrigLine Test[DT2 STEP5 TEST ", "Warning DT2 TEST4 STEP 5",
     "TrigLine Test [DT2 STEP5] FAILED"},
    {0x04854040, "TrigLine Test[DT2 STEP6 TEST ", "Warning DT2 TEST4 STEP 6",
     "TrigLine Test [DT2 STEP6] FAILED"},
    {0x04864040, "TrigLine Test[DT2 STEP7 TEST ", "Warning DT2 TEST4 STEP 7",
     "TrigLine Test [DT2 STEP7] FAILED"},
    {0x04874040, "TrigLine Test[DT2 STEP8 TEST ", "Warning DT2 TEST4 STEP 8",
     "TrigLine Test [DT2 STEP8] FAILED"},
    {0x04804040, "TrigLine Test[DT2 STEP11 TEST ", "Warning DT2 TEST4 STEP 11",
     "TrigLine Test [DT2 STEP11] FAILED"},
    {0x04814040, "TrigLine Test[DT2 STEP12 TEST ", "Warning DT2 TEST4 STEP 12",
     "TrigLine Test [DT2 STEP12] FAILED"},
    {0x04824040, "TrigLine Test[DT2 STEP13 TEST ", "Warning DT2 TEST4 STEP 13",
     "TrigLine Test [DT2 STEP13] FAILED"},
    {0x04884040, "TrigLine Test[DT2 STEP14 TEST ", "Warning DT2 TEST4 STEP 14",
     "TrigLine Test [DT2 STEP14] FAILED"},
};

// The received value as "%.*g" with 17 digits gives it.
std::string received(double value)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", 17, value);
    return buffer;
}

// The light test's static steps: no set-ups around them, a wait of 1 ms,
// statuses not examined, and texts of their own.
constexpr TriggerStep kLightSteps[] = {
    {ExpanderSetup::None, {0x60606060, 0x60606060, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, false, 0x1F, "TrigLine Test [STEP1,GA4..0 TEST1] FAILED", "   Expected:0x1F", 0x7FFFFF,
     0x7FFFFF, 0x7FBFFF, 0x7FBFFF, "TrigLine Test [STEP1] FAILED", "TrigLine Test [STEP1] FAILED",
     "   Expected:0x7FFFFF", "   Expected:0x7FBFFF"},
    {ExpanderSetup::None, {0x60206020, 0x60206020, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, false, 0x0A, "TrigLine Test [STEP2,GA4..0] FAILED", "   Expected:0x0A", 0x7FFFFF,
     0x2AAAAA, 0x7FBFFF, 0x2AAAAA, "TrigLine Test [STEP2] FAILED", "TrigLine Test [STEP2] FAILED",
     "   Expected:0x2AAAAA", "   Expected:0x2AAAAA"},
    {ExpanderSetup::None, {0x20602060, 0x20602060, 0, 0, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, false, 0x15, "TrigLine Test [STEP3,GA4..0] FAILED", "   Expected:0x15", 0x7FFFFF,
     0x555555, 0x7FBFFF, 0x551555, "TrigLine Test [STEP3] FAILED", "TrigLine Test [STEP3] FAILED",
     "   Expected:0x555555", "   Expected:0x551555"},
    {ExpanderSetup::None, {0, 0, 0, 0, 0, 0x00600000, 0x60206020, 0x00206020}, ExpanderSetup::None,
     false, 1, false, 0, nullptr, nullptr, 0xFFFF, 0xAAAA, 0xBFBF, 0xAAAA,
     "TrigLine Test [STEP4] FAILED", "TrigLine Test [STEP4] FAILED", "   Expected:0xAAAA",
     "   Expected:0xAAAA"},
    {ExpanderSetup::None, {0, 0, 0, 0, 0, 0x00200000, 0x20602060, 0x00002060}, ExpanderSetup::None,
     false, 1, false, 0, nullptr, nullptr, 0xFFFF, 0x5555, 0xBFBF, 0x1515,
     "TrigLine Test [STEP5] FAILED", "TrigLine Test [STEP5] FAILED", "   Expected:0x5555",
     "   Expected:0x1515"},
    {ExpanderSetup::None, {0, 0, 0x60206020, 0x00206020, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, false, 0, nullptr, nullptr, 0x7F7F7F, 0x2A2A2A, 0x3F3F3F, 0x2A2A2A,
     "TrigLine Test [STEP6] FAILED", "TrigLine Test [STEP6] FAILED", "   Expected:0x2A2A2A",
     "   Expected:0x2A2A2A"},
    {ExpanderSetup::None, {0, 0, 0x20602060, 0x00602060, 0, 0, 0, 0}, ExpanderSetup::None, false,
     1, false, 0, nullptr, nullptr, 0x7F7F7F, 0x555555, 0x3F3F3F, 0x151515,
     "TrigLine Test [STEP7] FAILED", "TrigLine Test [STEP7] FAILED", "   Expected:0x555555",
     "   Expected:0x151515"},
};

int32_t asRegister(uint32_t value) { return static_cast<int32_t>(value); }

std::string counterTarget(const char* format, int boardNr)
{
    char buffer[50];
    std::snprintf(buffer, sizeof buffer, format, boardNr);
    return buffer;
}

// The BAR1 writes that set up the trigger-line blocks and clear them after.
constexpr RegisterWrite kDt1Writes[] = {
    {0x20, 0x93000007}, {0x28, 0x00000004}, {0x44, 0xB0AA0000},
    {0x38, 0xAAAAAAAA}, {0x3C, 0x00AAAAAA}, {0x30, 0},
    {0x34, 0},          {0x60, 0x04804040}, {0x64, 0x00002019},
};
constexpr RegisterWrite kDt1ClearWrites[] = {
    {0x30, 0}, {0x34, 0}, {0x38, 0}, {0x3C, 0}, {0x44, 0},
};
constexpr RegisterWrite kDt2Writes[] = {
    {0x20, 0x93000007}, {0x28, 0x00000004}, {0x30, 0xB0B0B0B0},
    {0x34, 0xA3A2A1A0}, {0x60, 0x04844040}, {0x64, 0x00002019},
};
constexpr RegisterWrite kDt2ClearWrites[] = {{0x30, 0}, {0x34, 0}};

// Every write is made; the statuses are ORed together.
template <typename Writes>
int writeRegisters(BoardBus& bus, const Writes& writes)
{
    int status = 0;
    for (const RegisterWrite& w : writes)
        status |= bus.writeRegister(w.offset, asRegister(w.value));
    return status;
}

int writeRegisters(BoardBus& bus, std::initializer_list<RegisterWrite> writes)
{
    return writeRegisters<std::initializer_list<RegisterWrite>>(bus, writes);
}

// Logs a failed check and the value received: the text, then "Rec:" with
// the value and the expected text.
void logFailedPair(const std::string& text, const std::string& value, const char* expected)
{
    CAL_LOG_INFO(text);
    CAL_LOG_INFO("Rec:" + value + expected);
}

// Judges a static trigger-line step on the line state (and, where the step
// has one, the address byte) read; a status that counts fails both, a
// refused address read its own check. Returns false when anything failed.
bool judgeStep(const TriggerStep& step, bool reduced, int32_t lineState, int address,
               bool addressRefused, bool statusFailed)
{
    bool passed = true;
    if (step.addressMask != 0) {
        address &= step.addressMask;
        if (address != step.addressMask || addressRefused || statusFailed) {
            logFailedPair(step.addressFailed, std::to_string(address), step.addressExpected);
            passed = false;
        }
    }
    lineState &= reduced ? step.reducedMask : step.normalMask;
    if (lineState != (reduced ? step.reducedExpected : step.normalExpected) || statusFailed) {
        logFailedPair(reduced ? step.lineFailedReduced : step.lineFailed,
                      std::to_string(lineState),
                      reduced ? step.lineExpectedReduced : step.lineExpected);
        passed = false;
    }
    return passed;
}

// Whether the backplane board is a variant with the reduced line masks.
bool hasReducedLines(BoardBus& bus)
{
    int32_t identity = 0;
    bus.readRegister(0x00, identity);
    const auto variant = (static_cast<uint32_t>(identity) >> 16) & 0xFFu;
    return variant == 6 || variant == 9;
}

// Counts the acquisition clock on the board counter; the statuses ORed.
int countAcquisitionClock(VarnoAccess& access, uint32_t board)
{
    int status = access.setChannelString(board, "BoardCNT", 0, "Source_A", "Acq_Clk");
    status |= access.setChannelString(board, "BoardCNT", 0, "Mode", "Events");
    status |= access.setChannelString(board, "BoardCNT", 0, "Used", "True");
    status |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_BOARD_CNT, 0);
    status |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ACQ_ALL, 0);
    return status;
}

} // namespace

BoardChecks::BoardChecks(std::shared_ptr<VarnoAccess> access,
                         std::shared_ptr<CalibrationFunctions> calibration,
                         varno_cal::ZizedUziMeasurement* measurement)
    : m_access(std::move(access)), m_calibration(std::move(calibration)),
      m_measurement(measurement)
{
}

void BoardChecks::wait(std::uint32_t milliseconds)
{
    if (m_measurement != nullptr)
        m_measurement->testWait(milliseconds);
    else
        uni::System::sleep(milliseconds);
}

int BoardChecks::VARNO_8851_BASE_BASECP_TEST(int boardNr)
{
    VarnoAccess& access = *m_access;
    BoardBus bus(access, boardNr);
    const std::string n = std::to_string(boardNr);
    const std::string panel = "BrdNr: " + n + " Test Panel ";
    auto verdict = [&](const std::string& step, bool passed) {
        CAL_LOG_INFO(panel + step + (passed ? " PASSED" : " FAILED"));
    };
    int failure = 0;

    CAL_LOG_INFO("BaseVersion: " + bus.baseVersion());
    CAL_LOG_INFO("BASE CONNECTOR PANEL PRODUCTION TEST for BoardNr: " + n);

    const bool temperatureFailed = !bus.temperatureCheck();
    if (temperatureFailed)
        CAL_LOG_INFO(panel + "TEMPERATURE TEST FAILED");

    int adjust = bus.selectChannel("08000000");
    adjust |= bus.expanderWrites({"70 0100 xx", "70 0200 xx", "70 0300 xx"});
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
    auto linesRead = [&](int32_t expected) {
        wait(5);
        // A read that fails must not leave an earlier value to compare.
        value = ~expected;
        const int status = bus.readRegister(0x40ac, value);
        return status == 0 && (value & 0xFFFF) == expected;
    };
    bool ioLineFailed = false;
    {
        int status = bus.writeRegister(0x40a4, 0x000000FF);
        status |= bus.writeRegister(0x40ac, 0);
        const bool passed = linesRead(0x0000) && status == 0;
        if (!passed) {
            CAL_LOG_INFO(panel + "TESTS 02 [A] FAILED");
            ioLineFailed = true;
        }
    }
    const std::pair<const char*, std::pair<int32_t, int32_t>> patterns[] = {
        {"[B]", {0x55, 0x5555}},
        {"[C]", {0xAA, 0xAAAA}},
    };
    for (const auto& [step, pattern] : patterns) {
        const int status = bus.writeRegister(0x40ac, pattern.first);
        const bool passed = linesRead(pattern.second) && status == 0;
        if (!passed) {
            CAL_LOG_INFO(panel + "TESTS 02 " + step + " FAILED");
            ioLineFailed = true;
        }
    }
    int status = bus.selectChannel("08000000");
    status |= bus.expanderWrites({"70 01FF xx"});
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

    access.setParamStruct_Str(boardCnt0, "Used", "False");
    access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_BOARD_CNT, 0);
    const std::pair<const char*, uint32_t> periodSteps[] = {
        {"A", 0x04804040}, {"B", 0x04814040}, {"C", 0x04824040}};
    for (const auto& [step, line] : periodSteps) {
        uint32_t index = 0;
        for (const std::string* counter : {&cnt0, &cnt1}) {
            access.setParamStruct_Str(*counter, "Mode", "Period");
            access.setParamStruct_Str(*counter, "Source_A", "Acq_Clk");
            access.setParamStruct_Str(*counter, "RepeatLastValue", "True");
            access.setParamStruct_Str(*counter, "Used", "True");
            access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_CNT, static_cast<int32_t>(index++));
        }
        access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ACQ_ALL, 0);
        m_calibration->Measurement_Setup(boardNr);
        const RegisterWrite writes[] = {
            {0x20, 0x92000009}, {0x28, 0x01000005}, {0xd8, 0x00B0B0B0},
            {0x4000, line},     {0x4004, line},
        };
        int s = writeRegisters(bus, writes);
        s |= m_measurement->startMeasurement(Mode::MODE_PERIOD_TEST);
        verdict(std::string("PERIOD TEST 03 ") + step, s == 0);
        if (s != 0)
            failure = 1;
    }

    // The IRIG tests count every status, the set-up's included.
    auto irigSetup = [&](const char* counterUsed) {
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
        s |= m_calibration->Measurement_Setup(boardNr);
        return s;
    };
    {
        int s = irigSetup("True");
        s |= writeRegisters(bus, {{0xe0, 0x000000B6},
                       {0xbc, 0x00081100},
                       {0x40b0, 0x00000001},
                       {0x44, 0},
                       {0xd0, 0x03330800},
                       {0xd4, 0x00001D5A},
                       {0xac, 0x00100000},
                       {0xcc, 0},
                       {0x60, 0x048A4040},
                       {0x64, 0x00402C1D}});
        s |= m_measurement->startMeasurement(Mode::MODE_IRIG_TEST_04);
        verdict("IRIG TEST 04", s == 0);
        if (s != 0)
            failure = 1;
    }

    {
        writeRegisters(bus, {{0xe0, 0}, {0xbc, 0x00081102}, {0x40b0, 0}, {0x44, 0xB6000000}});
        // 0 is not the lock pattern, so reads that all fail cannot pass.
        int32_t lockStatus = 0;
        bool locked = false;
        for (int round = 0; round < 6 && !locked; ++round) {
            wait(1000);
            bus.readRegister(0xbc, lockStatus);
            locked = (lockStatus & 0x7FFFF) == 0x51102;
        }
        verdict("TEST 05", locked);
        if (!locked)
            failure = 1;
    }

    const std::pair<const char*, std::pair<uint32_t, Mode>> irig06[] = {
        {"A", {0x90000000, Mode::MODE_IRIG_TEST_06A}},
        {"B", {0x91000000, Mode::MODE_IRIG_TEST_06B}},
    };
    for (const auto& [step, setting] : irig06) {
        int s = irigSetup("False");
        s |= writeRegisters(bus, {{0x20, 0x9200270F},
                       {0x28, 0x01001388},
                       {0x44, 0xB0000000},
                       {0x24, setting.first},
                       {0x2c, 0x01000000},
                       {0x60, 0x048A0091},
                       {0x64, 0x00402025}});
        s |= m_measurement->startMeasurement(setting.second);
        verdict(std::string("IRIG TEST 06 ") + step, s == 0);
        if (s != 0)
            failure = 1;
    }

    CAL_LOG_INFO(std::string("-----> BASE CONNECTOR PANEL PRODUCTION TEST ") +
                 (failure == 0 ? "PASSED" : "FAILED") + ": BoardNr: " + n);
    return failure;
}

int BoardChecks::VARNO_8851_BASE_TEST(int boardNr)
{
    BoardBus bus(*m_access, boardNr);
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
        status |= bus.read("WordStop", power);
        // The two power-good inputs sit in the upper byte; the lower one
        // is not wired to anything the test knows.
        if (status != 0 || (power >> 8) != 3) {
            CAL_LOG_INFO(brdNr + " Test Panel POWER TEST FAILED");
            failure = 1;
        }
    }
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
            uni::System::sleep(step.waitMs);
        int32_t r1 = ~asRegister(step.expected0);
        int32_t r2 = ~asRegister(step.expected1);
        status |= bus.readRegister(0x40ac, r1);
        status |= bus.readRegister(0x40b0, r2);
        return status == 0 && r1 == asRegister(step.expected0) &&
               r2 == asRegister(step.expected1);
    };
    auto ioStep = [&](const IoPinStep& step, int status) {
        status |= bus.writeRegister(0x40ac, asRegister(step.out0));
        status |= bus.writeRegister(0x40b0, asRegister(step.out1));
        return readBack(step, status);
    };
    bool ioFailed = false;
    {
        int status = bus.writeRegister(0x44, 0);
        status |= bus.writeRegister(0x40a4, 0x00FFFFFF);
        status |= bus.writeRegister(0x40a8, 0);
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
        int status = bus.writeRegister(0x40a4, asRegister(0xFF000000));
        status |= bus.writeRegister(0x40a8, 0x0000FFFF);
        for (const IoPinStep& step : kIoPinStepsC) {
            if (!ioStep(step, status)) {
                CAL_LOG_INFO(brdNr + step.failedText);
                ioFailed = true;
            }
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
        uni::System::sleep(1);
        int32_t r1 = driven ? 0 : -1;
        int32_t r2 = driven ? 0 : -1;
        status |= bus.readRegister(0x40ac, r1);
        status |= bus.readRegister(0x1c, r2);
        const bool lines = (r1 & 0x02000002) != 0;
        const bool flag = (r2 & 0x8000) != 0;
        // One of the two loop-back bits suffices for the high level; the
        // low level needs both clear.
        return status == 0 && (driven ? lines && flag : !lines && !flag);
    };
    {
        int status = bus.writeRegister(0x40a4, 0x0000FFE6);
        status |= bus.writeRegister(0x40a8, 0);
        status |= bus.writeRegister(0x44, 0x20B20000);
        if (!auxRead(status, false)) {
            CAL_LOG_INFO(brd + " AUX TEST 11 Driving 0 FAILED");
            auxFailed = true;
        }
    }
    if (!auxRead(bus.writeRegister(0x44, 0x60B20000), true)) {
        CAL_LOG_INFO(brd + " AUX TEST 11 Driving 1 FAILED");
        auxFailed = true;
    }
    {
        int status = bus.writeRegister(0x44, 0);
        status |= bus.writeRegister(0x40a4, 0x0000FFE6);
        status |= bus.writeRegister(0x40a8, 0);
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

int BoardChecks::VARNO_8851_CNT_TEST(int boardNr)
{
    VarnoAccess& access = *m_access;
    BoardBus bus(access, boardNr);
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
    bus.writeRegister(0x40a4, 0);
    bus.writeRegister(0x40a8, 0);
    bus.selectChannel("08000000");
    bus.write("CtrlByteNoStop", "40 06 xx xx");
    bus.write("WordStop", "03C0 xx xx");
    bus.write("CtrlByteNoStop", "40 02 xx xx");
    bus.write("WordStop", "FFFF xx xx");
    bus.selectChannel("04000000");
    bus.write("CtrlByteNoStop", "7C 01 xx xx");
    bus.write("ByteStop", "00 xx xx xx");
    bus.write("CtrlByteStop", "7C 00 xx xx");
    bus.write("CtrlNoStop", "7D xx xx xx");
    uni::System::sleep(1);
    int secondChannel = 0;
    // A refused read keeps the previous reply, so the byte is judged by the
    // read's status as well; a warning delivers the byte.
    const int secondStatus = bus.read("byteStop", secondChannel);
    for (uint32_t channel = 0; channel < 6; ++channel) {
        access.setChannelString(board, "CNT", channel, "ReTrigger", "2.0");
        access.setChannelString(board, "CNT", channel, "Threshold", "3.0");
    }
    const int update = access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ALL, 0);
    bus.selectChannel("08000000");

    const std::size_t last = std::size(kCounterPatterns) - 1;
    // As read in the current pattern step: a refused read leaves the
    // previous step's value.
    int32_t lines = 0;
    int32_t counters = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        const CounterPattern& p = kCounterPatterns[i];
        int status = bus.write("CtrlByteNoStop", "40 02 xx xx");
        status |= bus.write("WordStop", std::string(p.word) + " xx xx");
        uni::System::sleep(25);
        const int linesStatus = bus.readRegister(0x40ac, lines);
        const int countersStatus = bus.readRegister(0x40b0, counters);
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
        int status = bus.write("CtrlByteNoStop", "40 06 xx xx");
        status |= bus.write("WordStop", "8300 xx xx");
        status |= bus.write("CtrlByteNoStop", "40 02 xx xx");
        status |= bus.write("WordStop", "7FFF xx xx");
        status |= bus.writeRegister(0x44, 0x20000000);
        status |= bus.write("CtrlByteStop", "40 00 xx xx");
        status |= bus.write("CtrlNoStop", "41 xx xx xx");
        uni::System::sleep(1);
        int low = 0;
        status |= bus.read("WordStop", low);
        status |= bus.writeRegister(0x44, 0x60000000);
        status |= bus.write("CtrlByteStop", "40 00 xx xx");
        status |= bus.write("CtrlNoStop", "41 xx xx xx");
        int high = 0;
        status |= bus.read("WordStop", high);
        status |= bus.writeRegister(0x44, 0);
        check(status == 0 && low == 0x7FFF && high == 0xFFFF);
    }
    return failure;
}

int BoardChecks::VARNO_6613_HV_TEST(int boardNr)
{
    BoardBus bus(*m_access, boardNr);
    // Both checks always run.
    const bool temperature = bus.temperatureCheck();
    const bool eeprom = bus.eepromWriteBackCheck();
    return temperature && eeprom ? 0 : 1;
}

int BoardChecks::triggerLineOnly(const char* header, int boardNr)
{
    BoardBus bus(*m_access, boardNr);
    const std::string version = bus.baseVersion();
    CAL_LOG_INFO(header + std::to_string(boardNr));
    CAL_LOG_INFO("--> Base Version: " + version);
    CAL_LOG_INFO("--> Only Trigger Line Test executed!!");
    return 1;
}

int BoardChecks::VARNO_6613_dACC_TEST(int boardNr)
{
    return triggerLineOnly("ACC Board PRODUCTION TEST for BoardNr: ", boardNr);
}

int BoardChecks::VARNO_6613_dSTG_TEST(int boardNr)
{
    return triggerLineOnly("dSTG Board PRODUCTION TEST for BoardNr: ", boardNr);
}

int BoardChecks::MISC_TEST(int boardNr)
{
    BoardBus bus(*m_access, boardNr);
    return bus.expanderSetup() == 0 ? 0 : 1;
}

int BoardChecks::BackpanelTest_FULL(int boardNr)
{
    VarnoAccess& access = *m_access;
    CalibrationFunctions& calibration = *m_calibration;
    BoardBus bus(access, boardNr);
    const auto board = static_cast<uint32_t>(boardNr);
    BackplaneVerdict verdict;
    // The running status: a call marked as starting it replaces it, every
    // other call ORs its status in.
    int status = 0;

    const bool reduced = hasReducedLines(bus);

    auto firmwareBit = [&]() {
        int32_t firmware = 0;
        const int s = bus.readRegister(0x04, firmware);
        return std::make_pair(s, (firmware >> 16) & 1);
    };
    auto expanderSetup = [&](ExpanderSetup setup) {
        switch (setup) {
        case ExpanderSetup::None:
            break;
        case ExpanderSetup::E1: {
            status = bus.selectChannel("04000000");
            status |= bus.expanderWrites({"92 0170 xx"});
            const auto [s, bit] = firmwareBit();
            status |= s;
            status |= bus.expanderWrites({bit == 1 ? "78 0100 xx" : "78 01FF xx"});
            break;
        }
        case ExpanderSetup::E2: {
            const auto [s, bit] = firmwareBit();
            if (bit == 1)
                status = bus.selectChannel("04000000");
            else
                status |= s | bus.selectChannel("04000000");
            status |= bus.expanderWrites({bit == 1 ? "92 0170 xx" : "92 0160 xx", "78 0100 xx"});
            break;
        }
        case ExpanderSetup::E3:
            status = bus.selectChannel("04000000");
            status |= bus.expanderWrites({"92 0170 xx", "78 01FF xx"});
            break;
        case ExpanderSetup::E4:
            status |= bus.selectChannel("04000000");
            status |= bus.expanderWrites({"92 0170 xx", "78 0100 xx"});
            break;
        case ExpanderSetup::E5:
            status |= bus.selectChannel("04000000");
            status |= bus.expanderWrites({"92 0160 xx", "78 01FF xx"});
            break;
        case ExpanderSetup::E6:
            status |= bus.selectChannel("04000000");
            status |= bus.expanderWrites({"78 01FF xx"});
            break;
        }
    };
    auto failedPair = [&](const std::string& text, const std::string& value,
                          const char* expected) {
        logFailedPair(text, value, expected);
        verdict.fail();
    };

    for (const TriggerStep& step : kFullSteps) {
        expanderSetup(step.before);
        for (uint32_t i = 0; i < 8; ++i) {
            const int s = bus.writeRegister(0x30 + 4 * i, asRegister(step.lines[i]));
            if (i == 0 && step.startsAtWrite)
                status = s;
            else
                status |= s;
        }
        expanderSetup(step.after);
        if (step.waitMs != 0)
            uni::System::sleep(step.waitMs);
        int32_t lineState = 0;
        status |= bus.readRegister(0x1c, lineState);
        int address = 0;
        bool addressRefused = false;
        if (step.addressMask != 0)
            status |= bus.addressRead(address, addressRefused);
        if (!judgeStep(step, reduced, lineState, address, addressRefused,
                       step.examined && status != 0))
            verdict.fail();
    }

    double value = 0.0;
    auto counterSetup = [&]() { status = countAcquisitionClock(access, board); };
    auto startAcquisition = [&]() {
        status |= calibration.Measurement_Setup(boardNr);
        status |= access.setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
    };
    // Sets the selection (unless the set-up did) and runs the trigger-line
    // routine; the status is that of these calls.
    auto setting = [&](const TriggerSetting& s) {
        if (s.selection != 0) {
            status = bus.writeRegister(0x60, asRegister(s.selection));
            status |= calibration.DataAcquisition_TRIGLINES(boardNr, &value);
        } else {
            status = calibration.DataAcquisition_TRIGLINES(boardNr, &value);
        }
    };

    counterSetup();
    expanderSetup(ExpanderSetup::E6);
    status |= writeRegisters(bus, kDt1Writes);
    startAcquisition();
    if (status != 0) {
        CAL_LOG_INFO("TrigLine Test[DT1] SETUP FAILED");
        verdict.fail();
    }
    for (const TriggerSetting& s : kDt1Settings) {
        setting(s);
        if (status != 0)
            failedPair(s.failedFull, received(value), "   Expected:0x08");
    }
    status = access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
    status |= writeRegisters(bus, kDt1ClearWrites);
    if (status != 0) {
        CAL_LOG_INFO("TrigLine Test[DT1] STOP Acquisition FAILED");
        CAL_LOG_INFO("State:" + std::to_string(status));
        verdict.fail();
    }

    const ExpanderSetup dt2Setups[] = {ExpanderSetup::E1, ExpanderSetup::E2, ExpanderSetup::E4,
                                       ExpanderSetup::E5};
    for (int test = 1; test <= 4; ++test) {
        const std::string number = std::to_string(test);
        counterSetup();
        expanderSetup(dt2Setups[test - 1]);
        status |= writeRegisters(bus, kDt2Writes);
        startAcquisition();
        if (status != 0) {
            CAL_LOG_INFO("Brd:" + std::to_string(boardNr) + " TrigLine Test[DT2] SETUP FAILED");
            verdict.fail();
        }
        for (std::size_t i = 0; i < std::size(kDt2Settings); ++i) {
            const TriggerSetting& s = kDt2Settings[i];
            if (i == 0) {
                // The first pass only settles the lines; its result is
                // not judged.
                calibration.DataAcquisition_TRIGLINES(boardNr, &value);
                value = 0.0;
                status = calibration.DataAcquisition_TRIGLINES(boardNr, &value);
            } else if (i == 4) {
                access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
                uni::System::sleep(100);
                access.setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
                status = bus.writeRegister(0x30, 0x00A6A5A4);
                status |= bus.writeRegister(0x34, asRegister(0xB0B0B0B0));
                status |= bus.writeRegister(0x60, asRegister(s.selection));
                status |= calibration.DataAcquisition_TRIGLINES(boardNr, &value);
            } else {
                setting(s);
            }
            if (test < 4) {
                if (status != 0)
                    failedPair(s.failedFull + number + "] FAILED", received(value),
                               "   Expected:0x08");
            } else if (status == 0) {
                // The fourth block disconnects the lines: a setting that
                // still passes is suspect, not failed.
                CAL_LOG_INFO(s.warningFull);
                verdict.warn();
            }
        }
        status = access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
        status |= writeRegisters(bus, kDt2ClearWrites);
        if (status != 0) {
            CAL_LOG_INFO("TrigLine Test[DT2 TEST " + number + "] STOP Acquisition FAILED");
            CAL_LOG_INFO("Status: " + std::to_string(status));
            verdict.fail();
        }
    }

    CAL_LOG_INFO(verdict.line());
    return verdict.result();
}

int BoardChecks::BackpanelTest_LIGHT(int boardNr)
{
    VarnoAccess& access = *m_access;
    CalibrationFunctions& calibration = *m_calibration;
    BoardBus bus(access, boardNr);
    const auto board = static_cast<uint32_t>(boardNr);
    int failure = 0;
    auto failedPair = [&](const std::string& text, const std::string& value,
                          const char* expected) {
        logFailedPair(text, value, expected);
        failure = 1;
    };

    const bool reduced = hasReducedLines(bus);

    // The static steps judge only the values read and whether the address
    // read delivered one.
    for (std::size_t n = 0; n < std::size(kLightSteps); ++n) {
        const TriggerStep& step = kLightSteps[n];
        for (uint32_t i = 0; i < 8; ++i)
            bus.writeRegister(0x30 + 4 * i, asRegister(step.lines[i]));
        uni::System::sleep(step.waitMs);
        int32_t lineState = 0;
        bus.readRegister(0x1c, lineState);
        int address = 0;
        bool addressRefused = false;
        if (step.addressMask != 0) {
            if (n == 0) {
                bus.selectChannel("04000000");
                bus.expanderWrites({"78 01FF xx"});
            }
            bus.addressRead(address, addressRefused);
        }
        if (!judgeStep(step, reduced, lineState, address, addressRefused, false))
            failure = 1;
    }

    double value = 0.0;
    int status = 0;
    // The set-up's statuses are judged together with the first setting.
    auto setUp = [&](const auto& writes) {
        status = countAcquisitionClock(access, board);
        status |= writeRegisters(bus, writes);
        status |= calibration.Measurement_Setup(boardNr);
        status |= access.setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
    };
    auto settings = [&](const TriggerSetting* first, const TriggerSetting* last,
                        bool secondBlock) {
        for (const TriggerSetting* s = first; s != last; ++s) {
            if (s == first) {
                status |= calibration.DataAcquisition_TRIGLINES(boardNr, &value);
            } else {
                // The fifth setting of the second block also moves the
                // trigger-line pattern.
                if (secondBlock && s - first == 4) {
                    status = bus.writeRegister(0x30, 0x00A6A5A4);
                    status |= bus.writeRegister(0x34, asRegister(0xB0B0B0B0));
                    status |= bus.writeRegister(0x60, asRegister(s->selection));
                } else {
                    status = bus.writeRegister(0x60, asRegister(s->selection));
                }
                status |= calibration.DataAcquisition_TRIGLINES(boardNr, &value);
            }
            if (status != 0)
                failedPair(s->failedLight, received(value), "   Expected:0x08");
        }
    };

    setUp(kDt1Writes);
    settings(std::begin(kDt1Settings), std::end(kDt1Settings), false);
    status = access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
    status |= writeRegisters(bus, kDt1ClearWrites);
    if (status != 0) {
        CAL_LOG_INFO("TrigLine Test [DT1] STOP Acquisition FAILED");
        CAL_LOG_INFO("State: " + std::to_string(status));
        failure = 1;
    }

    setUp(kDt2Writes);
    settings(std::begin(kDt2Settings), std::end(kDt2Settings), true);
    status = access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
    status |= writeRegisters(bus, kDt2ClearWrites);
    const bool stopFailed = status != 0;
    if (stopFailed) {
        CAL_LOG_INFO("TrigLine Test [DT2] STOP Acquisition FAILED");
        CAL_LOG_INFO("State: " + std::to_string(status));
    }

    if (stopFailed || failure != 0) {
        CAL_LOG_INFO("-------> TriggerLine Test LIGHT FAILED");
        return 1;
    }
    CAL_LOG_INFO("-------> TriggerLine Test LIGHT PASSED");
    return 0;
}
