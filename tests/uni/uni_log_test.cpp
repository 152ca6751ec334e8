/*
 * Checks how severity levels turn into text and back, and how the CAL_LOG channel logger creates
 * and labels records. The severity tests work on plain values and streams. The logger tests go
 * through the process-wide boost.log core with no fixture to reset it, so each must leave the core
 * as it found it: one of them expects logging to be disabled because no sink exists.
 */
#include "log_capture.h"
#include "uni_log_channel.h"
#include "uni_log_severity.h"
#include "varno_cal_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

// Takes an int so that values outside the enumeration, such as 8 and -1, reach the output operator
// too.
std::string printed(int value)
{
    std::ostringstream os;
    os << static_cast<UniLogSeverityLevel::T>(value);
    return os.str();
}

TEST(SeverityText, PrintsNamesForLevelsAndNumbersOtherwise)
{
    const std::pair<int, const char*> cases[] = {
        {0, "SCOPE"},   {1, "DEBUG"}, {2, "TRACE"}, {3, "INFO"}, {4, "ASSERT"},
        {5, "WARNING"}, {6, "ERROR"}, {7, "FATAL"}, {8, "8"},    {-1, "-1"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(printed(value), text) << value;
}

TEST(SeverityText, ParsesWholeNamesIgnoringCaseElseDebug)
{
    // A trailing space or a number is not a name, so "8" as printed above does not parse back and
    // gives DEBUG.
    const std::pair<const char*, UniLogSeverityLevel::T> cases[] = {
        {"scope", UniLogSeverityLevel::SCOPE},     {"TRACE", UniLogSeverityLevel::TRACE},
        {"info", UniLogSeverityLevel::INFO},       {"Assert", UniLogSeverityLevel::ASSERT},
        {"wArNiNg", UniLogSeverityLevel::WARNING}, {"error", UniLogSeverityLevel::ERROR},
        {"FATAL", UniLogSeverityLevel::FATAL},     {"nonsense", UniLogSeverityLevel::DEBUG},
        {"", UniLogSeverityLevel::DEBUG},          {"info ", UniLogSeverityLevel::DEBUG},
        {"8", UniLogSeverityLevel::DEBUG},
    };
    for (const auto& [text, level] : cases)
        EXPECT_EQ(toUniLogSeverityLevel(text), level) << '"' << text << '"';
}

TEST(SeverityText, ExtractionReadsOneWord)
{
    std::istringstream is("warning fatal");
    UniLogSeverityLevel::T a{}, b{};
    is >> a >> b;
    EXPECT_EQ(a, UniLogSeverityLevel::WARNING);
    EXPECT_EQ(b, UniLogSeverityLevel::FATAL);
}

TEST(ChannelLogger, LoggingIsDisabledUntilASinkExists)
{
    EXPECT_FALSE(uni::log::isEnabled());
}

TEST(ChannelLogger, FirstUseFromTwoThreadsYieldsOneLogger)
{
    // Each thread writes its own element, and both are read after the joins, so no lock is needed.
    uni::log::ChannelLogger* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &GetUniLogger_CAL_LOG(); });
    std::thread b([&] { seen[1] = &GetUniLogger_CAL_LOG(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &GetUniLogger_CAL_LOG());
}

TEST(ChannelLogger, RecordsCarryChannelAndExplicitSeverity)
{
    varno_test::LogCapture capture;
    CAL_LOG(UniLogSeverityLevel::WARNING, "value " << 42);
    const auto records = capture.recordsOf("CAL_LOG");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, UniLogSeverityLevel::WARNING);
    EXPECT_EQ(records[0].message, "value 42");
}

TEST(ChannelLogger, MessageIsNotFormattedWhileLoggingIsDisabled)
{
    auto core = boost::log::core::get();
    const bool was = core->get_logging_enabled();
    core->set_logging_enabled(false);
    int evaluated = 0;
    // Stays at 0 only if the macro skips the whole stream expression.
    auto touch = [&] { return ++evaluated; };
    CAL_LOG_INFO("side effect " << touch());
    // Puts the earlier state back for the tests that follow.
    core->set_logging_enabled(was);
    EXPECT_EQ(evaluated, 0);
}

} // namespace
