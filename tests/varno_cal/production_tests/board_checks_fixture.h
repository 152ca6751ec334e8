#pragma once

#include "board_checks.h"
#include "log_capture.h"
#include "sim_access_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace varno_test {

// A production sequence on a simulated board: the production-test object
// over the real simulator, and the CAL_LOG lines a run writes.
class BoardChecksTest : public SimAccessTest {
protected:
    void startBoards(const std::string& config)
    {
        ASSERT_NO_FATAL_FAILURE(start(config));
        checks = std::make_unique<BoardChecks>(
            std::shared_ptr<VarnoAccess>(&access, [](VarnoAccess*) {}), nullptr, nullptr);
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

    // The four bytes at 0x0020 of the EEPROM on channel "08000000".
    std::string eeprom(int board = 0)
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
