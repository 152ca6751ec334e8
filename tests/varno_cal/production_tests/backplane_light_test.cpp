/*
 * Runs the LIGHT trigger-line sequence on a table of simulated boards and compares what each run
 * logs and returns with its row. The row index ties everything together: it is the board number,
 * the index into the stored runs and the test parameter. Both suites inherit one set of static
 * results, so the first suite to start pays for the slow runs and the other reads them. The
 * parameterised suite removes the sixteen pairs that come from the routine's fixed answer and
 * checks the rest, while the second suite takes row 0 and checks those pairs and the selection
 * writes in full.
 */
#include "backplane_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varno_test::BackplaneBoard;
using varno_test::BackplaneRun;

// Ends the expected lines of every row, the healthy one included, because the dynamic sub-steps
// fail on the routine's fixed answer whatever the board does.
const char* const kFailed = "-------> TriggerLine Test LIGHT FAILED";

// Row n runs on board n.
struct LightRow {
    // Becomes the test's name, so it must be unique in the table and hold only letters, digits and
    // underscores.
    const char* name;
    // Empty braces take the defaults: variant 0, firmware 0x00010000 and no fault rules.
    BackplaneBoard board;
    // The lines besides the routine's sixteen FAILED pairs.
    std::vector<std::string> lines;
};

// clang-format off
const std::vector<LightRow> kRows = {
    // STEP5 reads 0x555555: only its low 16 bits count.
    {"HealthyBoard", {}, {kFailed}},
    {"Variant6IgnoresBit14", {6, 0x00010000, "stuck board=@ offset=0x1c mask=0x4000 value=0"},
     {kFailed}},
    {"Variant5SeesBit14Low",
     {5, 0x00010000, "stuck board=@ offset=0x1c mask=0x4000 value=0"},
     {"TrigLine Test [STEP1] FAILED", "Rec:8372223   Expected:0x7FFFFF",
      "TrigLine Test [STEP3] FAILED", "Rec:5576021   Expected:0x555555",
      "TrigLine Test [STEP5] FAILED", "Rec:5461   Expected:0x5555", "TrigLine Test [STEP7] FAILED",
      "Rec:5576021   Expected:0x555555", kFailed}},
    // STEP5's 0x5555 masks to 0x1515.
    {"Variant9HealthyBoard", {9, 0x00010000, ""}, {kFailed}},
    {"AddressByte0A",
     {0, 0x00010000,
      "pin board=@ device=0x74 pin=0 value=0; pin board=@ device=0x74 pin=2 value=0;"
      "pin board=@ device=0x74 pin=4 value=0"},
     {"TrigLine Test [STEP1,GA4..0 TEST1] FAILED", "Rec:10   Expected:0x1F",
      "TrigLine Test [STEP3,GA4..0] FAILED", "Rec:0   Expected:0x15", kFailed}},
    // Address pair first, then the line-state pair of the same step.
    {"AddressBit0AndLineBit0Low",
     {0, 0x00010000,
      "pin board=@ device=0x74 pin=0 value=0; stuck board=@ offset=0x1c mask=1 value=0"},
     {"TrigLine Test [STEP1,GA4..0 TEST1] FAILED", "Rec:30   Expected:0x1F",
      "TrigLine Test [STEP1] FAILED", "Rec:8388606   Expected:0x7FFFFF",
      "TrigLine Test [STEP3,GA4..0] FAILED", "Rec:20   Expected:0x15",
      "TrigLine Test [STEP3] FAILED", "Rec:5592404   Expected:0x555555",
      "TrigLine Test [STEP5] FAILED", "Rec:21844   Expected:0x5555",
      "TrigLine Test [STEP7] FAILED", "Rec:5592404   Expected:0x555555", kFailed}},
    {"StaticStatusesAreNotExamined",
     {0, 0x00010000, "status entry=KeLoGetParam_i32 board=@ id=0x001C0502 code=-1001"},
     {kFailed}},
    {"StopsWarn",
     {0, 0x00010000, "status entry=KeLoSetParam_i32 board=@ id=5 code=-1001"},
     {"TrigLine Test [DT1] STOP Acquisition FAILED", "State: -1001",
      "TrigLine Test [DT2] STOP Acquisition FAILED", "State: -1001", kFailed}},
    // The reply text still holds STEP1's reading, which has every address
    // bit set.
    {"RefusedAddressReadsFailTheirChecks",
     {0, 0x00010000,
      "status entry=KeLoGetParamStruct_str board=@ item=ByteStop code=1017 skip=1"},
     {"TrigLine Test [STEP2,GA4..0] FAILED", "Rec:0   Expected:0x0A",
      "TrigLine Test [STEP3,GA4..0] FAILED", "Rec:0   Expected:0x15", kFailed}},
    // "78 01FF" arrives as 0x7F from STEP1's address check on: the adapter
    // takes the lines off the backplane.
    {"RoutingPortReadsWrongAfterItsSetUp",
     {0, 0x00010000, "pin board=@ device=0x78 pin=7 value=0"},
     {"TrigLine Test [STEP2] FAILED", "Rec:8388607   Expected:0x2AAAAA",
      "TrigLine Test [STEP3] FAILED", "Rec:8388607   Expected:0x555555",
      "TrigLine Test [STEP4] FAILED", "Rec:65535   Expected:0xAAAA",
      "TrigLine Test [STEP5] FAILED", "Rec:65535   Expected:0x5555",
      "TrigLine Test [STEP6] FAILED", "Rec:8355711   Expected:0x2A2A2A",
      "TrigLine Test [STEP7] FAILED", "Rec:8355711   Expected:0x555555", kFailed}},
};
// clang-format on

