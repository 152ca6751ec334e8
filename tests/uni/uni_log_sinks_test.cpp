// GCC 12 reports a false "may be used uninitialized" inside std::regex
// when optimising with sanitizers on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "uni_log_sinks.h"
#include "log_capture.h"
#include "uni_log_channel.h"
#include "uni_log_record.h"
#include "uni_log_setup_boost_log.h"
#include "uni_log_severity_filter.h"
#include "uni_test_files.h"
#include "varno_cal_log.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

// A second channel beside CAL_LOG, so that tests can tell rules for one channel from rules for
// all. The macro supplies the accessor GetUniLogger_OTHER_CHANNEL() that OTHER_LOG and apply()
// use.
UNI_DEFINE_CHANNEL_LOGGER(OTHER_CHANNEL)

#define OTHER_LOG(severity, message) UNI_LOG(GetUniLogger_OTHER_CHANNEL(), severity, message)

namespace {

using varno_test::TempDir;
using varno_test::linesOf;
namespace ulog = uni::log;
namespace fs = std::filesystem;
using Level = UniLogSeverityLevel;

// Lists bare names, one level deep. Subfolders count as entries too, which the collector test
// relies on when it expects just "old" to be left.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, and callers compare against fixed lists or read
    // numbered files in sequence.
    std::sort(names.begin(), names.end());
    return names;
}

// The threaded file sink hands records over through a lock-free queue
// inside the uninstrumented logging library, which the thread sanitizer
// takes for a race.
#if defined(__SANITIZE_THREAD__)
#define SKIP_THREADED_FILE_SINK_UNDER_TSAN()                                                       \
    GTEST_SKIP() << "queue not visible to the thread sanitizer"
#else
// The skip variant returns from the function it stands in, so tests use the macro first, before a
// sink exists. This variant is an empty statement that still takes the closing semicolon.
#define SKIP_THREADED_FILE_SINK_UNDER_TSAN() (void)0
#endif

// Each test starts from a process that has never set logging up.
class LogSinks : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // The boost.log core is one object for the whole process, so sinks, filter and the enabled
    // flag outlive a test unless they are cleared here. It runs before and after each test, which
    // also covers state left by tests outside this fixture.
    static void reset()
    {
        auto core = boost::log::core::get();
        core->remove_all_sinks();
        core->reset_filter();
        core->set_logging_enabled(false);
        // Channel levels live in this object; dropping it keeps thresholds of one test from
        // reaching the next.
        ulog::SeverityFilter::m_instance.reset();
    }

    // gtest builds a new fixture object per test, so no two tests share a folder. The member is
    // destroyed after TearDown, when reset() has already taken the sinks out of the core.
    TempDir dir;
};

// --- operations before uniLogInit -------------------------------------------

struct BeforeInitCase {
    const char* name;
    // Returns what the tested call reports, reduced to success or failure. The folder is passed in
    // because the cases are built long before the fixture of the running test exists.
    std::function<bool(const TempDir&)> add;
};

// LogSinks is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SinkBeforeInit : public LogSinks, public testing::WithParamInterface<BeforeInitCase> {};

