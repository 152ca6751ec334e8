/*
 * Checks the text that ResponseVisitor builds from a command and its execution result, and the
 * board number it reads from a string target. Both suites are tables: a row holds the inputs and
 * the exact expected value, and one short test body runs for each row. The usual reply is "!" with
 * the board number, then the code and then the answer if there is one, separated by "; ".
 */
#include "response_visitor.h"
#include "test_name.h"
#include "varno_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace varno_cal;
using namespace varno_cal::commands;

// Gives the expected text for codes other than 0, since success is written as a plain "0". The
// text comes from the driver wrapper, so a change of its wording does not break the rows. The cast
// turns -2 into 4294967294.
std::string driverText(std::int32_t code)
{
    return VarnoAccess::toError(static_cast<std::uint32_t>(code));
}

// The command decides the prefix and the form of the code, and the result brings the code and an
// answer that may be empty. An empty answer leaves out its separator too, as in "!00; 0".
struct ResponseCase {
    const char* name;
    CalCommand command;
    ExecResult result;
    std::string expected;
};

void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResponseLine : public testing::TestWithParam<ResponseCase> {};

// The board number is padded to two digits but not cut: 3 gives "!03", 12 gives "!12" and 123
// gives "!123". With its sign, -1 already fills two places and gives "!-1". Commands that carry no
// board are answered under "!00".
TEST_P(ResponseLine, IsBuiltFromKindCodeAndAnswer)
{
    const ResponseVisitor visitor;
    EXPECT_EQ(visitor.processResult(GetParam().command, GetParam().result), GetParam().expected);
}

// The command id and the value stay fixed even where the line names another command, as in the
// NegativeBoard row. The expected reply depends on the board and the code alone.
CalCommand setInt(std::int32_t board, const std::string& line)
{
    return CalCommand(VarnoSetIntCommand<int>{SET_PARAM_I32, board, 0x100501, 100}, line);
}

// The line is put together from the same target and item as the command, so the two cannot
// disagree. The value is left empty.
CalCommand getStr(const std::string& target, const std::string& item)
{
    return CalCommand(VarnoGetStrCommand{GET_PARAM_STRUCT_STR, target, item, ""},
                      "KeLoGetParamStruct_str;" + target + ";" + item);
}

// Serves the rows whose item is INTERNALTEST in different spellings. For that item the code is
// expected as a decimal number and not as driver text.
CalCommand setStr(const std::string& target, const std::string& item)
{
    return CalCommand(VarnoSetStrCommand{SET_PARAM_STRUCT_STR, target, item, "BaseConnectorPanel"},
                      "KeLoSetParamStruct_str;" + target + ";" + item + ";BaseConnectorPanel");
}

