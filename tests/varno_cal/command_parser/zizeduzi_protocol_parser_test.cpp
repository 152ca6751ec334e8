/*
 * Feeds text lines to the protocol parser and checks what comes back: the kind of command, its
 * fields and the line text kept with it. A table holds one row per input with the expected
 * results. The main test walks it, taking the kind from which() and the fields from the FieldText
 * visitor, while escaped() makes control bytes readable in failure messages. Further tests capture
 * the log to show which lines are reported, and check the true or false answer of
 * parseCalCommand().
 */
#include "zizeduzi_protocol_parser.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <boost/variant/static_visitor.hpp>

#include <sstream>
#include <string>

namespace {

using namespace varno_cal;
using namespace varno_cal::commands;

// Kind numbers as the executor, the response line and the worker read them.
enum Kind {
    // These values are compared with which(), the zero-based position of the held type in the
    // variant, so adding or moving a type there shifts the numbers that follow. An empty string
    // gives this kind, and so does a form feed between blanks, whereas blanks alone or a lone CR
    // give kEmptyLine.
    kNoCommand = 0,
    kEmptyLine = 1,
    // Blanks may stand before the two slashes and CR LF may end the line, but text after a CR, as
    // in "// note\rmore", makes the whole line unknown.
    kComment = 2,
    // Numbers out of range end up here instead of wrapping: board 2147483648 is one above the
    // largest signed 32-bit value, so the line is refused as a whole.
    kUnknown = 3,
    // Both version requests share this kind; cmd 9 and cmd 10 tell them apart.
    kSimple = 4,
    // The parser checks only that the wait is a decimal that fits 32 bits. "MS_WAIT -5" is
    // accepted with arg -5, so code that acts on the argument can meet negative values.
    kArg1 = 5,
    // How a value is read depends on how the parameter is named. After a keyword, 10 is decimal
    // and gives 10; after the hexadecimal id 501, which is 1281, the same 10 gives 16. Eight F
    // digits fill all 32 bits and come out as -1, while 0x100000000 needs a 33rd bit and is
    // refused.
    kSetInt = 6,
    // Here 0xFFFFFFFF stays 4294967295, since the value type is wider. Hexadecimal input still
    // ends at 32 bits: 0x1FFFFFFFF is refused although the decimal 4294967296 is accepted. The
    // rows go down to -9223372036854775808, so they need a platform whose long has 64 bits.
    kSetLong = 7,
    // An id without 0x is hexadecimal as well: 40502 and 0x40502 both give 4 * 65536 + 1282 =
    // 263426. A keyword has to match up to its end, so CMD_OPEN_BOARD_AL is refused and not taken
    // as CMD_OPEN_BOARD with something left over.
    kGetInt = 8,
    // A numeric id does not work in the 64-bit forms. A would be 10 in hexadecimal, the id of
    // CMD_ACT_SAMPLE_COUNT, yet the line with A is refused.
    kGetLong = 9,
    // Struct sets (cmd 5) and XML sets (cmd 7) both arrive here, so cmd is needed to tell them
    // apart. They differ when the value is left out: the struct form accepts the line with an
    // empty value, the XML form refuses it. A struct set that ends in ";" or in ";" and blanks is
    // refused too.
    kSetStr = 10,
    // Struct gets (cmd 6) and XML gets (cmd 8) share this kind. One trailing ";" is allowed in the
    // struct form and leaves the value empty, the opposite of the struct set; the XML form refuses
    // it.
    kGetStr = 11,
};

// Fields in declaration order; texts in brackets so that blanks show.
class FieldText : public boost::static_visitor<std::string> {
public:
    // This kind, blank lines and comments all give the same empty text, so a mix-up among them
    // shows only in the check of the kind.
    std::string operator()(const NoCommand&) const { return ""; }
    std::string operator()(const EmptyLine&) const { return ""; }
    std::string operator()(const Comment&) const { return ""; }
    std::string operator()(const UnknownCommand& c) const
    {
        return "code=" + std::to_string(c.code);
    }
    std::string operator()(const SimpleCommand& c) const { return "cmd=" + std::to_string(c.cmd); }
    std::string operator()(const CommandArg1<int>& c) const
    {
        return "cmd=" + std::to_string(c.cmd) + " arg=" + std::to_string(c.arg);
    }
    // One template serves the int and long variants. The text does not show the width, so for a
    // small value such as 5 only the kind tells which of the two was parsed.
    template <typename T>
    std::string operator()(const VarnoSetIntCommand<T>& c) const
    {
        return ids(c.cmd, c.board, c.commandId) + " value=" + std::to_string(c.value);
    }
    template <typename T>
    std::string operator()(const VarnoGetIntCommand<T>& c) const
    {
        return ids(c.cmd, c.board, c.commandId);
    }
    // The brackets make a kept blank visible: the value [50000 ; x;y  ] has lost its leading
    // blanks but not the two at its end.
    std::string operator()(const VarnoSetStrCommand& c) const
    {
        return texts(c.cmd, c.target, c.item, c.value);
    }
    std::string operator()(const VarnoGetStrCommand& c) const
    {
        return texts(c.cmd, c.target, c.item, c.value);
    }

private:
    static std::string ids(CMD cmd, int board, int commandId)
    {
        return "cmd=" + std::to_string(cmd) + " board=" + std::to_string(board) +
               " commandId=" + std::to_string(commandId);
    }
    static std::string texts(CMD cmd, const std::string& target, const std::string& item,
                             const std::string& value)
    {
        return "cmd=" + std::to_string(cmd) + " target=[" + target + "] item=[" + item +
               "] value=[" + value + "]";
    }
};

// apply_visitor needs a matching overload for each type the variant can hold, so a new command
// type stops the build until FieldText can describe it.
std::string fieldsOf(const CalCommand& command)
{
    return boost::apply_visitor(FieldText(), command.command);
}

std::string escaped(const std::string& text)
{
    std::ostringstream os;
    // Reading through unsigned char matters where plain char is signed: the byte 0xC3 would
    // otherwise be negative and print as ffffffc3. As it is, it becomes \xc3, and a CR becomes \xd
    // without a leading zero.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F)
            os << c;
        else
            os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    return os.str();
}

struct LineCase {
    std::string input;
    int kind;
    std::string fields;
    // The expected text is the input with each CR and LF taken out and all else kept, blanks
    // included, even for refused lines. Parsing sees the breaks all the same: "Version\rAPI" is
    // unknown although its text reads "VersionAPI", and in "MS_WAIT\n100" the line feed counts as
    // white space.
    std::string line;
};

// One parser serves every row, as the serial task's parser serves every
// line, so no row may depend on what an earlier row left behind.
// clang-format off
const LineCase kLineCases[] = {
    // Empty and blank lines.
    {"", kNoCommand, "", ""},
    {"   ", kEmptyLine, "", "   "},
    {"\r", kEmptyLine, "", ""},
    {" \t\v\r\n", kEmptyLine, "", " \t\v"},
    {" \f ", kNoCommand, "", " \f "},

    // Comments.
    {"//", kComment, "", "//"},
    {"   // note; with ; semicolons", kComment, "", "   // note; with ; semicolons"},
    {"// note\r\n", kComment, "", "// note"},
    {"// note\rmore", kUnknown, "code=0", "// notemore"},
    {"/ note", kUnknown, "code=0", "/ note"},

    // 32-bit set by keyword; INT value forms.
    {"KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;100", kSetInt,
     "cmd=1 board=0 commandId=258 value=100", "KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;100"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x10", kSetInt, "cmd=1 board=0 commandId=1 value=16",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x10"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;10", kSetInt, "cmd=1 board=0 commandId=1 value=10",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;10"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0xFFFFFFFF", kSetInt,
     "cmd=1 board=0 commandId=1 value=-1", "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0xFFFFFFFF"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0xffffffff", kSetInt,
     "cmd=1 board=0 commandId=1 value=-1", "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0xffffffff"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0X10", kUnknown, "code=0",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0X10"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x", kUnknown, "code=0",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x 10", kUnknown, "code=0",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x 10"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x100000000", kUnknown, "code=0",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;0x100000000"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;-2147483648", kSetInt,
     "cmd=1 board=0 commandId=1 value=-2147483648", "KeLoSetParam_i32;0;CMD_OPEN_BOARD;-2147483648"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;+7", kSetInt, "cmd=1 board=0 commandId=1 value=7",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;+7"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;2147483648", kUnknown, "code=0",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;2147483648"},
    {"KeLoSetParam_i32;0;CMD_OPEN_BOARD;1;", kUnknown, "code=0",
     "KeLoSetParam_i32;0;CMD_OPEN_BOARD;1;"},
    {"KeLoSetParam_i32;0;CMD_REF_MODE;A", kUnknown, "code=0", "KeLoSetParam_i32;0;CMD_REF_MODE;A"},
    {"KeLoSetParam_i32;0;AVG_BLOCK_COUNT;4", kSetInt, "cmd=1 board=0 commandId=40961 value=4",
     "KeLoSetParam_i32;0;AVG_BLOCK_COUNT;4"},

    // 32-bit set by hexadecimal id: both numbers are hexadecimal.
    {"KeLoSetParam_i32;0;501;10", kSetInt, "cmd=1 board=0 commandId=1281 value=16",
     "KeLoSetParam_i32;0;501;10"},
    {"KeLoSetParam_i32;1;0x00100501;FFFFFFFF", kSetInt,
     "cmd=1 board=1 commandId=1049857 value=-1", "KeLoSetParam_i32;1;0x00100501;FFFFFFFF"},
    {"KeLoSetParam_i32;1;1FFFFFFFF;1", kUnknown, "code=0", "KeLoSetParam_i32;1;1FFFFFFFF;1"},

    // 32-bit get: keyword before hexadecimal id, longest keyword wins.
    {"KeLoGetParam_i32 ; 0 ; CMD_ACQ_STATE", kGetInt, "cmd=2 board=0 commandId=50",
     "KeLoGetParam_i32 ; 0 ; CMD_ACQ_STATE"},
    {"KeLoGetParam_i32;0;CMD_OPEN_BOARD_ALL", kGetInt, "cmd=2 board=0 commandId=1104",
     "KeLoGetParam_i32;0;CMD_OPEN_BOARD_ALL"},
    {"KeLoGetParam_i32;0;CMD_OPEN_BOARD_AL", kUnknown, "code=0",
     "KeLoGetParam_i32;0;CMD_OPEN_BOARD_AL"},
    {"KeLoGetParam_i32;0;CMD_ACQ_STATEX", kUnknown, "code=0", "KeLoGetParam_i32;0;CMD_ACQ_STATEX"},
    {"KeLoGetParam_i32;0;CMD_ACQ _STATE", kUnknown, "code=0",
     "KeLoGetParam_i32;0;CMD_ACQ _STATE"},
    {"KeLoGetParam_i32;0;CMD_FOO", kUnknown, "code=0", "KeLoGetParam_i32;0;CMD_FOO"},
    {"KeLoGetParam_i32;0;cmd_acq_state", kUnknown, "code=0", "KeLoGetParam_i32;0;cmd_acq_state"},
    {"KeLoGetParam_i32;3;40502", kGetInt, "cmd=2 board=3 commandId=263426",
     "KeLoGetParam_i32;3;40502"},
    {"KeLoGetParam_i32;3;0x40502", kGetInt, "cmd=2 board=3 commandId=263426",
     "KeLoGetParam_i32;3;0x40502"},
    {"KeLoGetParam_i32;0;CMD_ACQ_STATE;", kUnknown, "code=0", "KeLoGetParam_i32;0;CMD_ACQ_STATE;"},

    // Board numbers: signed 32-bit.
    {"KeLoGetParam_i32;2147483647;CMD_ACQ_STATE", kGetInt, "cmd=2 board=2147483647 commandId=50",
     "KeLoGetParam_i32;2147483647;CMD_ACQ_STATE"},
    {"KeLoGetParam_i32;-1;CMD_ACQ_STATE", kGetInt, "cmd=2 board=-1 commandId=50",
     "KeLoGetParam_i32;-1;CMD_ACQ_STATE"},
    {"KeLoGetParam_i32;+3;CMD_ACQ_STATE", kGetInt, "cmd=2 board=3 commandId=50",
     "KeLoGetParam_i32;+3;CMD_ACQ_STATE"},
    {"KeLoGetParam_i32;2147483648;CMD_ACQ_STATE", kUnknown, "code=0",
     "KeLoGetParam_i32;2147483648;CMD_ACQ_STATE"},
    {"KeLoGetParam_i32;-2147483649;32", kUnknown, "code=0", "KeLoGetParam_i32;-2147483649;32"},
    {"KeLoSetParam_i32;4294967296;501;1", kUnknown, "code=0", "KeLoSetParam_i32;4294967296;501;1"},
    {"KeLoSetParam_i64;99999999999;CMD_ACT_SAMPLE_COUNT;1", kUnknown, "code=0",
     "KeLoSetParam_i64;99999999999;CMD_ACT_SAMPLE_COUNT;1"},

    // 64-bit set and get: keyword only; LONG value forms.
    {"KeLoSetParam_i64;12;CMD_ACT_SAMPLE_COUNT;5", kSetLong,
     "cmd=3 board=12 commandId=10 value=5", "KeLoSetParam_i64;12;CMD_ACT_SAMPLE_COUNT;5"},
    {"KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;0xFFFFFFFF", kSetLong,
     "cmd=3 board=0 commandId=10 value=4294967295",
     "KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;0xFFFFFFFF"},
    {"KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;4294967296", kSetLong,
     "cmd=3 board=0 commandId=10 value=4294967296",
     "KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;4294967296"},
    {"KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;-9223372036854775808", kSetLong,
     "cmd=3 board=0 commandId=10 value=-9223372036854775808",
     "KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;-9223372036854775808"},
    {"KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;9223372036854775808", kUnknown, "code=0",
     "KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;9223372036854775808"},
    {"KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;0x1FFFFFFFF", kUnknown, "code=0",
     "KeLoSetParam_i64;0;CMD_ACT_SAMPLE_COUNT;0x1FFFFFFFF"},
    {"KeLoSetParam_i64;0;A;5", kUnknown, "code=0", "KeLoSetParam_i64;0;A;5"},
    {"KeLoGetParam_i64;1;CMD_ACT_SAMPLE_COUNT", kGetLong, "cmd=4 board=1 commandId=10",
     "KeLoGetParam_i64;1;CMD_ACT_SAMPLE_COUNT"},
    {"KeLoGetParam_i64;1;A", kUnknown, "code=0", "KeLoGetParam_i64;1;A"},

    // The short set form takes a keyword only.
    {"SetParam_i32;2;FILTER_POINTS;0x10", kSetInt, "cmd=1 board=2 commandId=40962 value=16",
     "SetParam_i32;2;FILTER_POINTS;0x10"},
    {"SetParam_i32;2;A002;5", kUnknown, "code=0", "SetParam_i32;2;A002;5"},

    // Struct set: REST keeps blanks and ";" inside and at its end.
    {"KeLoSetParamStruct_str;BoardID0/AcqProp;SampleRate;  50000 ; x;y  ", kSetStr,
     "cmd=5 target=[BoardID0/AcqProp] item=[SampleRate] value=[50000 ; x;y  ]",
     "KeLoSetParamStruct_str;BoardID0/AcqProp;SampleRate;  50000 ; x;y  "},
    {"KeLoSetParamStruct_str;BoardID1;INTERNALTEST;BaseConnectorPanel\r\n", kSetStr,
     "cmd=5 target=[BoardID1] item=[INTERNALTEST] value=[BaseConnectorPanel]",
     "KeLoSetParamStruct_str;BoardID1;INTERNALTEST;BaseConnectorPanel"},
    {"KeLoSetParamStruct_str;T;I;\tvalue", kSetStr, "cmd=5 target=[T] item=[I] value=[value]",
     "KeLoSetParamStruct_str;T;I;\tvalue"},
    {"KeLoSetParamStruct_str;T;I;Gr\xC3\xBC\xC3\x9F" "e", kSetStr,
     "cmd=5 target=[T] item=[I] value=[Gr\xC3\xBC\xC3\x9F" "e]",
     "KeLoSetParamStruct_str;T;I;Gr\xC3\xBC\xC3\x9F" "e"},
    {"KeLoSetParamStruct_str;T;I;a\rb", kUnknown, "code=0", "KeLoSetParamStruct_str;T;I;ab"},
    {"KeLoSetParamStruct_str;BoardID0;Item", kSetStr, "cmd=5 target=[BoardID0] item=[Item] value=[]",
     "KeLoSetParamStruct_str;BoardID0;Item"},
    {"KeLoSetParamStruct_str;BoardID0;Item;", kUnknown, "code=0",
     "KeLoSetParamStruct_str;BoardID0;Item;"},
    {"KeLoSetParamStruct_str;BoardID0;Item;   ", kUnknown, "code=0",
     "KeLoSetParamStruct_str;BoardID0;Item;   "},

    // Struct get: a PATH value, none, or one trailing ";".
    {"KeLoGetParamStruct_str;BoardID0;BoardProperties", kGetStr,
     "cmd=6 target=[BoardID0] item=[BoardProperties] value=[]",
     "KeLoGetParamStruct_str;BoardID0;BoardProperties"},
    {"KeLoGetParamStruct_str;BoardID0;BoardProperties;", kGetStr,
     "cmd=6 target=[BoardID0] item=[BoardProperties] value=[]",
     "KeLoGetParamStruct_str;BoardID0;BoardProperties;"},
    {"KeLoGetParamStruct_str;BoardID0;BoardProperties;;", kUnknown, "code=0",
     "KeLoGetParamStruct_str;BoardID0;BoardProperties;;"},
    {"KeLoGetParamStruct_str;BoardID0;BaseEEprom;/home/u/E2PromBackups/base_1.xml", kGetStr,
     "cmd=6 target=[BoardID0] item=[BaseEEprom] value=[/home/u/E2PromBackups/base_1.xml]",
     "KeLoGetParamStruct_str;BoardID0;BaseEEprom;/home/u/E2PromBackups/base_1.xml"},
    {"KeLoGetParamStruct_str;BoardID0;BaseEEprom;C:\\backup\\ee.xml", kGetStr,
     "cmd=6 target=[BoardID0] item=[BaseEEprom] value=[C:\\backup\\ee.xml]",
     "KeLoGetParamStruct_str;BoardID0;BaseEEprom;C:\\backup\\ee.xml"},
    {"KeLoGetParamStruct_str;BoardID0;BaseEEprom;/tmp/my-file.xml", kUnknown, "code=0",
     "KeLoGetParamStruct_str;BoardID0;BaseEEprom;/tmp/my-file.xml"},
    {"KeLoGetParamStruct_str;BoardID0;Base EEprom", kUnknown, "code=0",
     "KeLoGetParamStruct_str;BoardID0;Base EEprom"},
    {"KeLoGetParamStruct_str;Board-ID0;Name", kUnknown, "code=0",
     "KeLoGetParamStruct_str;Board-ID0;Name"},
    {"KeLoGetParamStruct_str;BoardID0;Name.x", kUnknown, "code=0",
     "KeLoGetParamStruct_str;BoardID0;Name.x"},

    // XML set and get: the wider XNAME set for target and item.
    {"KeLoSetParamXML_str;BoardID0;Config/Channel[@Name='AI0'];<a b=\"1\">x; y</a>", kSetStr,
     "cmd=7 target=[BoardID0] item=[Config/Channel[@Name='AI0']] value=[<a b=\"1\">x; y</a>]",
     "KeLoSetParamXML_str;BoardID0;Config/Channel[@Name='AI0'];<a b=\"1\">x; y</a>"},
    {"KeLoGetParamXML_str;driver/api;a/*[@k=\"v\"]/text().n:m", kGetStr,
     "cmd=8 target=[driver/api] item=[a/*[@k=\"v\"]/text().n:m] value=[]",
     "KeLoGetParamXML_str;driver/api;a/*[@k=\"v\"]/text().n:m"},
    {"KeLoGetParamXML_str;BoardID0;BaseEEprom;", kUnknown, "code=0",
     "KeLoGetParamXML_str;BoardID0;BaseEEprom;"},
    {"KeLoSetParamXML_str;BoardID0;Item", kUnknown, "code=0", "KeLoSetParamXML_str;BoardID0;Item"},

    // Versions: literals are case-sensitive and take nothing after them.
    {"VersionCALSERVER", kSimple, "cmd=9", "VersionCALSERVER"},
    {"VersionAPI\r", kSimple, "cmd=10", "VersionAPI"},
    {"  VersionAPI", kSimple, "cmd=10", "  VersionAPI"},
    {"versionapi", kUnknown, "code=0", "versionapi"},
    {"VERSIONCALSERVER", kUnknown, "code=0", "VERSIONCALSERVER"},
    {"VersionAPI x", kUnknown, "code=0", "VersionAPI x"},
    {"VersionAPI;", kUnknown, "code=0", "VersionAPI;"},
    {"VersionAPI\xC3\xA4", kUnknown, "code=0", "VersionAPI\xC3\xA4"},
    {"KeLo GetParam_i32;0;1", kUnknown, "code=0", "KeLo GetParam_i32;0;1"},

    // Waits: a signed decimal, white space optional, no separator.
    {"MS_WAIT 250", kArg1, "cmd=11 arg=250", "MS_WAIT 250"},
    {"MS_WAIT250", kArg1, "cmd=11 arg=250", "MS_WAIT250"},
    {"MS_WAIT\n100", kArg1, "cmd=11 arg=100", "MS_WAIT100"},
    {"MS_WAIT -5", kArg1, "cmd=11 arg=-5", "MS_WAIT -5"},
    {"MS_WAIT;250", kUnknown, "code=0", "MS_WAIT;250"},
    {"MS_WAIT", kUnknown, "code=0", "MS_WAIT"},
    {"MS_WAIT 0x10", kUnknown, "code=0", "MS_WAIT 0x10"},
    {"MS_WAIT 2147483648", kUnknown, "code=0", "MS_WAIT 2147483648"},

    // CR LF line ends and line breaks inside the line.
    {"KeLoGetParam_i32;0;CMD_ACQ_STATE\r\n", kGetInt, "cmd=2 board=0 commandId=50",
     "KeLoGetParam_i32;0;CMD_ACQ_STATE"},
    {"Version\rAPI", kUnknown, "code=0", "VersionAPI"},
    {"x", kUnknown, "code=0", "x"},
};
// clang-format on

TEST(ZizedUziProtocolParser, ParsesEachLineToItsKindFieldsAndText)
{
    const ZizedUziProtocolParser parser;
    // The checks are EXPECT and not ASSERT, so one failing row does not hide the rows after it,
    // and each failure names its input.
    for (const auto& c : kLineCases) {
        const CalCommand result = parser.parseCommand(c.input);
        EXPECT_EQ(result.command.which(), c.kind) << escaped(c.input);
        EXPECT_EQ(fieldsOf(result), c.fields) << escaped(c.input);
        EXPECT_EQ(result.line, c.line) << escaped(c.input);
    }
}

TEST(ZizedUziProtocolParser, LogsARefusedLineOnceAtInfoExactlyAsReceived)
{
    varno_test::LogCapture capture;
    const ZizedUziProtocolParser parser;

    // The CR at the end is there to tell two texts apart: the line in the result drops it, while
    // the log record must still contain it.
    parser.parseCommand("VersionAPI x\r");

    const auto records = capture.recordsOf("CAL_LOG");
    // This has to be an ASSERT, because the next lines index records[0], which does not exist if
    // nothing was logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, UniLogSeverityLevel::INFO);
    EXPECT_EQ(records[0].message, "Invalid command received VersionAPI x\r");
}

TEST(ZizedUziProtocolParser, LogsNothingForCommandsCommentsAndBlankLines)
{
    varno_test::LogCapture capture;
    const ZizedUziProtocolParser parser;

    // The list includes lines that hold no command at all, such as " \f ", which must stay as
    // silent as valid ones. The struct get with its trailing ";" is here because it is accepted,
    // not refused. The capture spans all the calls, so one check at the end covers them.
    for (const char* line : {"", "  ", " \f ", "// c", "VersionAPI", "MS_WAIT 1",
                             "KeLoGetParamStruct_str;BoardID0;BoardProperties;"})
        parser.parseCommand(line);

    EXPECT_TRUE(capture.recordsOf("CAL_LOG").empty());
}

TEST(ParseCalCommand, IsFalseOnlyForLinesThatParseToNoCommand)
{
    // A true result does not mean that the line was a valid command: "not a command" is refused by
    // the parser and still gives true, as do comments and blank lines. The form feed line gives
    // false because it parses to NoCommand, whereas three spaces parse to EmptyLine.
    const std::pair<const char*, bool> cases[] = {
        {"", false},   {" \f", false},          {"// comment", true},
        {"   ", true}, {"not a command", true}, {"VersionAPI", true},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(parseCalCommand(line), expected) << escaped(line);
}

} // namespace