TEST_P(SinkBeforeInit, RefusesAndAddsNothing)
{
    EXPECT_FALSE(GetParam().add(dir));
    EXPECT_FALSE(ulog::uniLogIsInit());
    EXPECT_FALSE(ulog::isEnabled());
    // Catches a call that reports failure but has already created its file or target folder.
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Has static lifetime because the case lambdas capture nothing and run long after the case list
// was built. Its content is not checked.
std::ostringstream g_unusedStream;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sinks, SinkBeforeInit,
    testing::Values(
        BeforeInitCase{"Console", [](const TempDir&) { return ulog::addConsole(g_unusedStream, true, true); }},
        BeforeInitCase{"ConsoleOut", [](const TempDir&) { return ulog::addConsoleOut(true); }},
        BeforeInitCase{"ConsoleErr", [](const TempDir&) { return ulog::addConsoleErr(true); }},
        BeforeInitCase{"RotatingFile",
                       [](const TempDir& d) {
                           // Arguments as the tests below use them: path or name pattern, true to
                           // write at once or false to queue for a thread, lowest level, size at
                           // which a new file starts, whether finished files are collected, the
                           // collecting folder, its size limit, a value that is 0 throughout, and
                           // a channel name, where empty means every channel.
                           return ulog::addFileLogWithRotation(d / "log.txt", true, Level::INFO,
                                                               1000, true, d / "old", 10000, 0, "");
                       }},
        BeforeInitCase{"Forwarder",
                       [](const TempDir&) { return ulog::addLogForwarder(nullptr) != nullptr; }},
        BeforeInitCase{"SettingsText",
                       [](const TempDir& d) {
                           // The text is well formed, so a refusal comes from the missing init and
                           // not from the parser.
                           std::istringstream text("[Sinks.File]\nDestination=TextFile\nFileName=\""
                                                   + (d / "x.txt") + "\"\n");
                           return ulog::uniLogConfigureFromStream(text);
                       }},
        BeforeInitCase{"DebugOut", [](const TempDir&) { return ulog::addDebugOut(Level::INFO); }}),
    [](const testing::TestParamInfo<BeforeInitCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LogSinks, DebugOutIsAPlaceholderThatAddsNoSink)
{
    // With init done, the false results below cannot be blamed on missing set-up.
    ulog::uniLogInit();
    EXPECT_FALSE(ulog::addDebugOut());
    EXPECT_FALSE(ulog::addDebugOut(Level::SCOPE));
    EXPECT_FALSE(ulog::isEnabled());
}

// --- console sinks -----------------------------------------------------------

struct ConsoleCase {
    const char* name;
    // Passed on as the last argument of addConsole; true turns the five XML special characters
    // into entities.
    bool escape;
    const char* message;
    // Expected text after the bracketed prefix, without the line end.
    const char* printed;
};

class ConsoleFormat : public LogSinks, public testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleFormat, PrintsThreadChannelAndMessage)
{
    ulog::uniLogInit();
    std::ostringstream out;
    ASSERT_TRUE(ulog::addConsole(out, true, GetParam().escape));
    EXPECT_TRUE(ulog::isEnabled());
    // SCOPE is the lowest level, 0. It gets through because init alone sets no threshold.
    CAL_LOG(Level::SCOPE, GetParam().message);

    // Fits a line such as "[0x7f10 CAL_LOG] a&lt;b" plus its line end. regex_match has to cover
    // the whole text and "." does not match a line end, so a second line or a missing line end
    // fails.
    const std::regex shape(R"(\[0x[0-9a-f]+ CAL_LOG\] (.*)\n)");
    std::smatch match;
    const std::string text = out.str();
    ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
    EXPECT_EQ(match[1].str(), GetParam().printed);
}

// The cases with all five characters also show that each is escaped once: "<" becomes "&lt;" and
// not "&amp;lt;", which a replacement of "&" after the others would give.
INSTANTIATE_TEST_SUITE_P(
    Sinks, ConsoleFormat,
    testing::Values(ConsoleCase{"PlainKeepsLessThan", false, "a<b", "a<b"},
                    ConsoleCase{"EscapedLessThan", true, "a<b", "a&lt;b"},
                    ConsoleCase{"PlainKeepsAllFive", false, "& < > \" '", "& < > \" '"},
                    ConsoleCase{"EscapedAllFive", true, "& < > \" '",
                                "&amp; &lt; &gt; &quot; &apos;"},
                    ConsoleCase{"EscapedPlainText", true, "board 3 ready", "board 3 ready"}),
    [](const testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

TEST_F(LogSinks, ConsoleOutAndErrWriteToTheStandardStreams)
{
    ulog::uniLogInit();
    // The capture has to be in place before the record is written, or the text goes to the real
    // stream and the captured string stays empty.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ulog::addConsoleOut(true));
    CAL_LOG_INFO("to out");
    const std::string out = testing::internal::GetCapturedStdout();
    // Takes the stdout sink away; otherwise it would receive the next record as well.
    ulog::uniLogRemoveAllLoggers();

    ulog::uniLogInit();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ulog::addConsoleErr(true));
    OTHER_LOG(Level::ERROR, "to err");
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[0x[0-9a-f]+ CAL_LOG\] to out\n)"))) << out;
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[0x[0-9a-f]+ OTHER_CHANNEL\] to err\n)")))
        << err;
}

