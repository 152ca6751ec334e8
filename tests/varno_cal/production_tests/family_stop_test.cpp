#include "board_checks.h"
#include "board_checks_fixture.h"
#include "board_registers.h"
#include "zizeduzi_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using varno_test::BoardChecksTest;

// The journal's text of a BAR1 access of board 0.
std::string bar1(const char* entry, std::uint32_t offset)
{
    return std::string(entry) + " board=0 id=" + std::to_string((offset << 16) | 0x502u) + " ";
}

// A stop asked for once the journal holds `after` (from the start when it
// is empty): the test must end at the wait that follows, as failed, having
// made the call `ran` and not the call `notRun` that comes after that wait.
struct StopRow {
    const char* name;
    const char* config;
    int (BoardChecks::*sequence)(int);
    std::vector<std::string> after;
    std::vector<std::string> ran;
    std::vector<std::string> notRun;
};

void PrintTo(const StopRow& row, std::ostream* os)
{
    *os << row.name;
}

const std::vector<std::string> kEepromWriteBack = {"CtrlWordNoStop"};
const std::vector<std::string> kEepromLastRead = {"KeLoGetParamStruct_str", "item=\"ByteStop\""};

class FamilyStop : public BoardChecksTest, public testing::WithParamInterface<StopRow> {};

TEST_P(FamilyStop, EndsTheTestAtItsNextWait)
{
    const StopRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startBoards(row.config));
    const std::shared_ptr<VarnoAccess> shared(&access, [](VarnoAccess*) {});
    varno_cal::ZizedUziMeasurement measurement(shared);
    BoardChecks tests(shared, &measurement);
    measurement.addInternalTest(row.name, [&tests, sequence = row.sequence](int board) {
        return (tests.*sequence)(board);
    });

    bool asked = false;
    auto stopRequested = [&] {
        asked = asked || row.after.empty() || journalIndex(row.after) >= 0;
        return asked;
    };
    EXPECT_EQ(measurement.doInternalTest(0, row.name, stopRequested), 1);

    const std::vector<std::string> logged = lines();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "ERROR: internal test on board 0 ended as failed: a stop was requested"),
              logged.end());
    EXPECT_GE(journalIndex(row.ran), 0);
    EXPECT_EQ(journalIndex(row.notRun), -1);
}

const char* const kPanel = "";
const char* const kBaseBoard = "[BoardID0]\nFixture = baseboard\n";
const char* const kCounterBoard = "[BoardID0]\nFixture = counterboard\n";
const char* const kHvBoard = "[BoardID0]\nFixture = hvboard\n";
const char* const kBackplane = "[BoardID0]\nFixture = backplane\nFirmware = 0x00010000\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FamilyStop,
    testing::Values(
        StopRow{"ConnectorPanelAtTheEepromWait", kPanel,
                &BoardChecks::VARNO_8851_BASE_BASECP_TEST, {}, kEepromLastRead, kEepromWriteBack},
        StopRow{"HvBoardAtTheEepromWait", kHvBoard, &BoardChecks::VARNO_6613_HV_TEST, {},
                kEepromLastRead, kEepromWriteBack},
        StopRow{"BaseBoardAtTheEepromWait", kBaseBoard, &BoardChecks::VARNO_8851_BASE_TEST, {},
                kEepromLastRead, kEepromWriteBack},
        // The IO pins are read back after a wait.
        StopRow{"BaseBoardAtItsIoPinWait", kBaseBoard, &BoardChecks::VARNO_8851_BASE_TEST,
                {bar1("KeLoSetParam_i32", board_checks::kBar1IoEnable0)},
                {bar1("KeLoSetParam_i32", board_checks::kBar1IoLines1)},
                {bar1("KeLoGetParam_i32", board_checks::kBar1IoLines0)}},
        StopRow{"CounterBoardAtTheEepromWait", kCounterBoard, &BoardChecks::VARNO_8851_CNT_TEST,
                {}, kEepromLastRead, kEepromWriteBack},
        // The counter board's expander is read after a wait.
        StopRow{"CounterBoardAtItsExpanderWait", kCounterBoard,
                &BoardChecks::VARNO_8851_CNT_TEST, {"value=\"7D xx xx xx\""},
                {"value=\"7D xx xx xx\""}, {"KeLoGetParamStruct_str", "item=\"byteStop\""}},
        // The line state is read after a wait.
        StopRow{"BackplaneFullAtItsLineWait", kBackplane, &BoardChecks::BackpanelTest_FULL, {},
                {bar1("KeLoSetParam_i32", 0x4c)},
                {bar1("KeLoGetParam_i32", board_checks::kBar1LineState)}},
        StopRow{"BackplaneLightAtItsLineWait", kBackplane, &BoardChecks::BackpanelTest_LIGHT, {},
                {bar1("KeLoSetParam_i32", 0x4c)},
                {bar1("KeLoGetParam_i32", board_checks::kBar1LineState)}}),
    varno_test::rowName<StopRow>);
// clang-format on

} // namespace
