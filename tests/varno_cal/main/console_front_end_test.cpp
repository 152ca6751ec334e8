/*
 * Checks how the console front end turns a command line into port settings and mode flags, how it
 * reads a port number from a port name, and what it prints and logs. The parsed values land in
 * variables that outlive a single call, so a test that depends on them writes a full known state
 * with preset(), makes the call and reads a snapshot back through current(). An answer of 0 means
 * go on, 1 means help was printed and -1 means the command line was refused.
 */
#include "console_front_end.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const kBadCommandLine =
    "Unknown command line argument\nPlease use VARNO_CAL -h for a list of available arguments\n";

// Runs a function with a real argument vector, program name first.
template <typename Function>
int withArguments(const std::vector<std::string>& arguments, Function function)
{
    // The strings own the characters that argv points at. The vector must be complete before the
    // first pointer is taken, since growing it later could move the strings and leave those
    // pointers dangling.
    std::vector<std::string> storage{"VARNO_CAL"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    // The language ends argv with a null pointer that argc does not count: for -b 9600 argc is 3
    // while argv holds four entries.
    argv.push_back(nullptr);
    return function(static_cast<int>(storage.size()), argv.data());
}

struct Settings {
    bool keepConsole;
    bool showGUI;
    bool loadIni;
    std::string portName;
    int portNumber;
    int baudRate;
};

Settings current()
{
    const auto& port = PortSettings;
    return {m_KeepConsole, m_ShowGUI, m_LoadIni, port.portName, port.portNumber, port.baudRate};
}

void expectSettings(const Settings& actual, const Settings& expected)
{
    EXPECT_EQ(actual.keepConsole, expected.keepConsole);
    EXPECT_EQ(actual.showGUI, expected.showGUI);
    EXPECT_EQ(actual.loadIni, expected.loadIni);
    EXPECT_EQ(actual.portName, expected.portName);
    EXPECT_EQ(actual.portNumber, expected.portNumber);
    EXPECT_EQ(actual.baudRate, expected.baudRate);
}

// The module's variables as the process starts.
const Settings kInitial{false, true, false, "", 0, 115200};
// Set before a bad command line, which must leave them as they are.
const Settings kEarlier{true, false, true, "/dev/ttyS9", 9, 9600};

// Has to write the same six values that current() reads. One left out would carry over from
// whichever test ran before and make results depend on test order.
void preset(const Settings& s)
{
    m_KeepConsole = s.keepConsole;
    m_ShowGUI = s.showGUI;
    m_LoadIni = s.loadIni;
    PortSettings.portName = s.portName;
    PortSettings.portNumber = s.portNumber;
    PortSettings.baudRate = s.baudRate;
}

// The name becomes part of the test's name, so it must be unique in its table and hold just
// letters, digits or underscores. The settings are the state expected after the call, also when
// the call is refused.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int result;
    Settings settings;
};

class ConsoleCommandLine : public testing::TestWithParam<CommandLineCase> {};

