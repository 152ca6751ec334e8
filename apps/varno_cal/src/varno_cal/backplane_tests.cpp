/*
 * Runs two trigger-line tests on a board, a full and a light one, by writing patterns to BAR1
 * registers and checking what comes back. Both begin with static steps taken from a table, which
 * write eight registers, read the line state and hand it to the shared judge. Two dynamic blocks,
 * DT1 and DT2, follow: each counts the acquisition clock, starts an acquisition, runs the
 * trigger-line routine once or more per selection value, then stops and clears its registers. A
 * failure is logged and remembered but ends neither test early, so the stop and clear calls are
 * reached after a failed check too. Call statuses are ORed into one running value that is started
 * anew at chosen points, and those points decide which check a failed call counts against.
 */
#include "board_checks.h"

#include "backplane_verdict.h"
#include "board_bus.h"
#include "board_registers.h"
#include "varno_access.h"
#include "varno_cal_log.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

namespace {

using board_checks::RegisterWrite;
using board_checks::asRegister;
using board_checks::kBackplaneChannel;
using board_checks::kBar1Aux;
using board_checks::kBar1Firmware;
using board_checks::kBar1Generator0;
using board_checks::kBar1Generator0Timing;
using board_checks::kBar1Identity;
using board_checks::kBar1LineState;
using board_checks::kBar1Selection;
using board_checks::kBar1SelectionTiming;
using board_checks::kBar1TriggerLine0;
using board_checks::kBar1TriggerLine1;
using board_checks::kBar1TriggerLine2;
using board_checks::kBar1TriggerLine3;
using board_checks::kRouteDirect;
using board_checks::kRouteSwitched;
using board_checks::kSelectLines;
using board_checks::kSelectOff;
using board_checks::writeRegisters;

// The expander set-ups of the full backplane test on channel "04000000".
enum class ExpanderSetup { None, E1, E2, E3, E4, E5, E6 };

// One static step of the full backplane test: the eight trigger-line
// registers 0x30 to 0x4C, the set-ups around them, and what the line state
// in BAR1 0x1C (and, where given, the address byte) must show.
struct TriggerStep {
    // Applied before the eight register writes, while the set-up in after comes between them and
    // the wait.
    ExpanderSetup before;
    // Entry i goes to the register 4 * i bytes above the first. Every step writes all eight, zeros
    // included, so nothing of the previous step's pattern remains.
    uint32_t lines[8];
    ExpanderSetup after;
    // The first trigger-line write starts the status anew.
    bool startsAtWrite;
    // Milliseconds between the last write and the line state read; the full test skips the wait
    // call when this is 0.
    uint32_t waitMs;
    // When false, the statuses are still collected but not judged in this step. They stay in the
    // running status and can fail a later examined step, unless something starts it anew in
    // between.
    bool examined;
    // 0: no address check.
    int addressMask;
    // Both address texts may be null only where addressMask is 0, because the judge builds a
    // std::string from this one as soon as an address check fails.
    const char* addressFailed;
    const char* addressExpected;
    // The line state is ANDed with the mask and must then equal the expected value, so an expected
    // value may hold no bit outside its mask. The reduced pair serves boards with fewer lines:
    // 0x7FBFFF is 0x7FFFFF without bit 14, which turns the expected 0x555555 into 0x551555 but
    // leaves 0x2AAAAA as it is, since bit 14 is already clear there.
    int normalMask;
    int normalExpected;
    int reducedMask;
    int reducedExpected;
    const char* lineFailed;
    const char* lineFailedReduced;
    const char* lineExpected;
    const char* lineExpectedReduced;
};

// clang-format off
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
// clang-format on

// A dynamic sub-step: the selection value it writes to BAR1 0x60 (none
// for the first of a block, which its set-up wrote) and its texts in the
// full and the light test.
struct TriggerSetting {
    // 0 marks the first setting of a block. The full test's helper takes it to mean that no
    // selection is to be written, so 0 can't be used as a real selection value.
    uint32_t selection;
    // A whole text in the DT1 table, but only a beginning in the DT2 table, where the full test
    // adds the block number and the end: "TrigLine Test[DT2 STEP5 TEST " becomes "TrigLine
    // Test[DT2 STEP5 TEST 3] FAILED" in the third block.
    const char* failedFull;
    // Read only in the fourth DT2 block of the full test, which is why the DT1 rows can leave it
    // null.
    const char* warningFull;
    const char* failedLight;
};

// The selections differ only in bits 16 to 19, which run from 1 to 7 here. The set-up writes
// 0x04804040, with 0 in those bits, and so supplies the value for the first row.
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
    // The longest double at 17 digits, such as -1.7976931348623157e+308, takes 24 characters and
    // the terminator, so 40 bytes hold every result. A value of 8.0 comes out as "8", while 0.1
    // shows as 0.10000000000000001.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", 17, value);
    return buffer;
}