// --- rotating file sink ------------------------------------------------------

TEST_F(LogSinks, RotatingFileLineSeparatesStampThreadChannelSeverityAndMessage)
{
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    // The limit of 1 MiB is far above two lines, so no rotation interferes. With true as second
    // argument the lines can be read straight after the log statements, without a flush.
    ASSERT_TRUE(ulog::addFileLogWithRotation(path, true, Level::INFO, 1 << 20, false, "", 0, 0,
                                             ""));
    CAL_LOG_INFO("board 3 ready");
    // Brackets inside the message must come out unchanged, although the format itself puts the
    // severity in brackets.
    OTHER_LOG(Level::FATAL, "x [y]");

    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    // ISO date and time with exactly six fractional digits, that is microseconds.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(stamp + R"( t0x[0-9a-f]+ CAL_LOG \[INFO\] board 3 ready)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(stamp + R"( t0x[0-9a-f]+ OTHER_CHANNEL \[FATAL\] x \[y\])")))
        << lines[1];
}

struct RotatingFilterCase {
    const char* name;
    // Lowest severity the sink takes; a record of exactly this level is included.
    Level::T level;
    // Exact channel name, or empty for no restriction.
    const char* channel;
    // Messages in the order they were logged; empty if the sink should take none.
    std::vector<std::string> expected;
};

class RotatingFilter : public LogSinks, public testing::WithParamInterface<RotatingFilterCase> {};