// The table pins what the parser fills in by itself. With -c and no port name the port becomes
// COM17 with number 17, whereas no arguments leave the port as it was and turn on loading of the
// settings file. A stray word such as COM3 has the same effect as no arguments.
TEST_P(ConsoleCommandLine, SetsThePortAndTheModeFlags)
{
    // A refused command line starts from kEarlier, which differs from kInitial in every field, so
    // both a partial write and a reset to the starting values would show.
    preset(GetParam().result == -1 ? kEarlier : kInitial);
    testing::internal::CaptureStdout();
    const int result = withArguments(GetParam().arguments, ProcessCommandLine);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, GetParam().result);
    expectSettings(current(), GetParam().settings);
    EXPECT_EQ(out, result == -1 ? kBadCommandLine : "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleCommandLine,
    testing::Values(
        CommandLineCase{"NoArgumentsOnlyLoadsTheSettingsFile", {}, 0, {false, true, true, "", 0, 115200}},
        CommandLineCase{"CommandLineMode", {"-c"}, 0, {false, false, false, "COM17", 17, 115200}},
        CommandLineCase{"ShortNameInCapitals", {"-C"}, 0, {false, false, false, "COM17", 17, 115200}},
        CommandLineCase{"LongNameInCapitals", {"--PORT_NAME", "/dev/ttyS3"}, 0,
                        {false, true, false, "/dev/ttyS3", 3, 115200}},
        CommandLineCase{"AbbreviatedLongName", {"--port=COM4"}, 0, {false, true, false, "COM4", 4, 115200}},
        CommandLineCase{"PortWithoutNumber", {"-p", "/dev/ttyUSB"}, 0,
                        {false, true, false, "/dev/ttyUSB", 0, 115200}},
        CommandLineCase{"KeepConsoleIniAndSpeed", {"-k", "-i", "-b", "57600"}, 0,
                        {true, true, true, "COM17", 17, 57600}},
        CommandLineCase{"StickyShortOptions", {"-kc", "-b9600"}, 0, {true, false, false, "COM17", 17, 9600}},
        CommandLineCase{"SpeedWithoutRangeCheck", {"--baud_rate=-5"}, 0, {false, true, false, "COM17", 17, -5}},
        CommandLineCase{"DebugOptionsAreOnlyAccepted", {"-d", "--log_debug"}, 0,
                        {false, true, false, "COM17", 17, 115200}},
        CommandLineCase{"UnknownOption", {"--verbose"}, -1, kEarlier},
        CommandLineCase{"SpeedNotANumber", {"-b", "fast"}, -1, kEarlier},
        CommandLineCase{"PortWithoutValue", {"-p"}, -1, kEarlier},
        CommandLineCase{"WordWithoutOptionIsNoOption", {"COM3"}, 0, {false, true, true, "", 0, 115200}},
        CommandLineCase{"OptionGivenTwice", {"-p", "COM1", "-p", "COM2"}, -1, kEarlier}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });
// clang-format on

TEST(ConsoleHelp, StoresThePortPrintsTheOptionsAndAnswersOne)
{
    preset(kInitial);
    testing::internal::CaptureStdout();
    const int result = withArguments({"-h", "-p", "COM4"}, ProcessCommandLine);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 1);
    // Asking for help does not stop the other options from being stored: COM4 still gives port
    // number 4.
    expectSettings(current(), {false, true, false, "COM4", 4, 115200});
    EXPECT_EQ(out.rfind("VARNO_CAL command line arguments:\n", 0), 0u) << out;
    const std::vector<std::pair<std::string, std::string>> table{
        {"-h [ --help ]", "Produces this help message"},
        {"-d [ --debug ]", "Enables Console debug output"},
        {"-l [ --log_debug ]", "Enables LogFile debug output"},
        {"-k [ --keep_console ]", "Keep console alive even if using GUI"},
        {"-c [ --command_line ]", "Starts VARNO_CAL in command line mode (no GUI)"},
        {"-i [ --ini_file ]", "Reads parameters from settings.ini file"},
        {"-p [ --port_name ] arg", "Sets the desired communication port"},
        {"-b [ --baud_rate ] arg", "Sets the desired communication port speed"}};
    // Moves to the end of each line found, so the options must be printed in table order.
    std::size_t from = 0;
    for (const auto& [option, help] : table) {
        const std::size_t at = out.find(option, from);
        // Stops the test here, because substr() throws when its start is npos.
        ASSERT_NE(at, std::string::npos) << option << "\n" << out;
        const std::size_t lineEnd = out.find('\n', at);
        EXPECT_NE(out.substr(at, lineEnd - at).find(help), std::string::npos)
            << out.substr(at, lineEnd - at);
        from = lineEnd;
    }
    // The loop has found text by now, so the output is longer than two characters and the
    // subtraction cannot wrap around.
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

struct PortNumberCase {
    const char* name;
    const char* portName;
    int number;
};

class ConsolePortNumber : public testing::TestWithParam<PortNumberCase> {};

