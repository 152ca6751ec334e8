/*
 * Exercises the helpers around the server process on the real file system: the folder tree under
 * HOME, the IPC file and the log file, and also the naming of log files and the text of a parse
 * error. The file tests share a fixture that points HOME at a fresh directory, and they read the
 * results back from disk. HOME and the working directory belong to the whole process, so these
 * tests cannot run side by side in threads.
 */
#include "process_services.h"
#include "log_capture.h"
#include "parse_error.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that is missing or cannot be read gives an empty string, so a comparison with the
// expected text fails instead of throwing.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/varno_app_home_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }

    std::string home;
};

TEST_F(TempHome, SetupFoldersFillsMapAndCreatesFourDirectories)
{
    std::map<std::string, std::string> folders;
    EXPECT_EQ(SetupFolders(folders), 0);
    EXPECT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders["SystemXMLPath"], home + "/Mirelkan/Varno/SystemXML");
    EXPECT_EQ(folders["CalServerPath"], home + "/Mirelkan/VARNO_CAL");
    EXPECT_EQ(folders["LogPath"], home + "/Mirelkan/VARNO_CAL/Logs");
    EXPECT_EQ(folders["IPCFileName"], home + "/Mirelkan/VARNO_CAL/_IPC.txt");
    EXPECT_EQ(folders["DefaultE2PromBackup"], home + "/Mirelkan/VARNO_CAL/E2PromBackups");
    for (const char* key : {"SystemXMLPath", "CalServerPath", "LogPath", "DefaultE2PromBackup"}) {
        EXPECT_TRUE(isDirectory(folders[key])) << key;
    }
    // The fifth entry is the path of a file, which is why the loop above leaves it out.
    EXPECT_FALSE(isDirectory(folders["IPCFileName"]));
}

TEST_F(TempHome, SetupFoldersLeavesAFileInTheWayAndGoesOn)
{
    std::system(("mkdir -p '" + home + "/Mirelkan/VARNO_CAL'").c_str());
    std::ofstream(home + "/Mirelkan/VARNO_CAL/Logs") << "keep";
    std::map<std::string, std::string> folders;
    // The result stays 0 although Logs could not become a directory.
    EXPECT_EQ(SetupFolders(folders), 0);
    EXPECT_EQ(readFile(home + "/Mirelkan/VARNO_CAL/Logs"), "keep");
    EXPECT_TRUE(isDirectory(home + "/Mirelkan/VARNO_CAL/E2PromBackups"));
}

TEST_F(TempHome, WithoutHomeFoldersAreRelative)
{
    unsetenv("HOME");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Relative folders land in the working directory, so the test moves into the temporary home
    // first; otherwise TearDown would not remove them.
    ASSERT_EQ(chdir(home.c_str()), 0);
    std::map<std::string, std::string> folders;
    SetupFolders(folders);
    EXPECT_EQ(folders["IPCFileName"], "Mirelkan/VARNO_CAL/_IPC.txt");
    EXPECT_TRUE(isDirectory(home + "/Mirelkan/VARNO_CAL/Logs"));
    // Has to come before TearDown, which deletes the directory the process would otherwise still
    // stand in.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(TempHome, SignalIPCFileWritesExactlyTheTextAndTruncates)
{
    const std::string path = home + "/_IPC.txt";
    // Longer than the new text, so a write that does not truncate would leave characters behind
    // STOPPED.
    std::ofstream(path) << "a much longer earlier content\n";
    EXPECT_TRUE(signalIPCFile("STOPPED", path));
    EXPECT_EQ(readFile(path), "STOPPED");
}

TEST_F(TempHome, SignalIPCFileLogsSuccessOnlyWhenTheTextIsWritten)
{
    const struct {
        std::string path;
        bool written;
    } cases[] = {
        {home + "/_IPC.txt", true},
        {home + "/missing/_IPC.txt", false},
        // Opens, but the write fails.
        {"/dev/full", false},
    };
    // /dev/full accepts the open and refuses the data, which a buffered stream notices only when
    // it flushes. Success may therefore be logged only after the text has really gone out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each case, so that the count of one record below covers this case
        // alone.
        varno_test::LogCapture log;
        EXPECT_EQ(signalIPCFile("STOPPED", c.path), c.written);
        const auto records = log.recordsOf("CAL_LOG");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, c.written ? "-> Signaled IPC File: STOPPED"
                                                : "-> Failed to signal IPC File: STOPPED");
    }
}

TEST_F(TempHome, CreateLoggingWritesToATimeStampedFileUntilClosed)
{
    EXPECT_FALSE(CreateLogging(""));
    ASSERT_TRUE(CreateLogging(home));
    // Closed before the file is read, so that its content is complete on disk.
    CloseLogging();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The second may have turned meanwhile; find the one file.
    FILE* list = popen(("ls '" + home + "'").c_str(), "r");
    char name[256] = {};
    ASSERT_NE(fgets(name, sizeof name, list), nullptr);
    pclose(list);
    std::string file(name);
    // fgets keeps the line end, which is not part of the file name.
    file.erase(file.find_last_not_of('\n') + 1);
    EXPECT_EQ(file.substr(0, 15), "VARNO_CAL_Log__");
    EXPECT_NE(readFile(home + "/" + file).find("LOGGING INIT PASSED"), std::string::npos);
}

struct LogNameCase {
    int year, month, day, hour, minute, second;
    const char* name;
};

void PrintTo(const LogNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogFileNames : public ::testing::TestWithParam<LogNameCase> {};

// The month has two digits but the day does not: 5 March 2024 gives 2024035 and 15 March gives
// 20240315. Sorted as text, the 5th therefore comes after the 15th.
TEST_P(LogFileNames, DayHasNoLeadingZero)
{
    const auto& c = GetParam();
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(LogFileName(t), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogFileNames,
    ::testing::Values(LogNameCase{2024, 3, 5, 14, 7, 9, "VARNO_CAL_Log__2024035_14h07m09s.txt"},
                      LogNameCase{2024, 3, 15, 14, 7, 9, "VARNO_CAL_Log__20240315_14h07m09s.txt"},
                      LogNameCase{2025, 12, 31, 0, 0, 0, "VARNO_CAL_Log__20251231_00h00m00s.txt"}),
    [](const ::testing::TestParamInfo<LogNameCase>& info) {
        // The file names hold a dot, which GoogleTest does not accept in a test name.
        return varno_test::testName(info.param.name);
    });

TEST(ParseErrorMessage, ShowsLineTextAndNumber)
{
    const ParseError error("", 3);
    EXPECT_STREQ(error.what(), "Error in file :3");
    EXPECT_EQ(ParseError("bogus", 12).lineNumber(), 12u);
    EXPECT_STREQ(ParseError("bogus", 12).what(), "Error in file bogus:12");
}

} // namespace
