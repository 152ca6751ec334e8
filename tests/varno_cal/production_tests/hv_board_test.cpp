/*
 * Runs VARNO_6613_HV_TEST against a simulated board 0 and checks its verdict, its silence in the
 * log and what it leaves in the EEPROM. The fixture starts the board from a short configuration
 * text, a test then plants a fault rule, and the journal of driver calls shows which reads and
 * writes took place. A return value of 0 is a pass and 1 a failure.
 */
#include "board_checks_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using varno_test::BoardChecksTest;

const char* const kHvBoard = R"(
[BoardID0]
Fixture = hvboard
)";

class HvBoardTest : public BoardChecksTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kHvBoard)); }
};

TEST_F(HvBoardTest, HealthyFixturePassesWithoutALineAndKeepsTheEeprom)
{
    expectPassKeepingEeprom(&BoardChecks::VARNO_6613_HV_TEST, {});
}

TEST_F(HvBoardTest, ARefusedFirstReadStillWaitsAndReReadsButWritesNothingBack)
{
    const std::string before = eeprom();
    const std::vector<std::string> reads = {"KeLoGetParamStruct_str target=", "\"ByteStop\""};
    // Counted before the check runs, so the difference taken afterwards holds only the reads that
    // the check itself makes.
    const std::size_t readsBefore = session->journalLines(reads).size();
    // With count=1 only the first ByteNoStop read is refused. The later reads succeed, so the
    // verdict of 1 has to be carried over from that first refusal.
    ASSERT_NO_FATAL_FAILURE(
        fault("status entry=KeLoGetParamStruct_str board=0 item=ByteNoStop code=1017 count=1"));
    EXPECT_EQ(checks->VARNO_6613_HV_TEST(0), 1);
    // The first reads and the re-reads each end with one ByteStop.
    EXPECT_EQ(session->journalLines(reads).size(), readsBefore + 2);
    // An index of -1 means that no journal line matches, so the write-back never began.
    EXPECT_EQ(journalIndex({"CtrlWordNoStop"}), -1);
    EXPECT_EQ(eeprom(), before);
}

using FaultRow = varno_test::ResultRow;

class HvBoardFault : public HvBoardTest, public testing::WithParamInterface<FaultRow> {};

// The rows probe both edges of the accepted temperature words: 0 and 0xFFFF fail, while 1 and
// 0xFFFE pass. In the last row skip=3 lets the three first reads through, so the warning meets the
// fourth read, which is the first re-read, and fails the check there.
TEST_P(HvBoardFault, ReturnsItsVerdictWithoutALine)
{
    expectResultWithoutALine(&BoardChecks::VARNO_6613_HV_TEST, GetParam());
}

// ByteNoStop writes: the three write-back bytes (steps 13 to 15). ByteNoStop
// reads: three first reads, then three re-reads (steps 20 to 22).
INSTANTIATE_TEST_SUITE_P(
    Faults, HvBoardFault,
    testing::Values(
        FaultRow{"TemperatureWordZero", "temperature board=0 value=0", 1},
        FaultRow{"TemperatureWordAllOnes", "temperature board=0 value=0xFFFF", 1},
        FaultRow{"TemperatureWordOnePasses", "temperature board=0 value=1", 0},
        FaultRow{"TemperatureWordFFFEPasses", "temperature board=0 value=0xFFFE", 0},
        FaultRow{"TemperatureSensorSilent", "absent board=0 device=0x92", 1},
        FaultRow{"EepromByte0Differs", "flip board=0 address=0x20 mask=0x01", 1},
        FaultRow{"EepromByte3Differs", "flip board=0 address=0x23 mask=0x40", 1},
        FaultRow{"EepromSilent", "absent board=0 device=0xA0", 1},
        // A warning: the byte is written all the same.
        FaultRow{"WriteBackStatusIsNotExamined",
                 "status entry=KeLoSetParamStruct_str board=0 item=ByteNoStop code=-1001 "
                 "count=1",
                 0},
        // A warning delivers the byte, which then goes back as read.
        FaultRow{"FirstReadWarningIsNotExamined",
                 "status entry=KeLoGetParamStruct_str board=0 item=ByteNoStop code=-1001 count=1",
                 0},
        FaultRow{"FirstReadRefusedFails",
                 "status entry=KeLoGetParamStruct_str board=0 item=ByteStop code=1017 count=1", 1},
        FaultRow{"ReReadWarningFails",
                 "status entry=KeLoGetParamStruct_str board=0 item=ByteNoStop code=-1001 skip=3 "
                 "count=1",
                 1}),
    varno_test::rowName<FaultRow>);

} // namespace
