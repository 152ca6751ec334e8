/*
 * Tests the program from outside: it runs as a child process serving a pseudo-terminal, while the
 * test plays the station at the other end and sends commands. What happened is read from the
 * replies, the log, the settings, the _IPC.txt file, the output and the exit status. Tests wait
 * for a ready message or a log line first, so that commands and signals meet the program in the
 * intended state. The tables cover stop requests, a line already in use, backup paths and links
 * planted in the server folder.
 */
#include "app_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
enum class Busy {
    QuietLine,
    LongWait,
    EndlessLine,
    // Board 1 has no connector panel: its test runs half a minute.
    InternalTest,
    // Board 0's ring holds less than a try's wait: every try overflows.
    InternalTestOnTinyRing,
    // A file-size limit (a quota) reached: no write may make the log
    // longer. The station's line is still answered.
    LogPastFileSizeLimit
};

// Command-line mode (-c) or the window, shown offscreen.
enum class Mode { CommandLine, Window };

struct StopCase {
    const char* name;
    Busy busy;
    int signal;
    // The test gives up its end of the program's output before the signal, so a stop that says
    // something on the way out must not die of the failing write.
    bool outputReaderGone;
    Mode mode = Mode::CommandLine;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

const char* const kInternalTestBoard1 =
    "KeLoSetParamStruct_str;BoardID1;INTERNALTEST;VARNO-8851-BASE_BASECP";
const char* const kInternalTestBoard0 =
    "KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP";

class StopRequest : public Serving, public ::testing::WithParamInterface<StopCase> {
protected:
    void startIn(Mode mode)
    {
        std::map<std::string, std::string> env = sanitizerReportEnv(home);
        if (mode == Mode::CommandLine) {
            start(env);
            return;
        }
        env["QT_QPA_PLATFORM"] = "offscreen";
        app = std::make_unique<AppProcess>(
            home, std::vector<std::string>{"-s", "1", "-p", station.portName()}, env);
        ASSERT_TRUE(home.waitForLog(kListening)) << home.logText();
    }

