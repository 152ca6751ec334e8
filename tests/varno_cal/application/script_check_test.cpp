#include "zizeduzi_application.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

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
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static char name[] = "varno_cal";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        application = new ZizedUziApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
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

    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

    static ZizedUziApplication* application;
    std::string path;
};

ZizedUziApplication* ScriptCheck::application = nullptr;

TEST_F(ScriptCheck, AcceptsCommandsCommentsBlankLinesAndCarriageReturns)
{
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
    const char* text;
    const char* message;
};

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
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadScripts,
    ::testing::Values(
        BadScript{"EmptyThirdLine", "VersionAPI\nVersionAPI\n\nbogus\n", "Error in file :3"},
        BadScript{"NotACommand", "VersionAPI\nbogus line\n", "Error in file bogus line:2"},
        BadScript{"PartlyMatched", "MS_WAIT 0x10\n", "Error in file MS_WAIT 0x10:1"}),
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
