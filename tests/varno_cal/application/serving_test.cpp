#include "app_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace varno_test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kVersionReply = "!00; 0; 7.7.1 [c]";
const char* const kXmlFailed = "!00; KLPXI_UNKNOWN_STATUS: error 100010";
const char* const kKept = "kept";

namespace fs = std::filesystem;

// The program serving a pseudo-terminal in command-line mode.
class Serving : public ServingProgram {
protected:
    std::string ipcText() const { return readFile(home.calServer() + "/_IPC.txt"); }
};

// What the server is busy with when the stop request comes.
enum class Busy { QuietLine, LongWait, EndlessLine };

struct StopCase {
    const char* name;
    Busy busy;
    int signal;
    bool outputReaderGone;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopRequest : public Serving, public ::testing::WithParamInterface<StopCase> {
protected:
    // A station that sends bytes without ever ending the line.
    void feedEndlessLine()
    {
        feeding = true;
        feeder = std::thread([this] {
            while (feeding && station.send("x")) {
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    void TearDown() override
    {
        feeding = false;
        if (feeder.joinable()) {
            feeder.join();
        }
        Serving::TearDown();
    }

    std::atomic<bool> feeding{false};
    std::thread feeder;
};

TEST_P(StopRequest, EndsTheProgramCleanlyWithinSeconds)
{
    start();
    const StopCase& c = GetParam();
    switch (c.busy) {
    case Busy::QuietLine:
        break;
    case Busy::LongWait:
        ASSERT_TRUE(station.send("MS_WAIT 600000\r"));
        ASSERT_TRUE(home.waitForLog("MS_WAIT 600000"));
        break;
    case Busy::EndlessLine:
        feedEndlessLine();
        break;
    }
    std::this_thread::sleep_for(300ms);
    if (c.outputReaderGone) {
        app->closeOutput();
    }
    const auto asked = Clock::now();
    app->signal(c.signal);
    EXPECT_EQ(app->waitForExit(10s), 0);
    EXPECT_LT(Clock::now() - asked, 4s);
    EXPECT_EQ(ipcText(), "STOPPED");
    EXPECT_TRUE(home.waitForLog("VARNO_CAL shutting down", 0ms)) << home.logText();
    // Stored settings show that the whole quit sequence ran.
    EXPECT_EQ(home.settings()["StartServer"], "true");
    app.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopRequest,
    ::testing::Values(StopCase{"CtrlCDuringLongWait", Busy::LongWait, SIGINT, false},
                      StopCase{"CtrlCDuringEndlessLine", Busy::EndlessLine, SIGINT, false},
                      StopCase{"TermOnQuietLine", Busy::QuietLine, SIGTERM, false},
                      StopCase{"TermDuringLongWait", Busy::LongWait, SIGTERM, false},
                      StopCase{"HangUpSignalOnQuietLine", Busy::QuietLine, SIGHUP, false},
                      StopCase{"CtrlCWithOutputReaderGone", Busy::QuietLine, SIGINT, true},
                      StopCase{"TermDuringEndlessLineWithOutputReaderGone", Busy::EndlessLine,
                               SIGTERM, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Serving, HungUpLineIsOpenedAgainAndTheNextCommandAnswered)
{
    start();
    ASSERT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
    ASSERT_TRUE(station.hangUp());
    ASSERT_TRUE(home.waitForLog("reopened; serving again")) << home.logText();
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
    EXPECT_EQ(station.ask("VersionAPI"), "!00; 0; 2.4.0");
}

TEST_F(Serving, StationThatStopsReadingGetsEveryReplyWhole)
{
    start();
    const std::string command = "KeLoGetParamStruct_str;BoardID0;BaseEEprom";
    // The document ends in a line feed, so no CR is added after it.
    const std::string documentEnd = "</BaseEEprom>\n";
    ASSERT_TRUE(station.send(command + "\r"));
    const std::string document = station.readUntil(documentEnd);
    ASSERT_EQ(document.rfind("!00; 0; <BaseEEprom", 0), 0u) << document;
    constexpr int kCommands = 150;
    // Sent from another thread: the server stops reading while its replies
    // wait, so the commands do not all fit into the line at once.
    std::thread sender([this, &command] {
        for (int i = 0; i < kCommands; ++i) {
            station.send(command + "\r");
        }
    });
    // Longer than any give-up time a writer might have.
    std::this_thread::sleep_for(3s);
    int whole = 0;
    for (int i = 0; i < kCommands; ++i) {
        const std::string reply = station.readUntil(documentEnd);
        if (reply != document) {
            ADD_FAILURE() << "reply " << i << ": " << reply.substr(0, 200);
            break;
        }
        ++whole;
    }
    sender.join();
    EXPECT_EQ(whole, kCommands);
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
}

TEST_F(Serving, FaultListIsOneReplyLine)
{
    start();
    const std::string rules[] = {"status entry=KeLoGetParam_i32 id=37 code=1003 count=1",
                                 "malformed item=HardwareCheck"};
    for (const auto& rule : rules) {
        ASSERT_EQ(station.ask("KeLoSetParamStruct_str;sim;Fault;" + rule), "!00; 0");
    }
    EXPECT_EQ(station.ask("KeLoGetParamStruct_str;sim;Fault"),
              "!00; 0; " + rules[0] + "; " + rules[1]);
    // The next reply is its own, not the rest of the list.
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
}

// A backup to a path the station names. `make` prepares the place in the
// temporary HOME and returns the path to give.
struct BackupPathCase {
    const char* name;
    std::function<std::string(const TempHome&, const Station&)> make;
    bool written;
};

void PrintTo(const BackupPathCase& c, std::ostream* out)
{
    *out << c.name;
}

class BackupPath : public Serving, public ::testing::WithParamInterface<BackupPathCase> {};

std::string keptFile(const TempHome& home)
{
    const std::string target = home.path() + "/target.txt";
    std::ofstream(target) << kKept;
    return target;
}

TEST_P(BackupPath, IsWrittenOnlyAsARegularFile)
{
    start();
    const std::string path = GetParam().make(home, station);
    // The document as the driver gives it, for comparison.
    ASSERT_TRUE(station.send("KeLoGetParamStruct_str;BoardID0;BaseEEprom\r"));
    const std::string document = station.readUntil("</BaseEEprom>\n");
    ASSERT_EQ(document.rfind("!00; 0; ", 0), 0u) << document;

    const std::string comm = "/proc/" + std::to_string(app->pid()) + "/comm";
    const std::string name = readFile(comm);
    const std::string reply = station.ask("KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + path);
    EXPECT_EQ(readFile(comm), name);
    if (GetParam().written) {
        EXPECT_EQ(reply, "!00; 0; " + path);
        const std::string absolute = path[0] == '/' ? path : home.path() + "/" + path;
        EXPECT_EQ(readFile(absolute), document.substr(8) + "\n");
    } else {
        EXPECT_EQ(reply, std::string(kXmlFailed) + "; " + path);
        EXPECT_TRUE(home.waitForLog("Backup of BaseEEprom: cannot create " + path));
    }
    EXPECT_EQ(readFile(home.path() + "/target.txt"), kKept);
    // Nothing of the document went down the line beside the replies.
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackupPath,
    ::testing::Values(
        BackupPathCase{"Regular",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return home.path() + "/backup.xml";
                       },
                       true},
        BackupPathCase{"LongerFileIsReplacedWhole",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           std::ofstream(home.path() + "/backup.xml") << std::string(100000, 'x');
                           return home.path() + "/backup.xml";
                       },
                       true},
        BackupPathCase{"RelativeToTheWorkingFolder",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return std::string("relative.xml");
                       },
                       true},
        BackupPathCase{"Fifo",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           const std::string fifo = home.path() + "/fifo";
                           mkfifo(fifo.c_str(), 0600);
                           return fifo;
                       },
                       false},
        BackupPathCase{"LinkToAFile",
                       [](const TempHome& home, const Station&) {
                           fs::create_symlink(keptFile(home), home.path() + "/link.xml");
                           return home.path() + "/link.xml";
                       },
                       false},
        BackupPathCase{"DanglingLink",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           fs::create_symlink(home.path() + "/new.xml", home.path() + "/link.xml");
                           return home.path() + "/link.xml";
                       },
                       false},
        BackupPathCase{"Device",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return std::string("/dev/null");
                       },
                       false},
        BackupPathCase{"TheServersOwnSerialLine",
                       [](const TempHome& home, const Station& station) {
                           keptFile(home);
                           return station.portName();
                       },
                       false},
        BackupPathCase{"ProcessDescriptorLink",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return std::string("/proc/self/fd/1");
                       },
                       false},
        BackupPathCase{"ProcessName",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return std::string("/proc/self/comm");
                       },
                       false},
        BackupPathCase{"Directory",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return home.path();
                       },
                       false},
        BackupPathCase{"MissingFolder",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           return home.path() + "/missing/backup.xml";
                       },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link planted in one of the server's own folders before it starts.
struct PlantedLinkCase {
    const char* name;
    // Relative to the server folder; points at the kept file or, for a
    // folder, at an empty folder elsewhere.
    const char* link;
    bool folder;
    // A command whose file would go through the link, and its reply.
    const char* command;
    const char* reply;
    // Said on standard error, or nothing to check.
    const char* standardError;
};

void PrintTo(const PlantedLinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlantedLink : public Serving, public ::testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(PlantedLink, IsNeverWrittenThrough)
{
    const PlantedLinkCase& c = GetParam();
    const std::string link = home.calServer() + "/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    const std::string elsewhere = home.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_symlink(c.folder ? elsewhere : keptFile(home), link);

    app = std::make_unique<AppProcess>(
        home, std::vector<std::string>{"-c", "-s", "1", "-p", station.portName()},
        std::map<std::string, std::string>{}, true);
    ASSERT_TRUE(app->waitForOutput(kCtrlCReady)) << app->output();
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
    if (c.command != nullptr) {
        EXPECT_EQ(station.ask(c.command), c.reply);
    }
    app->interrupt();
    EXPECT_EQ(app->waitForExit(), 0);
    if (c.standardError != nullptr) {
        EXPECT_NE(app->output().find(c.standardError), std::string::npos) << app->output();
    }
    app.reset();

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!c.folder) {
        EXPECT_EQ(readFile(home.path() + "/target.txt"), kKept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLink,
    ::testing::Values(
        PlantedLinkCase{"IpcFile", "_IPC.txt", false, nullptr, nullptr, nullptr},
        PlantedLinkCase{"LogFolder", "Logs", true, nullptr, nullptr,
                        "-> LOGGING INIT FAILED: no log file in folder"},
        PlantedLinkCase{"BackupFolder", "E2PromBackups", true,
                        "KeLoGetParamStruct_str;BoardID0;BaseEEPromFile", kXmlFailed, nullptr},
        PlantedLinkCase{"BackupFile", "E2PromBackups/BaseEEprom_VARNO-8851_88510017.xml", false,
                        "KeLoGetParamStruct_str;BoardID0;BaseEEPromFile", kXmlFailed, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace varno_test
