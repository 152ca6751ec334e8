// GCC 12 reports a false "may be used uninitialized" inside std::regex
// when optimising with sanitizers on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "uni_filesystem.h"
#include "uni_log_channel.h"
#include "uni_log_setup_boost_log.h"
#include "uni_log_severity_filter.h"
#include "uni_log_sinks.h"
#include "uni_test_files.h"
#include "varno_cal_log.h"

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <regex>
#include <sstream>

// Gives the tests a second channel next to CAL_LOG, reached through the getter that TEST_LOG
// names, so that filtering by channel can be told from filtering by level.
UNI_DEFINE_CHANNEL_LOGGER(TEST_CHANNEL)

#define TEST_LOG(severity, message) UNI_LOG(GetUniLogger_TEST_CHANNEL(), severity, message)

namespace {

using varno_test::TempDir;
using varno_test::writeFile;
using varno_test::linesOf;
namespace ulog = uni::log;

// The length is compared first because the subtraction is unsigned: for a line shorter than the
// tail it would wrap to a huge position, and compare would throw. Stamp and thread differ from run
// to run, so only the end of a line can be compared.
bool hasEnding(const std::string& line, const std::string& tail)
{
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Each test starts from a process that has never set logging up.
class LogSetup : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Removing the loggers leaves the severity filter in place, so it is dropped separately;
    // otherwise the next uniLogInit would find the old one and keep it. Running before and after
    // each test shields it from others in the same process.
    static void reset()
    {
        ulog::uniLogRemoveAllLoggers();
        ulog::SeverityFilter::m_instance.reset();
    }

    bool addLog(const std::string& path, const std::string& channel = "")
    {
        return ulog::addFileLog(path, true, UniLogSeverityLevel::INFO, channel);
    }

    TempDir dir;
};

TEST_F(LogSetup, AddingAFileBeforeInitFailsAndCreatesNothing)
{
    EXPECT_FALSE(addLog(dir / "log.txt"));
    EXPECT_FALSE(uni::FileSystem::exists(dir / "log.txt"));
}

TEST_F(LogSetup, InitDisablesLoggingUntilASinkIsAdded)
{
    // Switched on by hand first, so that the false below can only come from uniLogInit and not
    // from an earlier state.
    boost::log::core::get()->set_logging_enabled(true);
    ulog::uniLogInit();
    EXPECT_FALSE(ulog::isEnabled());
    ASSERT_TRUE(addLog(dir / "log.txt"));
    EXPECT_TRUE(ulog::isEnabled());
}

// Changes TZ for the whole process while it lives. Each change is followed by tzset, which makes
// the C library read the variable again.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        // The text is copied before setenv runs, since the pointer from getenv may not survive a
        // change of the variable.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

TEST_F(LogSetup, FileLineIsStampThreadChannelSeverityMessageWithoutSeparators)
{
    // An offset of half an hour tells local time from UTC on any machine.
    TimeZone zone("VRN-05:30");
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    ASSERT_TRUE(addLog(path));
    CAL_LOG_INFO("board 3 ready [ok]");
    const std::time_t written = std::time(nullptr);

    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 1u);
    // The capture stops before the fraction because get_time below parses whole seconds only. With
    // no separator after the thread number, the match relies on its lower-case hex digits ending
    // at the capital C of CAL_LOG.
    const std::regex shape(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d{6})"
                           R"(0x[0-9a-f]+CAL_LOG\[INFO\]board 3 ready \[ok\])");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, shape)) << lines[0];

    // In POSIX notation VRN-05:30 lies five and a half hours ahead of UTC, and mktime reads the
    // fields as local time in that zone. A stamp in UTC would therefore be off by 19800 seconds,
    // far beyond the 5 allowed.
    std::tm stamp{};
    std::istringstream(match[1].str()) >> std::get_time(&stamp, "%Y-%m-%dT%H:%M:%S");
    stamp.tm_isdst = 0;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&stamp), written)), 5.0) << lines[0];
    // Without the final newline the next record appended would run on in the same line.
    EXPECT_EQ(varno_test::readFile(path).back(), '\n');
}