// The light test's static steps: no set-ups around them, a wait of 1 ms,
// statuses not examined, and texts of their own.
// clang-format off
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
// clang-format on

// The BAR1 writes that set up the trigger-line blocks and clear them after.
// clang-format off
constexpr RegisterWrite kDt1Writes[] = {
    {kBar1Generator0, 0x93000007},   {kBar1Generator0Timing, 0x00000004},
    {kBar1Aux, 0xB0AA0000},          {kBar1TriggerLine2, 0xAAAAAAAA},
    {kBar1TriggerLine3, 0x00AAAAAA}, {kBar1TriggerLine0, 0},
    {kBar1TriggerLine1, 0},          {kBar1Selection, 0x04804040},
    {kBar1SelectionTiming, 0x00002019},
};
// clang-format on
constexpr RegisterWrite kDt1ClearWrites[] = {
    {kBar1TriggerLine0, 0}, {kBar1TriggerLine1, 0}, {kBar1TriggerLine2, 0},
    {kBar1TriggerLine3, 0}, {kBar1Aux, 0},
};
// Counting bytes from the low end of line register 0 through register 1, bytes 4 to 7 hold A0 to
// A3, and the first four selections carry 4 to 7 in bits 16 to 19. The fifth setting rewrites both
// registers so that bytes 0 to 2 hold A4 to A6, and the selections go on with 0 to 2. Pattern and
// selection order therefore have to be changed together.
constexpr RegisterWrite kDt2Writes[] = {
    {kBar1Generator0, 0x93000007},   {kBar1Generator0Timing, 0x00000004},
    {kBar1TriggerLine0, 0xB0B0B0B0}, {kBar1TriggerLine1, 0xA3A2A1A0},
    {kBar1Selection, 0x04844040},    {kBar1SelectionTiming, 0x00002019},
};
// Clears just the two line registers this block writes. Registers 2 and 3 and the aux register are
// not touched by DT2 at all, so it relies on the DT1 clear writes having zeroed them before.
constexpr RegisterWrite kDt2ClearWrites[] = {{kBar1TriggerLine0, 0}, {kBar1TriggerLine1, 0}};

// Logs a failed check and the value received: the text, then "Rec:" with
// the value and the expected text.
void logFailedPair(const std::string& text, const std::string& value, const char* expected)
{
    // The value arrives as decimal text while the expected text is hexadecimal. An address of 0x0F
    // against 0x1F is logged as "Rec:15   Expected:0x1F".
    CAL_LOG_INFO(text);
    CAL_LOG_INFO("Rec:" + value + expected);
}

// Judges a static trigger-line step on the line state (and, where the step
// has one, the address byte) read; a status that counts fails both, a
// refused address read its own check. Returns false when anything failed.
bool judgeStep(const TriggerStep& step, bool reduced, int32_t lineState, int address,
               bool addressRefused, bool statusFailed)
{
    // Both checks run even when the first one fails, so one step can log two pairs. A failed
    // status logs them although the values may be right, in which case the received value equals
    // the expected one.
    bool passed = true;
    if (step.addressMask != 0) {
        // The mask doubles as the expected value: the check wants each of its bits set and ignores
        // the others. The masked address is also what gets logged.
        address &= step.addressMask;
        if (address != step.addressMask || addressRefused || statusFailed) {
            logFailedPair(step.addressFailed, std::to_string(address), step.addressExpected);
            passed = false;
        }
    }
    // Bits above the mask drop out first. In STEP2 a line state of 0xFFAAAAAA becomes 0x2AAAAA
    // under 0x7FFFFF and passes.
    lineState &= reduced ? step.reducedMask : step.normalMask;
    if (lineState != (reduced ? step.reducedExpected : step.normalExpected) || statusFailed) {
        logFailedPair(reduced ? step.lineFailedReduced : step.lineFailed, std::to_string(lineState),
                      reduced ? step.lineExpectedReduced : step.lineExpected);
        passed = false;
    }
    return passed;
}

