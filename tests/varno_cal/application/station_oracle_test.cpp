/*
 * Plays short dialogues to the oracle and checks whether it accepts the last reply. Every table
 * row gets a fresh StationOracle, so no state passes between rows, but within a row the order of
 * the exchanges matters, as each one can change what counts as right. The expected numbers come
 * from the oracle's known signals: AI3 is a constant 1.25 on board 0 and 0.75 on board 1, which is
 * how a row tells the boards apart.
 */
#include "station_oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varno_test {
namespace {

using Exchange = std::pair<std::string, std::string>;

const Exchange kMeasure0 = {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"};
// Enough by itself to measure board 0, because a new oracle has that board chosen. The oracle does
// not read the board number in a start line.
const Exchange kStart0 = {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0", "!00; 0"};
// Chooses board 1 but measures nothing yet: until a start follows, board 0's earlier values still
// pass.
const Exchange kMeasure1 = {"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"};
const Exchange kStart1 = {"KeLoSetParam_i32;1;CMD_START_ACQUISITION;0", "!01; 0"};
// Twice board 0's configured scale of 10 / 2^23. The constant 1.25 V is stored as 1048576 steps,
// so it reads 2.5 once this scale is in force and 1.25 before. The write alone puts nothing in
// force; that takes an update or a start.
const Exchange kDoubleScale = {
    "KeLoSetParamStruct_str;BoardID0/AI3;scalevalue;2.384185791015625e-06", "!00; 0"};

// The reply has status 0 whatever the value, so "No result" and "NAN" reach the oracle as answers
// to a successful request.
Exchange avg(const std::string& channel, const std::string& value)
{
    return {"KeLoGetParamStruct_str;BoardID0/" + channel + ";AVG", "!00; 0; " + value};
}

struct OracleCase {
    // Also becomes the test's name through the generator at the end of the table, so it must be
    // unique and made of letters, digits and underscores.
    const char* name;
    // Lines and replies the oracle takes as sound, then the one judged.
    std::vector<Exchange> before;
    Exchange judged;
    // True when the verdict must be empty. It is also true for replies the oracle does not judge,
    // such as those for a channel of unknown signal.
    bool sound;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OracleCase. Without it a failing case would be shown as the bytes of the struct.
void PrintTo(const OracleCase& c, std::ostream* out)
{
    *out << c.name;
}

// Carries nothing but the parameter; the oracle is made in the test body.
class Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, JudgesTheLastReply)
{
    StationOracle oracle;
    for (const auto& [line, reply] : GetParam().before) {
        // An assertion rather than an expectation: if an earlier exchange is refused, the state is
        // not the one the row means to set up, and judging its last reply would tell nothing.
        ASSERT_EQ(oracle.judge(line, reply), "") << line << "  ->  " << reply;
    }
    const std::string verdict = oracle.judge(GetParam().judged.first, GetParam().judged.second);
    // Only whether there is a verdict is compared, not its wording. The text is printed when a
    // reply is refused that should have passed; in the opposite case it is empty.
    EXPECT_EQ(verdict.empty(), GetParam().sound) << verdict;
}

// Many rows come in pairs that differ in one step, so that both sides of a rule are held. After
// kDoubleScale alone 1.25 passes and 2.5 fails; an analog update reverses this, even one naming
// another channel, while a counter update lets both pass. The readings 0.750122 and -2.00012 are
// board 1's 0.75 V and -2 V after rounding to 16-bit steps: 0.75 V is 2457.6 steps, stored as
// 2458. In the last two rows the valid reading before kMeasure1 makes the difference: with it
// board 0 must be idle afterwards, without it the board may still acquire.
INSTANTIATE_TEST_SUITE_P(
    Table, Oracle,
    ::testing::Values(
        OracleCase{"ConstantAfterTheStart", {kStart0}, avg("AI3", "1.25"), true},
        OracleCase{"ConstantOtherwise", {kStart0}, avg("AI3", "1.25001"), false},
        // 16-bit samples: -2 V is stored as -6554 steps.
        OracleCase{"WithinThePrintedDigits",
                   {kMeasure1, kStart1},
                   {"KeLoGetParamStruct_str;BoardID1/AI1;MIN", "!01; 0; -2.00012"},
                   true},
        OracleCase{
            "NotValidIsNoValue",
            {kStart0},
            {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; KLPXI_UNKNOWN_STATUS: error 515"},
            true},
        OracleCase{"NoResultIsNoValue", {kStart0}, avg("AI3", "No result"), true},
        OracleCase{"NotANumber", {kStart0}, avg("AI3", "NAN"), false},
        OracleCase{"ValueBeforeAnyStart", {}, avg("AI3", "1.25"), false},
        OracleCase{"UnknownSignalIsNotJudged", {kStart0}, avg("AI0", "123"), true},
        OracleCase{"KeyOfNoKnownValueIsNotJudged",
                   {kStart0},
                   {"KeLoGetParamStruct_str;BoardID0/AI3;RMS", "!00; 0; 7"},
                   true},
        OracleCase{"SquareWaveLevel",
                   {kStart0},
                   {"KeLoGetParamStruct_str;BoardID0/AI2;MAX", "!00; 0; 0"},
                   true},
        OracleCase{"SquareWaveBetweenItsLevels",
                   {kStart0},
                   {"KeLoGetParamStruct_str;BoardID0/AI2;MIN", "!00; 0; 2.5"},
                   false},
        OracleCase{"SquareWaveAverage", {kStart0}, avg("AI2", "2.5"), true},
        OracleCase{"SquareWaveAverageBeyondItsLevels", {kStart0}, avg("AI2", "5.1"), false},
        OracleCase{"CounterReadingInHexadecimal",
                   {kStart0},
                   {"KeLoGetParamStruct_str;BoardID0/BoardCNT1;ACT", "!00; 0; 1040"},
                   true},
        OracleCase{"CounterZeroRecord",
                   {kStart0},
                   {"KeLoGetParamStruct_str;BoardID0/BoardCNT1;ACT", "!00; 0; 0"},
                   false},
        // The board in the target only sets the reply's prefix.
        OracleCase{"MeasuredBoardsValueUnderTheOtherPrefix",
                   {kStart0},
                   {"KeLoGetParamStruct_str;BoardID1/AI3;AVG", "!01; 0; 1.25"},
                   true},
        OracleCase{"OtherBoardsValueAfterTheStart",
                   {kStart0, kMeasure1, kStart1},
                   avg("AI3", "1.25"),
                   false},
        OracleCase{
            "EarlierBoardsValueUntilTheStart", {kStart0, kMeasure1}, avg("AI3", "1.25"), true},
        OracleCase{"OldScaleUntilAnUpdate", {kStart0, kDoubleScale}, avg("AI3", "1.25"), true},
        OracleCase{"NewScaleBeforeAnUpdate", {kStart0, kDoubleScale}, avg("AI3", "2.5"), false},
        OracleCase{"NewScaleAfterTheUpdate",
                   {kStart0, kDoubleScale, {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3", "!00; 0"}},
                   avg("AI3", "2.5"),
                   true},
        OracleCase{"ZeroRecordAfterTheUpdate",
                   {kStart0, kDoubleScale, {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;3", "!00; 0"}},
                   avg("AI3", "0"),
                   false},
        OracleCase{"OldScaleAfterUpdatingAnotherChannel",
                   {kStart0, kDoubleScale, {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;0", "!00; 0"}},
                   avg("AI3", "1.25"),
                   false},
        OracleCase{"OldScaleAfterUpdatingAll",
                   {kStart0,
                    kDoubleScale,
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_CHN_ALL;100000", "!00; 0"}},
                   avg("AI3", "1.25"),
                   false},
        // Whether a counter update reads the analog scales is not ours to say.
        OracleCase{"OldScaleAfterACounterUpdate",
                   {kStart0, kDoubleScale, {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_CNT;3", "!00; 0"}},
                   avg("AI3", "1.25"),
                   true},
        OracleCase{"NewScaleAfterACounterUpdate",
                   {kStart0, kDoubleScale, {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_CNT;3", "!00; 0"}},
                   avg("AI3", "2.5"),
                   true},
        OracleCase{"OffsetInForce",
                   {kStart0,
                    {"KeLoSetParamStruct_str;BoardID0/AI3;scaleoffset;0.5", "!00; 0"},
                    {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_AI;100000", "!00; 0"}},
                   avg("AI3", "1.75"),
                   true},
        OracleCase{"ScaleThatIsNoNumber",
                   {{"KeLoSetParamStruct_str;BoardID0/AI3;scalevalue;abc", "!00; 0"}, kStart0},
                   avg("AI3", "0"),
                   false},
        OracleCase{"RefusedScaleWriteChangesNothing",
                   {{"KeLoSetParamStruct_str;BoardID0/AI3;scalevalue;2",
                     "!00; KLPXI_ERR_INVALID_VALUE: invalid value"},
                    kStart0},
                   avg("AI3", "1.25"),
                   true},
        OracleCase{"ValueAfterAReload",
                   {kStart0, {"KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0", "!00; 0"}},
                   avg("AI3", "1.25"),
                   false},
        OracleCase{
            "ReloadBringsBackTheConfiguredScale",
            {kStart0, kDoubleScale, {"KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0", "!00; 0"}, kStart0},
            avg("AI3", "1.25"),
            true},
        OracleCase{"StoppedMeasurementStaysReadable",
                   {kStart0, {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}},
                   avg("AI3", "1.25"),
                   true},
        // The test's own board or the one measured before it.
        OracleCase{
            "EitherBoardAfterAnInternalTest",
            {kMeasure1,
             kStart1,
             {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP", "!00; 0"},
             kStart0},
            avg("AI3", "0.750122"),
            true},
        OracleCase{"BoardAcquiringAfterAStop",
                   {kStart0, {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"}},
                   {"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 1"},
                   false},
        OracleCase{"BoardAcquiringWhileMeasuring",
                   {kStart0},
                   {"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 1"},
                   true},
        OracleCase{"BoardAcquiringAfterChoosingAnotherWhileDelivering",
                   {kStart0, avg("AI3", "1.25"), kMeasure1},
                   {"KeLoGetParam_i32;0;CMD_ACQ_STATE", "!00; 0; 1"},
                   false},
        // A measurement that has not delivered may have ended by itself.
        OracleCase{"BoardAcquiringAfterChoosingAnotherBeforeDelivery",
                   {kStart0, kMeasure1},
                   {"KeLoGetParam_i32;0;CMD_ACQ_STATE", "!00; 0; 1"},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace varno_test
