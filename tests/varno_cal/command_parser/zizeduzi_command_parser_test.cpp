/*
 * Checks the keywords of the command language against a table of expected ids. The first test
 * builds five command lines around each keyword, parses them and reads the id back out of the
 * resulting variant. The second takes the list that commandKeywords() returns, groups it by id and
 * looks for ids with more than one name. The table serves only the first test, so the two draw on
 * separate sources.
 */
#include "zizeduzi_command_parser.h"
#include "zizeduzi_protocol_parser.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

using namespace varno_cal;
using namespace varno_cal::commands;

struct Keyword {
    const char* text;
    std::int32_t id;
};

const Keyword kKeywords[] = {
    {"CMD_OPEN_BOARD", 1},
    {"CMD_CLOSE_BOARD", 2},
    {"CMD_RESET_BOARD", 3},
    {"CMD_OPEN_BOARD_ALL", 1104},
    {"CMD_CLOSE_BOARD_ALL", 1105},
    {"CMD_RESET_BOARD_ALL", 1106},
    {"CMD_BOARD_REINIT", 1056},
    {"CMD_UPDATE_PARAM_ALL", 16},
    {"CMD_UPDATE_PARAM_ACQ_ALL", 17},
    {"CMD_UPDATE_PARAM_CHN_ALL", 18},
    {"CMD_UPDATE_PARAM_ACQ", 19},
    {"CMD_UPDATE_PARAM_MUX", 20},
    {"CMD_UPDATE_PARAM_INTSIG0", 21},
    {"CMD_UPDATE_PARAM_INTSIG1", 22},
    {"CMD_UPDATE_PARAM_AI", 23},
    {"CMD_UPDATE_PARAM_CNT", 24},
    {"CMD_UPDATE_PARAM_DI", 25},
    {"CMD_UPDATE_PARAM_BOARD_CNT", 26},
    {"CMD_UPDATE_PARAM_CAN", 27},
    {"CMD_UPDATE_PARAM_INTCAL", 517},
    {"CMD_UPDATE_PARAM_AREF", 51},
    {"CMD_START_ACQUISITION", 4},
    {"CMD_STOP_ACQUISITION", 5},
    {"CMD_ACT_SAMPLE_COUNT", 10},
    {"CMD_BUFFER_BLOCK_SIZE", 258},
    {"CMD_BUFFER_BLOCK_COUNT", 263},
    {"CMD_BUFFER_START_POINTER", 32},
    {"CMD_BUFFER_END_POINTER", 33},
    {"CMD_BUFFER_CLEAR_ERROR", 34},
    {"CMD_INT_REF_VAL", 513},
    {"CMD_REF_MODE", 514},
    {"CMD_CONPANEL_SETID", 1040},
    {"CMD_BASEBOARD_SETID", 1043},
    {"CMD_BOARD_BASEEEPROM_WRITE", 1025},
    {"CMD_BOARD_CONEEPROM_WRITE", 1026},
    {"CMD_CONPANEL_SETDATA", 1041},
    {"CMD_BASEBOARD_SETDATA", 1042},
    {"CMD_BOARD_BASEEEPROM_ERASE", 1044},
    {"CMD_BOARD_CONEEPROM_ERASE", 1045},
    {"CMD_BOARD_RESET_SELFCAL", 773},
    {"CMD_GET_UART_STATUS", 48},
    {"CMD_UPDATE_CMR", 1072},
    {"CMD_UPDATE_CTRIMM", 1073},
    {"CMD_UPDATE_AI_CALDATA", 1074},
    {"CMD_UPDATE_47XX_CALPWM", 1075},
    {"CMD_UPDATE_CALPWM", 1075},
    {"CMD_IDLED_BOARD_ON", 112},
    {"CMD_IDLED_BOARD_OFF", 113},
    {"CMD_BOARD_BASEEEPROM_DESTROY", 1177},
    {"CMD_BOARD_BASEEEPROM_SELFCAL_WRITE", 1027},
    {"CMD_BOARD_AITEDSEX_READ", 1030},
    {"CMD_BOARD_AITEDSEX_READ_CHAIN", 1034},
    {"CMD_BOARD_AITEDSEX_WRITE", 1031},
    {"CMD_BOARD_AITEDSEX_SYNCHRONIZE", 1032},
    {"CMD_DISCRET_STATE_CLEAR", 81},
    {"CMD_DISCRET_STATE_SET", 80},
    {"CMD_ACQ_STATE", 50},
    {"CMD_REG_BAR0", 1281},
    {"CMD_REG_BAR1", 1282},
    {"CMD_REG_BAR2", 1283},
    {"CMD_CAN_OPEN", 1120},
    {"CMD_CAN_CLOSE", 1121},
    {"CMD_CAN_START", 1122},
    {"CMD_CAN_STOP", 1123},
    {"CMD_UART_OPEN", 1136},
    {"CMD_UART_CLOSE", 1137},
    {"CMD_UART_START", 1138},
    {"CMD_UART_STOP", 1139},
    {"CMD_BOARD_PERIPHERAL_EEPROM_WRITE", 848},
    {"CMD_DRIVER_LOAD", 40960},
    {"AVG_BLOCK_COUNT", 40961},
    {"FILTER_POINTS", 40962},
    {"FILTER_TRIGGER", 40963},
};

