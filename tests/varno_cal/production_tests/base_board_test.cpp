/*
 * Runs the base production test on a simulated board with a base board fixture and compares its
 * complete log with a list built from short keys. A row gives the faults to plant and the keys
 * that must fail; expectedLines turns the keys into the exact lines in their order. Since the
 * whole list is compared, a row also proves that the other checks stayed quiet and that the
 * sequence went on to its last line after a failure.
 */
#include "board_checks_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using varno_test::BoardChecksTest;

// A single board with its other settings left at their defaults; the fixture line puts the base
// board behind it.
const char* const kBaseBoard = R"(
[BoardID0]
Fixture = baseboard
)";

// Every line the sequence can write, in its order; groups write PASSED or
// FAILED, the others only their FAILED line.
struct Line {
    // The word a fault row uses to name this line.
    const char* key;
    // For a group this is only the beginning; PASSED or FAILED is appended.
    const char* text;
    // True for a line that is written on every run, false for one that appears only on a failure.
    bool group;
};
// The order is part of the expectation, because expectedLines walks this table from top to bottom.
// A new line has to go where the sequence writes it.
const Line kLines[] = {
    {"TEMP", "BrdNr: 0 Test Panel TEMPERATURE TEST FAILED", false},
    {"POWER", "BrdNr: 0 Test Panel POWER TEST FAILED", false},
    {"EEPROM", "BrdNr: 0 Test Panel EEPROM TEST FAILED", false},
    {"I2C", "BrdNr: 0 Test Panel I2C TESTS ", true},
    {"A", "BrdNr: 0 IO PIN TEST 10 FAILED [A]", false},
    {"B1", "BrdNr: 0 IO PIN TEST 10 [B] FAILED", false},
    {"B2", "BrdNr: 0 IO PIN TEST 10 [B] FAILED 2", false},
    {"B3", "BrdNr: 0 IO PIN TEST 10 [B] FAILED 3", false},
    {"B4", "BrdNr: 0 IO PIN TEST 10 [B] FAILED 4", false},
    {"B5", "BrdNr: 0 IO PIN TEST 10 [B] FAILED 5", false},
    {"C1", "BrdNr: 0 IO PIN TEST 10 [C] FAILED", false},
    {"C2", "BrdNr: 0 IO PIN TEST 10 [C] FAILED 2", false},
    {"C3", "BrdNr: 0 IO PIN TEST 10 [C] FAILED 3", false},
    {"C4", "BrdNr: 0 IO PIN TEST 10 [C] FAILED 4", false},
    {"C5", "BrdNr: 0 IO PIN TEST 10 [C] FAILED 5", false},
    {"IO", "-----------> Brd: 0 IO PIN Tests ", true},
    {"AUX0", "Brd: 0 AUX TEST 11 Driving 0 FAILED", false},
    {"AUX1", "Brd: 0 AUX TEST 11 Driving 1 FAILED", false},
    {"AUX", "-----------> Brd: 0 AUX Tests ", true},
};

// The lines of a run in which exactly the given keys failed.
std::vector<std::string> expectedLines(const std::string& failedKeys)
{
    // Keys are separated by blanks and their order in the row does not matter.
    std::set<std::string> failed;
    std::istringstream in(failedKeys);
    for (std::string key; in >> key;)
        failed.insert(key);
    // These two lines open every run, whatever fails later.
    std::vector<std::string> out = {"BaseVersion: ", "BASE PRODUCTION TEST for BoardNr: 0"};
    for (const Line& l : kLines) {
        // A group does not follow from its members: a failed temperature check needs "TEMP I2C",
        // or the I2C line would be expected as PASSED.
        const bool f = failed.count(l.key) != 0;
        if (l.group)
            out.push_back(std::string(l.text) + (f ? "FAILED" : "PASSED"));
        else if (f)
            out.push_back(l.text);
    }
    // One failed key is enough for the closing FAILED. A misspelt key matches no line above but
    // still turns this one.
    out.push_back(std::string("-----------> Brd: 0 BASE PRODUCTION TEST ") +
                  (failed.empty() ? "PASSED" : "FAILED"));
    return out;
}

class BaseBoardTest : public BoardChecksTest {
protected:
    // The fatal-failure check stops the test when the boards do not start, before anything uses
    // them.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kBaseBoard)); }
};

// The six lines are the two opening ones, the three groups I2C, IO and AUX, and the closing one.
TEST_F(BaseBoardTest, HealthyFixturePassesWithSixLinesAndKeepsTheEeprom)
{
    expectPassKeepingEeprom(&BoardChecks::VARNO_8851_BASE_TEST, expectedLines(""));
}

