/*
 * Feeds short sequences of failures and warnings to a BackplaneVerdict and checks the number and
 * the closing line it ends with. Nothing gives 0, warnings alone give 2, and one failure gives 1
 * wherever it stands among the warnings.
 */
#include "backplane_verdict.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct VerdictRow {
    const char* name;
    // f: a failed check, w: a fourth-block setting that passed.
    const char* events;
    int result;
    const char* line;
};

void PrintTo(const VerdictRow& row, std::ostream* os)
{
    *os << row.name;
}

class BackplaneVerdictTest : public testing::TestWithParam<VerdictRow> {};

TEST_P(BackplaneVerdictTest, KeepsAFailureAndAlwaysEndsWithALine)
{
    BackplaneVerdict verdict;
    // Plays the events from left to right, so "wf" and "fw" test both orders. An empty string
    // makes no call and checks the initial state; a character other than "f" counts as a warning.
    for (const char* e = GetParam().events; *e != '\0'; ++e)
        *e == 'f' ? verdict.fail() : verdict.warn();
    EXPECT_EQ(verdict.result(), GetParam().result);
    EXPECT_EQ(verdict.line(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Events, BackplaneVerdictTest,
    testing::Values(
        VerdictRow{"NothingHappened", "", 0, "-------> Trigger Line Tests FULL PASSED"},
        VerdictRow{"OneFailure", "f", 1, "-------> Trigger Line Tests FULL FAILED"},
        VerdictRow{"OnlyWarnings", "ww", 2, "-------> Trigger Line Tests FULL WARNING"},
        VerdictRow{"WarningAfterFailureKeepsTheFailure", "fw", 1,
                   "-------> Trigger Line Tests FULL FAILED"},
        VerdictRow{"FailureAfterWarning", "wf", 1, "-------> Trigger Line Tests FULL FAILED"},
        VerdictRow{"WarningsAroundAFailure", "wfw", 1, "-------> Trigger Line Tests FULL FAILED"}),
    [](const testing::TestParamInfo<VerdictRow>& info) { return std::string(info.param.name); });

} // namespace
