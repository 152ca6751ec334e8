/*
 * Runs the counter board sequence on a simulated fixture and judges it by its result, since it
 * writes no CAL_LOG line whether it passes or fails. One test covers the healthy board, including
 * its EEPROM and a counter setting left behind by the run. The parameterized test then applies the
 * faults of one row to a freshly started board and compares the result. Rows expecting 0 matter as
 * much as those expecting 1, because they pin down which errors and warnings the sequence lets
 * through.
 */
#include "board_checks_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using varno_test::BoardChecksTest;

// Every counter starts with both settings at 0.0, so a different value read after the run must
// have been written by the sequence.
const char* const kCounterBoard = R"(
[BoardID0]
Fixture = counterboard
[BoardID0/CNT0]
ReTrigger = 0.0
Threshold = 0.0
[BoardID0/CNT1]
ReTrigger = 0.0
Threshold = 0.0
[BoardID0/CNT2]
ReTrigger = 0.0
Threshold = 0.0
[BoardID0/CNT3]
ReTrigger = 0.0
Threshold = 0.0
[BoardID0/CNT4]
ReTrigger = 0.0
Threshold = 0.0
[BoardID0/CNT5]
ReTrigger = 0.0
Threshold = 0.0
)";

// Both the healthy test and the fault rows derive from this, so they start from the same board.
class CounterBoardTest : public BoardChecksTest {
protected:
    // startBoards() also creates the BoardChecks object and notes the current log position, so it
    // has to succeed before a test uses either.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kCounterBoard)); }
};

TEST_F(CounterBoardTest, HealthyFixturePassesWithoutALineAndKeepsTheEeprom)
{
    // The empty list means that not even a pass is logged. The helper reads the EEPROM before and
    // after the run and compares the two.
    expectPassKeepingEeprom(&BoardChecks::VARNO_8851_CNT_TEST, {});
    std::string value;
    // The last of the six counters is read back: 0.0 in the configuration, 3.0 once the sequence
    // has been through it.
    EXPECT_EQ(access.getParamStruct_Str("BoardID0/CNT5", "Threshold", value), 0);
    EXPECT_EQ(value, "3.0");
}

using FaultRow = varno_test::ResultRow;

// In the rows, skip=n lets n matching calls through and count limits how many are then hit. For
// CtrlByteNoStop, skip=7 count=1 hits the eighth send, 3 + 5, which is pattern step 5; skip=14
// hits the fifteenth, pattern step 12. A counter read with skip=1 is the second one, belonging to
// pattern step 2.
class CounterBoardFault : public CounterBoardTest, public testing::WithParamInterface<FaultRow> {};

// Each row gets its own board from SetUp, so a fault that stays in force cannot reach the next
// row.
TEST_P(CounterBoardFault, ReturnsItsVerdictWithoutALine)
{
    // The helper splits the row's rules at semicolons and sets them all before the run, which lets
    // one row combine several pins. A rule that is refused ends the row before the sequence is
    // called.
    expectResultWithoutALine(&BoardChecks::VARNO_8851_CNT_TEST, GetParam());
}

// CtrlByteNoStop is sent by steps 35, 37 and 40 and then once per pattern
// step: pattern step k is the (3 + k)th.
INSTANTIATE_TEST_SUITE_P(
    Faults, CounterBoardFault,
    testing::Values(
        FaultRow{"TemperatureWordZero", "temperature board=0 value=0", 1},
        FaultRow{"TemperatureWordAllOnes", "temperature board=0 value=0xFFFF", 1},
        FaultRow{"TemperatureWordFFFEPasses", "temperature board=0 value=0xFFFE", 0},
        FaultRow{"TemperatureWordOnePasses", "temperature board=0 value=1", 0},
        FaultRow{"PowerGoodLow", "pin board=0 device=0x40 pin=1 value=0", 1},
        FaultRow{"ExpanderWord0400",
                 "pin board=0 device=0x40 pin=0 value=0; pin board=0 device=0x40 pin=1 value=0;"
                 "pin board=0 device=0x40 pin=2 value=1",
                 1},
        FaultRow{"EepromByte2Differs", "flip board=0 address=0x22 mask=0x80", 1},
        FaultRow{"EepromByte3Differs", "flip board=0 address=0x23 mask=0x01", 1},
        FaultRow{"SecondChannelByteReadsOne", "pin board=0 device=0x7C pin=0 value=1", 1},
        FaultRow{"SecondChannelDeviceSilent", "absent board=0 device=0x7C", 1},
        FaultRow{"SecondChannelDeviceRefusesItsOutput", "refuse board=0 device=0x7C register=1", 0},
        // Items match without regard to case: the EEPROM check's two
        // ByteStop reads come first. A warning delivers the byte, 00 as it
        // should be.
        FaultRow{"SecondChannelReadWarns",
                 "status entry=KeLoGetParamStruct_str board=0 item=byteStop code=-1001 skip=2 "
                 "count=1",
                 0},
        // The byte left as it was before the read reads 00 as well.
        FaultRow{"SecondChannelReadRefused",
                 "status entry=KeLoGetParamStruct_str board=0 item=byteStop code=1017 skip=2 "
                 "count=1",
                 1},
        FaultRow{"UpdateCommandWarns", "status entry=KeLoSetParam_i32 board=0 id=16 code=-1001", 1},
        FaultRow{"CounterGroupOpen", "stuck board=0 offset=0x40b0 mask=0x0F00 value=0", 1},
        FaultRow{"CounterGroupStuckHigh",
                 "stuck board=0 offset=0x40ac mask=0x0F000000 value=0x0F000000", 1},
        FaultRow{"LowBitsOf40acAreNotCompared",
                 "stuck board=0 offset=0x40ac mask=0x00FFFFFF value=0x00FFFFFF", 0},
        FaultRow{"Bit0Of40b0StuckHigh", "stuck board=0 offset=0x40b0 mask=1 value=1", 1},
        FaultRow{"Step35ErrorIsNotExamined",
                 "status entry=KeLoSetParamStruct_str board=0 item=CtrlByteNoStop code=1005 "
                 "count=1",
                 0},
        FaultRow{"PatternStep5WarningIsNotExamined",
                 "status entry=KeLoSetParamStruct_str board=0 item=CtrlByteNoStop code=-1001 "
                 "skip=7 count=1",
                 0},
        FaultRow{"PatternStep12WarningFails",
                 "status entry=KeLoSetParamStruct_str board=0 item=CtrlByteNoStop code=-1001 "
                 "skip=14 count=1",
                 1},
        // Pattern step 2 expects what step 1 read in 0x40ac's upper byte
        // and a 0x40b0 value other than step 1's.
        FaultRow{"PatternStep2CountersReadRefused",
                 "status entry=KeLoGetParam_i32 board=0 id=0x40B00502 code=1005 skip=1 count=1", 1},
        FaultRow{"PatternStep2LinesReadRefused",
                 "status entry=KeLoGetParam_i32 board=0 id=0x40AC0502 code=1005 skip=1 count=1", 1},
        FaultRow{"PatternStep5LinesReadWarningIsNotExamined",
                 "status entry=KeLoGetParam_i32 board=0 id=0x40AC0502 code=-1001 skip=4 count=1",
                 0},
        FaultRow{"LoopBackRegisterWriteWarns",
                 "status entry=KeLoSetParam_i32 board=0 id=0x00440502 code=-1001 count=1", 1},
        FaultRow{"AuxLoopOpen", "auxopen board=0", 1}),
    varno_test::rowName<FaultRow>);

} // namespace