TEST_P(RotatingFilter, TakesRecordsOfItsLevelAndChannel)
{
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    ASSERT_TRUE(ulog::addFileLogWithRotation(path, true, GetParam().level, 1 << 20, false, "", 0, 0,
                                             GetParam().channel));
    // The levels sent are 1, 3, 3, 5 and 6, and both conditions must hold. With ERROR and
    // OTHER_CHANNEL only "other error" remains: "cal warning" fails on level and channel, "other
    // info" on level.
    CAL_LOG(Level::DEBUG, "cal debug");
    CAL_LOG(Level::INFO, "cal info");
    OTHER_LOG(Level::INFO, "other info");
    CAL_LOG(Level::WARNING, "cal warning");
    OTHER_LOG(Level::ERROR, "other error");

    std::vector<std::string> messages;
    // The first "] " closes the severity, so "... CAL_LOG [INFO] cal info" leaves "cal info". If
    // it were missing, npos + 2 wraps to 1, just the first character is cut and the comparison
    // below fails.
    for (const auto& line : linesOf(path))
        messages.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(messages, GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sinks, RotatingFilter,
    testing::Values(
        RotatingFilterCase{"ScopeEveryChannel", Level::SCOPE, "",
                           {"cal debug", "cal info", "other info", "cal warning", "other error"}},
        RotatingFilterCase{"InfoEveryChannel", Level::INFO, "",
                           {"cal info", "other info", "cal warning", "other error"}},
        RotatingFilterCase{"WarningEveryChannel", Level::WARNING, "", {"cal warning", "other error"}},
        RotatingFilterCase{"InfoCalOnly", Level::INFO, "CAL_LOG", {"cal info", "cal warning"}},
        RotatingFilterCase{"ErrorOtherOnly", Level::ERROR, "OTHER_CHANNEL", {"other error"}},
        RotatingFilterCase{"UnknownChannel", Level::SCOPE, "NOBODY", {}}),
    [](const testing::TestParamInfo<RotatingFilterCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LogSinks, RotatingFileStartsAnExistingFileEmpty)
{
    const std::string path = dir / "log.txt";
    // Written before the sink exists, so a single line at the end proves that the file was emptied
    // and not appended to.
    varno_test::writeFile(path, "from before\n");
    ulog::uniLogInit();
    ASSERT_TRUE(ulog::addFileLogWithRotation(path, true, Level::INFO, 1 << 20, false, "", 0, 0,
                                             ""));
    CAL_LOG_INFO("new");
    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("new"), std::string::npos);
}

TEST_F(LogSinks, RotationStartsANewFileOnceTheSizeIsReached)
{
    ulog::uniLogInit();
    // %N is the file counter of boost.log. Six records need at most the numbers 0 to 5, so sorting
    // by name equals sorting by age.
    const std::string pattern = dir / "log_%N.txt";
    // A line has 84 characters plus the digits of the thread id, so two lines exceed 150 bytes and
    // six cannot share one file.
    ASSERT_TRUE(ulog::addFileLogWithRotation(pattern, true, Level::INFO, 150, false, "", 0, 0, ""));
    for (int i = 0; i < 6; ++i)
        CAL_LOG_INFO("record number " << i << " with some padding text");
    // Ends the file still being written before the folder is read.
    ulog::uniLogRemoveAllLoggers();

    const auto names = filesIn(dir.path());
    ASSERT_GE(names.size(), 2u);
    std::vector<std::string> all;
    for (const auto& name : names) {
        const auto lines = linesOf(dir / name);
        EXPECT_LE(lines.size(), 3u) << name;
        // Joining the files in name order restores the order of logging, which the loop below
        // checks record by record; a record lost or doubled at a file change would show in the
        // total.
        all.insert(all.end(), lines.begin(), lines.end());
    }
    ASSERT_EQ(all.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(all[i].find("record number " + std::to_string(i)), std::string::npos) << all[i];
}

TEST_F(LogSinks, CollectorMovesFinishedFilesAndDropsTheOldestBeyondItsSize)
{
    ulog::uniLogInit();
    // %3N pads the counter to three digits, giving log_000.txt to log_004.txt for the five
    // records.
    const std::string pattern = dir / "log_%3N.txt";
    const std::string target = dir / "old";
    // Each file takes one record of a bit over 100 characters; the target
    // folder keeps at most two of them.
    ASSERT_TRUE(ulog::addFileLogWithRotation(pattern, true, Level::INFO, 100, true, target, 300, 0,
                                             ""));
    for (int i = 0; i < 5; ++i)
        CAL_LOG_INFO("record " << i << " " << std::string(60, 'x'));
    // The last file is finished only when its sink goes away. Without this call log_004.txt would
    // still lie in the source folder and the check for "old" alone would fail.
    ulog::uniLogRemoveAllLoggers();

    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"old"});
    // A line has 115 characters plus thread id digits and line end. Three files need over 345
    // bytes and break the limit of 300; two need at most 264, even with 16 digits. So files 0 to 2
    // are dropped.
    const auto kept = filesIn(target);
    EXPECT_EQ(kept, (std::vector<std::string>{"log_003.txt", "log_004.txt"}));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto lines = linesOf(target + "/" + kept[i]);
        ASSERT_EQ(lines.size(), 1u) << kept[i];
        // The counter starts at 0, so file n holds record n, and the first file kept is number 3.
        EXPECT_NE(lines[0].find("record " + std::to_string(i + 3)), std::string::npos);
    }
}

TEST_F(LogSinks, QueuedRecordsOfTheThreadedSinkReachTheFileWhenItIsRemoved)
{
    SKIP_THREADED_FILE_SINK_UNDER_TSAN();
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    ASSERT_TRUE(ulog::addFileLogWithRotation(path, false, Level::INFO, 1 << 20, false, "", 0, 0,
                                             ""));
    for (int i = 0; i < 2000; ++i)
        CAL_LOG_INFO("queued " << i);
    // Nothing flushes before this point, so the removal itself has to drain the queue. Records
    // still queued when the sink disappears would be missing from the count of 2000.
    ulog::uniLogRemoveAllLoggers();

    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2000u);
    // The last record on the last line shows that the queue keeps the order of logging.
    EXPECT_NE(lines.back().find("queued 1999"), std::string::npos);
}

TEST_F(LogSinks, FlushWritesTheThreadedSinksQueue)
{
    SKIP_THREADED_FILE_SINK_UNDER_TSAN();
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    ASSERT_TRUE(ulog::addFileLogWithRotation(path, false, Level::INFO, 1 << 20, false, "", 0, 0,
                                             ""));
    for (int i = 0; i < 100; ++i)
        CAL_LOG_INFO("queued " << i);
    // The sink stays installed here, so flush() must wait until the queue is empty and the text
    // has reached the file; the line count is taken right after it.
    ulog::flush();
    EXPECT_EQ(linesOf(path).size(), 100u);
}