TEST_F(LogSetup, InfoThresholdPassesInfoAndAboveOfEveryChannel)
{
    ulog::uniLogInit();
    const std::string path = dir / "log.txt";
    ASSERT_TRUE(addLog(path));
    // Levels 0 to 2 lie below INFO, which is 3. The five from 3 to 7 pass on both channels, which
    // makes the ten lines expected below.
    for (int level = 0; level <= 7; ++level) {
        const auto severity = static_cast<UniLogSeverityLevel::T>(level);
        CAL_LOG(severity, "cal " << level);
        TEST_LOG(severity, "other " << level);
    }

    std::vector<std::string> tails;
    // Cuts off everything up to the bracket that closes the severity, so a line ending in
    // "[INFO]cal 3" leaves "cal 3".
    for (const auto& line : linesOf(path))
        tails.push_back(line.substr(line.find_last_of(']') + 1));
    EXPECT_EQ(tails, (std::vector<std::string>{"cal 3", "other 3", "cal 4", "other 4", "cal 5",
                                               "other 5", "cal 6", "other 6", "cal 7", "other 7"}));
    const std::string all = varno_test::readFile(path);
    EXPECT_NE(all.find("TEST_CHANNEL[ASSERT]other 4"), std::string::npos);
    EXPECT_NE(all.find("CAL_LOG[FATAL]cal 7"), std::string::npos);
}

