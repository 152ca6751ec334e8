#include "app_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varno_test {
namespace {

const char* const kCtrlCReady = "-> Close Appi with Ctrl-C\n";
const char* const kListening = "VARNO_CAL listener started";

struct Step {
    std::string line;
    std::string reply;
    std::chrono::milliseconds pauseAfter{0};
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SequenceCase& c, std::ostream* out)
{
    *out << c.name;
}

// Sequences across parts that once broke the program: each runs on the
// default simulated boards, and the program must answer every line, quit on
// Ctrl-C and leave no sanitizer report.
class StationSequence : public ::testing::TestWithParam<SequenceCase> {
protected:
    TempHome home;
    Station station;
};

TEST_P(StationSequence, IsAnsweredLineByLineAndQuitsCleanly)
{
    AppProcess app(home, {"-c", "-s", "1", "-p", station.portName()}, sanitizerReportEnv(home));
    ASSERT_TRUE(app.waitForOutput(kCtrlCReady)) << app.output();
    ASSERT_TRUE(home.waitForLog(kListening)) << home.logText();
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(station.ask(step.line), step.reply) << step.line;
        std::this_thread::sleep_for(step.pauseAfter);
    }
    app.interrupt();
    EXPECT_EQ(app.waitForExit(), 0);
    const std::string reports = sanitizerReports(home);
    EXPECT_TRUE(reports.empty()) << reports.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StationSequence,
    ::testing::Values(
        // The reader kept the measurement's larger block for reuse while
        // the test's smaller one was dropped with the larger size on record.
        SequenceCase{"InternalTestWhileAnotherBoardMeasures",
                     {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
                      {"KeLoSetParam_i32;1;CMD_START_ACQUISITION;0", "!01; 0"},
                      {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP",
                       "!00; 0"},
                      {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"}}},
        SequenceCase{"MeasureOtherBoardAfterTheFirst",
                     {{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"},
                      {"KeLoSetParam_i32;1;CMD_START_ACQUISITION;0", "!01; 0"},
                      {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0", 500ms},
                      {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0", "!00; 0"},
                      {"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"},
                      {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace varno_test
