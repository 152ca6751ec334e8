#include "backplane_runner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using varno_test::BackplaneBoard;
using varno_test::BackplaneRun;

const char* const kFailed = "-------> Trigger Line Tests FULL FAILED";

// Row n runs on board n.
struct FullRow {
    const char* name;
    BackplaneBoard board;
    // The lines besides the routine's sixteen-times-two FAILED pairs.
    std::vector<std::string> lines;
    int result;
};

// clang-format off
const std::vector<FullRow> kRows = {
    {"HealthyBoard", {}, {kFailed}, 1},
    // Bit 14 of the line state is outside the reduced masks.
    {"Variant6IgnoresBit14", {6, 0x00010000, "stuck board=@ offset=0x1c mask=0x4000 value=0"},
     {kFailed}, 1},
    {"Variant5SeesBit14Low",
     {5, 0x00010000, "stuck board=@ offset=0x1c mask=0x4000 value=0"},
     {"TrigLine Test[STEP1] FAILED", "Rec:8372223   Expected:0x7FFFFF",
      "TrigLine Test[STEP3 TEST1] FAILED", "Rec:5576021   Expected:0x555555",
      "TrigLine Test[STEP3 TEST2]", "Rec:5576021   Expected:0x555555",
      "TrigLine Test[STEP5] FAILED", "Rec:5461   Expected:0x5555", "TrigLine Test[STEP7] FAILED",
      "Rec:5576021   Expected:0x555555", kFailed},
     1},
    // Set-ups E1 and E2 start the status anew, so the third block (E4) is
    // the first whose set-up sees the refused update.
    {"Dt2SetupFailsOnBoard3",
     {0, 0x00010000, "status entry=KeLoSetParam_i32 board=@ id=17 code=1005 skip=3 count=1"},
     {"Brd:3 TrigLine Test[DT2] SETUP FAILED", kFailed},
     1},
    {"AddressByte0A",
     {0, 0x00010000,
      "pin board=@ device=0x74 pin=0 value=0; pin board=@ device=0x74 pin=2 value=0;"
      "pin board=@ device=0x74 pin=4 value=0"},
     {"TrigLine Test[STEP1,GA4..0 TEST1] FAILED", "Rec:10   Expected:0x1F",
      "TrigLine Test[STEP3,GA4..0 TEST1] FAILED", "Rec:0   Expected:0x15",
      "TrigLine Test[STEP3,GA4..0 TEST2]", "Rec:0   Expected:0x15", kFailed},
     1},
    // The warning of STEP1's line-state read is not examined there but
    // reaches STEP3 TEST1 while the firmware bit is 0.
    {"Step1WarningReachesStep3WithFirmwareBit0",
     {0, 0x00000000, "status entry=KeLoGetParam_i32 board=@ id=0x001C0502 code=-1001 count=1"},
     {"TrigLine Test[STEP3,GA4..0 TEST1] FAILED", "Rec:21   Expected:0x15",
      "TrigLine Test[STEP3 TEST1] FAILED", "Rec:5592405   Expected:0x555555", kFailed},
     1},
    {"Step1WarningDroppedWithFirmwareBit1",
     {0, 0x00010000, "status entry=KeLoGetParam_i32 board=@ id=0x001C0502 code=-1001 count=1"},
     {kFailed}, 1},
    // Stop commands: DT1, then two per DT2 block (restart, stop).
    {"StopsWarn",
     {0, 0x00010000,
      "status entry=KeLoSetParam_i32 board=@ id=5 code=-1001 count=1;"
      "status entry=KeLoSetParam_i32 board=@ id=5 code=-1001 skip=3 count=1"},
     {"TrigLine Test[DT1] STOP Acquisition FAILED", "State:-1001",
      "TrigLine Test[DT2 TEST 2] STOP Acquisition FAILED", "Status: -1001", kFailed},
     1},
    {"Dt1SetupFails",
     {0, 0x00010000, "status entry=KeLoSetParam_i32 board=@ id=26 code=1005 count=1"},
     {"TrigLine Test[DT1] SETUP FAILED", kFailed},
     1},
    {"Variant9Step4Reads0xEAEA",
     {9, 0x00010000, "stuck board=@ offset=0x1c mask=0x4040 value=0x4040"},
     {"TrigLine Test[STEP2 TEST1] FAILED", "Rec:2796266   Expected:0x2AAAAA",
      "TrigLine Test[STEP2 TEST2] FAILED", "Rec:2796266   Expected:0x2AAAAA", kFailed},
     1},
    {"Variant0Step4Reads0xEAEA",
     {0, 0x00010000, "stuck board=@ offset=0x1c mask=0x4040 value=0x4040"},
     {"TrigLine Test[STEP2 TEST1] FAILED", "Rec:2812650   Expected:0x2AAAAA",
      "TrigLine Test[STEP2 TEST2] FAILED", "Rec:2812650   Expected:0x2AAAAA",
      "TrigLine Test[STEP4] FAILED", "Rec:60138   Expected:0xAAAA", "TrigLine Test[STEP6] FAILED",
      "Rec:2779754   Expected:0x2A2A2A", kFailed},
     1},
    // Line-state reads: STEP1, STEP2/STEP3 of both tests, then STEP4.
    {"Step4ReadWarningFailsItsCheck",
     {0, 0x00010000,
      "status entry=KeLoGetParam_i32 board=@ id=0x001C0502 code=-1001 skip=5 count=1"},
     {"TrigLine Test[STEP4] FAILED", "Rec:43690   Expected:0xAAAA", kFailed},
     1},
    // Expander writes: two in each of the three set-ups before STEP4's E3.
    {"Step4SetUpWarningIsDropped",
     {0, 0x00010000,
      "status entry=KeLoSetParamStruct_str board=@ item=CtrlWordStop code=-1001 skip=6 count=1"},
     {kFailed},
     1},
    // STEP2 TEST1 judges the refused read itself; its status reaches
    // STEP3 TEST1.
    {"RefusedAddressReadFailsItsCheck",
     {0, 0x00010000,
      "status entry=KeLoGetParamStruct_str board=@ item=ByteStop code=1017 skip=1 count=1"},
     {"TrigLine Test[STEP2,GA4..0 TEST1] FAILED", "Rec:0   Expected:0x0A",
      "TrigLine Test[STEP3,GA4..0 TEST1] FAILED", "Rec:21   Expected:0x15",
      "TrigLine Test[STEP3 TEST1] FAILED", "Rec:5592405   Expected:0x555555", kFailed},
     1},
    // The adapter sees the set-ups' values; one it does not know takes the
    // lines off the backplane, and they all read high. "78 0100" (E2, E1)
    // arrives as 0x01:
    {"DirectRoutingReadsWrong",
     {0, 0x00010000, "pin board=@ device=0x78 pin=0 value=1"},
     {"TrigLine Test[STEP2 TEST1] FAILED", "Rec:8388607   Expected:0x2AAAAA",
      "TrigLine Test[STEP3 TEST1] FAILED", "Rec:8388607   Expected:0x555555",
      "TrigLine Test[STEP2 TEST2] FAILED", "Rec:8388607   Expected:0x2AAAAA",
      "TrigLine Test[STEP3 TEST2]", "Rec:8388607   Expected:0x555555", kFailed},
     1},
    // "78 01FF" (E3) arrives as 0x7F.
    {"SwitchedRoutingReadsWrong",
     {0, 0x00010000, "pin board=@ device=0x78 pin=7 value=0"},
     {"TrigLine Test[STEP4] FAILED", "Rec:65535   Expected:0xAAAA", "TrigLine Test[STEP5] FAILED",
      "Rec:65535   Expected:0x5555", "TrigLine Test[STEP6] FAILED",
      "Rec:8355711   Expected:0x2A2A2A", "TrigLine Test[STEP7] FAILED",
      "Rec:8355711   Expected:0x555555", kFailed},
     1},
    // "92 0170" arrives as 0x60: with E3's switched routing that is the
    // set-up that takes the lines off (E5).
    {"SelectionReadsAsOff",
     {0, 0x00010000, "pin board=@ device=0x92 pin=4 value=0"},
     {"TrigLine Test[STEP4] FAILED", "Rec:65535   Expected:0xAAAA", "TrigLine Test[STEP5] FAILED",
      "Rec:65535   Expected:0x5555", "TrigLine Test[STEP6] FAILED",
      "Rec:8355711   Expected:0x2A2A2A", "TrigLine Test[STEP7] FAILED",
      "Rec:8355711   Expected:0x555555", kFailed},
     1},
    // A dynamic set-up the board does not hold refuses its start. DT1's
    // 0xAAAAAAAA in 0x38 holds 0x2AAAAAAA:
    {"Dt1SetUpValueWrong",
     {0, 0x00010000, "stuck board=@ offset=0x38 mask=0x80000000 value=0"},
     {"TrigLine Test[DT1] SETUP FAILED", kFailed},
     1},
    // DT2's 0xA3A2A1A0 in 0x34 holds 0xA3A2A120, in every repetition (this
    // is board 18).
    {"Dt2SetUpValueWrong",
     {0, 0x00010000, "stuck board=@ offset=0x34 mask=0x80 value=0"},
     {"Brd:18 TrigLine Test[DT2] SETUP FAILED", "Brd:18 TrigLine Test[DT2] SETUP FAILED",
      "Brd:18 TrigLine Test[DT2] SETUP FAILED", "Brd:18 TrigLine Test[DT2] SETUP FAILED",
      kFailed},
     1},
};
// clang-format on