    // A station that sends bytes without ever ending the line.
    void feedEndlessLine()
    {
        // Set before the thread starts, or its loop could end on the first look.
        feeding = true;
        feeder = std::thread([this] {
            while (feeding && station.send("x")) {
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    void TearDown() override
    {
        // Runs after a failed ASSERT too. The thread must be joined before it is destroyed, as
        // std::thread otherwise terminates the test program, and before Serving::TearDown(),
        // because it still uses the station.
        feeding = false;
        if (feeder.joinable()) {
            feeder.join();
        }
        Serving::TearDown();
    }

    std::atomic<bool> feeding{false};
    std::thread feeder;
};

// Brings the program into the state c.busy, sends the signal and checks the end: exit status 0,
// less than 5 seconds, STOPPED in _IPC.txt, the settings stored and no sanitizer report. An
// internal test cut off by the stop must still have answered the station.
TEST_P(StopRequest, EndsTheProgramCleanlyWithinSeconds)
{
    const StopCase& c = GetParam();
    // An ASSERT in a helper returns from the helper only; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(startIn(c.mode));
    // The test a stop ends answers failed.
    std::string endedReply;
    switch (c.busy) {
    case Busy::QuietLine:
        break;
    case Busy::LongWait:
        ASSERT_TRUE(station.send("MS_WAIT 600000\r"));
        // Waits for the command in the log, so that the signal meets the running wait and not the
        // time before it.
        ASSERT_TRUE(home.waitForLog("MS_WAIT 600000"));
        break;
    case Busy::EndlessLine:
        feedEndlessLine();
        break;
    case Busy::InternalTest:
        ASSERT_TRUE(station.send(std::string(kInternalTestBoard1) + "\r"));
        ASSERT_TRUE(home.waitForLog("BASE CONNECTOR PANEL PRODUCTION TEST for BoardNr: 1"));
        // The 01 goes with board 1; the final 1 is the failure, where a passing test answers 0.
        endedReply = "!01; 1";
        break;
    case Busy::InternalTestOnTinyRing:
        // Shrinks the ring of board 0, so that the test below keeps overflowing; the first restart
        // in the log shows that it has begun to.
        ASSERT_EQ(station.ask("KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;1"), "!00; 0");
        ASSERT_TRUE(station.send(std::string(kInternalTestBoard0) + "\r"));
        ASSERT_TRUE(home.waitForLog("MEASUREMENT is RESTARTED"));
        endedReply = "!00; 1";
        break;
    case Busy::LogPastFileSizeLimit: {
        const auto logs = home.logFiles();
        // The limit below is taken from logs.front(), so there must be just one log file.
        ASSERT_EQ(logs.size(), 1u);
        rlimit limit{};
        // Read first, so that only the soft limit changes and the hard one is written back as it
        // was.
        ASSERT_EQ(prlimit(app->pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
        limit.rlim_cur = fs::file_size(home.calServer() + "/Logs/" + logs.front());
        // With the limit at the log's present size, a write that would make the log longer raises
        // SIGXFSZ, which ends a process by default, or fails with EFBIG. Files shorter than the
        // log can still be written, which the check for STOPPED in _IPC.txt relies on.
        ASSERT_EQ(prlimit(app->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
        EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
        break;
    }
    }
    // A quiet or an endless line leaves no log line to wait for, so a short pause lets the program
    // settle.
    std::this_thread::sleep_for(300ms);
    if (c.outputReaderGone) {
        app->closeOutput();
    }
    const auto asked = Clock::now();
    app->signal(c.signal);
    // Waits longer than the 5 seconds allowed below, so that a slow stop is still measured and
    // reported with its time.
    EXPECT_EQ(app->waitForExit(10s), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    std::cout << c.name << ": stopped in " << took.count() << " ms" << std::endl;
    RecordProperty("stop_ms", std::to_string(took.count()));
    EXPECT_LT(took, 5s);
    EXPECT_EQ(ipcText(), "STOPPED");
    // With the log at its limit this line cannot have been added.
    if (c.busy != Busy::LogPastFileSizeLimit) {
        EXPECT_TRUE(home.waitForLog("VARNO_CAL shutting down", 0ms)) << home.logText();
    }
    // Only the quit stores the baud rate: no option gave it.
    EXPECT_EQ(home.settings()["BaudRate"], "115200");
    EXPECT_EQ(home.settings()["StartServer"], "true");
    if (!endedReply.empty()) {
        EXPECT_EQ(station.readLine(1s), endedReply);
        EXPECT_TRUE(home.waitForLog("ended as failed: a stop was requested", 0ms))
            << home.logText();
    }
    if (c.mode == Mode::Window) {
        // The window tells the console nothing.
        EXPECT_EQ(app->output(), "");
    }
    app.reset();
    const std::string reports = sanitizerReports(home);
    EXPECT_TRUE(reports.empty()) << reports.substr(0, 2000);
}

// Not the full product of states, signals and modes. The window rows leave out the endless line,
// the log limit and the closed output; the other states are each met there by at least one signal.
INSTANTIATE_TEST_SUITE_P(
    Table, StopRequest,
    ::testing::Values(
        StopCase{"CtrlCDuringLongWait", Busy::LongWait, SIGINT, false},
        StopCase{"CtrlCDuringEndlessLine", Busy::EndlessLine, SIGINT, false},
        StopCase{"TermOnQuietLine", Busy::QuietLine, SIGTERM, false},
        StopCase{"TermDuringLongWait", Busy::LongWait, SIGTERM, false},
        StopCase{"HangUpSignalOnQuietLine", Busy::QuietLine, SIGHUP, false},
        StopCase{"CtrlCWithOutputReaderGone", Busy::QuietLine, SIGINT, true},
        StopCase{"TermDuringEndlessLineWithOutputReaderGone", Busy::EndlessLine, SIGTERM, true},
        StopCase{"CtrlCDuringInternalTest", Busy::InternalTest, SIGINT, false},
        StopCase{"HangUpSignalDuringInternalTest", Busy::InternalTest, SIGHUP, false},
        StopCase{"TermDuringInternalTestOnTinyRing", Busy::InternalTestOnTinyRing, SIGTERM, false},
        StopCase{"CtrlCWithLogPastFileSizeLimit", Busy::LogPastFileSizeLimit, SIGINT, false},
        StopCase{"WindowCtrlCOnQuietLine", Busy::QuietLine, SIGINT, false, Mode::Window},
        StopCase{"WindowTermOnQuietLine", Busy::QuietLine, SIGTERM, false, Mode::Window},
        StopCase{"WindowHangUpSignalOnQuietLine", Busy::QuietLine, SIGHUP, false, Mode::Window},
        StopCase{"WindowCtrlCDuringLongWait", Busy::LongWait, SIGINT, false, Mode::Window},
        StopCase{"WindowTermDuringInternalTest", Busy::InternalTest, SIGTERM, false, Mode::Window},
        StopCase{"WindowHangUpSignalDuringInternalTestOnTinyRing", Busy::InternalTestOnTinyRing,
                 SIGHUP, false, Mode::Window}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring too small for the wait between two tries: every acquisition of the
// test gives up after its restarts instead of restarting for minutes.
TEST_F(Serving, InternalTestOnATinyRingFailsInBoundedTimeAndSaysWhy)
{
    start();
    ASSERT_EQ(station.ask("KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;1"), "!00; 0");
    const auto asked = Clock::now();
    // 90 seconds is more than the 60 allowed below, so that a late answer fails by its time and
    // not as a missing one.
    EXPECT_EQ(station.ask(kInternalTestBoard0, 90s), "!00; 1");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    std::cout << "internal test on a tiny ring: " << took.count() << " ms" << std::endl;
    // The give-ups take about 15 s of restart waits; restarting on every
    // try would take minutes. The rest is room for a loaded machine.
    EXPECT_LT(took, 60s);
    EXPECT_TRUE(home.waitForLog("ERROR: internal test acquisition on board 0 given up: the ring "
                                "buffer overflowed 5 times",
                                0ms))
        << home.logText();
    // The board is usable again once its ring is.
    ASSERT_EQ(station.ask("KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;1000"), "!00; 0");
    EXPECT_EQ(station.ask(kInternalTestBoard0), "!00; 0");
}

TEST_F(Serving, HungUpLineIsOpenedAgainAndTheNextCommandAnswered)
{
    start();
    ASSERT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
    ASSERT_TRUE(station.hangUp());
    // Waits for the reopening before asking; a command sent while the line is down could be lost.
    ASSERT_TRUE(home.waitForLog("reopened; serving again")) << home.logText();
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);
    EXPECT_EQ(station.ask("VersionAPI"), "!00; 0; 2.4.0");
}

// A second program started on the line that a first one serves, and how the
// first gives the line up.
struct BusyLineCase {
    const char* name;
    Mode second;
    // SIGINT quits the first program, SIGKILL crashes it.
    int firstEndsBy;
};

void PrintTo(const BusyLineCase& c, std::ostream* out)
{
    *out << c.name;
}

class BusyLine : public Serving, public ::testing::WithParamInterface<BusyLineCase> {};

TEST_P(BusyLine, IsServedByTheFirstProgramOnlyAndFreeOnceItIsGone)
{
    const BusyLineCase& c = GetParam();
    start();
    const std::string port = station.portName();
    std::string name = readFile("/proc/" + std::to_string(app->pid()) + "/comm");
    // The kernel ends comm with a line feed. For "abc" and a line feed the last other character is
    // at 2, so the erase starts at 3; if there is none, npos + 1 is 0 and the name becomes empty.
    name.erase(name.find_last_not_of('\n') + 1);
    const std::string inUse = "in use by process " + std::to_string(app->pid()) + " (" + name + ")";

    // A home of its own keeps the second program's log, settings and _IPC.txt apart from the first
    // one's, so that the two meet on the serial line and not in their files.
    TempHome secondHome;
    std::vector<std::string> args{"-s", "1", "-p", port};
    std::map<std::string, std::string> env;
    if (c.second == Mode::CommandLine) {
        args.insert(args.begin(), "-c");
    } else {
        env["QT_QPA_PLATFORM"] = "offscreen";
    }
    AppProcess second(secondHome, args, env);
    // The text is matched as the program writes it, "ort" included. The full line with port, speed
    // and owner is checked next without waiting, as it is in the log by then.
    ASSERT_TRUE(secondHome.waitForLog("Could not open ort")) << secondHome.logText();
    EXPECT_TRUE(secondHome.waitForLog("Could not open ort " + port + " at 115200: " + inUse, 0ms))
        << secondHome.logText();
    EXPECT_NE(readFile(secondHome.standardErrorFile()).find(port + ": " + inUse + "\n"),
              std::string::npos)
        << readFile(secondHome.standardErrorFile());

    // One after another, without waiting for the replies.
    constexpr int kLines = 20;
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(station.send("VersionAPI\r"));
    }
    for (int i = 0; i < kLines; ++i) {
        EXPECT_EQ(station.readLine(), "!00; 0; 2.4.0") << "reply " << i;
    }
    // If both programs read the line, bytes would go astray or replies come twice. The 20 replies
    // in order, this second of silence and a second log without the command speak against that.
    EXPECT_TRUE(station.staysQuiet(1s)) << station.unasked(0ms);
    EXPECT_EQ(secondHome.logText().find("VersionAPI"), std::string::npos) << secondHome.logText();

    app->signal(c.firstEndsBy);
    // The status is not checked, since a program killed by SIGKILL has no exit status of its own.
    app->waitForExit();
    app.reset();
    TempHome thirdHome;
    // The second program is still running but must not have taken the line, and a lock left behind
    // by a killed first program must not keep the third one out.
    AppProcess third(thirdHome, {"-c", "-s", "1", "-p", port});
    ASSERT_TRUE(thirdHome.waitForLog(kListening)) << thirdHome.logText();
    EXPECT_EQ(station.ask("VersionCALSERVER"), kVersionReply);

    for (AppProcess* program : {&third, &second}) {
        program->interrupt();
        EXPECT_EQ(program->waitForExit(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusyLine,
    ::testing::Values(BusyLineCase{"SecondInCommandLineModeFirstQuits", Mode::CommandLine, SIGINT},
                      BusyLineCase{"SecondInCommandLineModeFirstCrashes", Mode::CommandLine,
                                   SIGKILL},
                      BusyLineCase{"SecondWithWindowFirstQuits", Mode::Window, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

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
            // No ASSERT here: returning with the sender thread unjoined would terminate the test
            // program. The first bad reply ends the loop, as the replies after it may be out of
            // step.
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
        // Both rules have to stay: the second is added to the first and does not replace it.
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
    // Whether the server accepts the path. If not, the reply is kXmlFailed with the path, and the
    // log names the path too.
    bool written;
};

void PrintTo(const BackupPathCase& c, std::ostream* out)
{
    *out << c.name;
}

class BackupPath : public Serving, public ::testing::WithParamInterface<BackupPathCase> {};

// Leaves target.txt with known content and returns its path. Each row of the table below calls it,
// because the test reads the file at the end whether or not a link points there.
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

    // A write to the server's own comm would rename the process, which the comparison after the
    // backup would show.
    const std::string comm = "/proc/" + std::to_string(app->pid()) + "/comm";
    const std::string name = readFile(comm);
    const std::string reply = station.ask("KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + path);
    EXPECT_EQ(readFile(comm), name);
    if (GetParam().written) {
        EXPECT_EQ(reply, "!00; 0; " + path);
        // A relative path counts from the program's working folder, which is the temporary home.
        const std::string absolute = path[0] == '/' ? path : home.path() + "/" + path;
        // The prefix "!00; 0; " is 8 characters and is cut off. The document already ends in a
        // line feed, so the file ends in two.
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
                           // The x's past the document's end would show in the comparison if the
                           // old file were overwritten without being cut.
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
                           // No reader has the FIFO open, so a plain blocking open for writing
                           // would hold the server up.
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
                           // Opening this name to create a file would normally follow the link and
                           // make new.xml.
                           fs::create_symlink(home.path() + "/new.xml", home.path() + "/link.xml");
                           return home.path() + "/link.xml";
                       },
                       false},
        BackupPathCase{"Device",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           // Opens and takes writes without error, so a backup there would look
                           // done with nothing kept.
                           return std::string("/dev/null");
                       },
                       false},
        BackupPathCase{"TheServersOwnSerialLine",
                       [](const TempHome& home, const Station& station) {
                           keptFile(home);
                           // A document written there would reach the station as if it were a
                           // reply.
                           return station.portName();
                       },
                       false},
        BackupPathCase{"ProcessDescriptorLink",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           // self is resolved for the process that opens the path, so this is the
                           // server's own standard output.
                           return std::string("/proc/self/fd/1");
                       },
                       false},
        BackupPathCase{"ProcessName",
                       [](const TempHome& home, const Station&) {
                           keptFile(home);
                           // stat calls this a regular file, so the file type alone does not tell
                           // it from a real backup target.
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
    // Made before the program starts. For the row BackupFile this creates E2PromBackups as a real
    // folder, so that only the file in it is a link.
    fs::create_directories(fs::path(link).parent_path());
    const std::string elsewhere = home.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    // keptFile() is called for file rows only, which is why target.txt is read at the end under
    // the same condition.
    fs::create_symlink(c.folder ? elsewhere : keptFile(home), link);

    app = std::make_unique<AppProcess>(
        home, std::vector<std::string>{"-c", "-s", "1", "-p", station.portName()},
        std::map<std::string, std::string>{}, true);
    // Readiness is read from the output, as the row LogFolder leaves the program without a log
    // file.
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

    // The link must still be there, neither removed nor swapped for a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!c.folder) {
        EXPECT_EQ(readFile(home.path() + "/target.txt"), kKept);
    }
}

// Where the command names no path, the server picks the file name itself. The link in the row
// BackupFile therefore has to bear that exact name, with VARNO-8851 and 88510017 as they appear
// among the replies expected in script_run_test.cpp.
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
