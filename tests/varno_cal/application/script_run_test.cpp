/*
 * Runs scripts on the application with its simulated boards and compares the log entries they
 * leave. A table test writes the script into the temporary home, asks check() whether it passes,
 * then calls runScript(), which switches calibration mode on, clears the log buffer, starts the
 * script and pops entries until the worker reports its stop. The application, the home folder and
 * the log buffer are static and shared by the tests of a suite, so a run switches calibration mode
 * off again and the next one begins by clearing the buffer.
 */
#include "log_buffer.h"
#include "main_window.h"
#include "zizeduzi_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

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
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Read by the leak sanitizer only; Qt 5.15's offscreen platform plugin
// never frees its screen objects.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

namespace {

using namespace std::chrono_literals;
using varno_cal::logging::LOG_CAL_COMMAND;
using varno_cal::logging::LOG_CAL_COMMENT;
using varno_cal::logging::LOG_CAL_RESULT;
using varno_cal::logging::LOG_ERROR;
using varno_cal::logging::LOG_STATUS;
using varno_cal::logging::LOG_TYPES;

using Entry = std::pair<LOG_TYPES, std::string>;

const char* const kStarted = "VARNO_CAL listener started";
// Ends the popping in runScript(), so it must equal the worker's text to the letter; otherwise a
// run would take the full 30 seconds.
const char* const kStopped = "VARNO_CAL listener stopped";
// The script task's closing command: no line text, no reply.
const Entry kEndCommand{LOG_CAL_COMMAND, ""};
const Entry kEndResult{LOG_CAL_RESULT, ""};

// One application per process (Qt allows no more), started in command-line
// mode on the built-in simulated boards. Its event loop is left at once:
// the test thread then plays the window's part, and the window's log timer
// never drains the log buffer under the test's feet.
class ScriptRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/varno_script_home_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        // Set before the application is constructed, so that what the program keeps under these
        // folders lands in the temporary home and goes away with it.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("VARNO_SIM_CONFIG");
        static char name[] = "varno_cal";
        static char option[] = "-c";
        static char* argv[] = {name, option, nullptr};
        static int argc = 2;
        application = new ZizedUziApplication(argc, argv);
        // Queued before run(), which blocks in the event loop: the timer fires as soon as the loop
        // turns, and run() returns. A quit called directly here would have no loop to end yet.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        ASSERT_EQ(application->run(argc, argv), 0);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // qobject_cast gives null for widgets of other classes. The window exists in
            // command-line mode too, and its buffer is the test's way to the worker's entries.
            if (auto* window = qobject_cast<MainWindow*>(widget)) {
                logBuffer = window->getLogBuffer();
            }
        }
        ASSERT_TRUE(logBuffer);
    }

    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
        // Dropped so that the next suite's ASSERT_TRUE(logBuffer) cannot pass on this suite's
        // buffer.
        logBuffer.reset();
        std::system(("rm -rf '" + home + "'").c_str());
    }

    void SetUp() override
    {
        // A setup that failed before constructing the application leaves it null; the test stops
        // here instead of calling through it.
        ASSERT_TRUE(application);
        path = home + "/script.zizeduzi";
        // The path is the same for all tests of a suite, and the case with a missing file needs
        // the previous test's script gone.
        std::remove(path.c_str());
    }

    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    // The parse error's message, or nothing when the check passed; fails on
    // a file that did not open.
    static std::optional<std::string> check(const std::string& file, bool& opened)
    {
        try {
            opened = application->parseScript(file);
            return std::nullopt;
        } catch (const ParseError& error) {
            // The exception took the place of the return value, but a bad line can only come from
            // a file that was opened.
            opened = true;
            return std::string(error.what());
        }
    }

    // Runs the script in calibration mode and returns the log entries of
    // the worker's run, from its start to its stop. A file that starts no
    // run is given a moment in which a run would have begun.
    static std::vector<Entry> runScript(const std::string& file, std::string& parseError,
                                        bool& started, bool expectRun = true)
    {
        std::vector<Entry> entries;
        EXPECT_TRUE(application->startStopCalibration(true));
        // After the mode switch and before the script, so that entries logged until here do not
        // come before the run's own start.
        logBuffer->clear();
        try {
            started = application->execScript(file);
        } catch (const ParseError& error) {
            parseError = error.what();
            // execScript threw before the assignment, so the caller's value, which may be true,
            // would otherwise stay.
            started = false;
        }
        // The 30 seconds are a limit, as a run ends the loop by its stop entry. Where no run is
        // expected the loop polls for the whole 300 ms and returns whatever came, so a run started
        // by mistake shows up in the comparison.
        const auto end = std::chrono::steady_clock::now() + (expectRun ? 30s : 300ms);
        while (std::chrono::steady_clock::now() < end) {
            if (auto entry = logBuffer->pop()) {
                entries.emplace_back(entry->type(), entry->message());
                if (entry->type() == LOG_STATUS && entry->message() == kStopped) {
                    break;
                }
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        EXPECT_TRUE(application->startStopCalibration(false));
        return entries;
    }

    static std::string home;
    static ZizedUziApplication* application;
    static std::shared_ptr<varno_cal::logging::LogBuffer> logBuffer;
    std::string path;
};

std::string ScriptRun::home;
ZizedUziApplication* ScriptRun::application = nullptr;
std::shared_ptr<varno_cal::logging::LogBuffer> ScriptRun::logBuffer;

struct ScriptCase {
    const char* name;
    const char* text; // nullptr: the file does not exist
    // An empty string stands for no error. The two can differ: the check refuses an unknown line
    // that the run still takes up and logs as LOG_ERROR.
    const char* checkError;
    const char* runError;
    std::vector<Entry> entries;
};

void PrintTo(const ScriptCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptTable : public ScriptRun, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptTable, IsCheckedThenRunWithItsLogEntries)
{
    const ScriptCase& c = GetParam();
    if (c.text != nullptr) {
        write(c.text);
    }
    bool opened = false;
    const auto error = check(path, opened);
    EXPECT_EQ(opened, c.text != nullptr);
    EXPECT_EQ(error.value_or(""), c.checkError);

    std::string runError;
    bool started = false;
    const auto entries = runScript(path, runError, started, !c.entries.empty());
    EXPECT_EQ(runError, c.runError);
    EXPECT_EQ(entries, c.entries);
}

const std::vector<Entry> kNothing;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, ScriptTable,
    ::testing::Values(
        ScriptCase{"Valid",
                   "VersionCALSERVER\n// note\nMS_WAIT 10\nKeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE\n"
                   "KeLoGetParamStruct_str;BoardID1;boardname\n",
                   "",
                   "",
                   {{LOG_STATUS, kStarted},
                    {LOG_CAL_COMMAND, "VersionCALSERVER"},
                    {LOG_CAL_RESULT, "!00; 0; 7.7.1 [c]"},
                    {LOG_CAL_COMMENT, "// note"},
                    {LOG_CAL_COMMAND, "MS_WAIT 10"},
                    {LOG_CAL_RESULT, "0"},
                    {LOG_CAL_COMMAND, "KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE"},
                    {LOG_CAL_RESULT, "!00; 0; 1000"},
                    {LOG_CAL_COMMAND, "KeLoGetParamStruct_str;BoardID1;boardname"},
                    {LOG_CAL_RESULT, "!01; 0; VARNO-8852"},
                    kEndCommand,
                    kEndResult,
                    {LOG_STATUS, kStopped}}},
        ScriptCase{"EmptySecondLine", "VersionAPI\n\nVersionAPI\n", "Error in file :2",
                   "Error in file :2", kNothing},
        ScriptCase{"UnknownLine", "VersionCALSERVER\nbogus line\n", "Error in file bogus line:2", "",
                   {{LOG_STATUS, kStarted},
                    {LOG_CAL_COMMAND, "VersionCALSERVER"},
                    {LOG_CAL_RESULT, "!00; 0; 7.7.1 [c]"},
                    {LOG_CAL_COMMAND, "bogus line"},
                    {LOG_ERROR, "!00; KLPXI_UNKNOWN_STATUS: warning -1"},
                    kEndCommand,
                    kEndResult,
                    {LOG_STATUS, kStopped}}},
        ScriptCase{"CrLfLineEnds", "VersionCALSERVER\r\n   \r\nMS_WAIT 5\r\n", "", "",
                   {{LOG_STATUS, kStarted},
                    {LOG_CAL_COMMAND, "VersionCALSERVER"},
                    {LOG_CAL_RESULT, "!00; 0; 7.7.1 [c]"},
                    {LOG_CAL_COMMAND, "MS_WAIT 5"},
                    {LOG_CAL_RESULT, "0"},
                    kEndCommand,
                    kEndResult,
                    {LOG_STATUS, kStopped}}},
        ScriptCase{"EmptyFile", "", "", "", kNothing},
        ScriptCase{"MissingFile", nullptr, "", "", kNothing}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ScriptRun, LineLongerThanTheSerialLineTakesIsRefusedByTheRunToo)
{
    // 8 MiB after a good first line, which must not run either. The message keeps 64 bytes of the
    // bad line: the 3 of "// " and 61 letters c.
    write("VersionAPI\n// " + std::string(8 << 20, 'c'));
    std::string runError;
    bool started = true;
    EXPECT_EQ(runScript(path, runError, started, false), kNothing);
    EXPECT_FALSE(started);
    EXPECT_EQ(runError, "Error in file // " + std::string(61, 'c') + "...:2");
}

// The checked file replaced by something that is no regular file before
// the run: refused as a file that does not open, at once, and nothing runs.
struct Swap {
    const char* name;
    std::function<void(const std::string& path)> replace;
};

void PrintTo(const Swap& c, std::ostream* out)
{
    *out << c.name;
}

class SwappedBeforeRun : public ScriptRun, public ::testing::WithParamInterface<Swap> {};

TEST_P(SwappedBeforeRun, StartsNothing)
{
    write("VersionAPI\n");
    bool opened = false;
    ASSERT_EQ(check(path, opened).value_or(""), "");
    ASSERT_TRUE(opened);
    // mkfifo, mkdir and symlink fail on an existing name, so the checked file has to go first.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    GetParam().replace(path);

    ASSERT_TRUE(application->startStopCalibration(true));
    logBuffer->clear();
    // Opening a FIFO for reading can wait forever, so the call runs on another thread, where the
    // loop below can release it.
    auto run = std::async(std::launch::async, [&] { return application->execScript(path); });
    bool blocked = false;
    while (run.wait_for(20s) != std::future_status::ready) {
        // A writer ends a wait for one in open.
        blocked = true;
        // Lets a waiting reader go on; when a FIFO has no reader, O_NONBLOCK makes the open fail
        // at once instead of blocking the test.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    }
    EXPECT_FALSE(blocked) << "the run waited for a writer";
    EXPECT_FALSE(run.get());
    // A run would have logged its start by now.
    std::this_thread::sleep_for(300ms);
    std::vector<Entry> entries;
    while (auto entry = logBuffer->pop()) {
        entries.emplace_back(entry->type(), entry->message());
    }
    EXPECT_EQ(entries, std::vector<Entry>{});
    EXPECT_TRUE(application->startStopCalibration(false));
    // Takes away a folder as well as a FIFO; of a symbolic link it removes the link and leaves
    // /dev/null alone.
    std::system(("rm -rf '" + path + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwappedBeforeRun,
    ::testing::Values(
        Swap{"Fifo", [](const std::string& path) { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        Swap{"Folder", [](const std::string& path) { EXPECT_EQ(mkdir(path.c_str(), 0700), 0); }},
        Swap{"CharacterDevice",
             [](const std::string& path) { EXPECT_EQ(symlink("/dev/null", path.c_str()), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptRun, ExampleSessionPassesTheCheckAndRunsToItsEnd)
{
    const std::string example = VARNO_EXAMPLES_DIR "/calibration_session.zizeduzi";
    bool opened = false;
    EXPECT_EQ(check(example, opened).value_or(""), "");
    ASSERT_TRUE(opened);

    std::string runError;
    bool started = false;
    const auto entries = runScript(example, runError, started);
    ASSERT_TRUE(started) << runError;
    ASSERT_FALSE(entries.empty());
    // A run cut off by the 30 seconds in runScript() would end with another entry.
    EXPECT_EQ(entries.back(), Entry(LOG_STATUS, kStopped));

    std::vector<std::string> results;
    for (const auto& [type, message] : entries) {
        EXPECT_NE(type, LOG_ERROR) << message;
        if (type == LOG_CAL_RESULT) {
            // Collected in log order. The empty string that closes the expected list is the result
            // of the script task's closing command.
            results.push_back(message);
        }
    }
    // clang-format off
    const std::vector<std::string> expected = {
        "!00; 0; 7.7.1 [c]", "!00; 0; 2.4.0", "!00; 0; VARNO-8851", "!00; 0; 88510017",
        "!00; 0",            "!00; 0",        "!00; 0",             "0",
        "!00; 0; 1.25",      "!00; 0; -5",    "!00; 0; 5",          "!00; 0; 3.53553",
        "!00; 0; 1040",      "!00; 0",        "!00; 0; True",       "!00; 0; True",
        "!00; 0",            ""};
    // clang-format on
    EXPECT_EQ(results, expected);
}

} // namespace