// Zero stands for several outcomes: a real number 0 as in /dev/ttyUSB0, no digit at the end as in
// ttyS1a, and a number too large for int. COM2147483647 still fits, and one more gives 0. A minus
// sign before the digits is not read as a sign.
TEST_P(ConsolePortNumber, IsTheNumberAtTheEndOfTheName)
{
    std::string portName = GetParam().portName;
    EXPECT_EQ(GetPortNumber(portName), GetParam().number);
    EXPECT_EQ(portName, GetParam().portName);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Console, ConsolePortNumber,
    testing::Values(PortNumberCase{"Com12", "COM12", 12},
                    PortNumberCase{"DeviceWithNumberZero", "/dev/ttyUSB0", 0},
                    PortNumberCase{"DevicePath", "/dev/ttyS3", 3},
                    PortNumberCase{"LetterAfterTheDigit", "ttyS1a", 0},
                    PortNumberCase{"NoDigit", "COM", 0},
                    PortNumberCase{"Empty", "", 0},
                    PortNumberCase{"LeadingZeros", "COM007", 7},
                    PortNumberCase{"SignBeforeTheDigitIsNotPartOfIt", "COM-5", 5},
                    PortNumberCase{"BlankBetweenDigits", "COM1 2", 0},
                    PortNumberCase{"LargestInt", "COM2147483647", 2147483647},
                    PortNumberCase{"BeyondInt", "COM2147483648", 0},
                    PortNumberCase{"FarBeyondInt", "COM99999999999999999999", 0}),
    [](const testing::TestParamInfo<PortNumberCase>& info) { return info.param.name; });
// clang-format on

std::vector<std::string> calMessages(const varno_test::LogCapture& capture)
{
    std::vector<std::string> messages;
    for (const auto& record : capture.recordsOf("CAL_LOG")) {
        EXPECT_EQ(record.severity, UniLogSeverityLevel::INFO);
        messages.push_back(record.message);
    }
    return messages;
}

// An empty list of logged lines is itself an expectation: nothing may be logged under CAL_LOG.
struct SettingsCase {
    const char* name;
    std::vector<std::string> arguments;
    int result;
    std::vector<std::string> logged;
};

class ConsoleSettings : public testing::TestWithParam<SettingsCase> {};

// The logged lines show the settings after parsing: with -i the port is the COM17 filled in by the
// parser, and the speed stays at the preset 115200.
TEST_P(ConsoleSettings, LogsThePortSettingsOnlyWhenGoingOn)
{
    preset(kInitial);
    varno_test::LogCapture capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(withArguments(GetParam().arguments, ProcessSettings), GetParam().result);
    // The text is dropped, but the capture must still be ended, because GoogleTest allows one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calMessages(capture), GetParam().logged);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleSettings,
    testing::Values(SettingsCase{"NoArguments", {}, 0, {"-> COM Port : ", "-> COM Speed: 115200"}},
                    SettingsCase{"PortAndSpeed", {"-p", "/dev/ttyS1", "-b", "19200"}, 0,
                                 {"-> COM Port : /dev/ttyS1", "-> COM Speed: 19200"}},
                    SettingsCase{"WithSettingsFile", {"-i"}, 0, {"-> COM Port : COM17", "-> COM Speed: 115200"}},
                    SettingsCase{"Help", {"-h"}, 1, {}},
                    SettingsCase{"BadCommandLine", {"-x"}, -1, {}}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });
// clang-format on

TEST(ConsoleBanner, WelcomeLogsTwoLinesOf38Characters)
{
    varno_test::LogCapture capture;
    EXPECT_EQ(Welcome(), 0);
    const auto messages = calMessages(capture);
    // An ASSERT, because the lines below index two elements that a shorter result would not have.
    ASSERT_EQ(messages, (std::vector<std::string>{"======================================",
                                                  "=== CAL-SERVER APPI for PXI BOARDS ==="}));
    EXPECT_EQ(messages[0].size(), 38u);
    EXPECT_EQ(messages[1].size(), 38u);
}

TEST(ConsoleSettingsFile, ReadingAndWritingDoNothing)
{
    preset(kEarlier);
    EXPECT_EQ(ProcessIniFile(), 0);
    EXPECT_EQ(SaveIniFile(), 0);
    expectSettings(current(), kEarlier);
}

} // namespace
