/*
 * Turns the text of a command into a CalCommand with a Boost.Spirit Qi grammar. The keyword table
 * feeds the grammar's symbol table, token rules read the single fields, and one rule per command
 * form hands its fields to a make function that picks the variant alternative. The start rule
 * tries the forms in a fixed order and ends with one that matches nothing at all, so an unknown
 * text becomes NoCommand and not a failed parse. The commands built here leave their line member
 * empty.
 */
#include "zizeduzi_command_parser.h"

#include "klpxi_api.h"

#include <boost/phoenix/bind/bind_function.hpp>
#include <boost/phoenix/core.hpp>
#include <boost/phoenix/operator/self.hpp>
#include <boost/spirit/include/qi_core.hpp>
#include <boost/spirit/include/qi_eps.hpp>
#include <boost/spirit/include/qi_no_skip.hpp>
#include <boost/spirit/include/qi_symbols.hpp>

#include <cstdint>

namespace varno_cal {

namespace qi = boost::spirit::qi;
namespace ascii = boost::spirit::ascii;
namespace phx = boost::phoenix;

using commands::CMD;

namespace {

// CommandT decides the kind number of the result: VarnoGetIntCommand<int> gives 8,
// VarnoGetIntCommand<long> gives 9. The cmd value must be chosen to fit it, as nothing here
// compares the two.
template <typename CommandT>
CalCommand makeApiGetIntCommand(CMD cmd, std::int32_t board, std::int32_t commandId)
{
    return CalCommand(CommandT{cmd, board, commandId}, std::string());
}

// The value's type follows from CommandT, so the int form carries an int (kind 6) and the long
// form a long (kind 7) without a second template argument.
template <typename CommandT>
CalCommand makeApiSetIntCommand(CMD cmd, std::int32_t board, std::int32_t commandId,
                                typename CommandT::value_type value)
{
    return CalCommand(CommandT{cmd, board, commandId, value}, std::string());
}

template <typename CommandT>
CalCommand makeApiSetStrCommand(CMD cmd, const std::string& target, const std::string& item,
                                const std::string& value)
{
    return CalCommand(CommandT{cmd, target, item, value}, std::string());
}

// For a set whose line has no value field; the command then carries an empty string as its value.
template <typename CommandT>
CalCommand makeApiSetStrCommand2(CMD cmd, const std::string& target, const std::string& item)
{
    return CalCommand(CommandT{cmd, target, item, std::string()}, std::string());
}

template <typename CommandT>
CalCommand makeApiGetStrCommand(CMD cmd, const std::string& target, const std::string& item)
{
    return CalCommand(CommandT{cmd, target, item, std::string()}, std::string());
}

// The optional third field of a get, a path, travels in the value member; makeApiGetStrCommand
// leaves that member empty.
template <typename CommandT>
CalCommand makeApiGetStrCommand2(CMD cmd, const std::string& target, const std::string& item,
                                 const std::string& value)
{
    return CalCommand(CommandT{cmd, target, item, value}, std::string());
}

CalCommand makeWaitCommand(CMD cmd, int milliseconds)
{
    return CalCommand(commands::CommandArg1<int>(cmd, milliseconds), std::string());
}

// Register ids and values are sent as 32-bit patterns; 0xFFFFFFFF must
// arrive at the driver as -1.
std::int32_t bitsAsSigned(std::uint32_t bits)
{
    return static_cast<std::int32_t>(bits);
}

// Unlike bitsAsSigned this keeps the number and not the sign bit: where long has 64 bits,
// 0xFFFFFFFF becomes 4294967295 and not -1.
long widenedUnsigned(std::uint32_t bits)
{
    return static_cast<long>(bits);
}

} // namespace

const std::vector<CommandKeyword>& commandKeywords()
{
    // Built once, on the first call, so the returned reference stays valid for later callers. Two
    // spellings, CMD_UPDATE_47XX_CALPWM and CMD_UPDATE_CALPWM, share one id, so an id does not
    // lead back to a single name. The last four entries are the program's own ids.
    static const std::vector<CommandKeyword> keywords = {
        {"CMD_OPEN_BOARD", KLPXI_CMD_OPEN_BOARD},
        {"CMD_CLOSE_BOARD", KLPXI_CMD_CLOSE_BOARD},
        {"CMD_RESET_BOARD", KLPXI_CMD_RESET_BOARD},
        {"CMD_OPEN_BOARD_ALL", KLPXI_CMD_OPEN_BOARD_ALL},
        {"CMD_CLOSE_BOARD_ALL", KLPXI_CMD_CLOSE_BOARD_ALL},
        {"CMD_RESET_BOARD_ALL", KLPXI_CMD_RESET_BOARD_ALL},
        {"CMD_BOARD_REINIT", KLPXI_CMD_BOARD_REINIT},
        {"CMD_UPDATE_PARAM_ALL", KLPXI_CMD_UPDATE_PARAM_ALL},
        {"CMD_UPDATE_PARAM_ACQ_ALL", KLPXI_CMD_UPDATE_PARAM_ACQ_ALL},
        {"CMD_UPDATE_PARAM_CHN_ALL", KLPXI_CMD_UPDATE_PARAM_CHN_ALL},
        {"CMD_UPDATE_PARAM_ACQ", KLPXI_CMD_UPDATE_PARAM_ACQ},
        {"CMD_UPDATE_PARAM_MUX", KLPXI_CMD_UPDATE_PARAM_MUX},
        {"CMD_UPDATE_PARAM_INTSIG0", KLPXI_CMD_UPDATE_PARAM_INTSIG0},
        {"CMD_UPDATE_PARAM_INTSIG1", KLPXI_CMD_UPDATE_PARAM_INTSIG1},
        {"CMD_UPDATE_PARAM_AI", KLPXI_CMD_UPDATE_PARAM_AI},
        {"CMD_UPDATE_PARAM_CNT", KLPXI_CMD_UPDATE_PARAM_CNT},
        {"CMD_UPDATE_PARAM_DI", KLPXI_CMD_UPDATE_PARAM_DI},
        {"CMD_UPDATE_PARAM_BOARD_CNT", KLPXI_CMD_UPDATE_PARAM_BOARD_CNT},
        {"CMD_UPDATE_PARAM_CAN", KLPXI_CMD_UPDATE_PARAM_CAN},
        {"CMD_UPDATE_PARAM_INTCAL", KLPXI_CMD_UPDATE_PARAM_INTCAL},
        {"CMD_UPDATE_PARAM_AREF", KLPXI_CMD_UPDATE_PARAM_AREF},
        {"CMD_START_ACQUISITION", KLPXI_CMD_START_ACQUISITION},
        {"CMD_STOP_ACQUISITION", KLPXI_CMD_STOP_ACQUISITION},
        {"CMD_ACT_SAMPLE_COUNT", KLPXI_CMD_ACT_SAMPLE_COUNT},
        {"CMD_BUFFER_BLOCK_SIZE", KLPXI_CMD_BUFFER_BLOCK_SIZE},
        {"CMD_BUFFER_BLOCK_COUNT", KLPXI_CMD_BUFFER_BLOCK_COUNT},
        {"CMD_BUFFER_START_POINTER", KLPXI_CMD_BUFFER_START_POINTER},
        {"CMD_BUFFER_END_POINTER", KLPXI_CMD_BUFFER_END_POINTER},
        {"CMD_BUFFER_CLEAR_ERROR", KLPXI_CMD_BUFFER_CLEAR_ERROR},
        {"CMD_INT_REF_VAL", KLPXI_CMD_INT_REF_VAL},
        {"CMD_REF_MODE", KLPXI_CMD_REF_MODE},
        {"CMD_CONPANEL_SETID", KLPXI_CMD_CONPANEL_SETID},
        {"CMD_BASEBOARD_SETID", KLPXI_CMD_BASEBOARD_SETID},
        {"CMD_BOARD_BASEEEPROM_WRITE", KLPXI_CMD_BOARD_BASEEEPROM_WRITE},
        {"CMD_BOARD_CONEEPROM_WRITE", KLPXI_CMD_BOARD_CONEEPROM_WRITE},
        {"CMD_CONPANEL_SETDATA", KLPXI_CMD_CONPANEL_SETDATA},
        {"CMD_BASEBOARD_SETDATA", KLPXI_CMD_BASEBOARD_SETDATA},
        {"CMD_BOARD_BASEEEPROM_ERASE", KLPXI_CMD_BOARD_BASEEEPROM_ERASE},
        {"CMD_BOARD_CONEEPROM_ERASE", KLPXI_CMD_BOARD_CONEEPROM_ERASE},
        {"CMD_BOARD_RESET_SELFCAL", KLPXI_CMD_BOARD_RESET_SELFCAL},
        {"CMD_GET_UART_STATUS", KLPXI_CMD_GET_UART_STATUS},
        {"CMD_UPDATE_CMR", KLPXI_CMD_UPDATE_CMR},
        {"CMD_UPDATE_CTRIMM", KLPXI_CMD_UPDATE_CTRIMM},
        {"CMD_UPDATE_AI_CALDATA", KLPXI_CMD_UPDATE_AI_CALDATA},
        {"CMD_UPDATE_47XX_CALPWM", KLPXI_CMD_UPDATE_CALPWM},
        {"CMD_UPDATE_CALPWM", KLPXI_CMD_UPDATE_CALPWM},
        {"CMD_IDLED_BOARD_ON", KLPXI_CMD_IDLED_BOARD_ON},
        {"CMD_IDLED_BOARD_OFF", KLPXI_CMD_IDLED_BOARD_OFF},
        {"CMD_BOARD_BASEEEPROM_DESTROY", KLPXI_CMD_BOARD_BASEEEPROM_DESTROY},
        {"CMD_BOARD_BASEEEPROM_SELFCAL_WRITE", KLPXI_CMD_BOARD_BASEEEPROM_SELFCAL_WRITE},
        {"CMD_BOARD_AITEDSEX_READ", KLPXI_CMD_BOARD_AITEDSEX_READ},
        {"CMD_BOARD_AITEDSEX_READ_CHAIN", KLPXI_CMD_BOARD_AITEDSEX_READ_CHAIN},
        {"CMD_BOARD_AITEDSEX_WRITE", KLPXI_CMD_BOARD_AITEDSEX_WRITE},
        {"CMD_BOARD_AITEDSEX_SYNCHRONIZE", KLPXI_CMD_BOARD_AITEDSEX_SYNCHRONIZE},
        {"CMD_DISCRET_STATE_CLEAR", KLPXI_CMD_DISCRET_STATE_CLEAR},
        {"CMD_DISCRET_STATE_SET", KLPXI_CMD_DISCRET_STATE_SET},
        {"CMD_ACQ_STATE", KLPXI_CMD_ACQ_STATE},
        {"CMD_REG_BAR0", KLPXI_REG_BAR0},
        {"CMD_REG_BAR1", KLPXI_REG_BAR1},
        {"CMD_REG_BAR2", KLPXI_REG_BAR2},
        {"CMD_CAN_OPEN", KLPXI_CMD_CAN_OPEN},
        {"CMD_CAN_CLOSE", KLPXI_CMD_CAN_CLOSE},
        {"CMD_CAN_START", KLPXI_CMD_CAN_START},
        {"CMD_CAN_STOP", KLPXI_CMD_CAN_STOP},
        {"CMD_UART_OPEN", KLPXI_CMD_UART_OPEN},
        {"CMD_UART_CLOSE", KLPXI_CMD_UART_CLOSE},
        {"CMD_UART_START", KLPXI_CMD_UART_START},
        {"CMD_UART_STOP", KLPXI_CMD_UART_STOP},
        {"CMD_BOARD_PERIPHERAL_EEPROM_WRITE", KLPXI_CMD_BOARD_PERIPHERAL_EEPROM_WRITE},
        {"CMD_DRIVER_LOAD", commands::CMD_DRIVER_LOAD},
        {"AVG_BLOCK_COUNT", commands::AVG_BLOCK_COUNT},
        {"FILTER_POINTS", commands::FILTER_POINTS},
        {"FILTER_TRIGGER", commands::FILTER_TRIGGER},
    };
    return keywords;
}

// The rules refer to each other by reference, so they are members and live as long as the grammar.
// The skipper type must be the one that parseWithGrammar passes in.
template <typename Iterator>
class ZizedUziCommandParser : public qi::grammar<Iterator, CalCommand(), ascii::space_type> {
public:
    ZizedUziCommandParser();

private:
    // Token rules carry no skipper: the caller skips white space before a
    // token, nothing is skipped inside it.
    template <typename Signature>
    using Token = qi::rule<Iterator, Signature>;
    using Form = qi::rule<Iterator, CalCommand(), ascii::space_type>;