// --- thresholds --------------------------------------------------------------

enum class Step { GlobalInfo, GlobalWarning, CalError, OtherWarning, CalOff, CalOn, OtherOff };

// Carries out one step of a ThresholdCase. The overloads without a logger act on all channels and
// discard settings made for single ones; those with a logger change that channel only.
void apply(Step step)
{
    // clang-format off
    switch (step) {
    case Step::GlobalInfo: ulog::setSeverityLevel(Level::INFO); break;
    case Step::GlobalWarning: ulog::setSeverityLevel(Level::WARNING); break;
    case Step::CalError: ulog::setSeverityLevel(Level::ERROR, GetUniLogger_CAL_LOG()); break;
    case Step::OtherWarning:
        ulog::setSeverityLevel(Level::WARNING, GetUniLogger_OTHER_CHANNEL());
        break;
    case Step::CalOff: ulog::setLoggingEnabled(false, GetUniLogger_CAL_LOG()); break;
    case Step::CalOn: ulog::setLoggingEnabled(true, GetUniLogger_CAL_LOG()); break;
    case Step::OtherOff: ulog::setLoggingEnabled(false, GetUniLogger_OTHER_CHANNEL()); break;
    }
    // clang-format on
}

struct ThresholdCase {
    const char* name;
    // Applied from left to right, and the order matters: GlobalWarning then CalError leaves
    // CAL_LOG at 6, while CalError then GlobalInfo puts it back to 3.
    std::vector<Step> steps;
    // The lowest level of each channel that still passes; 8: none.
    int calLowest;
    int otherLowest;
};

class Thresholds : public LogSinks, public testing::WithParamInterface<ThresholdCase> {};

TEST_P(Thresholds, DecideWhichRecordsReachTheSinks)
{
    ulog::uniLogInit();
    // Without steps everything passes. Once any channel has a setting of its own, the remaining
    // channels fall back to the default INFO, so CalError alone moves OTHER_CHANNEL from 0 to 3.
    for (Step step : GetParam().steps)
        apply(step);

    varno_test::LogCapture capture;
    // Sends each level from SCOPE (0) to FATAL (7) once per channel, in rising order; lowest()
    // depends on that order.
    for (int level = 0; level <= 7; ++level) {
        CAL_LOG(static_cast<Level::T>(level), "cal");
        OTHER_LOG(static_cast<Level::T>(level), "other");
    }
    // Derives the threshold from the number of records: n records must be the top n levels, so
    // record i has severity 8 - (n - i). Two records must be 6 and 7 and give 6; none gives 8. The
    // check per record is needed because 5 and 7 would also count as two.
    auto lowest = [&](const std::string& channel) {
        const auto records = capture.recordsOf(channel);
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(static_cast<int>(records[i].severity),
                      8 - static_cast<int>(records.size() - i))
                << channel;
        return 8 - static_cast<int>(records.size());
    };
    EXPECT_EQ(lowest("CAL_LOG"), GetParam().calLowest);
    EXPECT_EQ(lowest("OTHER_CHANNEL"), GetParam().otherLowest);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sinks, Thresholds,
    testing::Values(
        ThresholdCase{"NothingSetPassesEverything", {}, 0, 0},
        ThresholdCase{"GlobalWarning", {Step::GlobalWarning}, 5, 5},
        ThresholdCase{"CalErrorOthersAtDefaultInfo", {Step::CalError}, 6, 3},
        ThresholdCase{"CalErrorUnderGlobalWarning", {Step::GlobalWarning, Step::CalError}, 6, 5},
        ThresholdCase{"GlobalAgainDropsChannelLevels", {Step::CalError, Step::GlobalInfo}, 3, 3},
        ThresholdCase{"CalOff", {Step::CalOff}, 8, 3},
        ThresholdCase{"CalOffAndOnRestoresDefault", {Step::CalOff, Step::CalOn}, 3, 3},
        ThresholdCase{"CalOffAndOnRestoresItsLevel", {Step::CalError, Step::CalOff, Step::CalOn}, 6, 3},
        ThresholdCase{"CalStaysOffWhenAnotherChannelChanges",
                      {Step::CalError, Step::CalOff, Step::OtherWarning}, 8, 5},
        ThresholdCase{"CalLevelWhileOffAppliesWhenOn",
                      {Step::CalOff, Step::CalError, Step::CalOn}, 6, 3},
        ThresholdCase{"CalOffLeavesOtherOffAlone", {Step::OtherOff, Step::CalOff, Step::CalOn}, 3, 8},
        ThresholdCase{"GlobalSwitchesEveryChannelBackOn", {Step::CalOff, Step::GlobalWarning}, 5, 5}),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });
