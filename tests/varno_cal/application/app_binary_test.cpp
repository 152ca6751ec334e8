/*
 * Starts the real program as a child process with a temporary home folder and judges it from
 * outside: by its serial replies, output, exit code, settings file and logs. Tests of the command
 * protocol talk to it over a pseudo-terminal; the others pass options or send quit signals. The
 * driver's configuration is a file named in the environment, which tests rewrite to make the next
 * reading fail, or replace with a FIFO to hold the program at a chosen point. Settings and logs
 * are read from the home folder, so a test has to wait for output, a log line or the exit first.
 */
#include "app_process.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

namespace varno_test {
namespace {

// The complete standard output of a command-line run that ends through the quit sequence. Tests
// compare it as a whole, so an extra or missing line fails them; runs with a window must print
// nothing.
const char* const kQuitOutput = "-> Control Handler installed....\n"
                                "-> Close Appi with Ctrl-C\n"
                                "-> Close event detected; Quitting application!\n"
                                "-> VARNO_CAL Shut Down flag set\n";

// Follows symbolic links and gives false for a path that does not exist.
bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The program serving a pseudo-terminal in command-line mode.
class CommandLineServer : public ServingProgram {};

// A command sent to the program and the exact reply it must give.
struct Exchange {
    const char* line;
    const char* reply;
};

TEST_F(CommandLineServer, AnswersVersionWaitNumericAndPseudoCommands)
{
    start();
    // The order matters, as later lines read what earlier ones set. The two digits after the
    // exclamation mark repeat the board number: board 7 answers with "!07". Boards 0 and 1 get
    // different block sizes, 100 and 250, so a value stored for the wrong board would show.
    const Exchange exchanges[] = {
        {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"},
        {"VersionAPI", "!00; 0; 2.4.0"},
        {"MS_WAIT 30", "0"},
        {"KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;100", "!00; 0"},
        {"KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE", "!00; 0; 100"},
        {"KeLoGetParam_i32;7;CMD_BUFFER_BLOCK_SIZE",
         "!07; KLPXI_ERR_INVALID_BOARD: no board with this number; 0"},
        {"KeLoSetParam_i64;1;CMD_BUFFER_BLOCK_SIZE;250", "!01; 0"},
        {"KeLoGetParam_i64;1;CMD_BUFFER_BLOCK_SIZE", "!01; 0; 250"},
        {"KeLoSetParam_i32;1;CMD_BUFFER_BLOCK_SIZE;-3",
         "!01; KLPXI_ERR_INVALID_VALUE: invalid value"},
        {"KeLoSetParam_i32;0;AVG_BLOCK_COUNT;4", "!00; 0"},
        {"KeLoSetParam_i32;0;AVG_BLOCK_COUNT;0", "!00; KLPXI_UNKNOWN_STATUS: warning -1"},
        {"KeLoSetParam_i32;0;FILTER_POINTS;3", "!00; 0"},
        {"KeLoSetParam_i32;0;FILTER_POINTS;-1", "!00; KLPXI_UNKNOWN_STATUS: warning -1"},
        {"KeLoSetParam_i32;0;FILTER_TRIGGER;5", "!00; 0"},
        {"KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0", "!00; 0"},
        // The reload set every board back to its defaults.
        {"KeLoGetParam_i32;1;CMD_BUFFER_BLOCK_SIZE", "!01; 0; 1000"},
        {"VersionAPI x", "!00; KLPXI_UNKNOWN_STATUS: warning -1"},
    };
    for (const auto& exchange : exchanges) {
        EXPECT_EQ(station.ask(exchange.line), exchange.reply) << exchange.line;
    }
    // The reply and the log are separate outputs, so these wait for the text instead of reading
    // the file once.
    EXPECT_TRUE(home.waitForLog("AVG_BLOCK_COUNT 0 refused by the measurement"));
    EXPECT_TRUE(home.waitForLog("FILTER_POINTS -1 refused by the measurement"));
    EXPECT_TRUE(home.waitForLog("CMD STAT HW OPEN: 0"));
}

TEST_F(CommandLineServer, NegativeWaitDoesNotWait)
{
    start();
    const auto before = std::chrono::steady_clock::now();
    // The reply is the same as for a positive wait; only the time taken tells whether the negative
    // number was handled as signed.
    EXPECT_EQ(station.ask("MS_WAIT -5"), "0");
    // Taken as a wait of 2^32 - 5 ms it would last for weeks.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    // A second command shows that the server still answers after the odd one.
    EXPECT_EQ(station.ask("VersionCALSERVER"), "!00; 0; 7.7.1 [c]");
}

TEST_F(CommandLineServer, FailedDriverReloadAnswersInitStatus)
{
    const std::string config = home.path() + "/sim.ini";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the program starts. The first start has to succeed, or there would be no reload to test.
    std::ofstream(config) << "[BoardID0]\n";
    start({{"VARNO_SIM_CONFIG", config}});
    // The next init fails at its reset of all boards.
    std::ofstream(config) << "[driver]\nFault = status entry=KeLoSetParam_i32 id=1106 code=1014\n"
                             "[BoardID0]\n";
    EXPECT_EQ(station.ask("KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0"),
              "!00; KLPXI_ERR_INIT_FAILED: driver initialisation failed");
    EXPECT_TRUE(home.waitForLog("CMD STAT HW OPEN: 1014"));
    EXPECT_TRUE(home.waitForLog("Varno system restart failed"));
}

// One way for the driver's start to fail, with the reply and the logged status it must cause. The
// same table serves a failure at reload and one at start-up.
struct InitFailure {
    const char* name;
    const char* config;
    const char* reply;
    const char* status;
    // The driver came up and counted its boards; only their reset failed.
    bool boardsCounted = false;
};

// Found by GoogleTest through the argument's namespace; failure messages then show the case name
// instead of the raw bytes.
void PrintTo(const InitFailure& c, std::ostream* out)
{
    *out << c.name;
}

// The first row fails in the init call itself, the second in reading the configuration, whose
// section bracket is left open. The third passes the init and fails in a later parameter call, so
// its boards are already counted.
const InitFailure kInitFailures[] = {
    {"InitFault", "[driver]\nFault = status entry=KeLoDriverInit code=1014\n[BoardID0]\n",
     "!00; KLPXI_ERR_INIT_FAILED: driver initialisation failed", "1014"},
    {"UnreadableConfiguration", "[BoardID0\n",
     "!00; KLPXI_ERR_CONFIG: simulator configuration invalid", "1013"},
    {"BoardResetFails",
     "[driver]\nFault = status entry=KeLoSetParam_i32 id=1106 code=1014\n[BoardID0]\n",
     "!00; KLPXI_ERR_INIT_FAILED: driver initialisation failed", "1014", true},
};

// The fixture already is a GoogleTest test class, so only the parameter interface is added;
// TestWithParam would bring in the test base a second time.
class FailedDriverInit : public CommandLineServer,
                         public ::testing::WithParamInterface<InitFailure> {};

TEST_P(FailedDriverInit, AtReloadAnswersTheInitStatus)
{
    const std::string config = home.path() + "/sim.ini";
    std::ofstream(config) << "[BoardID0]\n";
    start({{"VARNO_SIM_CONFIG", config}});
    // Rewritten while the program runs. The reload command below makes the driver read the file
    // again and meet the failure.
    std::ofstream(config) << GetParam().config;
    EXPECT_EQ(station.ask("KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0"), GetParam().reply);
    EXPECT_TRUE(home.waitForLog(std::string("CMD STAT HW OPEN: ") + GetParam().status));
    EXPECT_TRUE(home.waitForLog("Varno system restart failed"));
    if (GetParam().boardsCounted) {
        // The boards are there, not reset, and so is the driver's version.
        EXPECT_EQ(station.ask("KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE"), "!00; 0; 1000");
        EXPECT_EQ(station.ask("VersionAPI"), "!00; 0; 2.4.0");
    } else {
        // Nothing answers for the boards of a driver that failed its init,
        // and its version is no longer given for a driver in service.
        EXPECT_NE(station.ask("KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE"), "!00; 0; 1000");
        EXPECT_EQ(station.ask("VersionAPI"), "!00; 0");
    }
    // A reload that succeeds brings them back.
    std::ofstream(config) << "[BoardID0]\n";
    // Sent to the same process, so it shows that a failed reload can be undone without a restart.
    EXPECT_EQ(station.ask("KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0"), "!00; 0");
    EXPECT_EQ(station.ask("KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE"), "!00; 0; 1000");
    EXPECT_EQ(station.ask("VersionAPI"), "!00; 0; 2.4.0");
}

TEST_P(FailedDriverInit, AtStartUpIsLoggedAsFailed)
{
    const std::string config = home.path() + "/sim.ini";
    // In place before the program starts, so the very first init meets the failure.
    std::ofstream(config) << GetParam().config;
    start({{"VARNO_SIM_CONFIG", config}});
    // The log file does not exist yet: the failure goes to standard error
    // without a window.
    EXPECT_NE(readFile(home.standardErrorFile()).find("Error: Varno system initialization failed"),
              std::string::npos)
        << readFile(home.standardErrorFile());
}

// GoogleTest requires the names to be unique and made of letters, digits or underscores, which the
// name fields have to respect.
INSTANTIATE_TEST_SUITE_P(Table, FailedDriverInit, ::testing::ValuesIn(kInitFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineServer, CtrlCQuitsCleanlyAndLeavesItsTraces)
{
    start();
    EXPECT_EQ(station.ask("VersionCALSERVER"), "!00; 0; 7.7.1 [c]");
    app->interrupt();
    EXPECT_EQ(app->waitForExit(), 0);
    EXPECT_EQ(app->output(), kQuitOutput);
    app.reset();

    EXPECT_EQ(readFile(home.calServer() + "/_IPC.txt"), "STOPPED");
    for (const char* folder : {"/Mirelkan/Varno/SystemXML", "/Mirelkan/VARNO_CAL/Logs",
                               "/Mirelkan/VARNO_CAL/E2PromBackups"}) {
        EXPECT_TRUE(isDirectory(home.path() + folder)) << folder;
    }
    // Looking a key up with at() throws when it is missing, so an absent setting fails the test
    // instead of reading as an empty text.
    const auto settings = home.settings();
    EXPECT_EQ(settings.at("SerialPort"), station.portName());
    EXPECT_EQ(settings.at("BaudRate"), "115200");
    EXPECT_EQ(settings.at("StartServer"), "true");

    const auto logs = home.logFiles();
    // Ends the test on any other count, since front() below needs an element.
    ASSERT_EQ(logs.size(), 1u);
    // The month has two digits but the day has no leading zero: the fifth of March gives "035"
    // after the year, and four minutes past seven gives "07h04m".
    EXPECT_TRUE(std::regex_match(
        logs.front(), std::regex(R"(VARNO_CAL_Log__20\d\d(0[1-9]|1[0-2])([1-9]|[12]\d|3[01])_)"
                                 R"(([01]\d|2[0-3])h[0-5]\dm[0-5]\ds\.txt)")))
        << logs.front();
    const std::string log = home.logText();
    const std::string expectedInOrder[] = {
        "CAL_LOG[INFO]LOGGING INIT PASSED\n",
        "CAL_LOG[INFO]Starting VARNO_CAL listening on port " + station.portName() + " at 115200\n",
        "VersionCALSERVER",
        "VARNO_CAL shutting down",
    };
    // Each search begins behind the previous hit, so the texts must appear in this order while
    // other records may stand between them.
    std::size_t at = 0;
    for (const auto& text : expectedInOrder) {
        const auto found = log.find(text, at);
        // Has to end the test: adding a length to npos would wrap around and restart the search
        // near the beginning.
        ASSERT_NE(found, std::string::npos) << text << "\n" << log;
        at = found + text.size();
    }
}

TEST_F(CommandLineServer, StartUpRecordsMadeBeforeTheLogFileAreWrittenIntoItFirst)
{
    start();
    const std::string log = home.logText();
    const std::string expectedInOrder[] = {
        "CAL_LOG[INFO]Application start\n",
        "CAL_LOG[INFO]CalServerPath:" + home.calServer() + "\n",
        "CAL_LOG[INFO]Varno system initialization successfull\n",
        "CAL_LOG[INFO]LOGGING INIT PASSED\n",
        "CAL_LOG[INFO]Starting VARNO_CAL listening on port " + station.portName(),
    };
    std::size_t at = 0;
    for (const auto& text : expectedInOrder) {
        const auto found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << log;
        at = found + text.size();
    }
    // Each record once: the kept ones are not written again.
    EXPECT_EQ(log.find("Application start", at), std::string::npos);
}

// A command line and the settings that must be in the file after a run with it. Keys left out of
// the map are not checked.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> keys;
};

void PrintTo(const OptionCase& c, std::ostream* out)
{
    *out << c.name;
}

class CommandLineOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLineOptions, AreStoredInSettingsFile)
{
    TempHome home;
    {
        AppProcess app(home, GetParam().args);
        // The signal is sent after the ready text has appeared, so this is an ordinary quit and
        // not one during start-up. The inner block makes sure that the process object is gone
        // before the settings are read.
        ASSERT_TRUE(app.waitForOutput(kCtrlCReady)) << app.output();
        app.interrupt();
        ASSERT_EQ(app.waitForExit(), 0);
    }
    const auto settings = home.settings();
    for (const auto& [key, value] : GetParam().keys) {
        // Checked first so that a missing key is reported by name instead of as an exception from
        // at().
        ASSERT_EQ(settings.count(key), 1u) << key;
        EXPECT_EQ(settings.at(key), value) << key;
    }
}

// What the file holds after a start with the command-line switch and nothing else. That switch is
// in each row of the table below in some spelling, which is why CommandLineMode is true here.
const std::map<std::string, std::string> kDefaults = {
    {"SerialPort", "/dev/ttyS0"}, {"BaudRate", "115200"},   {"StartServer", "false"},
    {"CommandLineMode", "true"},  {"KeepConsole", "false"}, {"LogVisible", "false"}};

// Overrides single defaults and keeps the rest, so a row also proves that its options leave the
// other settings alone: with one changed BaudRate, the other five keys still have to show their
// defaults.
std::map<std::string, std::string> with(std::map<std::string, std::string> changes)
{
    auto keys = kDefaults;
    for (const auto& [key, value] : changes) {
        keys[key] = value;
    }
    return keys;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineOptions,
    ::testing::Values(
        OptionCase{"Defaults", {"-c"}, kDefaults},
        OptionCase{"LongUpperCase", {"-c", "--PORT_NAME", "/dev/ttyUSB0"},
                   with({{"SerialPort", "/dev/ttyUSB0"}})},
        OptionCase{"ShortUpperCase", {"-C", "-P", "/dev/ttyUSB1"},
                   with({{"SerialPort", "/dev/ttyUSB1"}})},
        OptionCase{"Abbreviated", {"--command", "--port", "/dev/ttyUSB2"},
                   with({{"SerialPort", "/dev/ttyUSB2"}})},
        OptionCase{"GroupedSwitchesAndValues", {"-kc", "-b", "9600", "-s", "0"},
                   with({{"KeepConsole", "true"}, {"BaudRate", "9600"}})},
        OptionCase{"MixedCaseWithEquals",
                   {"--Command_Line", "--Baud_Rate=19200", "--start_server=false", "-p/dev/x"},
                   with({{"BaudRate", "19200"}, {"SerialPort", "/dev/x"}})}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class BadCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

// The program has to end by itself; no signal is sent. The valid switch in front of the bad part
// must not be stored either, so the settings stay empty.
TEST_P(BadCommandLine, PrintsTwoLinesAndExitsWith255)
{
    TempHome home;
    AppProcess app(home, GetParam());
    EXPECT_EQ(app.waitForExit(), 255);
    EXPECT_EQ(app.output(), "Unknown command line argument\n"
                            "Please use VARNO_CAL -h for a list of available arguments\n");
    EXPECT_TRUE(home.settings().empty());
}

// In order: an option without its value, an unknown option, a baud rate that is no number, a
// switch value that is no truth value, and a word that belongs to no option.
INSTANTIATE_TEST_SUITE_P(Table, BadCommandLine,
                         ::testing::Values(std::vector<std::string>{"-c", "-s"},
                                           std::vector<std::string>{"-c", "--bogus"},
                                           std::vector<std::string>{"-c", "-b", "fast"},
                                           std::vector<std::string>{"-c", "-s", "maybe"},
                                           std::vector<std::string>{"-c", "stray"}),
                         [](const auto& info) { return varno_test::testName(info.param); });

TEST(StoredSettings, OptionGivenOnceStaysForLaterStarts)
{
    TempHome home;
    // Both starts share one home folder. The second gives neither baud rate nor port, so the
    // values checked below can only come from the first.
    for (const auto& args : {std::vector<std::string>{"-c", "-b", "9600", "-p", "/dev/ttyUSB9"},
                             std::vector<std::string>{"-c"}}) {
        AppProcess app(home, args);
        ASSERT_TRUE(app.waitForOutput(kCtrlCReady)) << app.output();
        app.interrupt();
        ASSERT_EQ(app.waitForExit(), 0);
    }
    EXPECT_EQ(home.settings().at("BaudRate"), "9600");
    EXPECT_EQ(home.settings().at("SerialPort"), "/dev/ttyUSB9");
}

TEST(StoredSettings, CommandLineModeHoldsForOneStartOnly)
{
    TempHome home;
    {
        AppProcess app(home, {"-c"});
        ASSERT_TRUE(app.waitForOutput(kCtrlCReady)) << app.output();
        // The first run ends completely before the second starts, so the two do not write the same
        // settings file at once.
        app.interrupt();
        ASSERT_EQ(app.waitForExit(), 0);
    }
    EXPECT_EQ(home.settings().at("CommandLineMode"), "true");
    // The options are stored at start, long before any quit.
    AppProcess app(home, {}, {{"QT_QPA_PLATFORM", "offscreen"}});
    // Polls, because the program keeps running and nothing in its output is awaited here. A key
    // that is not in the file yet reads as an empty text, which also keeps the loop going until
    // the time is up.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (home.settings()["CommandLineMode"] != "false" &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(home.settings()["CommandLineMode"], "false");
}

TEST(HelpOption, PrintsTheTableWithoutBlockingAndStartsNormally)
{
    TempHome home;
    AppProcess app(home, {"-c", "-h"});
    ASSERT_TRUE(app.waitForOutput(kCtrlCReady)) << app.output();
    // Searching backwards from position 0 can find the text only at the very start, so this checks
    // that the output begins with the table.
    EXPECT_EQ(app.output().rfind("VARNO_CAL command line arguments:\n", 0), 0u) << app.output();
    EXPECT_NE(app.output().find("-p [ --port_name ] arg"), std::string::npos);
    app.interrupt();
    // The help option must not end the program: it is still running here and has to quit cleanly
    // on the signal.
    EXPECT_EQ(app.waitForExit(), 0);
}

TEST(HelpOption, WithoutADisplayPrintsTheTableAndRunsAsInCommandLineMode)
{
    TempHome home;
    // Neither a display nor a platform is set for the program.
    AppProcess app(home, {"--help"});
    ASSERT_TRUE(app.waitForOutput(kCtrlCReady)) << app.output();
    EXPECT_EQ(app.output().rfind("VARNO_CAL command line arguments:\n", 0), 0u) << app.output();
    app.interrupt();
    EXPECT_EQ(app.waitForExit(), 0);
    // No option asked for this mode; the program has to choose and store it when it finds no
    // display.
    EXPECT_EQ(home.settings().at("CommandLineMode"), "true");
}

// The driver's configuration as a FIFO: the driver's start reads it when the
// program starts, and waits there until the test writes it and closes it.
class ConfigFifo {
public:
    // A failure to make the FIFO is only noted here. waitUntilRead() then returns false at once,
    // and the test fails there instead of waiting.
    explicit ConfigFifo(const TempHome& home) : m_path(home.path() + "/sim.ini")
    {
        m_made = mkfifo(m_path.c_str(), 0600) == 0;
    }
    ~ConfigFifo() { close(); }
    // A copy would close the same descriptor a second time.
    ConfigFifo(const ConfigFifo&) = delete;
    ConfigFifo& operator=(const ConfigFifo&) = delete;

    const std::string& path() const { return m_path; }
    // Opens the writing end once the driver has the FIFO open to read; it
    // then waits for the text.
    bool waitUntilRead()
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (m_made && m_writer < 0 && std::chrono::steady_clock::now() < end) {
            // With O_NONBLOCK, opening a FIFO for writing fails while nobody has it open to read,
            // so success proves that the driver has got there. A blocking open could wait past the
            // deadline. O_CLOEXEC keeps the writing end out of programs started later, whose own
            // copy would hold back the end of file.
            m_writer = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_writer < 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return m_writer >= 0;
    }
    // Needs a successful waitUntilRead() first. An empty text writes nothing and passes, which
    // cases without a first or second part rely on.
    void write(const std::string& text) const
    {
        ASSERT_EQ(::write(m_writer, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    // The driver's read ends.
    void close()
    {
        if (m_writer >= 0) {
            ::close(m_writer);
            // Makes a second close harmless and lets waitUntilRead() open the FIFO again for the
            // driver's next reading.
            m_writer = -1;
        }
    }

private:
    std::string m_path;
    bool m_made = false;
    int m_writer = -1;
};

// True once a thread of the program waits in its opening of a FIFO for a
// writer.
bool waitsForAWriter(pid_t pid)
{
    bool waits = false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // The file names the kernel function in which a thread sleeps; this one is where
            // opening a FIFO waits for the other side. A thread that has ended meanwhile reads as
            // empty, and a system that hides the name gives another text, so both count as not
            // waiting.
            if (entry->d_name[0] != '.' &&
                readFile(tasks + "/" + entry->d_name + "/wchan") == "wait_for_partner") {
                waits = true;
            }
        }
        closedir(dir);
    }
    return waits;
}

// A quit signal while the driver's start waits for its configuration; the
// configuration comes right after it, so the start comes back.
struct StartUpStopCase {
    const char* name;
    // True starts the program without the command-line switch on Qt's offscreen platform; false
    // passes the switch.
    bool window;
    int signal;
    // Written before and after the signal.
    const char* before = "";
    const char* after = "";
    // Started with StartServer on a station's line.
    bool serve = false;
    // Sent while the driver's init waits to open its configuration (its
    // second opening: the version read before the init is the first), before
    // the test opens the writing end.
    bool whileOpening = false;
};

void PrintTo(const StartUpStopCase& c, std::ostream* out)
{
    *out << c.name;
}

// Together these two form one valid configuration, split inside the section header. A signal
// between them arrives while the driver has half a line and waits for the rest, and the reading
// still has to succeed.
const char* const kHalfBoard = "[BoardID0";
const char* const kBoardEnd = "]\nBoardName = VARNO-8851\n";
const char* const kBoard = "[BoardID0]\n";

class StopWhileDriverStarts : public ::testing::TestWithParam<StartUpStopCase> {};

TEST_P(StopWhileDriverStarts, EndsWithTheQuitSequence)
{
    const StartUpStopCase& c = GetParam();
    TempHome home;
    Station station;
    ConfigFifo config(home);
    // An ordinary file prepared beforehand, so that a single rename can later put it in the place
    // of the FIFO.
    std::ofstream(config.path() + ".next") << "[BoardID0]\n";
    std::map<std::string, std::string> env{{"VARNO_SIM_CONFIG", config.path()}};
    std::vector<std::string> args;
    if (c.window) {
        env["QT_QPA_PLATFORM"] = "offscreen";
    } else {
        args.push_back("-c");
    }
    if (c.serve) {
        args.insert(args.end(), {"-s", "1", "-p", station.portName()});
    }
    AppProcess app(home, args, env);
    if (c.whileOpening) {
        // Serves the first opening completely and closes it, so the driver goes on to its second
        // opening and blocks there with no writer present.
        ASSERT_TRUE(config.waitUntilRead());
        config.write(kBoard);
        config.close();
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!waitsForAWriter(app.pid()) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        // Looks once more, because the loop also ends when its time is up. Without this knowledge
        // the signal could fall at another moment, so the case is skipped rather than failed.
        if (!waitsForAWriter(app.pid())) {
            GTEST_SKIP() << "the system does not tell where the program waits";
        }
        app.signal(c.signal);
    }
    // In the cases stopped while opening, this releases the second opening after the signal; in
    // the others it is the first opening, and the signal follows once the first part is written.
    ASSERT_TRUE(config.waitUntilRead());
    config.write(c.before);
    if (!c.whileOpening) {
        app.signal(c.signal);
    }
    config.write(c.after);
    // Later reads of the configuration find a file; this one ends.
    ASSERT_EQ(std::rename((config.path() + ".next").c_str(), config.path().c_str()), 0);
    config.close();

    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_EQ(readFile(home.calServer() + "/_IPC.txt"), "STOPPED");
    // Only the quit stores these: no option gave them.
    EXPECT_EQ(home.settings()["BaudRate"], "115200");
    // Without a port option, the default has to be stored by the quit.
    EXPECT_EQ(home.settings()["SerialPort"], c.serve ? station.portName() : "/dev/ttyS0");
    EXPECT_EQ(app.output(), c.window ? "" : kQuitOutput);
    // The signal did not break the driver's reading of its configuration.
    const std::string errors = readFile(home.standardErrorFile());
    EXPECT_EQ(errors.find("initialization failed"), std::string::npos) << errors;
    // A program that is to quit starts no server: the log file opens only
    // with one.
    EXPECT_TRUE(home.logFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopWhileDriverStarts,
    ::testing::Values(
        StartUpStopCase{"CommandLineCtrlC", false, SIGINT},
        StartUpStopCase{"CommandLineTerm", false, SIGTERM},
        StartUpStopCase{"CommandLineHangUp", false, SIGHUP},
        StartUpStopCase{"WindowCtrlC", true, SIGINT},
        StartUpStopCase{"WindowTerm", true, SIGTERM},
        StartUpStopCase{"WindowHangUp", true, SIGHUP},
        StartUpStopCase{"CommandLineTermWhileOpening", false, SIGTERM, kBoard, "", false, true},
        StartUpStopCase{"CommandLineCtrlCWhileOpening", false, SIGINT, kBoard, "", false, true},
        StartUpStopCase{"WindowHangUpWhileOpening", true, SIGHUP, kBoard, "", false, true},
        StartUpStopCase{"CommandLineTermWhileReading", false, SIGTERM, kHalfBoard, kBoardEnd},
        StartUpStopCase{"CommandLineTermStartsNoServer", false, SIGTERM, kBoard, "", true},
        StartUpStopCase{"WindowCtrlCStartsNoServer", true, SIGINT, kBoard, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver's start never comes back: its configuration is opened for
// writing and never written while the program runs.
struct HangingStartCase {
    const char* name;
    bool window;
    int signal;
    // How often the signal is sent. A second one must neither cut the quit sequence short nor
    // change the exit code.
    int times;
};

void PrintTo(const HangingStartCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopWhileDriverStartHangs : public ::testing::TestWithParam<HangingStartCase> {};

TEST_P(StopWhileDriverStartHangs, QuitsWithinSecondsAndSaysSo)
{
    const HangingStartCase& c = GetParam();
    TempHome home;
    ConfigFifo config(home);
    std::map<std::string, std::string> env{{"VARNO_SIM_CONFIG", config.path()}};
    if (c.window) {
        env["QT_QPA_PLATFORM"] = "offscreen";
    }
    // Declared after the FIFO: a program still there at the end is killed
    // before its configuration's writer goes.
    AppProcess app(home, c.window ? std::vector<std::string>{} : std::vector<std::string>{"-c"},
                   env);
    // From here on the writing end stays open with nothing written, so the driver's read gets
    // neither data nor an end of file and blocks.
    ASSERT_TRUE(config.waitUntilRead());
    for (int i = 0; i < c.times; ++i) {
        if (i > 0) {
            // Standard signals do not queue: a second one sent while the first is still pending
            // would merge with it, and the case would test a single signal.
            std::this_thread::sleep_for(100ms);
        }
        app.signal(c.signal);
    }
    // Far below the hang, which lasts as long as the test; far above the
    // program's wait for the driver, even on a loaded machine.
    EXPECT_EQ(app.waitForExit(10s), 1) << "1: not a clean stop";
    // The traces of a normal quit are still required, though the exit code says that the stop was
    // not clean.
    EXPECT_EQ(readFile(home.calServer() + "/_IPC.txt"), "STOPPED");
    EXPECT_EQ(home.settings()["BaudRate"], "115200");
    EXPECT_EQ(home.settings()["SerialPort"], "/dev/ttyS0");
    EXPECT_EQ(home.settings()["StartServer"], "false");
    const std::string log = home.logText();
    // The start-up's records, then the reason.
    const auto started = log.find("CAL_LOG[INFO]Application start\n");
    const auto unfinished = log.find("CAL_LOG[INFO]VARNO_CAL quit with the driver start unfinished\n");
    EXPECT_NE(started, std::string::npos) << log;
    EXPECT_NE(unfinished, std::string::npos) << log;
    // The records kept from the start-up have to come before the reason for the quit.
    EXPECT_LT(started, unfinished) << log;
    const std::string errors = readFile(home.standardErrorFile());
    EXPECT_NE(errors.find("-> VARNO_CAL quit with the driver start unfinished\n"),
              std::string::npos)
        << errors;
    // An unfinished start must not be reported as a failed one.
    EXPECT_EQ(errors.find("initialization failed"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopWhileDriverStartHangs,
    ::testing::Values(HangingStartCase{"CommandLineCtrlC", false, SIGINT, 1},
                      HangingStartCase{"CommandLineTerm", false, SIGTERM, 1},
                      HangingStartCase{"CommandLineHangUp", false, SIGHUP, 1},
                      HangingStartCase{"CommandLineCtrlCTwice", false, SIGINT, 2},
                      HangingStartCase{"CommandLineTermTwice", false, SIGTERM, 2},
                      HangingStartCase{"CommandLineHangUpTwice", false, SIGHUP, 2},
                      HangingStartCase{"WindowCtrlC", true, SIGINT, 1},
                      HangingStartCase{"WindowTerm", true, SIGTERM, 1},
                      HangingStartCase{"WindowHangUp", true, SIGHUP, 1},
                      HangingStartCase{"WindowCtrlCTwice", true, SIGINT, 2},
                      HangingStartCase{"WindowTermTwice", true, SIGTERM, 2},
                      HangingStartCase{"WindowHangUpTwice", true, SIGHUP, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A quit signal in the program's first moments, some milliseconds after it
// was started: one that comes before its main (held there, as a launcher
// that blocks it would hold it) or while the libraries and the application
// are set up ends it through the quit sequence.
struct EarlyStopCase {
    const char* name;
    bool window;
    int signal;
    // Time between starting the process and sending the signal. The values from 0 to 40 ms spread
    // the signal over different stages of the start.
    std::chrono::milliseconds delay;
};

void PrintTo(const EarlyStopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopInTheFirstMoments : public ::testing::TestWithParam<EarlyStopCase> {};

TEST_P(StopInTheFirstMoments, EndsWithTheQuitSequence)
{
    const EarlyStopCase& c = GetParam();
    TempHome home;
    std::map<std::string, std::string> env;
    if (c.window) {
        env["QT_QPA_PLATFORM"] = "offscreen";
    }
    AppProcess app(home, c.window ? std::vector<std::string>{} : std::vector<std::string>{"-c"},
                   env, false, {}, true);
    // No ready text is awaited, unlike in the other quit tests; the signal has to arrive before
    // the program is set up. The exact stage varies with the machine, and the outcome must be the
    // same at each.
    std::this_thread::sleep_for(c.delay);
    app.signal(c.signal);
    // A signal left to its default action would kill the process, so exit code 0 together with the
    // files below shows that the quit sequence ran.
    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_EQ(readFile(home.calServer() + "/_IPC.txt"), "STOPPED");
    EXPECT_EQ(home.settings()["BaudRate"], "115200");
    EXPECT_EQ(home.settings()["SerialPort"], "/dev/ttyS0");
    EXPECT_EQ(app.output(), c.window ? "" : kQuitOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopInTheFirstMoments,
    ::testing::Values(EarlyStopCase{"CommandLineCtrlCAt0ms", false, SIGINT, 0ms},
                      EarlyStopCase{"CommandLineTermAt5ms", false, SIGTERM, 5ms},
                      EarlyStopCase{"CommandLineHangUpAt20ms", false, SIGHUP, 20ms},
                      EarlyStopCase{"CommandLineTermAt40ms", false, SIGTERM, 40ms},
                      EarlyStopCase{"WindowTermAt0ms", true, SIGTERM, 0ms},
                      EarlyStopCase{"WindowHangUpAt5ms", true, SIGHUP, 5ms},
                      EarlyStopCase{"WindowCtrlCAt20ms", true, SIGINT, 20ms},
                      EarlyStopCase{"WindowTermAt40ms", true, SIGTERM, 40ms}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace varno_test