// A row added or dropped by accident stops the build here; a deliberate change to the table has to
// change this number too.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 73);

// The pointer form of boost::get gives null, not an exception, when the variant holds another
// type. That becomes -1, which no table row uses, so a refused line or a command of the wrong type
// fails the comparison like a wrong id does.
template <typename Kind>
std::int32_t commandIdOf(const CalCommand& command)
{
    const Kind* kind = boost::get<Kind>(&command.command);
    return kind ? kind->commandId : -1;
}

// Every keyword is whole (no shorter keyword cut off a longer one) and
// valid in each of the five keyword forms.
TEST(CommandKeywords, EveryKeywordGivesItsIdInEveryKeywordForm)
{
    const ZizedUziProtocolParser parser;
    for (const auto& keyword : kKeywords) {
        const std::string k = keyword.text;
        const auto parse = [&](const std::string& line) { return parser.parseCommand(line); };
        // The order here gives the form number in the failure message, so 4 means the short
        // SetParam_i32 line. That form must yield the same type as form 0. For CMD_OPEN_BOARD_ALL,
        // a parser that stopped at CMD_OPEN_BOARD would leave "_ALL" over and could not return
        // 1104. Each parsed temporary lives until its commandIdOf call has returned, so the
        // pointer taken inside stays valid.
        const std::int32_t ids[] = {
            commandIdOf<VarnoSetIntCommand<int>>(parse("KeLoSetParam_i32;0;" + k + ";1")),
            commandIdOf<VarnoGetIntCommand<int>>(parse("KeLoGetParam_i32;0;" + k)),
            commandIdOf<VarnoSetIntCommand<long>>(parse("KeLoSetParam_i64;0;" + k + ";1")),
            commandIdOf<VarnoGetIntCommand<long>>(parse("KeLoGetParam_i64;0;" + k)),
            commandIdOf<VarnoSetIntCommand<int>>(parse("SetParam_i32;0;" + k + ";1")),
        };
        for (std::size_t form = 0; form < std::size(ids); ++form)
            EXPECT_EQ(ids[form], keyword.id) << k << " in form " << form;
    }
}

// The application answers its own ids before the driver sees a command, so
// an id given to two keywords would send one of them to the wrong place.
// The one shared id is the calibration PWM update under both its names.
TEST(CommandKeywords, EachIdHasOneKeywordButTheCalibrationPwmUpdate)
{
    // Names are kept as a set, so a keyword listed twice with the same id counts once and passes;
    // only different names under one id are of interest.
    std::map<std::uint32_t, std::set<std::string>> keywordsById;
    for (const CommandKeyword& keyword : commandKeywords())
        keywordsById[keyword.id].insert(keyword.name);
    for (const auto& [id, names] : keywordsById) {
        if (names.size() == 1)
            continue;
        // Comparing the whole set means that a third name for the shared id fails too, as does any
        // other pair of names.
        EXPECT_EQ(names, (std::set<std::string>{"CMD_UPDATE_47XX_CALPWM", "CMD_UPDATE_CALPWM"}))
            << "id " << id;
    }
}

} // namespace