// clang-format on

TEST_F(LogSinks, ChannelThresholdsWaitForInit)
{
    // Runs without uniLogInit() on purpose: both steps must have no effect and must not initialise
    // logging by themselves.
    apply(Step::CalError);
    apply(Step::CalOff);
    EXPECT_FALSE(ulog::uniLogIsInit());
    varno_test::LogCapture capture;
    // The lowest level would be stopped by either step, had it taken hold.
    CAL_LOG(Level::SCOPE, "passes");
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST_F(LogSinks, SwitchingOffKeepsTheSavedLevelInTheTable)
{
    ulog::uniLogInit();
    apply(Step::CalError);
    apply(Step::CalOff);
    // The table still says ERROR while the channel is off, so the off state is held apart from it.
    // This is what lets CalOn bring back the earlier level instead of the default.
    const auto& levels = ulog::SeverityFilter::instance().getChannelLevels();
    ASSERT_EQ(levels.count("CAL_LOG"), 1u);
    EXPECT_EQ(levels.at("CAL_LOG"), Level::ERROR);
}

struct PredicateCase {
    const char* name;
    // False leaves the attribute out of the record altogether; the severity field is then ignored.
    bool withSeverity;
    int severity;
    bool withChannel;
    const char* channel;
    bool passes;
};

// Needs no LogSinks fixture: the predicate is called directly on hand-made attribute values and
// the logging core takes no part.
class ChannelPredicate : public testing::TestWithParam<PredicateCase> {};

TEST_P(ChannelPredicate, ComparesTheSeverityWithTheChannelsThreshold)
{
    // Channels not listed, such as "X", are measured against the default passed below. ChannelOff
    // has to lie above FATAL, since the OffFatal case expects 7 to be rejected.
    const std::map<std::string, Level::T> levels{{"CAL_LOG", Level::ERROR},
                                                 {"OFF", ulog::ChannelOff}};
    boost::log::attribute_set attributes;
    // The cast fixes the stored type. extract() looks for exactly Level::T, and a plain int would
    // be treated like a missing attribute.
    if (GetParam().withSeverity)
        attributes["Severity"] =
            boost::log::attributes::make_constant(static_cast<Level::T>(GetParam().severity));
    // Stored as std::string for the same reason; a const char* would not be found.
    if (GetParam().withChannel)
        attributes["Channel"] =
            boost::log::attributes::make_constant(std::string(GetParam().channel));
    // The three sets are source, thread and global attributes; one filled set is enough for the
    // lookup.
    boost::log::attribute_value_set values(attributes, boost::log::attribute_set(),
                                           boost::log::attribute_set());
    // Passing means severity >= threshold: for "X" 3 passes and 2 does not, for CAL_LOG 6 passes
    // and 5 does not. A missing severity or channel rejects the record, even at level 7.
    EXPECT_EQ(ulog::channelSeverityFilter(levels, Level::INFO,
                                          boost::log::extract<Level::T>("Severity", values),
                                          boost::log::extract<std::string>("Channel", values)),
              GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, ChannelPredicate,
    testing::Values(PredicateCase{"NoSeverity", false, 0, true, "X", false},
                    PredicateCase{"NoChannel", true, 7, false, "", false},
                    PredicateCase{"DefaultBelow", true, 2, true, "X", false},
                    PredicateCase{"DefaultEqual", true, 3, true, "X", true},
                    PredicateCase{"ChannelBelow", true, 5, true, "CAL_LOG", false},
                    PredicateCase{"ChannelEqual", true, 6, true, "CAL_LOG", true},
                    PredicateCase{"OffFatal", true, 7, true, "OFF", false},
                    PredicateCase{"NegativeSeverity", true, -1, true, "X", false}),
    [](const testing::TestParamInfo<PredicateCase>& info) { return info.param.name; });

// --- forwarding --------------------------------------------------------------

struct Forwarded {
    // Holds copies of what the record returned, so that tests can look at them after receive() has
    // ended.
    std::string message;
    std::string channel;
    Level::T severity;
    // Low 32 bits of the pthread id, compared with pthread_self() cast in the same way.
    std::uint32_t threadId;
    boost::posix_time::ptime stamp;
};

class CollectingReceiver : public ulog::UniLogReceiver {
public:
    void receive(const ulog::LogRecord& record) override
    {
        // Guards the vector against calls from several logging threads. Tests read it without the
        // lock, which is fine only once those threads are joined.
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({record.Message(), record.Channel(), record.Severity(), record.ThreadID(),
                           record.TimeStamp()});
    }
    std::mutex mutex;
    std::vector<Forwarded> records;
};

TEST_F(LogSinks, ForwarderHandsTheMessageAndAttributesToTheReceiver)
{
    ulog::uniLogInit();
    auto receiver = std::make_shared<CollectingReceiver>();
    // Opaque; its use is to be passed to removeLogForwarder().
    void* handle = ulog::addLogForwarder(receiver);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(ulog::isEnabled());

    // Local time, because the record stamp is compared with it directly; UTC would be off by the
    // zone offset.
    const auto before = boost::posix_time::microsec_clock::local_time();
    CAL_LOG(Level::WARNING, "a<b & c");
    std::uint32_t otherThread = 0;
    // Joined at once, which fixes this record as the second one and makes otherThread readable
    // afterwards without a lock.
    std::thread([&] {
        otherThread = static_cast<std::uint32_t>(pthread_self());
        OTHER_LOG(Level::SCOPE, "from another thread");
    }).join();
    const auto after = boost::posix_time::microsec_clock::local_time();

    ASSERT_EQ(receiver->records.size(), 2u);
    const Forwarded& first = receiver->records[0];
    // The forwarder passes the raw text; the escaping of the console sink does not apply here.
    EXPECT_EQ(first.message, "a<b & c");
    EXPECT_EQ(first.channel, "CAL_LOG");
    EXPECT_EQ(first.severity, Level::WARNING);
    EXPECT_EQ(first.threadId, static_cast<std::uint32_t>(pthread_self()));
    EXPECT_LE(before, first.stamp);
    EXPECT_LE(first.stamp, after);
    const Forwarded& second = receiver->records[1];
    EXPECT_EQ(second.message, "from another thread");
    EXPECT_EQ(second.channel, "OTHER_CHANNEL");
    EXPECT_EQ(second.severity, Level::SCOPE);
    EXPECT_EQ(second.threadId, otherThread);
}

TEST_F(LogSinks, RemovedForwarderGetsNoFurtherRecords)
{
    ulog::uniLogInit();
    auto kept = std::make_shared<CollectingReceiver>();
    auto removed = std::make_shared<CollectingReceiver>();
    ASSERT_NE(ulog::addLogForwarder(kept), nullptr);
    void* handle = ulog::addLogForwarder(removed);
    CAL_LOG_INFO("both");
    // A null handle matches no forwarder, so both receivers must still get "both again".
    ulog::removeLogForwarder(nullptr);
    CAL_LOG_INFO("both again");
    ulog::removeLogForwarder(handle);
    CAL_LOG_INFO("kept only");

    // The kept receiver sees all three records, the removed one only the two logged before its
    // handle was given back.
    EXPECT_EQ(kept->records.size(), 3u);
    ASSERT_EQ(removed->records.size(), 2u);
    EXPECT_EQ(removed->records[1].message, "both again");
}

// Counts records and notes whether two receive calls ever overlapped.
class OverlapReceiver : public ulog::UniLogReceiver {
public:
    void receive(const ulog::LogRecord& record) override
    {
        // exchange() returns the old value, so true means that another call has entered and not
        // yet reached the reset at the end.
        if (inside.exchange(true))
            overlapped = true;
        // rfind with position 0 tests for a prefix. It leaves out the "writers start" record, so
        // the count covers the worker threads only.
        if (record.Message().rfind("worker ", 0) == 0)
            ++count;
        inside = false;
    }
    // Atomic, so that overlapping calls are detected without the detection being a data race
    // itself.
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int> count{0};
};

TEST_F(LogSinks, ForwarderTakesRecordsOfManyThreadsOneAtATime)
{
    ulog::uniLogInit();
    auto receiver = std::make_shared<OverlapReceiver>();
    ASSERT_NE(ulog::addLogForwarder(receiver), nullptr);
    // The channel logger comes to life on its first use, as in the program,
    // before other threads write: boost.log's one-time set-up of it is not
    // visible to the thread sanitizer.
    CAL_LOG_INFO("writers start");
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 200; ++i)
                CAL_LOG_INFO("worker " << w << " record " << i);
        });
    for (auto& writer : writers)
        writer.join();
    // 4 writers times 200 records; a lower number would mean lost records.
    EXPECT_EQ(receiver->count, 800);
    EXPECT_FALSE(receiver->overlapped);
}

