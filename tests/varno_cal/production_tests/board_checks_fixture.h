#pragma once

#include "board_checks.h"
#include "log_capture.h"
#include "sim_access_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace varno_test {

// The four bytes at 0x0020 of the EEPROM on channel "08000000".
inline std::string readEeprom(VarnoAccess& access, int board = 0)
{
    const std::string bus = "BoardId" + std::to_string(board) + "/I2C";
    std::string text;
    std::string reply;
    access.setParamStruct_Str(bus, "I2CCHANNEL", "08000000");
    EXPECT_EQ(access.setParamStruct_Str(bus, "CtrlWordStop", "A0 0020 xx"), 0);
    EXPECT_EQ(access.setParamStruct_Str(bus, "CtrlNoStop", "A1 xx xx xx"), 0);
    for (const char* item : {"ByteNoStop", "ByteNoStop", "ByteNoStop", "ByteStop"}) {
        EXPECT_EQ(access.getParamStruct_Str(bus, item, reply), 0);
        text += reply + " ";
    }
    return text;
}

// A fault row judged by the sequence's result alone.
struct ResultRow {
    const char* name;
    // Fault rules separated by ";".
    const char* rules;
    int result;
};

inline void PrintTo(const ResultRow& row, std::ostream* os)
{
    *os << row.name;
}

// A production sequence on a simulated board: the production-test object
// over the real simulator, and the CAL_LOG lines a run writes.
class BoardChecksTest : public SimAccessTest {
protected:
    void startBoards(const std::string& config)
    {
        ASSERT_NO_FATAL_FAILURE(start(config));
        checks = std::make_unique<BoardChecks>(
            std::shared_ptr<VarnoAccess>(&access, [](VarnoAccess*) {}), nullptr);
        mark = log.recordsOf("CAL_LOG").size();
    }

    // Every fault of a row; rules are separated by ";".
    void faults(const std::string& rules)
    {
        std::istringstream in(rules);
        std::string rule;
        while (std::getline(in, rule, ';')) {
            if (rule.find_first_not_of(' ') == std::string::npos)
                continue;
            ASSERT_NO_FATAL_FAILURE(fault(rule));
        }
    }

    // The lines written since the board was started.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        const auto records = log.recordsOf("CAL_LOG");
        for (std::size_t i = mark; i < records.size(); ++i)
            out.push_back(records[i].message);
        return out;
    }

    std::string eeprom(int board = 0) { return readEeprom(access, board); }

    // The healthy board passes with exactly these lines and keeps its EEPROM.
    void expectPassKeepingEeprom(int (BoardChecks::*sequence)(int),
                                 const std::vector<std::string>& expected)
    {
        const std::string before = eeprom();
        mark = log.recordsOf("CAL_LOG").size();
        EXPECT_EQ(((*checks).*sequence)(0), 0);
        EXPECT_EQ(lines(), expected);
        EXPECT_EQ(eeprom(), before);
    }

    // With the row's faults the sequence gives the row's result and writes
    // no line.
    void expectResultWithoutALine(int (BoardChecks::*sequence)(int), const ResultRow& row)
    {
        ASSERT_NO_FATAL_FAILURE(faults(row.rules));
        EXPECT_EQ(((*checks).*sequence)(0), row.result);
        EXPECT_TRUE(lines().empty());
    }

    LogCapture log;
    std::unique_ptr<BoardChecks> checks;
    std::size_t mark = 0;
};

// A row's name as the test name: letters and digits only.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

} // namespace varno_test