TEST_F(LogSetup, ChannelFileTakesOnlyItsOwnChannel)
{
    ulog::uniLogInit();
    ASSERT_TRUE(addLog(dir / "cal.txt", "CAL_LOG"));
    ASSERT_TRUE(addLog(dir / "other.txt", "TEST_CHANNEL"));
    ASSERT_TRUE(addLog(dir / "all.txt"));
    CAL_LOG_INFO("for cal");
    TEST_LOG(UniLogSeverityLevel::ERROR, "for other");

    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    const auto cal = linesOf(dir / "cal.txt");
    const auto other = linesOf(dir / "other.txt");
    ASSERT_EQ(cal.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(endsWith(cal[0], "CAL_LOG[INFO]for cal")) << cal[0];
    EXPECT_TRUE(endsWith(other[0], "TEST_CHANNEL[ERROR]for other")) << other[0];
    // Each sink filters for itself: a record taken by a channel file still reaches the file that
    // has no channel, so both end up here.
    EXPECT_EQ(linesOf(dir / "all.txt").size(), 2u);
}

TEST_F(LogSetup, SecondStartWithTheSameFileNameKeepsTheFirstLog)
{
    // The name is only as fine as one second, so two quick starts can share it. The second must
    // then append, not truncate.
    const std::string path = dir / "VARNO_CAL_Log__2024035_14h07m09s.txt";
    ulog::uniLogInit();
    ASSERT_TRUE(addLog(path));
    CAL_LOG_INFO("first start");
    ulog::uniLogRemoveAllLoggers();

    ulog::uniLogInit();
    ASSERT_TRUE(addLog(path));
    CAL_LOG_INFO("second start");

    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first start"), std::string::npos);
    EXPECT_NE(lines[1].find("second start"), std::string::npos);
}

TEST_F(LogSetup, RecordsBeforeTheFirstFileGoIntoItFirstWithinTheirBound)
{
    // The bound is 2. "early 1" and "early 2" fill it, the DEBUG record is below the level and is
    // not counted, and "early 3" finds no room and becomes the 1 in the note about dropped
    // records.
    ASSERT_TRUE(ulog::keepEarlyRecords(UniLogSeverityLevel::INFO, 2));
    CAL_LOG_INFO("early 1");
    CAL_LOG(UniLogSeverityLevel::DEBUG, "below the level");
    CAL_LOG_INFO("early 2");
    // A file that fails to open leaves the kept records waiting.
    ulog::uniLogInit();
    EXPECT_FALSE(addLog(dir / "missing/log.txt"));
    CAL_LOG_INFO("early 3");
    ulog::uniLogInit();
    ASSERT_TRUE(addLog(dir / "log.txt"));
    CAL_LOG_INFO("late");
    // The kept records were used up by the first file that opened, so this one starts with "later"
    // alone.
    ASSERT_TRUE(addLog(dir / "second.txt"));
    CAL_LOG_INFO("later");

    const auto lines = linesOf(dir / "log.txt");
    ASSERT_EQ(lines.size(), 5u) << varno_test::readFile(dir / "log.txt");
    EXPECT_TRUE(hasEnding(lines[0], "CAL_LOG[INFO]early 1")) << lines[0];
    EXPECT_TRUE(hasEnding(lines[1], "CAL_LOG[INFO]early 2")) << lines[1];
    // Compared as a whole line: the note carries no stamp, channel or severity, so code that reads
    // the log must not expect them on each line. It stands between the kept records and the later
    // ones.
    EXPECT_EQ(lines[2], "1 further records made before the log file opened were dropped");
    EXPECT_TRUE(hasEnding(lines[3], "CAL_LOG[INFO]late")) << lines[3];
    EXPECT_TRUE(hasEnding(lines[4], "CAL_LOG[INFO]later")) << lines[4];
    const auto second = linesOf(dir / "second.txt");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(hasEnding(second[0], "CAL_LOG[INFO]later")) << second[0];
}

// Finalizing ends a set-up whole: the records kept for its first file are
// not handed to the file of the next set-up, and the next set-up keeps its
// own.
TEST_F(LogSetup, SetUpAfterFinalizeSeesOnlyItsOwnEarlyRecords)
{
    // The bound of 10 is far from reached, so a record missing from the file was discarded by
    // finalizing and not for lack of room.
    ASSERT_TRUE(ulog::keepEarlyRecords(UniLogSeverityLevel::INFO, 10));
    CAL_LOG_INFO("first set-up");
    ASSERT_TRUE(ulog::uniLogFinalize());
    EXPECT_FALSE(ulog::isEnabled());

    ASSERT_TRUE(ulog::keepEarlyRecords(UniLogSeverityLevel::INFO, 10));
    CAL_LOG_INFO("second set-up");
    // No uniLogInit comes before this call, yet it must succeed: keepEarlyRecords has already
    // prepared logging, unlike in the test that adds a file to a bare process.
    ASSERT_TRUE(addLog(dir / "log.txt"));

    const auto lines = linesOf(dir / "log.txt");
    ASSERT_EQ(lines.size(), 1u) << varno_test::readFile(dir / "log.txt");
    EXPECT_TRUE(hasEnding(lines[0], "CAL_LOG[INFO]second set-up")) << lines[0];
}

TEST_F(LogSetup, FileThatCannotBeOpenedIsReportedAndGetsNoSink)
{
    writeFile(dir / "target", "untouched\n");
    // The link points to an existing, writable file, so following it would succeed and add log
    // lines to the target. Its unchanged content shows that the link was refused.
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "planted.txt").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder.txt").c_str(), 0755), 0);

    for (const char* name : {"missing/log.txt", "folder.txt", "planted.txt"}) {
        // A fresh init in each round makes sure logging is off at the start, so isEnabled shows
        // the effect of this name alone.
        ulog::uniLogInit();
        EXPECT_FALSE(addLog(dir / name)) << name;
        EXPECT_FALSE(ulog::isEnabled()) << name;
        CAL_LOG_INFO("must go nowhere");
    }
    EXPECT_EQ(varno_test::readFile(dir / "target"), "untouched\n");
    EXPECT_FALSE(uni::FileSystem::exists(dir / "missing"));
}

// Root ignores permission bits, so the unwritable folder is tried with an
// unprivileged effective user.
TEST_F(LogSetup, FolderWithoutWritePermissionIsReportedAsFailure)
{
    if (!varno_test::runningAsRoot())
        GTEST_SKIP() << "switching the effective user needs root";
    ASSERT_EQ(mkdir((dir / "readonly").c_str(), 0555), 0);
    ulog::uniLogInit();
    // Only the effective user changes. The real user stays root, which is what allows the switch
    // back, and that comes before the checks so that they and the clean-up run as root again.
    ASSERT_EQ(seteuid(varno_test::kOtherUser), 0);
    const bool added = addLog(dir / "readonly/log.txt");
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_FALSE(added);
    EXPECT_FALSE(uni::FileSystem::exists(dir / "readonly/log.txt"));
}