TEST_F(LogSinks, ForwarderWithoutReceiverDropsRecords)
{
    ulog::uniLogInit();
    // A null receiver is accepted after init and still yields a handle; the record below must then
    // vanish without a crash.
    ASSERT_NE(ulog::addLogForwarder(nullptr), nullptr);
    CAL_LOG_INFO("to nobody");
}

// --- settings text, finalisation ---------------------------------------------

TEST_F(LogSinks, SettingsTextSetsUpAFileSinkWithItsFormatAndFilter)
{
    ulog::uniLogInit();
    const std::string path = dir / "configured.txt";
    // The file name is quoted in the text, as are the format and filter, which contain characters
    // with a meaning of their own.
    std::istringstream text("[Sinks.File]\n"
                            "Destination=TextFile\n" +
                            ("FileName=\"" + path + "\"\n") +
                            "AutoFlush=true\n"
                            "Format=\"%Channel%|%Severity%|%Message%\"\n"
                            "Filter=\"%Severity% >= warning\"\n");
    ASSERT_TRUE(ulog::uniLogConfigureFromStream(text));
    // INFO (3) is below the filter's warning (5). The filter spells the level in lower case, while
    // the output prints it as WARNING.
    CAL_LOG_INFO("dropped");
    OTHER_LOG(Level::WARNING, "kept");
    ulog::uniLogFinalize();
    EXPECT_EQ(linesOf(path), std::vector<std::string>{"OTHER_CHANNEL|WARNING|kept"});
}

