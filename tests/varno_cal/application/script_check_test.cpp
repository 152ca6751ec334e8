/*
 * Feeds script files to parseScript and compares what comes back: true for a script that passes,
 * false for a path that does not open as a regular file, and a ParseError naming the first bad
 * line otherwise. Each test gets its own file in /tmp from SetUp, fills it with write() and hands
 * the path to the application, which the tests of a suite share. readScriptFile is called directly
 * once, to cut a reading short by a stop request. run() is never called here, so execScript and
 * the start and stop calls are expected to return false.
 */
#include "cal_comm_task.h"
#include "script_file.h"
#include "zizeduzi_application.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

using namespace std::chrono_literals;

// Read by the leak sanitizer only; Qt 5.15's offscreen platform plugin
// never frees its screen objects.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

namespace {

// One application object for the whole suite: Qt allows one per process.
class ScriptCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt picks its platform plugin when the application object is constructed, so this has to
        // come first; offscreen lets the tests run without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because Qt goes on using argc and argv for as long as the application lives, long
        // after this function has returned.
        static char name[] = "varno_cal";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        application = new ZizedUziApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // gtest calls this for each suite built on the fixture; the application must be gone
        // before the next suite constructs its own.
        delete application;
        application = nullptr;
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/varno_script_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
    }
    void TearDown() override { std::remove(path.c_str()); }

    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before the next call reads it. An earlier text is replaced.
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    static ZizedUziApplication* application;
    std::string path;
};

ZizedUziApplication* ScriptCheck::application = nullptr;

TEST_F(ScriptCheck, AcceptsCommandsCommentsBlankLinesAndCarriageReturns)
{
    // The line of three spaces passes, while the table below refuses a line with nothing in it.
    // The last line passes without a line end.
    write(
        "VersionCALSERVER\r\n// a comment\n   \nMS_WAIT 10\nKeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE");
    EXPECT_TRUE(application->parseScript(path));
}

TEST_F(ScriptCheck, MissingFileIsFalseWithoutException)
{
    EXPECT_FALSE(application->parseScript(path + ".missing"));
}

struct BadScript {
    const char* name;
    std::string text;
    std::string message;
};

// gtest finds this by argument-dependent lookup and prints the name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const BadScript& c, std::ostream* out)
{
    *out << c.name;
}

class BadScripts : public ScriptCheck, public ::testing::WithParamInterface<BadScript> {};

