#include "zizeduzi_command_parser.h"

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

template <typename CommandT>
CalCommand makeApiGetIntCommand(CMD cmd, std::int32_t board, std::int32_t commandId)
{
    return CalCommand(CommandT{cmd, board, commandId}, std::string());
}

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

long widenedUnsigned(std::uint32_t bits)
{
    return static_cast<long>(bits);
}

} // namespace

const std::vector<CommandKeyword>& commandKeywords()
{
    static const std::vector<CommandKeyword> keywords = {
        {"CMD_OPEN_BOARD", 0x1},
        {"CMD_CLOSE_BOARD", 0x2},
        {"CMD_RESET_BOARD", 0x3},
        {"CMD_OPEN_BOARD_ALL", 0x450},
        {"CMD_CLOSE_BOARD_ALL", 0x451},
        {"CMD_RESET_BOARD_ALL", 0x452},
        {"CMD_BOARD_REINIT", 0x420},
        {"CMD_UPDATE_PARAM_ALL", 0x10},
        {"CMD_UPDATE_PARAM_ACQ_ALL", 0x11},
        {"CMD_UPDATE_PARAM_CHN_ALL", 0x12},
        {"CMD_UPDATE_PARAM_ACQ", 0x13},
        {"CMD_UPDATE_PARAM_MUX", 0x14},
        {"CMD_UPDATE_PARAM_INTSIG0", 0x15},
        {"CMD_UPDATE_PARAM_INTSIG1", 0x16},
        {"CMD_UPDATE_PARAM_AI", 0x17},
        {"CMD_UPDATE_PARAM_CNT", 0x18},
        {"CMD_UPDATE_PARAM_DI", 0x19},
        {"CMD_UPDATE_PARAM_BOARD_CNT", 0x1A},
        {"CMD_UPDATE_PARAM_CAN", 0x1B},
        {"CMD_UPDATE_PARAM_INTCAL", 0x205},
        {"CMD_UPDATE_PARAM_AREF", 0x33},
        {"CMD_START_ACQUISITION", 0x4},
        {"CMD_STOP_ACQUISITION", 0x5},
        {"CMD_ACT_SAMPLE_COUNT", 0xA},
        {"CMD_BUFFER_BLOCK_SIZE", 0x102},
        {"CMD_BUFFER_BLOCK_COUNT", 0x107},
        {"CMD_BUFFER_START_POINTER", 0x20},
        {"CMD_BUFFER_END_POINTER", 0x21},
        {"CMD_BUFFER_CLEAR_ERROR", 0x22},
        {"CMD_INT_REF_VAL", 0x201},
        {"CMD_REF_MODE", 0x202},
        {"CMD_CONPANEL_SETID", 0x410},
        {"CMD_BASEBOARD_SETID", 0x413},
        {"CMD_BOARD_BASEEEPROM_WRITE", 0x401},
        {"CMD_BOARD_CONEEPROM_WRITE", 0x402},
        {"CMD_CONPANEL_SETDATA", 0x411},
        {"CMD_BASEBOARD_SETDATA", 0x412},
        {"CMD_BOARD_BASEEEPROM_ERASE", 0x414},
        {"CMD_BOARD_CONEEPROM_ERASE", 0x415},
        {"CMD_BOARD_RESET_SELFCAL", 0x305},
        {"CMD_GET_UART_STATUS", 0x30},
        {"CMD_UPDATE_CMR", 0x430},
        {"CMD_UPDATE_CTRIMM", 0x431},
        {"CMD_UPDATE_AI_CALDATA", 0x432},
        {"CMD_UPDATE_47XX_CALPWM", 0x433},
        {"CMD_UPDATE_CALPWM", 0x433},
        {"CMD_IDLED_BOARD_ON", 0x70},
        {"CMD_IDLED_BOARD_OFF", 0x71},
        {"CMD_BOARD_BASEEEPROM_DESTROY", 0x499},
        {"CMD_BOARD_BASEEEPROM_SELFCAL_WRITE", 0x403},
        {"CMD_BOARD_AITEDSEX_READ", 0x406},
        {"CMD_BOARD_AITEDSEX_READ_CHAIN", 0x40A},
        {"CMD_BOARD_AITEDSEX_WRITE", 0x407},
        {"CMD_BOARD_AITEDSEX_SYNCHRONIZE", 0x408},
        {"CMD_DISCRET_STATE_CLEAR", 0x51},
        {"CMD_DISCRET_STATE_SET", 0x50},
        {"CMD_ACQ_STATE", 0x32},
        {"CMD_REG_BAR0", 0x501},
        {"CMD_REG_BAR1", 0x502},
        {"CMD_REG_BAR2", 0x503},
        {"CMD_CAN_OPEN", 0x460},
        {"CMD_CAN_CLOSE", 0x461},
        {"CMD_CAN_START", 0x462},
        {"CMD_CAN_STOP", 0x463},
        {"CMD_UART_OPEN", 0x470},
        {"CMD_UART_CLOSE", 0x471},
        {"CMD_UART_START", 0x472},
        {"CMD_UART_STOP", 0x473},
        {"CMD_BOARD_PERIPHERAL_EEPROM_WRITE", 0x350},
        {"CMD_DRIVER_LOAD", 0xA000},
        {"AVG_BLOCK_COUNT", 0xA001},
        {"FILTER_POINTS", 0xA002},
        {"FILTER_TRIGGER", 0xA003},
    };
    return keywords;
}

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

    qi::symbols<char, std::uint32_t> m_keywords;
    qi::uint_parser<std::uint32_t, 16> m_hexDigits;

    Token<std::int32_t()> m_board;
    Token<std::int32_t()> m_keyword;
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

    m_board = qi::int_;
    m_keyword = m_keywords[_val = phx::bind(&bitsAsSigned, _1)];
    // The hexadecimal alternative goes first: "0x10" would otherwise be
    // read as the decimal 0 with "x10" left over.
    m_int = (lit("0x") >> m_hexDigits)[_val = phx::bind(&bitsAsSigned, _1)]
          | qi::int_[_val = _1];
    m_hex = (-lit("0x") >> m_hexDigits)[_val = phx::bind(&bitsAsSigned, _1)];
    m_long = (lit("0x") >> m_hexDigits)[_val = phx::bind(&widenedUnsigned, _1)]
           | qi::long_[_val = _1];
    m_name = +char_("0-9a-zA-Z_/");
    m_path = +char_("0-9a-zA-Z_.:\\/");
    m_xname = +char_("0-9a-zA-Z_/[]\"'@=().*:");
    m_rest = +(char_ - delimiter::command::EOL);

    m_comment = (lit("//") >> qi::no_skip[*(char_ - delimiter::command::EOL)])
        [_val = phx::val(CalCommand(Comment(), std::string()))];

    m_setInt32ByKeyword =
        (lit("KeLoSetParam_i32") >> ';' >> m_board >> ';' >> m_keyword >> ';' >> m_int)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<int>>, SET_PARAM_I32, _1, _2, _3)];
    m_setInt32ByHex =
        (lit("KeLoSetParam_i32") >> ';' >> m_board >> ';' >> m_hex >> ';' >> m_hex)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<int>>, SET_PARAM_I32, _1, _2, _3)];
    m_getInt32ByKeyword =
        (lit("KeLoGetParam_i32") >> ';' >> m_board >> ';' >> m_keyword)
        [_val = phx::bind(&makeApiGetIntCommand<VarnoGetIntCommand<int>>, GET_PARAM_I32, _1, _2)];
    m_getInt32ByHex =
        (lit("KeLoGetParam_i32") >> ';' >> m_board >> ';' >> m_hex)
        [_val = phx::bind(&makeApiGetIntCommand<VarnoGetIntCommand<int>>, GET_PARAM_I32, _1, _2)];
    m_setInt64 =
        (lit("KeLoSetParam_i64") >> ';' >> m_board >> ';' >> m_keyword >> ';' >> m_long)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<long>>, SET_PARAM_I64, _1, _2, _3)];
    m_getInt64 =
        (lit("KeLoGetParam_i64") >> ';' >> m_board >> ';' >> m_keyword)
        [_val = phx::bind(&makeApiGetIntCommand<VarnoGetIntCommand<long>>, GET_PARAM_I64, _1, _2)];
    m_setStructWithValue =
        (lit("KeLoSetParamStruct_str") >> ';' >> m_name >> ';' >> m_name >> ';' >> m_rest)
        [_val = phx::bind(&makeApiSetStrCommand<VarnoSetStrCommand>, SET_PARAM_STRUCT_STR, _1, _2, _3)];
    m_setStruct =
        (lit("KeLoSetParamStruct_str") >> ';' >> m_name >> ';' >> m_name)
        [_val = phx::bind(&makeApiSetStrCommand2<VarnoSetStrCommand>, SET_PARAM_STRUCT_STR, _1, _2)];
    m_getStructWithPath =
        (lit("KeLoGetParamStruct_str") >> ';' >> m_name >> ';' >> m_name >> ';' >> m_path)
        [_val = phx::bind(&makeApiGetStrCommand2<VarnoGetStrCommand>, GET_PARAM_STRUCT_STR, _1, _2, _3)];
    m_getStruct =
        (lit("KeLoGetParamStruct_str") >> ';' >> m_name >> ';' >> m_name >> -lit(';'))
        [_val = phx::bind(&makeApiGetStrCommand<VarnoGetStrCommand>, GET_PARAM_STRUCT_STR, _1, _2)];
    m_setXml =
        (lit("KeLoSetParamXML_str") >> ';' >> m_xname >> ';' >> m_xname >> ';' >> m_rest)
        [_val = phx::bind(&makeApiSetStrCommand<VarnoSetStrCommand>, SET_PARAM_XML_STR, _1, _2, _3)];
    m_getXml =
        (lit("KeLoGetParamXML_str") >> ';' >> m_xname >> ';' >> m_xname)
        [_val = phx::bind(&makeApiGetStrCommand<VarnoGetStrCommand>, GET_PARAM_XML_STR, _1, _2)];
    m_setParamInt32 =
        (lit("SetParam_i32") >> ';' >> m_board >> ';' >> m_keyword >> ';' >> m_int)
        [_val = phx::bind(&makeApiSetIntCommand<VarnoSetIntCommand<int>>, SET_PARAM_I32, _1, _2, _3)];
    m_versionCalServer = lit("VersionCALSERVER")
        [_val = phx::val(CalCommand(SimpleCommand(VERSION_CALSERVER), std::string()))];
    m_versionApi = lit("VersionAPI")
        [_val = phx::val(CalCommand(SimpleCommand(VERSION_API), std::string()))];
    m_wait = (lit("MS_WAIT") >> qi::int_)[_val = phx::bind(&makeWaitCommand, MS_WAIT, _1)];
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
}

std::shared_ptr<SpiritParser> makeSpiritParser()
{
    return std::make_shared<SpiritParser>();
}

bool parseWithGrammar(const SpiritParser& grammar, std::string::const_iterator& first,
                      std::string::const_iterator last, CalCommand& result)
{
    return qi::phrase_parse(first, last, grammar, ascii::space, result);
}

} // namespace varno_cal