TEST_F(LogSinks, MalformedSettingsTextIsReportedOnStandardError)
{
    ulog::uniLogInit();
    // The section header lacks its closing bracket, which makes the parser fail before any sink is
    // created.
    std::istringstream text("[Sinks.File\nDestination=TextFile\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ulog::uniLogConfigureFromStream(text));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
    EXPECT_FALSE(ulog::isEnabled());
}

TEST_F(LogSinks, FinalizeWritesQueuedRecordsAndNeedsAnotherInit)
{
    SKIP_THREADED_FILE_SINK_UNDER_TSAN();
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    ASSERT_TRUE(ulog::addFileLogWithRotation(path, false, Level::INFO, 1 << 20, false, "", 0, 0,
                                             ""));
    for (int i = 0; i < 500; ++i)
        CAL_LOG_INFO("queued " << i);
    // Finalising drains the queue like a removal does, so all 500 lines are there without a flush.
    EXPECT_TRUE(ulog::uniLogFinalize());

    EXPECT_EQ(linesOf(path).size(), 500u);
    EXPECT_FALSE(ulog::uniLogIsInit());
    EXPECT_FALSE(ulog::isEnabled());
    std::ostringstream out;
    // After finalising, sinks are refused just as before the first init.
    EXPECT_FALSE(ulog::addConsole(out, true, false));
    // A second call with nothing left to do still reports success.
    EXPECT_TRUE(ulog::uniLogFinalize());

    ulog::uniLogInit();
    EXPECT_TRUE(ulog::uniLogIsInit());
    EXPECT_TRUE(ulog::addConsole(out, true, false));
}

} // namespace