// Every row's board runs once, all side by side (see backplane_runner.h),
// for both suites.
using BackplaneLightRuns =
    varno_test::TableRuns<LightRow, kRows, &BoardChecks::BackpanelTest_LIGHT>;

// The static members live in BackplaneLightRuns, which is one type for both suites, so they share
// one copy of the runs and the error.
class BackplaneLight : public BackplaneLightRuns, public testing::TestWithParam<std::size_t> {
protected:
    // Each suite needs this call because a test filter may select just one of them; a second call
    // finds the results and returns.
    static void SetUpTestSuite() { runOnce(); }
};

TEST_P(BackplaneLight, WritesItsLinesAndFailsOnTheRoutinesAnswer)
{
    // After a failed set-up the runs are empty and at() below would throw, so the test stops here
    // with the reason.
    ASSERT_TRUE(s_error.empty()) << s_error;
    const BackplaneRun& run = s_runs.at(GetParam());
    int pairs = 0;
    // Rec is decimal and Expected is hexadecimal. With bit 14 stuck low, 0x7FFFFF reads as
    // 0x7FBFFF and is logged as 8372223. Steps whose pattern has that bit clear, such as 0x2AAAAA,
    // still pass and add no line.
    EXPECT_EQ(varno_test::withoutRoutinePairs(run.lines, pairs), kRows.at(GetParam()).lines);
    // Eight sub-steps in DT1 and eight in DT2; a board fault in the table must not add or remove
    // one.
    EXPECT_EQ(pairs, 16);
    EXPECT_EQ(run.result, 1);
}

INSTANTIATE_TEST_SUITE_P(Boards, BackplaneLight, testing::Range<std::size_t>(0, kRows.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kRows.at(info.param).name);
                         });

// Looks at row 0 only, so the healthy board has to stay first in the table.
class BackplaneLightHealthy : public BackplaneLightRuns, public testing::Test {
protected:
    static void SetUpTestSuite() { runOnce(); }
};

TEST_F(BackplaneLightHealthy, FailsEveryDynamicSettingInOrderOnTheRoutinesAnswer)
{
    ASSERT_TRUE(s_error.empty()) << s_error;
    std::vector<std::string> expected;
    // DT1 contributes steps 7 to 14 without a gap.
    for (int step = 7; step <= 14; ++step) {
        expected.push_back("TrigLine Test [DT1 STEP" + std::to_string(step) + "] FAILED");
        expected.push_back("Rec:0   Expected:0x08");
    }
    // DT2 skips steps 9 and 10, which is why its steps are listed and not counted through.
    for (int step : {5, 6, 7, 8, 11, 12, 13, 14}) {
        expected.push_back("TrigLine Test [DT2 STEP" + std::to_string(step) + "] FAILED");
        expected.push_back("Rec:0   Expected:0x08");
    }
    expected.push_back(kFailed);
    EXPECT_EQ(s_runs.at(0).lines, expected);
}

TEST_F(BackplaneLightHealthy, StepsTheSelectionAndMovesThePatternOnlyInTheSecondBlock)
{
    ASSERT_TRUE(s_error.empty()) << s_error;
    const varno_test::SelectionWrites written = varno_test::selectionWrites(s_runs.at(0));
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < 8; ++k)
        expected.push_back(varno_test::selection(k));
    // The second block starts at setting 4, wraps to 0 and ends with 8 where 3 might be expected:
    // selection(8) is 0x04884040. The order counts, since the whole vector is compared.
    for (uint32_t k : {4, 5, 6, 7, 0, 1, 2, 8})
        expected.push_back(varno_test::selection(k));
    EXPECT_EQ(written.selections, expected);
    EXPECT_EQ(written.patternMoves, 1);
}

} // namespace
