/*
 * Checks that ZizedUziCommandExecutor turns a command into one call of the matching operation,
 * with the command's fields as arguments, and returns that operation's code and answer. A
 * recording executor stands behind it and writes each call as a line of text, which the table of
 * cases compares. Kinds with nothing to run, such as comments and unknown commands, must make no
 * call and give code 0 with an empty answer. The last two tests cover an operation that throws and
 * a null executor.
 */
#include "zizeduzi_command_executor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace varno_cal;
using namespace varno_cal::commands;

// Records every call with its arguments and whether its answer parameter
// arrived empty, and answers every call with the same code and text.
class RecordingExecutor : public IfZizedUziCommandExecutor {
public:
    std::int32_t execCommand(CMD cmd, std::string& answer) override
    {
        // The command is recorded as its number, so VERSION_API appears as 10.
        return record("execCommand", {cmd}, &answer);
    }
    std::int32_t execCommand1(CMD cmd, std::int32_t arg, std::string& answer) override
    {
        return record("execCommand1", {cmd, arg}, &answer);
    }
    std::int32_t execSetIntCommand(CMD cmd, std::int32_t board, std::int32_t commandId,
                                   std::int32_t value) override
    {
        // Sets have no answer parameter, hence nullptr. Their recorded line ends right after the
        // last comma, as in "execSetIntCommand(1,3,16,-5,)".
        return record("execSetIntCommand", {cmd, board, commandId, value}, nullptr);
    }
    std::int32_t execSetInt64Command(CMD cmd, std::int32_t board, std::int32_t commandId,
                                     std::int64_t value) override
    {
        // The value stays 64 bits wide up to the recorded text. The case with 1099511627776, which
        // is 2 to the power of 40, would show 0 if the dispatcher cut it to 32 bits.
        return record("execSetInt64Command", {cmd, board, commandId, value}, nullptr);
    }
    std::int32_t execGetIntCommand(CMD cmd, std::int32_t board, std::int32_t commandId,
                                   std::string& answer) override
    {
        return record("execGetIntCommand", {cmd, board, commandId}, &answer);
    }
    std::int32_t execGetInt64Command(CMD cmd, std::int32_t board, std::int32_t commandId,
                                     std::string& answer) override
    {
        return record("execGetInt64Command", {cmd, board, commandId}, &answer);
    }
    std::int32_t execSetStrCommand(CMD cmd, const std::string& target, const std::string& item,
                                   const std::string& value) override
    {
        return record("execSetStrCommand", {cmd}, nullptr, {target, item, value});
    }
    std::int32_t execGetStrCommand(CMD cmd, const std::string& target, const std::string& item,
                                   const std::string& value, std::string& answer) override
    {
        // Thrown before anything is recorded, so a failed call leaves no line and does not touch
        // the answer.
        if (throwOnGetStr)
            throw std::runtime_error("driver gone");
        return record("execGetStrCommand", {cmd}, &answer, {target, item, value});
    }

    std::vector<std::string> calls;
    // A test sets this before dispatching; the other operations ignore it.
    bool throwOnGetStr = false;

private:
    // Writes the name, then the numbers, then the quoted texts and last the state of the answer.
    // For execGetIntCommand with 2, 2 and 9 that gives "execGetIntCommand(2,2,9,answer empty)".
    // The numbers are held as 64 bits so that commands, boards and wide values fit in one list.
    std::int32_t record(const char* name, const std::vector<std::int64_t>& numbers,
                        std::string* answer, const std::vector<std::string>& texts = {})
    {
        std::ostringstream call;
        call << name << "(";
        for (const auto n : numbers)
            call << n << ",";
        for (const auto& t : texts)
            call << "'" << t << "',";
        // The state of the answer has to be read before the text below is stored, or each call
        // with an answer would be noted as not empty.
        call << (answer ? (answer->empty() ? "answer empty" : "answer NOT empty") : "") << ")";
        calls.push_back(call.str());
        // Also serves as a trap: a dispatcher that used one string for several calls would hand
        // this text back in, and the second pass would record "answer NOT empty".
        if (answer)
            *answer = "ans";
        // A code other than 0 tells a call that was made from the kinds that make none and report
        // 0.
        return 42;
    }
};

// The calls are those of a single execute, and the list is empty for kinds that are not passed on.
// Code and answer are what the dispatcher must return: 42 after a call, with "ans" only where the
// operation has an answer parameter.
struct DispatchCase {
    const char* name;
    CalCommand command;
    std::vector<std::string> calls;
    std::int32_t code;
    std::string answer;
};

