#include "app_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

namespace varno_test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kCtrlCReady = "-> Close Appi with Ctrl-C\n";
const char* const kListening = "VARNO_CAL listener started";
const char* const kVersionReply = "!00; 0; 7.7.1 [c]";

// The program serving a pseudo-terminal in command-line mode.
class Serving : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& env = {})
    {
        app = std::make_unique<AppProcess>(home, std::vector<std::string>{"-c", "-s", "1", "-p",
                                                                          station.portName()},
                                           env);
        ASSERT_TRUE(app->waitForOutput(kCtrlCReady)) << app->output();
        ASSERT_TRUE(home.waitForLog(kListening)) << home.logText();
    }

    std::string ipcText() const { return readFile(home.calServer() + "/_IPC.txt"); }

    void TearDown() override
    {
        if (app) {
            app->interrupt();
            app->waitForExit();
        }
    }

    TempHome home;
    Station station;
    std::unique_ptr<AppProcess> app;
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

} // namespace
} // namespace varno_test