    // The symbol table takes the longest name that fits, so CMD_OPEN_BOARD_ALL is not cut to
    // CMD_OPEN_BOARD, whatever the order of the table.
    qi::symbols<char, std::uint32_t> m_keywords;
    // Needs at least one digit and fails when the number exceeds 32 bits.
    qi::uint_parser<std::uint32_t, 16> m_hexDigits;

    // Takes any signed 32-bit decimal number, negative ones included; the board's range is not
    // checked here.
    Token<std::int32_t()> m_board;
    Token<std::int32_t()> m_keyword;
    // A decimal value must fit a signed 32-bit number: 4294967295 does not match, while the same
    // bits written as 0xFFFFFFFF give -1.
    Token<std::int32_t()> m_int;
    Token<std::int32_t()> m_hex;
    Token<long()> m_long;
    Token<std::string()> m_name;
    Token<std::string()> m_path;
    Token<std::string()> m_xname;
    Token<std::string()> m_rest;

    Form m_comment;
    Form m_setInt32ByKeyword;
    Form m_setInt32ByHex;
    Form m_getInt32ByKeyword;
    Form m_getInt32ByHex;
    Form m_setInt64;
    Form m_getInt64;
    Form m_setStructWithValue;
    Form m_setStruct;
    Form m_getStructWithPath;
    Form m_getStruct;
    Form m_setXml;
    Form m_getXml;
    Form m_setParamInt32;
    Form m_versionCalServer;
    Form m_versionApi;
    Form m_wait;
    Form m_noCommand;
    Form m_start;
};

template <typename Iterator>
ZizedUziCommandParser<Iterator>::ZizedUziCommandParser()
    : ZizedUziCommandParser::base_type(m_start, "cal command")
{
    using namespace commands;
    using qi::_1;
    using qi::_2;
    using qi::_3;
    using qi::_4;
    using qi::_val;
    using qi::lit;
    using qi::standard::char_;

    for (const CommandKeyword& keyword : commandKeywords())
        m_keywords.add(keyword.name, keyword.id);

    // clang-format off
    m_board = qi::int_;
    m_keyword = m_keywords[_val = phx::bind(&bitsAsSigned, _1)];
    // The hexadecimal alternative goes first: "0x10" would otherwise be
    // read as the decimal 0 with "x10" left over.
    m_int = (lit("0x") >> m_hexDigits)[_val = phx::bind(&bitsAsSigned, _1)]
          | qi::int_[_val = _1];
    // The prefix is optional, so "10" and "0x10" both give 16 here, whereas m_int reads "10" as
    // ten.
    m_hex = (-lit("0x") >> m_hexDigits)[_val = phx::bind(&bitsAsSigned, _1)];
    // Hexadecimal input is limited to 32 bits by m_hexDigits, even for the 64-bit commands; a
    // larger value has to be written in decimal.
    m_long = (lit("0x") >> m_hexDigits)[_val = phx::bind(&widenedUnsigned, _1)]
           | qi::long_[_val = _1];
    // None of the three name sets contains ';' or a blank, so a field ends by itself at the
    // separator. Adding ';' to a set would make it swallow the fields that follow.
    m_name = +char_("0-9a-zA-Z_/");
    m_path = +char_("0-9a-zA-Z_.:\\/");
    m_xname = +char_("0-9a-zA-Z_/[]\"'@=().*:");
    m_rest = +(char_ - delimiter::command::EOL);

    // The skipper treats CR and LF as white space and could step over a line end inside the
    // comment; no_skip prevents that. The comment's text is dropped, and the action copies a value
    // built once in this constructor.
    m_comment = (lit("//") >> qi::no_skip[*(char_ - delimiter::command::EOL)])
        [_val = phx::val(CalCommand(Comment(), std::string()))];

    // Literals yield no attribute, so _1, _2 and _3 are board, id and value.
    // "KeLoSetParam_i32;0;FILTER_POINTS;0x10" gives board 0, id 0xA002 and value 16. White space
    // around the separators is skipped.
    m_setInt32ByKeyword =
        (lit("KeLoSetParam_i32") >> ';' >> m_board >> ';' >> m_keyword >> ';' >> m_int)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<int>>, SET_PARAM_I32, _1, _2, _3)];
    // Here the value is hexadecimal as well: "KeLoSetParam_i32;0;A002;10" sets 16, while the
    // keyword form with the same "10" sets 10.
    m_setInt32ByHex =
        (lit("KeLoSetParam_i32") >> ';' >> m_board >> ';' >> m_hex >> ';' >> m_hex)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<int>>, SET_PARAM_I32, _1, _2, _3)];
    // Must be tried before the hexadecimal twin. No separator follows the id of a get, so that
    // twin would accept the "C" of CMD_ACQ_STATE as id 12 and leave the rest unread.
    m_getInt32ByKeyword =
        (lit("KeLoGetParam_i32") >> ';' >> m_board >> ';' >> m_keyword)
        [_val = phx::bind(&makeApiGetIntCommand<VarnoGetIntCommand<int>>, GET_PARAM_I32, _1, _2)];
    m_getInt32ByHex =
        (lit("KeLoGetParam_i32") >> ';' >> m_board >> ';' >> m_hex)
        [_val = phx::bind(&makeApiGetIntCommand<VarnoGetIntCommand<int>>, GET_PARAM_I32, _1, _2)];
    // The 64-bit forms know keyword ids only; a line with a hexadecimal id matches none of them
    // and ends as NoCommand.
    m_setInt64 =
        (lit("KeLoSetParam_i64") >> ';' >> m_board >> ';' >> m_keyword >> ';' >> m_long)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<long>>, SET_PARAM_I64, _1, _2, _3)];
    m_getInt64 =
        (lit("KeLoGetParam_i64") >> ';' >> m_board >> ';' >> m_keyword)
        [_val = phx::bind(&makeApiGetIntCommand<VarnoGetIntCommand<long>>, GET_PARAM_I64, _1, _2)];
    // m_rest runs to the line end without skipping, so the value may hold blanks and further
    // separators: after "KeLoSetParamStruct_str;a;b;1;2" it is "1;2". Blanks before its first
    // character are skipped.
    m_setStructWithValue =
        (lit("KeLoSetParamStruct_str") >> ';' >> m_name >> ';' >> m_name >> ';' >> m_rest)
        [_val = phx::bind(&makeApiSetStrCommand<VarnoSetStrCommand>, SET_PARAM_STRUCT_STR, _1, _2, _3)];
    m_setStruct =
        (lit("KeLoSetParamStruct_str") >> ';' >> m_name >> ';' >> m_name)
        [_val = phx::bind(&makeApiSetStrCommand2<VarnoSetStrCommand>, SET_PARAM_STRUCT_STR, _1, _2)];
    // Must come before m_getStruct, whose optional ';' would otherwise match and leave the path
    // unread.
    m_getStructWithPath =
        (lit("KeLoGetParamStruct_str") >> ';' >> m_name >> ';' >> m_name >> ';' >> m_path)
        [_val = phx::bind(&makeApiGetStrCommand2<VarnoGetStrCommand>, GET_PARAM_STRUCT_STR, _1, _2, _3)];
    // The optional separator covers a line that ends in ';' with no path after it: m_path needs at
    // least one character, so the form above fails and this one takes the line.
    m_getStruct =
        (lit("KeLoGetParamStruct_str") >> ';' >> m_name >> ';' >> m_name >> -lit(';'))
        [_val = phx::bind(&makeApiGetStrCommand<VarnoGetStrCommand>, GET_PARAM_STRUCT_STR, _1, _2)];
    // Has no shorter twin, so an XML set without a value ends as NoCommand. Its name fields also
    // accept brackets, quotes, '@' and '=', which m_name does not.
    m_setXml =
        (lit("KeLoSetParamXML_str") >> ';' >> m_xname >> ';' >> m_xname >> ';' >> m_rest)
        [_val = phx::bind(&makeApiSetStrCommand<VarnoSetStrCommand>, SET_PARAM_XML_STR, _1, _2, _3)];
    m_getXml =
        (lit("KeLoGetParamXML_str") >> ';' >> m_xname >> ';' >> m_xname)
        [_val = phx::bind(&makeApiGetStrCommand<VarnoGetStrCommand>, GET_PARAM_XML_STR, _1, _2)];
    // Builds the same command as m_setInt32ByKeyword, so its kind and fields do not show which
    // spelling was used. This spelling has no form with a hexadecimal id.
    m_setParamInt32 =
        (lit("SetParam_i32") >> ';' >> m_board >> ';' >> m_keyword >> ';' >> m_int)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<int>>, SET_PARAM_I32, _1, _2, _3)];
    m_versionCalServer = lit("VersionCALSERVER")
        [_val = phx::val(CalCommand(SimpleCommand(VERSION_CALSERVER), std::string()))];
    m_versionApi = lit("VersionAPI")
        [_val = phx::val(CalCommand(SimpleCommand(VERSION_API), std::string()))];
    // No ';' stands between the word and the number: "MS_WAIT 250" gives 250, "MS_WAIT;250" does
    // not match. A negative number is passed on as it is.
    m_wait = (lit("MS_WAIT") >> qi::int_)[_val = phx::bind(&makeWaitCommand, MS_WAIT, _1)];
    // Matches without consuming text. A default CalCommand holds the variant's first alternative,
    // NoCommand. It has to stay last, since a form placed after it would not be tried.
    m_noCommand = qi::eps[_val = phx::val(CalCommand())];

    // The order is part of the language: a form with a value before its
    // shorter twin, keyword ids before hexadecimal ids (keywords start with
    // hexadecimal digits), and the first form that matches is final.
    m_start = m_comment
            | m_setInt32ByKeyword
            | m_setInt32ByHex
            | m_getInt32ByKeyword
            | m_getInt32ByHex
            | m_setInt64
            | m_getInt64
            | m_setStructWithValue
            | m_setStruct
            | m_getStructWithPath
            | m_getStruct
            | m_setXml
            | m_getXml
            | m_setParamInt32
            | m_versionCalServer
            | m_versionApi
            | m_wait
            | m_noCommand;
    // clang-format on
}

// Every call makes a separate parser object, freed with its last shared pointer; keeping one
// spares building it again for each line.
std::shared_ptr<SpiritParser> makeSpiritParser()
{
    return std::make_shared<SpiritParser>();
}

// A true result does not mean that a command was recognised, because the empty form matches any
// text. On return first stands behind the text that was used and the white space after it, so
// comparing it with last shows whether anything was left over: "VersionAPI x" yields the version
// command with first at "x".
bool parseWithGrammar(const SpiritParser& grammar, std::string::const_iterator& first,
                      std::string::const_iterator last, CalCommand& result)
{
    return qi::phrase_parse(first, last, grammar, ascii::space, result);
}

} // namespace varno_cal