void PrintTo(const DispatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, CallsTheOperationOfTheKindWithItsFields)
{
    // One executor and one dispatcher serve both passes, so that anything kept from the first
    // would show in the second.
    RecordingExecutor executor;
    const ZizedUziCommandExecutor dispatcher(&executor);
    // The answer parameter must start empty on every call, not only the first.
    for (int pass = 0; pass < 2; ++pass) {
        const ExecResult result = dispatcher.execute(GetParam().command);
        EXPECT_EQ(result.getReturnCode(), GetParam().code);
        EXPECT_EQ(result.getAnswer(), GetParam().answer);
    }
    // Two passes must leave the same calls twice. An empty list stays empty, which shows that no
    // operation was called at all.
    std::vector<std::string> expected = GetParam().calls;
    expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
    EXPECT_EQ(executor.calls, expected);
}

// The first number in each expected call is the command, for example 1 for SET_PARAM_I32 and 3 for
// SET_PARAM_I64. Many rows leave the line empty because dispatch goes by the kind of command held
// and not by its text. A string get passes its value on as the third text, and an empty one still
// appears as ''.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    testing::Values(
        DispatchCase{"NoCommand", CalCommand(NoCommand(), ""), {}, 0, ""},
        DispatchCase{"EmptyLine", CalCommand(EmptyLine(), "  "), {}, 0, ""},
        DispatchCase{"Comment", CalCommand(Comment(), "// x"), {}, 0, ""},
        DispatchCase{"UnknownCommand", CalCommand(UnknownCommand{0}, "VersionAPI x"), {}, 0, ""},
        DispatchCase{"SimpleCommand",
                     CalCommand(SimpleCommand(VERSION_API), "VersionAPI"),
                     {"execCommand(10,answer empty)"},
                     42,
                     "ans"},
        DispatchCase{"CommandArg1",
                     CalCommand(CommandArg1<int>(MS_WAIT, 250), "MS_WAIT 250"),
                     {"execCommand1(11,250,answer empty)"},
                     42,
                     "ans"},
        DispatchCase{"SetInt",
                     CalCommand(VarnoSetIntCommand<int>{SET_PARAM_I32, 3, 16, -5}, ""),
                     {"execSetIntCommand(1,3,16,-5,)"},
                     42,
                     ""},
        DispatchCase{"SetInt64KeepsAllBits",
                     CalCommand(VarnoSetIntCommand<long>{SET_PARAM_I64, 12, 7, 1099511627776L}, ""),
                     {"execSetInt64Command(3,12,7,1099511627776,)"},
                     42,
                     ""},
        DispatchCase{"GetInt",
                     CalCommand(VarnoGetIntCommand<int>{GET_PARAM_I32, 2, 9}, ""),
                     {"execGetIntCommand(2,2,9,answer empty)"},
                     42,
                     "ans"},
        DispatchCase{"GetInt64",
                     CalCommand(VarnoGetIntCommand<long>{GET_PARAM_I64, 1, 8}, ""),
                     {"execGetInt64Command(4,1,8,answer empty)"},
                     42,
                     "ans"},
        DispatchCase{"SetStr",
                     CalCommand(VarnoSetStrCommand{SET_PARAM_XML_STR, "BoardID0", "Item", "v"}, ""),
                     {"execSetStrCommand(7,'BoardID0','Item','v',)"},
                     42,
                     ""},
        DispatchCase{"GetStrPassesItsValue",
                     CalCommand(VarnoGetStrCommand{GET_PARAM_STRUCT_STR, "BoardID2/AcqProp",
                                                   "BaseEEprom", "/tmp/ee.xml"},
                                ""),
                     {"execGetStrCommand(6,'BoardID2/AcqProp','BaseEEprom','/tmp/ee.xml',"
                      "answer empty)"},
                     42,
                     "ans"},
        DispatchCase{"GetStrWithEmptyValue",
                     CalCommand(VarnoGetStrCommand{GET_PARAM_XML_STR, "driver/api", "x", ""}, ""),
                     {"execGetStrCommand(8,'driver/api','x','',answer empty)"},
                     42,
                     "ans"}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

TEST(DispatchFailure, ExceptionOfTheOperationPassesThrough)
{
    RecordingExecutor executor;
    executor.throwOnGetStr = true;
    const ZizedUziCommandExecutor dispatcher(&executor);
    // The exception must arrive with its own type, neither wrapped in another one nor turned into
    // a return code.
    EXPECT_THROW(dispatcher.execute(CalCommand(
                     VarnoGetStrCommand{GET_PARAM_STRUCT_STR, "BoardID0", "Name", ""}, "")),
                 std::runtime_error);
}

TEST(DispatchFailure, MissingExecutorThrowsInsteadOfCrashing)
{
    // Construction accepts null; the missing executor matters only once a command needs it.
    const ZizedUziCommandExecutor dispatcher(nullptr);
    EXPECT_THROW(dispatcher.execute(CalCommand(SimpleCommand(VERSION_API), "VersionAPI")),
                 std::logic_error);
    // A comment calls no operation, so it gives 0 even here. A null check placed ahead of the
    // choice by kind would throw and break this.
    EXPECT_EQ(dispatcher.execute(CalCommand(Comment(), "// x")).getReturnCode(), 0);
}

} // namespace