TEST_F(LogSetup, NewLogFileBelongsToTheOwnerOfStandardInputAtOnce)
{
    if (!varno_test::runningAsRoot())
        GTEST_SKIP() << "changing owners needs root";
    varno_test::StdinOwnedBy terminal(dir, varno_test::kOtherUser);
    ulog::uniLogInit();
    ASSERT_TRUE(addLog(dir / "log.txt"));
    // Looked at before any record is written and while the sink is still open, so the change of
    // owner cannot be put off until the first line or the closing.
    EXPECT_EQ(varno_test::lstatOf(dir / "log.txt").st_uid, varno_test::kOtherUser);
}

TEST_F(LogSetup, SecondInitKeepsTheFilterAndSilencesExistingSinks)
{
    ulog::uniLogInit();
    // Kept as a plain pointer to compare identity: the second init must leave this same object in
    // place, because replacing it would lose the levels set in it.
    ulog::SeverityFilter* const filter = ulog::SeverityFilter::m_instance.get();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getDefaultLevel(), UniLogSeverityLevel::INFO);
    EXPECT_TRUE(filter->getChannelLevels().empty());
    ASSERT_TRUE(addLog(dir / "log.txt"));
    CAL_LOG_INFO("heard");

    ulog::uniLogInit();
    EXPECT_EQ(ulog::SeverityFilter::m_instance.get(), filter);
    CAL_LOG_INFO("silenced");
    // Adding a sink turns logging on again for all sinks, so the first file, still registered,
    // also hears the next record. It ends with two lines, and "silenced" is in neither.
    ASSERT_TRUE(addLog(dir / "log2.txt"));
    CAL_LOG_INFO("heard again");

    const auto lines = linesOf(dir / "log.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("heard"), std::string::npos);
    EXPECT_NE(lines[1].find("heard again"), std::string::npos);
}

TEST_F(LogSetup, AfterRemovingAllSinksRecordsGoNowhere)
{
    ulog::uniLogInit();
    ASSERT_TRUE(addLog(dir / "log.txt"));
    CAL_LOG_INFO("before");
    // With no sink registered Boost.Log passes records to a default sink of its own, so removing
    // the sinks is not enough for silence; logging has to be disabled too.
    EXPECT_TRUE(ulog::uniLogRemoveAllLoggers());
    testing::internal::CaptureStderr();
    CAL_LOG_INFO("after");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_FALSE(ulog::isEnabled());
    EXPECT_NE(ulog::SeverityFilter::m_instance, nullptr);
    const auto lines = linesOf(dir / "log.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("before"), std::string::npos);
}

TEST_F(LogSetup, FilterTextsCanNameSeverityByLevelName)
{
    ulog::uniLogInit();
    const auto filter = boost::log::parse_filter("%Severity% >= warning");
    // Builds by hand the attribute values a record would have, with Severity as a source attribute
    // and empty thread and global sets, so the filter can be tried without a logger or sink.
    auto passes = [&](UniLogSeverityLevel::T level) {
        boost::log::attribute_set attributes;
        attributes["Severity"] = boost::log::attributes::make_constant(level);
        boost::log::attribute_value_set values(attributes, boost::log::attribute_set(),
                                               boost::log::attribute_set());
        return filter(values);
    };
    // ASSERT ranks above INFO but below WARNING, so this boundary shows that the name is compared
    // by rank and not as text.
    EXPECT_FALSE(passes(UniLogSeverityLevel::ASSERT));
    EXPECT_TRUE(passes(UniLogSeverityLevel::WARNING));
    EXPECT_TRUE(passes(UniLogSeverityLevel::FATAL));
}

} // namespace
