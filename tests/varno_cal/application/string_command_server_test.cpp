/*
 * Runs the real program on a pseudo-terminal and checks the exact reply to each command line,
 * along with its log, the files it leaves and its exit status. A test starts the program through
 * the fixture, with simulated boards it configures or the default ones, then plays pairs of line
 * and expected reply in order. The pairs build on each other: parameters, measurements, check
 * results and injected faults live on in the program between lines. Each test has its own
 * temporary home and terminal, so nothing carries over to the next test. The fixture ends the
 * program with an interrupt and expects exit status 0.
 */
#include "app_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace varno_test {
namespace {

// Expected when a backup cannot be written, when the driver's document is malformed and when an
// offset compensation fails its check; some replies append a path or a verdict after it.
const char* const kXmlFailed = "KLPXI_UNKNOWN_STATUS: error 100010";
// Expected when a line or a value is turned down, as opposed to a driver error, which comes back
// with its own text.
const char* const kRefused = "KLPXI_UNKNOWN_STATUS: warning -1";

// The reply is the whole line, compared character by character. In "!01; 0; 20000" the 01 is the
// board number in at least two digits, the 0 the status and 20000 the value asked for.
struct Exchange {
    std::string line;
    std::string reply;
};

// Lists the visible names of a folder in whatever order readdir gives them, so a caller that
// compares names has to sort first. A folder that cannot be opened gives an empty list, the same
// as one without visible files.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // Drops "." and ".." and with them every hidden name; everythingIn is the one to use
            // where hidden files matter.
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// The program serving a pseudo-terminal in command-line mode, optionally
// with a simulator configuration written by the test.
class StringCommandServer : public ::testing::Test {
protected:
    // Brings the program up and returns once it is ready to answer. An empty simConfig leaves the
    // variable for the simulator file unset, so the default boards are used; env is taken by value
    // because the path is added to it. Tests call this themselves instead of a SetUp, since many
    // have to prepare files, signals or variables before the program exists.
    void start(const std::string& simConfig = "", std::map<std::string, std::string> env = {})
    {
        if (!simConfig.empty()) {
            const std::string path = home.path() + "/sim.ini";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the program is launched. FailedDriverReloadLeavesNoResultsAndNoCheckVerdicts
            // later overwrites this same path.
            std::ofstream(path) << simConfig;
            env["VARNO_SIM_CONFIG"] = path;
        }
        app = std::make_unique<AppProcess>(
            home, std::vector<std::string>{"-c", "-s", "1", "-p", station.portName()}, env);
        // Both signs of readiness must be seen before a test sends its first line. A failed ASSERT
        // leaves only this function, not the calling test, so the output and the log are attached
        // here to explain the failures that follow.
        ASSERT_TRUE(app->waitForOutput(kCtrlCReady)) << app->output();
        ASSERT_TRUE(home.waitForLog(kListening)) << home.logText();
    }

    // Sends one line at a time and takes its reply before the next goes out. A mismatch is
    // reported with the line that caused it and the remaining lines are still played, so one early
    // failure can bring on others that depend on its effect.
    void play(const std::vector<Exchange>& exchanges)
    {
        for (const auto& exchange : exchanges) {
            EXPECT_EQ(station.ask(exchange.line), exchange.reply) << exchange.line;
        }
    }

    // The destination of backups whose command names no path.
    std::string backupFolder() const { return home.calServer() + "/E2PromBackups"; }

    void TearDown() override
    {
        // A test that ends the program itself resets app after checking the exit, which turns this
        // step off. Otherwise the program must quit with status 0 from whatever state the test
        // left it in, a running measurement included.
        if (app) {
            app->interrupt();
            EXPECT_EQ(app->waitForExit(), 0);
        }
    }