// Every row's board runs once, all side by side (see backplane_runner.h),
// for both suites.
using BackplaneFullRuns = varno_test::TableRuns<FullRow, kRows, &BoardChecks::BackpanelTest_FULL>;

class BackplaneFull : public BackplaneFullRuns, public testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite() { runOnce(); }

    const BackplaneRun& run() const { return s_runs.at(GetParam()); }
    const FullRow& row() const { return kRows.at(GetParam()); }
};

TEST_P(BackplaneFull, WritesItsLinesAndVerdict)
{
    ASSERT_TRUE(s_error.empty()) << s_error;
    int pairs = 0;
    EXPECT_EQ(varno_test::withoutRoutinePairs(run().lines, pairs), row().lines);
    // The routine answers 1 for every setting: eight in DT1, eight in each
    // of TEST 1 to 3; TEST 4 stays silent.
    EXPECT_EQ(pairs, 32);
    EXPECT_EQ(run().result, row().result);
}

class BackplaneFullHealthy : public BackplaneFullRuns, public testing::Test {
protected:
    static void SetUpTestSuite() { runOnce(); }
};

TEST_F(BackplaneFullHealthy, FailsEveryDynamicSettingInOrderOnTheRoutinesAnswer)
{
    ASSERT_TRUE(s_error.empty()) << s_error;
    std::vector<std::string> expected;
    for (int step = 7; step <= 14; ++step) {
        expected.push_back("TrigLine Test[DT1 STEP" + std::to_string(step) + "] FAILED");
        expected.push_back("Rec:0   Expected:0x08");
    }
    for (int test = 1; test <= 3; ++test)
        for (int step : {5, 6, 7, 8, 11, 12, 13, 14}) {
            expected.push_back("TrigLine Test[DT2 STEP" + std::to_string(step) + " TEST " +
                               std::to_string(test) + "] FAILED");
            expected.push_back("Rec:0   Expected:0x08");
        }
    expected.push_back(kFailed);
    EXPECT_EQ(s_runs.at(0).lines, expected);
    EXPECT_EQ(s_runs.at(0).result, 1);
}

TEST_F(BackplaneFullHealthy, StepsTheSelectionAndMovesThePatternBeforeEachStep11)
{
    ASSERT_TRUE(s_error.empty()) << s_error;
    const varno_test::SelectionWrites written = varno_test::selectionWrites(s_runs.at(0));
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < 8; ++k)
        expected.push_back(varno_test::selection(k));
    for (int test = 1; test <= 4; ++test)
        for (uint32_t k : {4, 5, 6, 7, 0, 1, 2, 8})
            expected.push_back(varno_test::selection(k));
    EXPECT_EQ(written.selections, expected);
    EXPECT_EQ(written.patternMoves, 4);
}

INSTANTIATE_TEST_SUITE_P(Boards, BackplaneFull, testing::Range<std::size_t>(0, kRows.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kRows.at(info.param).name);
                         });

} // namespace