// String targets take the number from their first path element, so "BoardID2/AcqProp" gives "!02"
// and "/AI0" gives "!00". Three groups of rows leave the usual form. A wait has no prefix, so code
// 0 is just "0". An internal test writes its code in decimal, so 1 gives "!01; 1" and -2 gives
// "!01; -2". A script end with code -2 gives an empty reply and drops even a supplied answer. That
// takes both conditions: SCRIPT_END with -1, or another command with -2, is answered as usual.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseLine,
    testing::Values(
        ResponseCase{"GetIntAnswer",
                     CalCommand(VarnoGetIntCommand<int>{GET_PARAM_I32, 3, 0x7},
                                "KeLoGetParam_i32;3;CMD_ACQ_STATE"),
                     ExecResult(0, "1"), "!03; 0; 1"},
        ResponseCase{"SetIntSuccess", setInt(0, "KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;100"),
                     ExecResult(0), "!00; 0"},
        ResponseCase{"SetIntDriverError", setInt(0, "KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;100"),
                     ExecResult(1793), "!00; " + driverText(1793)},
        ResponseCase{"SetInt64BoardTwelve",
                     CalCommand(VarnoSetIntCommand<long>{SET_PARAM_I64, 12, 0x7, 5},
                                "KeLoSetParam_i64;12;CMD_ACT_SAMPLE_COUNT;5"),
                     ExecResult(0), "!12; 0"},
        ResponseCase{"GetInt64BoardWithThreeDigits",
                     CalCommand(VarnoGetIntCommand<long>{GET_PARAM_I64, 123, 0x7},
                                "KeLoGetParam_i64;123;CMD_ACT_SAMPLE_COUNT"),
                     ExecResult(0, "9"), "!123; 0; 9"},
        ResponseCase{"NegativeBoard", setInt(-1, "KeLoSetParam_i32;-1;CMD_OPEN_BOARD;1"),
                     ExecResult(0), "!-1; 0"},
        ResponseCase{"ErrorWithAnswer",
                     CalCommand(VarnoGetIntCommand<int>{GET_PARAM_I32, 3, 0x7},
                                "KeLoGetParam_i32;3;CMD_ACQ_STATE"),
                     ExecResult(7, "x"), "!03; " + driverText(7) + "; x"},
        ResponseCase{"VersionAnswer",
                     CalCommand(SimpleCommand(VERSION_CALSERVER), "VersionCALSERVER"),
                     ExecResult(0, "1.0.0"), "!00; 0; 1.0.0"},
        ResponseCase{"StringTargetWithSubPath", getStr("BoardID2/AcqProp", "SampleRate"),
                     ExecResult(0, "A"), "!02; 0; A"},
        ResponseCase{"StringTargetWithoutNumber", getStr("BoardID/AcqProp", "SampleRate"),
                     ExecResult(0, "A"), "!00; 0; A"},
        ResponseCase{"StringTargetWithEmptyFirstElement", getStr("/AI0", "Name"),
                     ExecResult(0, "A"), "!00; 0; A"},
        ResponseCase{"StringTargetIsUnsigned", getStr("BoardID4294967295", "Name"), ExecResult(0),
                     "!4294967295; 0"},
        ResponseCase{"InternalTestPassed", setStr("BoardID1", "INTERNALTEST"), ExecResult(0),
                     "!01; 0"},
        ResponseCase{"InternalTestFailedGivesDecimalCode", setStr("BoardID1", "INTERNALTEST"),
                     ExecResult(1), "!01; 1"},
        ResponseCase{"InternalTestInLowerCase", setStr("BoardID1", "internaltest"), ExecResult(1),
                     "!01; 1"},
        ResponseCase{"InternalTestNegativeCode", setStr("BoardID1", "InternalTest"), ExecResult(-2),
                     "!01; -2"},
        ResponseCase{"NoCommandWithMinusOne", CalCommand(UnknownCommand{0}, "VersionAPI x"),
                     ExecResult(-1), "!00; " + driverText(-1)},
        ResponseCase{"WaitHasNoPrefix", CalCommand(CommandArg1<int>(MS_WAIT, 100), "MS_WAIT 100"),
                     ExecResult(0), "0"},
        ResponseCase{"WaitErrorHasNoPrefix",
                     CalCommand(CommandArg1<int>(MS_WAIT, 100), "MS_WAIT 100"), ExecResult(3),
                     driverText(3)},
        ResponseCase{"ScriptEndIsNotAnswered", CalCommand(SimpleCommand(SCRIPT_END), ""),
                     ExecResult(-2, "ignored"), ""},
        ResponseCase{"ScriptEndWithAnotherCodeIsAnswered",
                     CalCommand(SimpleCommand(SCRIPT_END), ""), ExecResult(-1),
                     "!00; " + driverText(-1)},
        ResponseCase{"DriverWarningMinusTwoOnSimpleCommand",
                     CalCommand(SimpleCommand(VERSION_API), "VersionAPI"), ExecResult(-2),
                     "!00; " + driverText(-2)},
        ResponseCase{"DriverWarningMinusTwoOnSetInt",
                     CalCommand(VarnoSetIntCommand<int>{SET_PARAM_I32, 3, 0x7, 1},
                                "KeLoSetParam_i32;3;CMD_OPEN_BOARD;1"),
                     ExecResult(-2, "a"), "!03; " + driverText(-2) + "; a"},
        ResponseCase{"DriverWarningMinusTwoOnGetStr", getStr("BoardID5", "Name"), ExecResult(-2),
                     "!05; " + driverText(-2)}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// A board of 0 is expected for a target that names board 0, for one without a number and for one
// that cannot be read, so the result alone does not tell these apart.
struct TargetCase {
    const char* target;
    std::uint32_t board;
};

// The quotes keep an empty target or one with a blank, such as "BoardID 1", readable in a failure
// message.
void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << '"' << c.target << '"';
}

class BoardIdFromTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(BoardIdFromTarget, SkipsTheBoardLettersAndReadsUnsignedDigits)
{
    EXPECT_EQ(ResponseVisitor::getBoardIdFromTarget(GetParam().target), GetParam().board);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardIdFromTarget,
    testing::Values(
        TargetCase{"BoardID7", 7}, TargetCase{"BOARDID7", 7}, TargetCase{"BoardId7", 7},
        TargetCase{"boardid12", 12}, TargetCase{"Board7", 7}, TargetCase{"ID7", 7},
        TargetCase{"AI0", 0}, TargetCase{"BoardIDAI3", 3}, TargetCase{"BoardID3/AI0", 3},
        TargetCase{"BoardID2/", 2}, TargetCase{"BoardId5/boardproperties", 5},
        TargetCase{"BoardID007", 7}, TargetCase{"BoardID", 0}, TargetCase{"", 0},
        TargetCase{"/AI3", 0}, TargetCase{"driver/api", 0},
        TargetCase{"BoardID4294967295", 4294967295u}, TargetCase{"BoardID4294967296", 0},
        TargetCase{"BoardID99999999999999999999", 0}, TargetCase{"BoardID-1", 0},
        TargetCase{"BoardID+1", 0}, TargetCase{"BoardID1x", 0}, TargetCase{"BoardID 1", 0}),
    // Targets differ in punctuation alone ("BoardID-1", "BoardID+1"): the
    // position keeps their names apart.
    [](const testing::TestParamInfo<TargetCase>& info) {
        return varno_test::testName(info.param.target) + "_" + std::to_string(info.index);
    });

} // namespace