    // Members are destroyed in reverse order: the process object goes first, then the terminal it
    // serves, then the temporary home it writes to. Keep app last.
    TempHome home;
    Station station;
    std::unique_ptr<AppProcess> app;
};

// AI0 constant at 1.25, AI1 a sine of period 10 ms between -3 and 7. At 24
// bits (scale 10 / 2^23) they come back as 1.25, 7.00000005 and -2.9999995,
// printed with six digits.
const std::string kConstantAndSine = "[BoardID0/AI0]\n"
                                     "Signal = constant\n"
                                     "Value = 1.25\n"
                                     "[BoardID0/AI1]\n"
                                     "Signal = sine\n"
                                     "Amplitude = 5\n"
                                     "Offset = 2\n"
                                     "Period = 0.01\n";

// One board, 24-bit samples at 10000 scans/s, blocks of 1000 scans (ten
// sine periods).
const std::string kSignals = "[BoardID0]\n"
                             "BoardName = VARNO-8851\n"
                             "SerialNumber = 88510017\n"
                             "BlockSize = 1000\n"
                             "BlockCount = 64\n"
                             "[BoardID0/AcqProp]\n"
                             "SampleRate = 10000\n"
                             "ResolutionAI = 24\n" +
                             kConstantAndSine;

TEST_F(StringCommandServer, ResultKeysAnswerFromTheRunningMeasurement)
{
    start(kSignals);
    // Asked before any acquisition, a result key answers that there is no valid result, not a
    // zero.
    play({
        {"KeLoGetParamStruct_str;BoardID0/AI0;MIN", std::string("!00; ") + kNotValid},
        {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
    });
    // The start is sent through the station's own helper and not through play, because the
    // questions after it need a measurement that already delivers. The block spans whole sine
    // periods, so the average of AI1 is its offset 2, while its extremes are 2 - 5 = -3 and 2 + 5
    // = 7.
    EXPECT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0"), "!00; 0");
    play({
        {"KeLoGetParamStruct_str;BoardID0/AI0;MIN", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;MAX", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;AVG", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;RMS", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;ACT", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI1;MIN", "!00; 0; -3"},
        {"KeLoGetParamStruct_str;BoardID0/AI1;MAX", "!00; 0; 7"},
        {"KeLoGetParamStruct_str;BoardID0/AI1;AVG", "!00; 0; 2"},
        {"KeLoGetParamStruct_str;BoardID0/AI7;MIN", "!00; 0; No result"},
        {"KeLoGetParamStruct_str;BoardID0/AI7;FILT", "!00; 0; No result"},
        {"KeLoGetParamStruct_str;BoardID0;MAX", "!00; 0; No result"},
        // Keys are compared exactly: this one goes to the driver.
        {"KeLoGetParamStruct_str;BoardID0/AI0;avg", "!00; KLPXI_ERR_UNKNOWN_ITEM: unknown item"},
        {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"},
    });
    EXPECT_TRUE(home.waitForLog("ERR_DAQ_NOT_STARTED"));
}

// A board of 16 analog channels and a discrete group at 100 kHz, blocks of
// 300,000 scans (300 sine periods, 20 MB): blocks this large share their
// ring copy and their passes with a second core, and answer as small ones
// do. The ring holds 12 s, and a sanitizer build on a loaded machine keeps
// up with the rate.
std::string largeBlockBoard()
{
    // The literals join at compile time into one, to which the shared AI0 and AI1 sections are
    // then appended; the loop below supplies the other channels.
    std::string config = "[BoardID0]\n"
                         "MaxSampleRate = 500000\n"
                         "BlockSize = 300000\n"
                         "BlockCount = 4\n"
                         "[BoardID0/AcqProp]\n"
                         "SampleRate = 100000\n"
                         "[BoardID0/Discret0]\n"
                         "Pattern = 1\n" +
                         kConstantAndSine;
    // Starts at 2 because AI0 and AI1 are already configured. The number is pasted behind "0.", so
    // AI2 gets 0.2, AI10 gets 0.10 and AI15 gets 0.15. The test asks for AI15, the last channel,
    // which would show a share of the channels being skipped or shifted.
    for (int nr = 2; nr < 16; ++nr) {
        config += "[BoardID0/AI" + std::to_string(nr) + "]\nValue = 0." + std::to_string(nr) + "\n";
    }
    return config;
}

TEST_F(StringCommandServer, LargeBlocksAnswerAsSmallOnes)
{
    start(largeBlockBoard());
    play({{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"}});
    EXPECT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0"), "!00; 0");
    // The expected values for AI0 and AI1 are those of ResultKeysAnswerFromTheRunningMeasurement,
    // which uses the same two signals with blocks of 1000 scans. A difference here therefore comes
    // from the block size or the board's set-up, not from the signal.
    play({
        {"KeLoGetParamStruct_str;BoardID0/AI0;AVG", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;MIN", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;MAX", "!00; 0; 1.25"},
        {"KeLoGetParamStruct_str;BoardID0/AI1;MIN", "!00; 0; -3"},
        {"KeLoGetParamStruct_str;BoardID0/AI1;MAX", "!00; 0; 7"},
        {"KeLoGetParamStruct_str;BoardID0/AI1;AVG", "!00; 0; 2"},
        {"KeLoGetParamStruct_str;BoardID0/AI15;AVG", "!00; 0; 0.15"},
        {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"},
    });
}

TEST_F(StringCommandServer, DriverStringAndXmlParametersRoundTrip)
{
    start();
    // Each set is followed by a get, which proves that the value reached the driver: the serial
    // number reads CP88510017 before the set and CP42 after it. The target may be written BoardID
    // or BoardId. Targets that name no board, such as driver/api, are answered under board 00.
    play({
        {"KeLoSetParamStruct_str;BoardID1/AcqProp;SampleRate;20000", "!01; 0"},
        {"KeLoGetParamStruct_str;BoardId1/AcqProp;SampleRate", "!01; 0; 20000"},
        {"KeLoGetParamStruct_str;BoardID1;boardname", "!01; 0; VARNO-8852"},
        {"KeLoGetParamXML_str;BoardId0/ConEEPROM/BoardInfo;SerialNumber", "!00; 0; CP88510017"},
        {"KeLoSetParamXML_str;BoardId0/ConEEPROM/BoardInfo;SerialNumber;CP42", "!00; 0"},
        {"KeLoGetParamXML_str;BoardId0/ConEEPROM/BoardInfo;SerialNumber", "!00; 0; CP42"},
        // Result keys and hardware checks mean nothing to XML commands.
        {"KeLoGetParamXML_str;BoardID0/AI0;MIN", "!00; KLPXI_ERR_UNKNOWN_TARGET: unknown target"},
        {"KeLoGetParamStruct_str;nowhere;Version", "!00; KLPXI_ERR_UNKNOWN_TARGET: unknown target"},
        {"KeLoGetParamStruct_str;driver/api;Version", "!00; 0; 2.4.0"},
    });
}

TEST_F(StringCommandServer, RefusedLinesAreAnsweredAndServingGoesOn)
{
    start();
    // Three kinds of refusal: an item that takes no file path, a set with an empty value, and a
    // command name in the wrong letter case. The last line is the third one spelled correctly; its
    // normal answer shows that the refusals did not disturb the server.
    play({
        {"KeLoGetParamStruct_str;BoardID0;BaseEEprom;/tmp/my-file.xml",
         std::string("!00; ") + kRefused},
        {"KeLoSetParamStruct_str;BoardID0;Item;", std::string("!00; ") + kRefused},
        {"kelogetparamstruct_str;BoardID0;boardname", std::string("!00; ") + kRefused},
        {"KeLoGetParamStruct_str;BoardID0;boardname", "!00; 0; VARNO-8851"},
    });
}

TEST_F(StringCommandServer, InjectedDriverFaultsAnswerTheirTextsAndServingGoesOn)
{
    start();
    // Faults are injected over the same terminal through the target sim. Each names the driver
    // function to fail and the code to return, and may be narrowed by target or item. With count=1
    // it is used up by one matching call: the first SampleRate question gets the text of code
    // 1006, and the identical second one reads 10000 again.
    play({
        {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoGetParamStruct_str "
         "target=BoardID0/AcqProp item=SampleRate code=1006 count=1",
         "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0/AcqProp;SampleRate",
         "!00; KLPXI_ERR_UNKNOWN_TARGET: unknown target"},
        {"KeLoGetParamStruct_str;BoardID0/AcqProp;SampleRate", "!00; 0; 10000"},
        {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoSetParamXML_str code=1015 count=1",
         "!00; 0"},
        {"KeLoSetParamXML_str;BoardId0/ConEEPROM/BoardInfo;SerialNumber;CP1",
         "!00; KLPXI_ERR_XML: malformed XML document"},
        {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoGetParamStruct_str "
         "item=HardwareCheck code=1009 count=1",
         "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;CalibrationHardwareCheck",
         "!00; KLPXI_ERR_NOT_SUPPORTED: function not supported"},
        {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"},
    });
}

TEST_F(StringCommandServer, HardwareCheckVerdictsAndEntriesByChannel)
{
    start();
    // The order matters, as a check on one board discards the results of the other. A board's
    // verdict sums up its channels: board 1 answers False because AI0 failed, although AI1 passed.
    // A channel without an entry, such as AI5, answers "empty" and not False. Item and channel
    // names are accepted in any of the letter cases tried here.
    play({
        {"KeLoGetParamStruct_str;BoardID1;GETHWCHECK", "!01; 0; empty"},
        {"KeLoSetParamStruct_str;BoardID1;calibrationhardwarecheck;run", "!01; 0"},
        {"KeLoGetParamStruct_str;BoardID1;CalibrationHardwareCheck", "!01; 0; False"},
        {"KeLoGetParamStruct_str;BoardID1;gethwcheck", "!01; 0; False"},
        {"KeLoGetParamStruct_str;BoardID1/AI0;GETHWCHECK", "!01; 0; False"},
        {"KeLoGetParamStruct_str;BoardID1/ai1;GETHWCHECK", "!01; 0; True"},
        {"KeLoGetParamStruct_str;BoardID1/AI5;GETHWCHECK", "!01; 0; empty"},
        {"KeLoSetParamStruct_str;BoardID0/AI2;CalibrationHardwareCheck;run", "!00; 0"},
        // The set cleared the earlier results.
        {"KeLoGetParamStruct_str;BoardID1/AI0;GETHWCHECK", "!01; 0; empty"},
        {"KeLoGetParamStruct_str;BoardID0/AI2;CalibrationHardwareCheck", "!00; 0; True"},
        {"KeLoGetParamStruct_str;BoardID0;GETHWCHECK", "!00; 0; True"},
        {"KeLoGetParamStruct_str;BoardID0/AI2;GETHWCHECK", "!00; 0; True"},
    });
}

// What the boards measured and checked before a driver reload that failed
// must not answer for the driver that did not come back.
TEST_F(StringCommandServer, FailedDriverReloadLeavesNoResultsAndNoCheckVerdicts)
{
    start(kSignals);
    play({{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"}});
    EXPECT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0"), "!00; 0");
    // The average is read after the stop, and the check verdict is read as well. Both are thus
    // known to outlive the measurement, so their absence further down can only be the work of the
    // failed reload.
    play({
        {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;AVG", "!00; 0; 1.25"},
        {"KeLoSetParamStruct_str;BoardID0/AI0;CalibrationHardwareCheck;run", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;CalibrationHardwareCheck", "!00; 0; True"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;GETHWCHECK", "!00; 0; True"},
    });
    // Replaces the file the running program was pointed to at its start. The boards stay the same
    // and a fault on driver initialisation is put in front of them; it takes effect when the next
    // line makes the program load its driver again.
    std::ofstream(home.path() + "/sim.ini")
        << "[driver]\nFault = status entry=KeLoDriverInit code=1014\n"
        << kSignals;
    play({
        {"KeLoSetParam_i32;0;CMD_DRIVER_LOAD;0",
         "!00; KLPXI_ERR_INIT_FAILED: driver initialisation failed"},
        {"KeLoGetParamStruct_str;BoardID0/AI0;AVG", std::string("!00; ") + kNotValid},
        {"KeLoGetParamStruct_str;BoardID0/AI0;GETHWCHECK", "!00; 0; empty"},
    });
}

TEST_F(StringCommandServer, OffsetCompensationAnswersValuesOrTheFailedCheck)
{
    // The limit applies to the size of the offset, whatever its sign. On board 0, 0.00012 and
    // -0.0005 both lie within 0.001 and the values are answered; on board 1, 0.25 exceeds it and
    // the reply reports the failed check instead.
    start("[BoardID0]\nOffsetCompensationLimit = 0.001\n"
          "[BoardID0/AI0]\nOffsetCompensation = 0.00012\n"
          "[BoardID0/AI1]\nOffsetCompensation = -0.0005\n"
          "[BoardID1]\nOffsetCompensationLimit = 0.001\n"
          "[BoardID1/AI0]\nOffsetCompensation = 0.25\n");
    // The two faults on board 0 hit the reading of the result and not the measurement. The last
    // question repeats the failed one without a new run and gets the values again, so a failed
    // read does not use up the result.
    play({
        {"KeLoSetParamStruct_str;BoardID0;OffsetCompensationMeasurement;run", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;offsetcompensationmeasurement",
         "!00; 0; AI0=0.00012;AI1=-0.0005"},
        {"KeLoSetParamStruct_str;BoardID1;OffsetCompensationMeasurement;run", "!01; 0"},
        {"KeLoGetParamStruct_str;BoardID1;OffsetCompensationMeasurement",
         std::string("!01; ") + kXmlFailed + "; Passed = False"},
        {"KeLoSetParamStruct_str;sim;Fault;malformed item=OffsetCompensationMeasurement count=1",
         "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;OffsetCompensationMeasurement",
         std::string("!00; ") + kXmlFailed},
        {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoGetParamStruct_str "
         "item=OffsetCompensationMeasurement code=1010 count=1",
         "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;OffsetCompensationMeasurement",
         "!00; KLPXI_ERR_BOARD_NOT_OPEN: board not open"},
        {"KeLoGetParamStruct_str;BoardID0;OffsetCompensationMeasurement",
         "!00; 0; AI0=0.00012;AI1=-0.0005"},
    });
}

TEST_F(StringCommandServer, BackupsGoToTheFolderOrToTheStationsPath)
{
    start();
    // Ends in a slash so that file names can be appended directly, both in the commands and in the
    // comparison below.
    const std::string given = home.path() + "/";
    // Without a path the reply is the bare status; with one it repeats the path as given. Each of
    // the three kinds is saved both ways so that the two files can be compared.
    play({
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;coneepromfile", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID1;BoardPropertiesFile", "!01; 0"},
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + given + "base.xml",
         "!00; 0; " + given + "base.xml"},
        {"KeLoGetParamStruct_str;BoardID0;ConEEPromFile;" + given + "con.xml",
         "!00; 0; " + given + "con.xml"},
        {"KeLoGetParamStruct_str;BoardID1;BOARDPROPERTIESFILE;" + given + "bp.xml",
         "!01; 0; " + given + "bp.xml"},
    });
    const std::string folder = backupFolder();
    // Pairs the name the program forms by itself, from kind, board or panel name and serial
    // number, with the file saved at the given path, and adds a fragment that identifies the right
    // document.
    const struct {
        std::string named;
        std::string given;
        std::string content;
    } files[] = {
        {"BaseEEprom_VARNO-8851_88510017.xml", "base.xml", "<SerialNumber>88510017</SerialNumber>"},
        {"ConEEProm_VARNO-8851-CP_CP88510017.xml", "con.xml",
         "<SerialNumber>CP88510017</SerialNumber>"},
        {"BoardProperties_VARNO-8852_88520042.xml", "bp.xml", "<SlotNo>3</SlotNo>"},
    };
    for (const auto& file : files) {
        const std::string text = readFile(folder + "/" + file.named);
        EXPECT_NE(text.find(file.content), std::string::npos) << file.named << "\n" << text;
        EXPECT_EQ(text.back(), '\n') << file.named;
        // Both ways must write the same bytes, so only the destination may depend on the path.
        EXPECT_EQ(text, readFile(given + file.given)) << file.named;
    }
    // Three and not six: a backup sent to a given path leaves no second copy in the folder.
    EXPECT_EQ(filesIn(folder).size(), 3u);
}

TEST_F(StringCommandServer, BackupNamesFromTheDriverCannotLeaveTheFolder)
{
    // Names and serial numbers that would climb out of the folder if they were put into a path
    // unchanged. "../../escape" turns into "_.__._escape" and "a/../b" into "a__._b".
    start("[BoardID0]\nBoardName = ../../escape\nSerialNumber = a/../b\n"
          "ConPanelName = ..\nConPanelSerialNumber = /\n");
    play({
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;ConEEPromFile", "!00; 0"},
    });
    // "/" becomes "_", and so does the first dot of every "..".
    std::vector<std::string> expected{"BaseEEprom__.__._escape_a__._b.xml", "ConEEProm__.__.xml"};
    auto names = filesIn(backupFolder());
    // The folder is read in no particular order, while the expected names are written in sorted
    // order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    // A backup that had climbed one level up would show here as a third name.
    EXPECT_TRUE(filesIn(home.calServer() + "/..").size() == 2u);
    EXPECT_TRUE(filesIn(home.path() + "/escape").empty());
}

TEST_F(StringCommandServer, FailedBackupsAnswerTheirCodes)
{
    start();
    // Where the line gave a path, the failure reply repeats it; where it gave none, the reply ends
    // with the error. A malformed document answers the general error, but a failing driver call
    // answers the driver's own text.
    play({
        // A device takes no backup, even one that would open.
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;/dev/full",
         std::string("!00; ") + kXmlFailed + "; /dev/full"},
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;/nonexistent/x.xml",
         std::string("!00; ") + kXmlFailed + "; /nonexistent/x.xml"},
        {"KeLoSetParamStruct_str;sim;Fault;malformed item=ConEEProm count=1", "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;ConEEPromFile", std::string("!00; ") + kXmlFailed},
        {"KeLoSetParamStruct_str;sim;Fault;status entry=KeLoGetParamStruct_str item=BaseEEprom "
         "code=1010 count=1",
         "!00; 0"},
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile",
         "!00; KLPXI_ERR_BOARD_NOT_OPEN: board not open"},
    });
    // None of the failures, including the two without a path, may leave a partial file behind.
    EXPECT_TRUE(filesIn(backupFolder()).empty());
    EXPECT_TRUE(home.waitForLog("cannot create /dev/full: not a regular file"));
}

// Every name in the folder, hidden ones (a temporary file) included.
std::vector<std::string> everythingIn(const std::string& folder)
{
    // Unlike filesIn, this throws when the folder does not exist, so a missing folder cannot pass
    // for an empty one. The iterator leaves out "." and ".." by itself.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(StringCommandServer, BackupThatCannotBeWrittenWholeLeavesTheEarlierFile)
{
    // Ignored here, ignored in the program: a write past its file size
    // limit then fails as on a full disk instead of ending it.
    struct sigaction ignore = {}, kept = {};
    // An ignored signal stays ignored through fork and exec, so it has to be set before start()
    // for the program to inherit it. The test's own handling is put back right after the launch.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &kept), 0);
    start();
    sigaction(SIGXFSZ, &kept, nullptr);
    const std::string named = "BaseEEprom_VARNO-8851_88510017.xml";
    const std::string given = home.path() + "/given.xml";
    const std::string earlier = "<BaseEEprom>earlier</BaseEEprom>\n";
    // Written after the start, as an ofstream creates no folders and this one has to exist by now.
    // Both destinations get the same earlier content, so either one being overwritten would be
    // noticed.
    std::ofstream(backupFolder() + "/" + named) << earlier;
    std::ofstream(given) << earlier;

    rlimit full{}, unlimited{};
    ASSERT_EQ(prlimit(app->pid(), RLIMIT_FSIZE, nullptr, &unlimited), 0);
    full = unlimited;
    // Lowers only the soft limit and keeps the hard one, which lets the limit be raised again
    // without privileges. The earlier text is 33 bytes long, so a backup fails once it grows past
    // that. The limit concerns regular files, so replies still get through the terminal.
    full.rlim_cur = earlier.size();
    ASSERT_EQ(prlimit(app->pid(), RLIMIT_FSIZE, &full, nullptr), 0);
    play({
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile", std::string("!00; ") + kXmlFailed},
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + given,
         std::string("!00; ") + kXmlFailed + "; " + given},
    });
    ASSERT_EQ(prlimit(app->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);

    EXPECT_EQ(readFile(backupFolder() + "/" + named), earlier);
    EXPECT_EQ(readFile(given), earlier);
    // The folder may hold nothing but the earlier file: a temporary file left by the failed
    // attempt would appear here even if its name were hidden.
    EXPECT_EQ(everythingIn(backupFolder()), std::vector<std::string>{named});
    // Once the disk takes it again, the backup is written.
    play({{"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + given, "!00; 0; " + given}});
    EXPECT_NE(readFile(given).find("<SerialNumber>88510017</SerialNumber>"), std::string::npos);
}

TEST_F(StringCommandServer, BackupOverTheLoadedDriverLibraryLeavesTheServerServing)
{
    const std::string folder = home.path() + "/driver";
    std::filesystem::create_directories(folder);
    const std::string library =
        folder + "/" + std::filesystem::path(driverLibrary()).filename().string();
    // The test overwrites a library the program is running from, so it works on a private copy and
    // leaves the real driver library alone.
    std::filesystem::copy_file(driverLibrary(), library);
    start("", {{"LD_LIBRARY_PATH", folder}});
    // Confirms that the process has mapped the copy and not the original. Without this, the backup
    // would overwrite a file nobody uses and the test would prove nothing.
    ASSERT_NE(readFile("/proc/" + std::to_string(app->pid()) + "/maps").find(library),
              std::string::npos);

    const std::string after = home.path() + "/after.xml";
    // Truncating the file in place would pull the mapped code from under the running process. The
    // two lines after the first call into the driver again and so show that its code is still
    // intact.
    play({
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + library, "!00; 0; " + library},
        // The driver runs on from the code it loaded.
        {"KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;" + after, "!00; 0; " + after},
        {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
    });
    // The library's path now holds a complete backup, identical to one written to an ordinary new
    // file.
    EXPECT_EQ(readFile(library), readFile(after));
}

// A settings file read at the start that is a FIFO; folder and file are
// relative to the temporary HOME.
struct SettingsFifoCase {
    // Becomes the last part of the test's name, so it may contain only letters, digits and
    // underscores and must be unique in the table.
    const char* name;
    const char* folder;
    const char* file;
    // The log line, after the file's full path when `pathFirst`.
    bool pathFirst;
    // With pathFirst the text begins with a space, because it is appended directly to the path.
    const char* logged;
    // All that is in the folder after the run.
    std::vector<std::string> left;
};

// Found by GoogleTest through the namespace of the type, so it has to stay beside the struct.
// Without it, a failing case would be described by the raw bytes of the struct.
void PrintTo(const SettingsFifoCase& c, std::ostream* out)
{
    *out << c.name;
}

class SettingsFifo : public StringCommandServer,
                     public ::testing::WithParamInterface<SettingsFifoCase> {};

TEST_P(SettingsFifo, IsNeitherReadNorReplacedAndTheServerServes)
{
    const SettingsFifoCase& c = GetParam();
    const std::string folder = home.path() + "/" + c.folder;
    std::filesystem::create_directories(folder);
    const std::string fifo = folder + "/" + c.file;
    // The FIFO must be in place before the start, when the settings are read. Opening a FIFO for
    // reading normally blocks until a writer comes, so a program that simply opened it would never
    // get as far as serving.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Points the configuration folder into the temporary home, so that the window settings are
    // looked up where the test put the FIFO and not in the user's own folder.
    start("", {{"XDG_CONFIG_HOME", home.path() + "/.config"}});
    play({{"VersionCALSERVER", "!00; 0; 7.7.1 [c]"}});
    EXPECT_TRUE(home.waitForLog((c.pathFirst ? fifo : "") + c.logged)) << home.logText();
    // The program is ended here and not in TearDown because settings could still be written on the
    // way out; the FIFO and the folder are judged only after the exit.
    app->interrupt();
    EXPECT_EQ(app->waitForExit(), 0);
    app.reset();
    struct stat info {};
    // lstat looks at the name itself without following a link, so a symbolic link put in the
    // FIFO's place would be noticed.
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // everythingIn sorts by byte value, so the table must list its names in that order: capitals,
    // then "_IPC.txt", then "settings.ini".
    EXPECT_EQ(everythingIn(folder), c.left);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFifo,
    ::testing::Values(
        SettingsFifoCase{"ServerSettings", "Mirelkan/VARNO_CAL", "settings.ini", false,
                         "settings.ini is not a regular file: not read, and the settings are "
                         "not stored",
                         {"E2PromBackups", "Logs", "_IPC.txt", "settings.ini"}},
        SettingsFifoCase{"WindowSettings", ".config/MIRELKAN", "ZIZEDUZI.conf", true,
                         " is not a regular file: not read, and the window's settings are not "
                         "stored",
                         {"ZIZEDUZI.conf"}},
        SettingsFifoCase{"OrganisationSettings", ".config", "MIRELKAN.conf", true,
                         " is not a regular file: not read, and the window's settings are not "
                         "stored",
                         {"MIRELKAN.conf"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(StringCommandServer, MeasurementSettingsAsStringItemsRefuseWhatTheMeasurementRefuses)
{
    start();
    // Values arrive as text and are read as numbers before the measurement judges them: trailing
    // letters and a leading space are accepted, while 0 blocks and -1 points are turned down.
    play({
        {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
        {"KeLoSetParamStruct_str;BoardID0;AVG_BLOCK_COUNT;12abc", "!00; 0"},
        {"KeLoSetParamStruct_str;BoardID0;avg_block_count;0", std::string("!00; ") + kRefused},
        {"KeLoSetParamStruct_str;BoardID0;AVG_BLOCK_COUNT;99999999999",
         std::string("!00; ") + kRefused},
        {"KeLoSetParamStruct_str;BoardID0;FILTER_POINTS; 3", "!00; 0"},
        {"KeLoSetParamStruct_str;BoardID0;FILTER_POINTS;-1", std::string("!00; ") + kRefused},
        {"KeLoSetParamStruct_str;BoardID0;FILTER_TRIGGER;1.5e-3", "!00; 0"},
    });
    EXPECT_TRUE(home.waitForLog("AVG_BLOCK_COUNT 0 refused by the measurement"));
    // 99999999999 does not fit an int and is held at the largest one. Cut to 32 bits it would have
    // become 1215752191, a plausible positive count that is not what was sent.
    EXPECT_TRUE(home.waitForLog("AVG_BLOCK_COUNT 2147483647 refused by the measurement"));
    EXPECT_TRUE(home.waitForLog("FILTER_POINTS -1 refused by the measurement"));
}

TEST_F(StringCommandServer, MeasurementSettingsDoNotDependOnTheirOrderButMustFitTheStart)
{
    start();
    play({
        // Before the update, with blocks of 1000 scans to come.
        {"KeLoSetParam_i32;0;FILTER_POINTS;200", "!00; 0"},
        {"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"},
    });
    EXPECT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0"), "!00; 0");
    // The same value meets three outcomes. While blocks of 1000 scans are running, 5000 points are
    // refused at once; after the stop they are accepted, since the block size may still change;
    // the next start then fails because the two do not fit. That start goes through play, as its
    // refusal is the expected answer.
    play({
        {"KeLoSetParam_i32;0;FILTER_POINTS;5000", std::string("!00; ") + kRefused},
        {"KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0", "!00; 0"},
        {"KeLoSetParam_i32;0;FILTER_POINTS;5000", "!00; 0"},
        {"KeLoSetParam_i32;0;CMD_START_ACQUISITION;0",
         "!00; KLPXI_ERR_INVALID_VALUE: invalid value"},
    });
    EXPECT_TRUE(home.waitForLog("ERROR: measurement on board 0 not started: FILTER_POINTS 5000 "
                                "exceed the block of 1000 scans"));
}

// The panel counters of board 0 answer what the production test sets up.
const char* const kPanelBoard = "[BoardID0]\nBlockSize = 100\nBlockCount = 20\n"
                                "[BoardID0/AcqProp]\nSampleRate = 10000\nOperationMode = Master\n"
                                "[BoardID0/CNT0]\nSignal = panel\nMode = Count\n"
                                "Source_A = Ext\nUsed = False\n"
                                "[BoardID0/CNT1]\nSignal = panel\nMode = Count\n"
                                "Source_A = Ext\nUsed = False\n"
                                "[BoardID0/BoardCNT0]\nSignal = panel\nUsed = False\n";

TEST_F(StringCommandServer, InternalTestPassesOnAHealthyBoardInAnyLetterCase)
{
    start(kPanelBoard);
    // Here the status says whether the internal test passed: 0 for the healthy board, 1 for a test
    // name that does not exist.
    play({
        {"KeLoSetParamStruct_str;BoardID0;internalTest;VARNO-8851-BASE_BASECP", "!00; 0"},
        {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;NoSuchTest", "!00; 1"},
    });
}

struct ResumeCase {
    const char* name;
    std::string simConfig;
    // The whole reply to the average question, prefix included. It must be the same before the
    // internal test and after it.
    std::string value;
    bool overflows;
};

class MeasurementAfterInternalTest : public StringCommandServer,
                                     public ::testing::WithParamInterface<ResumeCase> {};

// Board 1's ring holds 0.4 s: it overflows while board 0 is tested. Its
// geometry differs from board 0's, which the test's set-up reads.
const std::string kSmallRingBoard1 = std::string(kPanelBoard) +
                                     "[BoardID1]\nBlockSize = 1000\nBlockCount = 4\n"
                                     "[BoardID1/AcqProp]\nSampleRate = 10000\n"
                                     "OperationMode = Slave\n"
                                     "[BoardID1/AI1]\nValue = -2\n";

TEST_P(MeasurementAfterInternalTest, OnAnotherBoardGoesOn)
{
    start(GetParam().simConfig);
    // One question for both readings of board 1, so that before and after are compared on the same
    // channel.
    const std::string avg = "KeLoGetParamStruct_str;BoardID1/AI1;AVG";
    play({{"KeLoSetParam_i32;1;CMD_UPDATE_PARAM_ALL;0", "!01; 0"}});
    EXPECT_EQ(station.startUntilValid("KeLoSetParam_i32;1;CMD_START_ACQUISITION;0"), "!01; 0");
    // The internal test runs on board 0 while board 1 is measuring. Reading the average first
    // proves that there was a measurement to interrupt.
    play({
        {avg, GetParam().value},
        {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP", "!00; 0"},
    });
    EXPECT_TRUE(home.waitForLog("Measurement on board 1 resumed after the internal test"));
    // Fresh blocks of board 1 come in again; after an overflow during the
    // test they do once the reader has restarted the board.
    EXPECT_EQ(station.askUntilValid(avg), GetParam().value);
    // The warning is demanded only of the small ring; the default case makes no statement about
    // it.
    if (GetParam().overflows) {
        EXPECT_TRUE(home.waitForLog("WARNING: BUFFER OVERFLOW/OVERWRITE OCCURED"));
    }
    // Asked last, with fresh values already in, to show that board 1 is still acquiring after the
    // resume. It is left running, so TearDown also covers quitting in that state.
    play({{"KeLoGetParam_i32;1;CMD_ACQ_STATE", "!01; 0; 1"}});
}

INSTANTIATE_TEST_SUITE_P(
    Rings, MeasurementAfterInternalTest,
    ::testing::Values(ResumeCase{"DefaultBoards", "", "!01; 0; -2.00012", false},
                      ResumeCase{"Board1OverflowsDuringTheTest", kSmallRingBoard1, "!01; 0; -2",
                                 true}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

TEST_F(StringCommandServer, InternalTestOnABoardNumberNoBoardCanHaveIsRefused)
{
    start(kPanelBoard);
    // 2147483648 is one more than the largest int, and 4294967295 would turn into -1 if it were
    // cut to 32 bits. The reply repeats each number in full, so the caller can see which target
    // was refused.
    play({
        {"KeLoSetParamStruct_str;BoardID4294967295;INTERNALTEST;VARNO-8851-BASE_BASECP",
         "!4294967295; 1002"},
        {"KeLoSetParamStruct_str;BoardID2147483648;INTERNALTEST;VARNO-8851-BASE_BASECP",
         "!2147483648; 1002"},
    });
    EXPECT_TRUE(home.waitForLog("INTERNALTEST refused: no board BoardID4294967295"));
    EXPECT_TRUE(home.waitForLog("INTERNALTEST refused: no board BoardID2147483648"));
    // Board 0 was left alone: no measurement was started on it.
    EXPECT_EQ(home.logText().find("Starting measurement"), std::string::npos);
}

TEST_F(StringCommandServer, InternalTestFailsWithAnInjectedFault)
{
    start(kPanelBoard);
    // This fault has no count. The internal test reports it as status 1, the same as an unknown
    // test name, and the version question shows that the server still answers afterwards.
    play({
        {"KeLoSetParamStruct_str;sim;Fault;temperature board=0 value=0xFFFF", "!00; 0"},
        {"KeLoSetParamStruct_str;BoardID0;INTERNALTEST;VARNO-8851-BASE_BASECP", "!00; 1"},
        {"VersionCALSERVER", "!00; 0; 7.7.1 [c]"},
    });
}

TEST_F(StringCommandServer, CtrlCDuringARunQuitsCleanly)
{
    start();
    play({{"KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0", "!00; 0"}});
    EXPECT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0"), "!00; 0");
    // A valid average proves that the acquisition is really delivering when the interrupt comes.
    play({{"KeLoGetParamStruct_str;BoardID0/AI3;AVG", "!00; 0; 1.25"}});
    app->interrupt();
    EXPECT_EQ(app->waitForExit(), 0);
    // Output and status file are read only after the exit, when the program has nothing more to
    // write.
    EXPECT_NE(app->output().find("-> VARNO_CAL Shut Down flag set\n"), std::string::npos);
    EXPECT_EQ(readFile(home.calServer() + "/_IPC.txt"), "STOPPED");
    // The exit has been checked above; without the reset TearDown would interrupt a process that
    // is already gone.
    app.reset();
}

} // namespace
} // namespace varno_test