// Whether the backplane board is a variant with the reduced line masks.
bool hasReducedLines(BoardBus& bus)
{
    // The status of this read is not looked at. If the call leaves the variable at 0, the variant
    // is 0 and the normal masks apply.
    int32_t identity = 0;
    bus.readRegister(kBar1Identity, identity);
    // The variant is the third byte of the identity: 0x00091234 gives 9, a reduced board.
    const auto variant = (static_cast<uint32_t>(identity) >> 16) & 0xFFu;
    return variant == 6 || variant == 9;
}

// Counts the acquisition clock on the board counter; the statuses ORed.
int countAcquisitionClock(VarnoAccess& access, uint32_t board)
{
    // ORing keeps an earlier failure visible after later calls succeed. The result can mix the
    // bits of several codes, so only zero or non-zero has a meaning. The three settings are made
    // before the two update commands that follow them.
    int status = access.setChannelString(board, "BoardCNT", 0, "Source_A", "Acq_Clk");
    status |= access.setChannelString(board, "BoardCNT", 0, "Mode", "Events");
    status |= access.setChannelString(board, "BoardCNT", 0, "Used", "True");
    status |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_BOARD_CNT, 0);
    status |= access.setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ACQ_ALL, 0);
    return status;
}

} // namespace

int BoardChecks::BackpanelTest_FULL(int boardNr)
{
    VarnoAccess& access = *m_access;
    varno_cal::IfInternalTestMeasurement& measurement = *m_measurement;
    BoardBus bus = busOf(boardNr);
    const auto board = static_cast<uint32_t>(boardNr);
    BackplaneVerdict verdict;
    // The running status: a call marked as starting it replaces it, every
    // other call ORs its status in.
    int status = 0;

    // Read once up front, so all static steps are judged with the same set of masks.
    const bool reduced = hasReducedLines(bus);

    // Returns the read's status along with bit 16 of the register, so each caller decides whether
    // that status counts. A value of 0x00010000 gives 1.
    auto firmwareBit = [&]() {
        int32_t firmware = 0;
        const int s = bus.readRegister(kBar1Firmware, firmware);
        return std::make_pair(s, (firmware >> 16) & 1);
    };
    // Besides driving the expander, a set-up decides what happens to the running status. E1 and E3
    // start it anew, E4 to E6 add to it, and E2 does either, depending on the firmware bit.
    // Exchanging one set-up for another therefore also changes which earlier calls the next check
    // covers.
    auto expanderSetup = [&](ExpanderSetup setup) {
        switch (setup) {
        case ExpanderSetup::None:
            break;
        case ExpanderSetup::E1: {
            status = bus.selectChannel(kBackplaneChannel);
            status |= bus.expanderWrites({kSelectLines});
            const auto [s, bit] = firmwareBit();
            status |= s;
            status |= bus.expanderWrites({bit == 1 ? kRouteDirect : kRouteSwitched});
            break;
        }
        case ExpanderSetup::E2: {
            // With the bit set, the status restarts at the channel selection and the firmware
            // read's own status is dropped; otherwise both are added to what was collected before.
            // The bit also picks the first expander write, while the second is the same in both
            // cases.
            const auto [s, bit] = firmwareBit();
            if (bit == 1)
                status = bus.selectChannel(kBackplaneChannel);
            else
                status |= s | bus.selectChannel(kBackplaneChannel);
            status |= bus.expanderWrites({bit == 1 ? kSelectLines : kSelectOff, kRouteDirect});
            break;
        }
        case ExpanderSetup::E3:
            status = bus.selectChannel(kBackplaneChannel);
            status |= bus.expanderWrites({kSelectLines, kRouteSwitched});
            break;
        case ExpanderSetup::E4:
            status |= bus.selectChannel(kBackplaneChannel);
            status |= bus.expanderWrites({kSelectLines, kRouteDirect});
            break;
        case ExpanderSetup::E5:
            status |= bus.selectChannel(kBackplaneChannel);
            status |= bus.expanderWrites({kSelectOff, kRouteSwitched});
            break;
        case ExpanderSetup::E6:
            status |= bus.selectChannel(kBackplaneChannel);
            status |= bus.expanderWrites({kRouteSwitched});
            break;
        }
    };
    auto failedPair = [&](const std::string& text, const std::string& value, const char* expected) {
        logFailedPair(text, value, expected);
        verdict.fail();
    };

    // Row order matters, because set-ups and statuses carry over from one row to the next. STEP3
    // TEST1, for instance, has no set-up and does not restart the status, so it works on the
    // expander state left by STEP2 TEST1 and also fails on a status collected there.
    for (const TriggerStep& step : kFullSteps) {
        expanderSetup(step.before);
        for (uint32_t i = 0; i < 8; ++i) {
            const int s = bus.writeRegister(kBar1TriggerLine0 + 4 * i, asRegister(step.lines[i]));
            if (i == 0 && step.startsAtWrite)
                status = s;
            else
                status |= s;
        }
        expanderSetup(step.after);
        if (step.waitMs != 0)
            wait(step.waitMs);
        // Starts at 0, which no row expects, so a read that leaves the variable alone fails the
        // check by its value even where statuses are not examined.
        int32_t lineState = 0;
        status |= bus.readRegister(kBar1LineState, lineState);
        int address = 0;
        bool addressRefused = false;
        if (step.addressMask != 0)
            status |= bus.addressRead(address, addressRefused);
        if (!judgeStep(step, reduced, lineState, address, addressRefused,
                       step.examined && status != 0))
            verdict.fail();
    }

    double value = 0.0;
    // Replaces the running status, so nothing left over from the static steps or an earlier block
    // reaches the set-up check of the next one.
    auto counterSetup = [&]() { status = countAcquisitionClock(access, board); };
    auto startAcquisition = [&]() {
        status |= measurement.Measurement_Setup(boardNr);
        status |= access.setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
    };
    // Sets the selection (unless the set-up did) and runs the trigger-line
    // routine; the status is that of these calls.
    auto setting = [&](const TriggerSetting& s) {
        if (s.selection != 0) {
            status = bus.writeRegister(kBar1Selection, asRegister(s.selection));
            status |= measurement.DataAcquisition_TRIGLINES(boardNr, &value);
        } else {
            status = measurement.DataAcquisition_TRIGLINES(boardNr, &value);
        }
    };

    // The order is counter, expander, registers, measurement set-up, start. E6 adds to the status,
    // so the check after the start covers every one of these calls.
    counterSetup();
    expanderSetup(ExpanderSetup::E6);
    status |= writeRegisters(bus, kDt1Writes);
    startAcquisition();
    if (status != 0) {
        CAL_LOG_INFO("TrigLine Test[DT1] SETUP FAILED");
        verdict.fail();
    }
    // Runs even after a failed set-up. Each setting replaces the status, so a set-up failure is
    // reported once and not again for all eight settings.
    for (const TriggerSetting& s : kDt1Settings) {
        setting(s);
        if (status != 0)
            failedPair(s.failedFull, received(value), "   Expected:0x08");
    }
    // The last setting has been judged by now, so the status can start anew and cover only the
    // stop and the clear writes.
    status = access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
    status |= writeRegisters(bus, kDt1ClearWrites);
    if (status != 0) {
        CAL_LOG_INFO("TrigLine Test[DT1] STOP Acquisition FAILED");
        CAL_LOG_INFO("State:" + std::to_string(status));
        verdict.fail();
    }

    // Indexed by the block number less one: block 1 runs with E1, and block 4 with E5, the one
    // whose settings are not meant to pass.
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
                measurement.DataAcquisition_TRIGLINES(boardNr, &value);
                // Keeps the value of the unjudged pass from being logged as the result of the
                // second one.
                value = 0.0;
                status = measurement.DataAcquisition_TRIGLINES(boardNr, &value);
            } else if (i == 4) {
                // The pattern changes with the acquisition restarted beforehand. The statuses of
                // the stop and the start are not collected; the status begins with the first
                // pattern write, so this setting is judged on the two line writes, the selection
                // and the routine.
                access.setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
                wait(100);
                access.setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
                status = bus.writeRegister(kBar1TriggerLine0, 0x00A6A5A4);
                status |= bus.writeRegister(kBar1TriggerLine1, asRegister(0xB0B0B0B0));
                status |= bus.writeRegister(kBar1Selection, asRegister(s.selection));
                status |= measurement.DataAcquisition_TRIGLINES(boardNr, &value);
            } else {
                setting(s);
            }
            // Blocks 1 to 3 want a zero status. In block 4 the sense is turned round: a non-zero
            // status is the normal case and passes silently, though its set-up and stop are still
            // judged like those of the other blocks.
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
        // Every block stops and clears for itself, so the next one begins its set-up with line
        // registers 0 and 1 written to zero.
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
    varno_cal::IfInternalTestMeasurement& measurement = *m_measurement;
    BoardBus bus = busOf(boardNr);
    const auto board = static_cast<uint32_t>(boardNr);
    // Only ever goes from 0 to 1, so a later passing check can't undo an earlier failure.
    int failure = 0;
    auto failedPair = [&](const std::string& text, const std::string& value, const char* expected) {
        logFailedPair(text, value, expected);
        failure = 1;
    };

    const bool reduced = hasReducedLines(bus);

    // The static steps judge only the values read and whether the address
    // read delivered one.
    for (std::size_t n = 0; n < std::size(kLightSteps); ++n) {
        const TriggerStep& step = kLightSteps[n];
        for (uint32_t i = 0; i < 8; ++i)
            bus.writeRegister(kBar1TriggerLine0 + 4 * i, asRegister(step.lines[i]));
        wait(step.waitMs);
        int32_t lineState = 0;
        bus.readRegister(kBar1LineState, lineState);
        int address = 0;
        bool addressRefused = false;
        if (step.addressMask != 0) {
            // The channel and route are set once, just before the first address read. The later
            // steps and both dynamic blocks make no expander writes of their own, so this has to
            // stay in the first step that has an address mask.
            if (n == 0) {
                bus.selectChannel(kBackplaneChannel);
                bus.expanderWrites({kRouteSwitched});
            }
            bus.addressRead(address, addressRefused);
        }
        // The last argument is false because the statuses of the writes and reads above are not
        // kept.
        if (!judgeStep(step, reduced, lineState, address, addressRefused, false))
            failure = 1;
    }

    double value = 0.0;
    int status = 0;
    // The set-up's statuses are judged together with the first setting.
    auto setUp = [&](const auto& writes) {
        status = countAcquisitionClock(access, board);
        status |= writeRegisters(bus, writes);
        status |= measurement.Measurement_Setup(boardNr);
        status |= access.setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
    };
    auto settings = [&](const TriggerSetting* first, const TriggerSetting* last, bool secondBlock) {
        for (const TriggerSetting* s = first; s != last; ++s) {
            if (s == first) {
                // Adds to the status where the later settings replace it. A failed set-up thus
                // shows up as a failure of the block's first setting, with that setting's text.
                status |= measurement.DataAcquisition_TRIGLINES(boardNr, &value);
            } else {
                // The fifth setting of the second block also moves the
                // trigger-line pattern.
                if (secondBlock && s - first == 4) {
                    status = bus.writeRegister(kBar1TriggerLine0, 0x00A6A5A4);
                    status |= bus.writeRegister(kBar1TriggerLine1, asRegister(0xB0B0B0B0));
                    status |= bus.writeRegister(kBar1Selection, asRegister(s->selection));
                } else {
                    status = bus.writeRegister(kBar1Selection, asRegister(s->selection));
                }
                status |= measurement.DataAcquisition_TRIGLINES(boardNr, &value);
            }
            if (status != 0)
                failedPair(s->failedLight, received(value), "   Expected:0x08");
        }
    };

    setUp(kDt1Writes);
    settings(std::begin(kDt1Settings), std::end(kDt1Settings), false);
    // Has to come before the DT2 set-up, which starts an acquisition of its own and does not write
    // the registers cleared here.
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
    // Held apart from failure, so it is added in the final condition: a failed stop of the second
    // block alone is enough to return 1.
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