struct FaultRow {
    const char* name;
    // Fault rules separated by ";".
    const char* rules;
    // Keys of kLines that fail, groups included.
    const char* failed;
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

class BaseBoardFault : public BaseBoardTest, public testing::WithParamInterface<FaultRow> {};

// An empty key list marks a fault the test must tolerate, such as a temperature word of 1: the
// result is then 0 and the log equals that of a healthy board.
TEST_P(BaseBoardFault, FailsExactlyItsLinesAndRunsToTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(faults(GetParam().rules));
    const std::string failed = GetParam().failed;
    EXPECT_EQ(checks->VARNO_8851_BASE_TEST(0), failed.empty() ? 0 : 1);
    EXPECT_EQ(lines(), expectedLines(failed));
}

// In the power rows, pins 0 to 7 form the high byte of P and pins 8 to 15 the low byte, so pin 2
// high with pins 0 and 1 low gives 0x0400. In the status rules, skip lets that many calls through
// first and count limits how many are hit: skip=1 count=1 hits just the second write of 0x40a4. A
// group can fail with no detail line, as in the row where the AUX restore is refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, BaseBoardFault,
    testing::Values(
        FaultRow{"TemperatureWordZero", "temperature board=0 value=0", "TEMP I2C"},
        FaultRow{"TemperatureWordAllOnes", "temperature board=0 value=0xFFFF", "TEMP I2C"},
        FaultRow{"TemperatureWordOnePasses", "temperature board=0 value=1", ""},
        FaultRow{"TemperatureSensorSilent", "absent board=0 device=0x92", "TEMP I2C"},
        FaultRow{"PowerGoodLow", "pin board=0 device=0x40 pin=0 value=0", "POWER I2C"},
        // P = 0x03FF: the low byte is not examined.
        FaultRow{"PowerWord03FFPasses",
                 "pin board=0 device=0x40 pin=8 value=1; pin board=0 device=0x40 pin=9 value=1;"
                 "pin board=0 device=0x40 pin=10 value=1; pin board=0 device=0x40 pin=11 value=1;"
                 "pin board=0 device=0x40 pin=12 value=1; pin board=0 device=0x40 pin=13 value=1;"
                 "pin board=0 device=0x40 pin=14 value=1; pin board=0 device=0x40 pin=15 value=1",
                 ""},
        // P = 0x0400.
        FaultRow{"PowerWord0400Fails",
                 "pin board=0 device=0x40 pin=0 value=0; pin board=0 device=0x40 pin=1 value=0;"
                 "pin board=0 device=0x40 pin=2 value=1",
                 "POWER I2C"},
        FaultRow{"PowerExpanderRefusesDirection", "refuse board=0 device=0x40 register=6",
                 "POWER I2C"},
        FaultRow{"EepromCellFlipsABit", "flip board=0 address=0x21 mask=0x04", "EEPROM I2C"},
        FaultRow{"EepromSilent", "absent board=0 device=0xA0", "EEPROM I2C"},
        FaultRow{"TemperatureAndPowerFailEepromPasses",
                 "temperature board=0 value=0; pin board=0 device=0x40 pin=1 value=0",
                 "TEMP POWER I2C"},
        FaultRow{"IoNibbleOpen", "stuck board=0 offset=0x40ac mask=0xF000 value=0",
                 "B1 B2 B3 B4 C1 C2 C3 C4 IO"},
        FaultRow{"IoLineStuckHigh", "stuck board=0 offset=0x40b0 mask=1 value=1",
                 "A B1 B3 B4 B5 C1 C3 C4 C5 IO"},
        FaultRow{"IoDirectionWriteWarnsInC1",
                 "status entry=KeLoSetParam_i32 board=0 id=0x40a40502 code=-1001 skip=1 count=1",
                 "C1 IO"},
        FaultRow{"AuxLoopOpen", "auxopen board=0", "AUX1 AUX"},
        FaultRow{"AuxFlagStuckHigh", "stuck board=0 offset=0x1c mask=0x8000 value=0x8000",
                 "AUX0 AUX"},
        // The fourth write of 0x44 is the restore at the end of AUX test 11.
        FaultRow{"AuxRestoreWriteFails",
                 "status entry=KeLoSetParam_i32 board=0 id=0x00440502 code=1005 skip=3", "AUX"},
        FaultRow{"RegisterReadsAllRefused", "status entry=KeLoGetParam_i32 board=0 code=1005",
                 "A B1 B2 B3 B4 B5 C1 C2 C3 C4 C5 IO AUX0 AUX1 AUX"}),
    varno_test::rowName<FaultRow>);

} // namespace
