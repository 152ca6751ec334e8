/*
 * Covers MISC_TEST, which sends a fixed sequence of seven bus phases and judges their statuses,
 * and two stubs that write three log lines and return 1 whatever the board answers. Both groups
 * start the same pair of simulated base boards and plant faults before the call. The first group
 * is judged by the phases found in the journal, the second by the lines written to the calibration
 * log.
 */
#include "board_checks_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using varno_test::BoardChecksTest;

// Board 0 serves MISC_TEST and the plain stub rows. Board 1 lets other rows show that the board
// number reaches both the header line and the EEPROM that is read.
const char* const kTwoBaseBoards = R"(
[BoardID0]
Fixture = baseboard
[BoardID1]
Fixture = baseboard
)";

class MiscTest : public BoardChecksTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kTwoBaseBoards)); }

    // The bus phases sent to board 0, as "item value".
    std::vector<std::string> phases() const
    {
        std::vector<std::string> out;
        for (const std::string& line :
             session->journalLines({"KeLoSetParamStruct_str", "target=\"BoardId0/I2C\""})) {
            // The 6 and 7 are the lengths of item=" and value=", so each position lands on the
            // first character inside the quotes and the text runs to the next quote. An item
            // CtrlByteStop with the value 40 00 xx xx becomes "CtrlByteStop 40 00 xx xx". Each
            // matched line has to carry both fields.
            const auto item = line.find("item=\"") + 6;
            const auto value = line.find("value=\"") + 7;
            out.push_back(line.substr(item, line.find('"', item) - item) + " " +
                          line.substr(value, line.find('"', value) - value));
        }
        return out;
    }
};

// Compared as a whole list, so a missing, additional or swapped phase fails the test.
const std::vector<std::string> kSetUp = {"I2CCHANNEL 08000000",     "CtrlWordStop 40 0603 xx",
                                         "CtrlWordStop 40 0700 xx", "CtrlWordStop 40 0200 xx",
                                         "CtrlWordStop 40 0300 xx", "CtrlByteStop 40 00 xx xx",
                                         "CtrlNoStop 41 xx xx xx"};

using MiscRow = varno_test::ResultRow;

class MiscFault : public MiscTest, public testing::WithParamInterface<MiscRow> {};

// In the WarningInStep4 row skip=2 lets the CtrlWordStop phases of steps 2 and 3 pass, and the
// warning meets the one that begins 40 0200. A warning is enough here to turn the result into 1.
TEST_P(MiscFault, SendsAllSevenPhasesAndJudgesOnlyTheirStatuses)
{
    ASSERT_NO_FATAL_FAILURE(faults(GetParam().rules));
    EXPECT_EQ(checks->MISC_TEST(0), GetParam().result);
    // The same seven phases are expected under every fault, so a failed step must not cut the
    // sequence short.
    EXPECT_EQ(phases(), kSetUp);
    EXPECT_TRUE(lines().empty());
}

// CtrlWordStop carries steps 2 to 5: step 4 is the third.
INSTANTIATE_TEST_SUITE_P(
    Faults, MiscFault,
    testing::Values(MiscRow{"HealthyExpander", "", 0},
                    // Nothing is read back: a dead power-good input is no failure here.
                    MiscRow{"PowerGoodLowIsNotRead", "pin board=0 device=0x40 pin=0 value=0", 0},
                    MiscRow{"WarningInStep4",
                            "status entry=KeLoSetParamStruct_str board=0 item=CtrlWordStop "
                            "code=-1001 skip=2 count=1",
                            1},
                    MiscRow{"ExpanderSilentInSteps2To7", "absent board=0 device=0x40", 1},
                    MiscRow{"ChannelSelectionRefused",
                            "status entry=KeLoSetParamStruct_str board=0 item=I2CCHANNEL "
                            "code=1005",
                            1}),
    varno_test::rowName<MiscRow>);

using Stub = int (BoardChecks::*)(int);

struct StubRow {
    const char* name;
    // A member pointer lets one test body run either stub.
    Stub member;
    const char* header;
    int board;
    // Fault rules separated by ";".
    const char* rules;
    // Empty: the base EEPROM keeps its content, which holds no BaseVersion.
    const char* baseVersion;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of its raw bytes.
void PrintTo(const StubRow& row, std::ostream* os)
{
    *os << row.name;
}

class TriggerLineStub : public MiscTest, public testing::WithParamInterface<StubRow> {};

TEST_P(TriggerLineStub, WritesThreeLinesAndAlwaysReturnsOne)
{
    const StubRow& row = GetParam();
    const std::string target = "BoardId" + std::to_string(row.board);
    // The version is stored before the fault rules are planted, so no rule can disturb this write.
    // The rows without a version leave the EEPROM as the simulator provides it.
    if (*row.baseVersion != '\0') {
        ASSERT_EQ(access.setParamStruct_Str(target, "BaseEEprom",
                                            std::string("<BaseEEprom><BoardInfo><BaseVersion>") +
                                                row.baseVersion +
                                                "</BaseVersion></BoardInfo></BaseEEprom>"),
                  0);
    }
    ASSERT_NO_FATAL_FAILURE(faults(row.rules));
    // Lines logged during set-up lie before the mark, which leaves the stub's own three lines for
    // the comparison.
    mark = log.recordsOf("CAL_LOG").size();

    // The outer parentheses are required, because a function call binds more tightly than the .*
    // operator.
    EXPECT_EQ(((*checks).*row.member)(row.board), 1);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{row.header + std::to_string(row.board),
                                        std::string("--> Base Version: ") + row.baseVersion,
                                        "--> Only Trigger Line Test executed!!"}));
}

// The last row refuses three driver entry points on board 1. The stub still writes its three
// lines, with nothing after the version label, and returns 1.
INSTANTIATE_TEST_SUITE_P(
    Stubs, TriggerLineStub,
    testing::Values(StubRow{"AccOnBoard0", &BoardChecks::VARNO_6613_dACC_TEST,
                            "ACC Board PRODUCTION TEST for BoardNr: ", 0, "", ""},
                    StubRow{"StgOnBoard0", &BoardChecks::VARNO_6613_dSTG_TEST,
                            "dSTG Board PRODUCTION TEST for BoardNr: ", 0, "", ""},
                    StubRow{"AccLogsTheBaseVersion", &BoardChecks::VARNO_6613_dACC_TEST,
                            "ACC Board PRODUCTION TEST for BoardNr: ", 1, "", "2.03"},
                    StubRow{"StgLogsTheBaseVersion", &BoardChecks::VARNO_6613_dSTG_TEST,
                            "dSTG Board PRODUCTION TEST for BoardNr: ", 1, "", "2.03"},
                    StubRow{"StgOnABoardThatRefusesEveryCall", &BoardChecks::VARNO_6613_dSTG_TEST,
                            "dSTG Board PRODUCTION TEST for BoardNr: ", 1,
                            "status entry=KeLoGetParamXML_str code=1005;"
                            "status entry=KeLoSetParam_i32 code=1005;"
                            "status entry=KeLoGetParam_i32 code=1005",
                            ""}),
    varno_test::rowName<StubRow>);

} // namespace