TEST_P(BadScripts, ThrowWithTheFirstBadLine)
{
    write(GetParam().text);
    try {
        application->parseScript(path);
        FAIL() << "no ParseError";
    } catch (const ParseError& error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

// The serial line's longest line, and a text of that length.
constexpr std::size_t kLongest = varno_cal::CalCommTask::kMaxLineLength;
// Builds a comment line of exactly `length` bytes. The length must be at least 3: below that the
// unsigned subtraction wraps and the string constructor throws.
std::string comment(std::size_t length)
{
    return "// " + std::string(length - 3, 'c');
}

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// The message is "Error in file ", the line, a colon and the line's number counted from 1, so an
// empty third line gives ":3". An overlong line is cut to its first 64 bytes plus "...":
// VersionAPI is 10 bytes, hence 54 letters A. The cut counts bytes before escaping, so 64 NULs
// show as 256 characters. MS_WAIT 0x10 fails because the whole line must match, not just its
// start. One carriage return before the line feed is not counted against the bound, a second one
// is.
INSTANTIATE_TEST_SUITE_P(
    Table, BadScripts,
    ::testing::Values(
        BadScript{"EmptyThirdLine", "VersionAPI\nVersionAPI\n\nbogus\n", "Error in file :3"},
        BadScript{"NotACommand", "VersionAPI\nbogus line\n", "Error in file bogus line:2"},
        BadScript{"PartlyMatched", "MS_WAIT 0x10\n", "Error in file MS_WAIT 0x10:1"},
        // A bad line's control bytes are shown escaped, the number after them.
        BadScript{"NulInLine", std::string("VersionAPI\0\nVersionAPI\n", 23),
                  "Error in file VersionAPI\\x00:1"},
        BadScript{"ControlBytes", "VersionAPI\nbogus\x1b[31m\tline\x7f\r\n",
                  "Error in file bogus\\x1B[31m\\x09line\\x7F\\x0D:2"},
        // Longer than the serial line takes: refused with its number, showing
        // its start, before the rest is read.
        BadScript{"OverlongLineWithoutEnd", "VersionAPI\nVersionAPI" + std::string(3 << 20, 'A'),
                  "Error in file VersionAPI" + std::string(54, 'A') + "...:2"},
        BadScript{"OverlongLineOfNuls", std::string(3 << 20, '\0'),
                  "Error in file " + repeated("\\x00", 64) + "...:1"},
        BadScript{"OneByteOverTheBound", "VersionAPI\n" + comment(kLongest + 1) + "\n",
                  "Error in file " + comment(64) + "...:2"},
        BadScript{"CarriageReturnOverTheBound", comment(kLongest) + "\r\r\n",
                  "Error in file " + comment(64) + "...:1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptCheck, LinesUpToTheSerialLinesBoundPass)
{
    for (const std::string& text :
         {comment(kLongest), comment(kLongest) + "\n", comment(kLongest) + "\r\n",
          "VersionAPI\r\n" + comment(kLongest) + "\r\nVersionAPI"}) {
        write(text);
        EXPECT_TRUE(application->parseScript(path)) << text.size();
    }
}

TEST_F(ScriptCheck, StopRequestEndsTheReadingBeforeTheFileIsThrough)
{
    std::string text;
    while (text.size() < (4u << 20)) {
        text += "VersionAPI\n";
    }
    write(text);
    std::uint32_t lines = 0;
    int asked = 0;
    // The stop question is answered no once and yes from then on, so some lines are delivered
    // first. The text is 381301 lines of 11 bytes, and fewer than that must arrive.
    EXPECT_FALSE(readScriptFile(
        path, [&](const std::string&, std::uint32_t) { ++lines; }, [&] { return ++asked > 1; }));
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, text.size() / 11);
}

// Only a regular file is a script: anything else is refused as a file that
// does not open, without waiting for a writer or reading without end.
struct OtherFile {
    const char* name;
    std::function<std::string(const std::string& folder)> make;
};

void PrintTo(const OtherFile& c, std::ostream* out)
{
    *out << c.name;
}

class NoRegularFile : public ScriptCheck, public ::testing::WithParamInterface<OtherFile> {};

TEST_P(NoRegularFile, IsRefusedAtOnce)
{
    char pattern[] = "/tmp/varno_script_dir_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string other = GetParam().make(folder);
    // Runs on another thread because opening a FIFO for reading can wait for a writer forever; the
    // test can then end that wait itself and report it instead of hanging.
    auto check = std::async(std::launch::async, [&] { return application->parseScript(other); });
    bool blocked = false;
    while (check.wait_for(20s) != std::future_status::ready) {
        // A writer ends a wait for one in open.
        blocked = true;
        const int fd = open(other.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    }
    EXPECT_FALSE(blocked) << "the check waited for a writer";
    EXPECT_FALSE(check.get());
    std::system(("rm -rf '" + folder + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoRegularFile,
    ::testing::Values(OtherFile{"Fifo",
                                [](const std::string& folder) {
                                    const std::string fifo = folder + "/script fifo.txt";
                                    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                                    return fifo;
                                }},
                      OtherFile{"Folder",
                                [](const std::string& folder) {
                                    const std::string sub = folder + "/script.txt";
                                    EXPECT_EQ(mkdir(sub.c_str(), 0700), 0);
                                    return sub;
                                }},
                      OtherFile{"CharacterDevice",
                                [](const std::string&) { return std::string("/dev/null"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptCheck, ExecScriptWithoutWorkerStartsNothing)
{
    write("VersionAPI\n");
    EXPECT_FALSE(application->execScript(path));
}

TEST_F(ScriptCheck, StartsAndStopsWithoutWorkerFail)
{
    EXPECT_FALSE(application->startStopServer(true));
    EXPECT_FALSE(application->startStopServer(false));
    EXPECT_FALSE(application->startStopCalibration(true));
}

} // namespace
