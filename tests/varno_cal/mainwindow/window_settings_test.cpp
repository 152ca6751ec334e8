/*
 * Each test starts the whole main window against a simulated driver and checks what settings,
 * choices and quitting do to it. A test first writes the user store or settings.ini, because the
 * program reads them as it comes up, then looks at the live window inside the callback given to
 * run. What the callback copied out is compared once the run is over, together with the files, the
 * log folder and the journal in which the simulation notes driver calls. The last test watches the
 * order of the quit, using a station that keeps asking from its own thread and a log sink that
 * checks at the moment a message is logged.
 */
#include "main_window.h"

#include "program_session.h"
#include "pty_station.h"
#include "uni_net_interface.h"
#include "user_store.h"
#include "window_driver.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The shared session, user store and window helpers of this folder.
using namespace varno_test;

// Expected value of the rows in which no interface is chosen. Its empty name is also what tells
// the test that no address may reach the driver.
const NetInterface kNoInterface{};

// The comparison is exact, letter case included.
bool systemHasInterface(const std::string& name)
{
    for (const uni::NetInterface& system : uni::NetInterface::getInterfaces())
        if (system.name() == name)
            return true;
    return false;
}

// Averages the lightness of the pixels, which QColor gives from 0 to 255: one black and one white
// pixel make 127.5. A null image gives -1, and the division by its zero area is then not
// evaluated.
double meanLightness(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += QColor(image.pixel(x, y)).lightness();
    return image.isNull() ? -1 : sum / (image.width() * image.height());
}

class WindowSettingsTest : public testing::Test {
protected:
    // Qt reads the variable when the application object is made, so it has to be set before a run.
    // The last argument replaces a platform chosen outside the test.
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

TEST_F(WindowSettingsTest, ThemeResourcesAreTwoDifferentSheets)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    std::string dark, light, other;
    program.run({}, [&](MainWindow&) {
        dark = resourceSheet("dark");
        light = resourceSheet("light");
        other = resourceSheet("default");
    });
    EXPECT_NE(dark, "");
    EXPECT_NE(light, "");
    EXPECT_NE(dark, light);
    // A name without a sheet gives an empty text, which is what the tests below expect for unknown
    // themes.
    EXPECT_EQ(other, "");
}

TEST_F(WindowSettingsTest, StoredThemeStylesTheWholeApplicationAtStart)
{
    struct Case {
        const char* stored;
        const char* resource;
    };
    // A name without a resource gives the platform's own look.
    const std::vector<Case> cases{{"dark", "dark"},      {"light", "light"}, {"default", nullptr},
                                  {"", nullptr},         {nullptr, nullptr}, {"Dark", nullptr},
                                  {"solarized", nullptr}};
    // Filled by case index, because dark and light are compared with fixed limits after the loop.
    // The first two cases therefore have to stay dark and light.
    std::vector<double> lightness(cases.size(), -1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.stored ? std::string("\"") + c.stored + "\"" : "no ColorTheme key");
        ProgramSession program(kTwoBoards);
        useConfigOf(program);
        // A null theme leaves the key out, which is a different case from the stored empty text.
        // The null interface leaves that key out as well.
        storeUserSettings(program, c.stored, nullptr);
        // The start value is no possible sheet, so a callback that never ran cannot pass for a
        // window without a style.
        std::string sheet = "unset", expected, windowSheet;
        std::vector<std::string> warnings;
        // Qt's message handler is a plain function: it reaches the list
        // through a static.
        static std::vector<std::string>* seen = nullptr;
        // The static outlives the loop turn but the list does not, so it is pointed at the new
        // list in each turn, before the handler can run.
        seen = &warnings;
        // Only a lambda without captures converts to the plain function pointer Qt takes. Messages
        // that do not mention a style, in whatever letter case, are dropped, so unrelated output
        // of the platform does not fail the case.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) {
                if (message.contains(QLatin1String("style"), Qt::CaseInsensitive))
                    seen->push_back(text(message));
            });
        program.run({}, [&](MainWindow& w) {
            sheet = text(qApp->styleSheet());
            expected = c.resource ? resourceSheet(c.resource) : std::string();
            windowSheet = text(w.styleSheet());
            lightness[i] = meanLightness(w.grab().toImage());
        });
        // Put back before the list goes out of scope; a later message would otherwise be pushed
        // into a destroyed vector.
        qInstallMessageHandler(previous);
        EXPECT_EQ(sheet, expected);
        // The theme belongs to the application, so that dialogs get it too; the window must not
        // carry a sheet of its own.
        EXPECT_EQ(windowSheet, "");
        EXPECT_EQ(warnings, std::vector<std::string>{});
    }
    // Qt parsed the sheets: the dark theme is drawn dark, the light one light.
    EXPECT_LT(lightness[0], 100);
    EXPECT_GT(lightness[1], 170);
}

TEST_F(WindowSettingsTest, StoredInterfaceIsChosenFromTheSystemListOnlyWhenItQualifies)
{
    struct Case {
        std::string story;
        // No value means that the key is missing from the store, an empty text that the key is
        // there without a name.
        std::optional<std::string> stored;
        NetInterface expected;
    };
    // Without a loopback device of this name, its row would pass merely because the name is
    // unknown, and would say nothing about the flag and address rules.
    ASSERT_TRUE(systemHasInterface("lo"));
    std::vector<Case> cases{
        {"no key", std::nullopt, kNoInterface},
        {"empty name", std::string(), kNoInterface},
        {"Off", std::string("Off"), kNoInterface},
        {"loopback: no broadcast flag, all-zero hardware address", std::string("lo"), kNoInterface},
        {"gone", std::string("varno-gone0"), kNoInterface},
    };
    // A machine (or sandbox) without an interface that has a broadcast and
    // an IPv4 address cannot show the choosable rows; the others still run.
    const std::optional<NetInterface> choosable = choosableInterface();
    if (choosable) {
        cases.push_back({"choosable", text(choosable->name), *choosable});
        cases.push_back({"choosable, other letter case", text(choosable->name.toUpper()),
                         kNoInterface});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        ProgramSession program(kTwoBoards);
        useConfigOf(program);
        storeUserSettings(program, "default", c.stored ? c.stored->c_str() : nullptr);
        // Preset to a name no row expects: a default value would equal the expected result of most
        // rows even if the callback never ran.
        NetInterface chosen;
        chosen.name = QStringLiteral("not read");
        program.run({}, [&](MainWindow& w) { chosen = w.getNetworkIfSettings(); });
        EXPECT_EQ(describe(chosen), describe(c.expected));

        // The network driver gets the chosen interface's address and mask.
        const auto localIp = program.sim().journalLines({"varnoetapi/config", "LocalIP"});
        const auto netMask = program.sim().journalLines({"varnoetapi/config", "NetMask"});
        if (c.expected.name.isEmpty()) {
            EXPECT_EQ(localIp, std::vector<std::string>{});
            EXPECT_EQ(netMask, std::vector<std::string>{});
        } else {
            // Stops here on a wrong count, since the checks below index the first line.
            ASSERT_EQ(localIp.size(), 1u);
            ASSERT_EQ(netMask.size(), 1u);
            // The quotes are part of the search, so an address that is only the beginning or the
            // end of the written one does not match.
            EXPECT_NE(localIp[0].find("value=\"" + text(c.expected.address) + "\""),
                      std::string::npos)
                << localIp[0];
            EXPECT_NE(netMask[0].find("value=\"" + text(c.expected.netmask) + "\""),
                      std::string::npos)
                << netMask[0];
        }
    }
}

TEST_F(WindowSettingsTest, ChoicesMadeWhileRunningTakeEffectButTheStoreIsLeftAlone)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    storeUserSettings(program, "light", "Off");
    // Taken after the settings were stored and before the run, so that any write by the program
    // shows as a difference in the text.
    const std::string before = readFile(userStore(program));
    std::vector<std::string> sheets;
    std::string chosen;
    program.run({}, [&](MainWindow& w) {
        // The run starts with the stored light theme, so the first choice is already a change.
        // Dark comes twice, to show that a theme can be chosen again after the sheet was emptied.
        for (const char* theme : {"dark", "no-such-theme", "light", "dark"}) {
            w.selectColorTheme(QString::fromLatin1(theme));
            sheets.push_back(text(qApp->styleSheet()));
        }
        // The fields all differ, so a mixed-up or lost one shows in the described text. The values
        // are made up: a choice made in the running program is taken as given, not looked up in
        // the system list.
        NetInterface n;
        n.kind = 7;
        n.index = 3;
        n.address = QStringLiteral("198.51.100.7");
        n.netmask = QStringLiteral("255.255.255.0");
        n.name = QStringLiteral("eth9");
        w.selectNetworkInterface(n);
        chosen = describe(w.getNetworkIfSettings());
        click(w, "m_btn_quit");
    });
    // The unknown theme must empty the sheet; keeping the dark one chosen just before it would be
    // wrong.
    EXPECT_EQ(sheets, (std::vector<std::string>{resourceSheet("dark"), "", resourceSheet("light"),
                                                resourceSheet("dark")}));
    EXPECT_EQ(chosen, "7 3 198.51.100.7 255.255.255.0 [eth9]");
    // Only the settings dialog's OK writes the store; quitting does not.
    EXPECT_EQ(readFile(userStore(program)), before);
}

TEST_F(WindowSettingsTest, AboutBoxesShowWithoutBlockingAndNameTheVersions)
{
    struct Case {
        const char* action;
        const char* title;
        // An empty text accepts any body, as for the box whose wording belongs to Qt.
        const char* textStart;
    };
    const std::vector<Case> cases{
        {"actionAbout", "About MIRELKAN ZIZEDUZI ...",
         "<h2>MIRELKAN ZIZEDUZI V7.7.1.8228</h2><p>Using VARNO API 3.1.4<p>"},
        {"actionAbout_Qt", "About Qt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ProgramSession program(kTwoBoards);
        useConfigOf(program);
        std::string title, body;
        int boxes = 0;
        program.run({}, [&](MainWindow& w) {
            // The timer lives no longer than this callback, so the box has to be found and
            // accepted while the trigger below is still processing events.
            QTimer answer;
            answer.setInterval(10);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    // Counted rather than flagged, so that a second box opened by the same action
                    // fails the test.
                    ++boxes;
                    title = text(box->windowTitle());
                    body = text(box->text());
                    box->accept();
                }
            });
            answer.start();
            widget<QAction>(w, c.action)->trigger();
        });
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(title, c.title);
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // test for the beginning of the text.
        EXPECT_EQ(body.rfind(c.textStart, 0), 0u) << body;
    }
}

// The value of the key in the general section of an INI file, as written.
std::string iniValue(const std::string& path, const std::string& key)
{
    // Takes the first line that begins with the key and an equals sign, so a longer key ending in
    // the same word is not mistaken for it. Sections are not followed: the same key in an earlier
    // section would win.
    std::istringstream lines(readFile(path));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    // A missing key gives a marker that names it, which equals no rate and makes the failure
    // readable.
    return "<no " + key + ">";
}

// Joins the files in whatever order the directory yields them, so callers should search for text
// from one entry, not across files. With the error code passed, a folder that does not exist gives
// an empty text instead of an exception.
std::string logFolderText(const std::string& folder)
{
    std::string all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        all += readFile(entry.path().string());
    return all;
}

// The reply of a station line, asked from another thread while the event
// loop runs; empty when none came.
std::string askedWhileRunning(const varno_test::Station& station, const std::string& line)
{
    // The lambda refers to the caller's station and line. That holds even when the wait runs out,
    // because the destructor of a future made by std::async waits for its thread to end.
    auto reply = std::async(std::launch::async, [&] { return station.ask(line); });
    // The zero wait only polls, while qWaitFor keeps processing events between the polls. Blocking
    // on the future here would stop the event loop the window needs.
    const bool came = QTest::qWaitFor(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000);
    return came ? reply.get() : std::string();
}

TEST_F(WindowSettingsTest, ServerStartsAtTheShownRateOrSaysWhyAndTheFileKeepsTheRateInUse)
{
    struct Case {
        const char* stored;
        bool commandLine;
        // Another port in this process has the line.
        bool lineHeld;
        // The text of the rate box as the window comes up, before the start button is clicked.
        const char* shown;
        // The rate the start tries.
        const char* used;
        // Empty: the server starts and answers.
        std::string reason;
    };
    // The kernel ends the name with a newline, which must not get into the expected message. If
    // nothing but newlines were read, npos + 1 is 0 and the whole text is erased.
    std::string self = readFile("/proc/self/comm");
    self.erase(self.find_last_not_of('\n') + 1);
    const std::string inUse = "in use by process " + std::to_string(getpid()) + " (" + self + ")";
    const std::vector<Case> cases{
        {"-5", false, false, "115200", "115200", ""},
        {"0", false, false, "115200", "115200", ""},
        {"12345", false, false, "115200", "115200", ""},
        {"fast", false, false, "115200", "115200", ""},
        // Read as a list of two texts.
        {"12,345", false, false, "115200", "115200", ""},
        // Listed, but no rate of the serial port.
        {"230400", false, false, "230400", "230400", "baud rate 230400 not supported"},
        {"9600", false, false, "9600", "9600", ""},
        {"57600", false, true, "57600", "57600", inUse},
        // Nothing is shown, and the line is opened as the window would.
        {"fast", true, false, "115200", "115200", ""},
        {"12,345", true, false, "115200", "115200", ""},
        {"9600", true, false, "9600", "9600", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.commandLine ? ", command line" : ", window") +
                     (c.lineHeld ? ", line held" : ""));
        ProgramSession program(kTwoBoards);
        useConfigOf(program);
        varno_test::Station station;
        if (c.lineHeld)
            station.port();
        const std::string folder = program.home() + "/Mirelkan/VARNO_CAL";
        // Opening a file for writing does not create its folder, and the program has not run yet
        // to make one.
        std::filesystem::create_directories(folder);
        const std::string settingsFile = folder + "/settings.ini";
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // complete before the program reads it.
        std::ofstream(settingsFile)
            << "[General]\nBaudRate=" << c.stored << "\nSerialPort=" << station.portName() << "\n";

        std::string shown, startStop, reply;
        int rows = 0;
        std::vector<std::string> lines;
        const std::vector<std::string> options =
            c.commandLine ? std::vector<std::string>{"-c"} : std::vector<std::string>{};
        const int status = program.run(options, [&](MainWindow& w) {
            auto* bauds = widget<QComboBox>(w, "m_cmb_baudrate");
            shown = text(bauds->currentText());
            rows = bauds->count();
            auto* startStopButton = widget<QPushButton>(w, "m_btn_start_stop");
            startStopButton->click();
            // The button's text tells the outcome of the click: it turns to the stop wording only
            // if the server came up. A refused start leaves it as it was.
            startStop = text(startStopButton->text());
            if (startStop == "Stop Server") {
                // Asked only of a running server, and through the helper, because this callback
                // runs on the window's own thread.
                reply = askedWhileRunning(station, "VersionCALSERVER");
                startStopButton->click();
            }
            drained(w);
            lines = shownLines(w);
            click(w, "m_btn_quit");
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shown, c.shown);
        // The same count in every case shows that an unlisted stored rate, such as 12345, is not
        // added to the list.
        EXPECT_EQ(rows, 30);
        EXPECT_EQ(startStop, c.reason.empty() ? "Stop Server" : "Start Server");
        const std::string logText = logFolderText(folder + "/Logs");
        EXPECT_NE(logText.find("Starting VARNO_CAL listening on port " + station.portName() +
                               " at " + c.used),
                  std::string::npos)
            << logText;
        // A stored rate counts as offered if the box shows it unchanged. 230400 is offered
        // although its start fails; 12345 is shown as 115200 and is not.
        const bool offered = std::string(c.stored) == c.shown;
        // Checked both ways: the remark must be logged for a replaced rate and must be missing for
        // an accepted one.
        EXPECT_EQ(logText.find(" is not offered, 115200 is used") != std::string::npos, !offered)
            << logText;
        if (c.reason.empty()) {
            EXPECT_EQ(reply.rfind("!00", 0), 0u) << reply;
        } else {
            const std::string entry =
                "Could not open serial port " + station.portName() + ": " + c.reason;
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(entry) != std::string::npos;
            })) << testing::PrintToString(lines);
            // Unlike the entry in the window, the one in the log also names the rate that was
            // tried.
            EXPECT_NE(logText.find("Could not open ort " + station.portName() + " at " + c.used +
                                   ": " + c.reason),
                      std::string::npos)
                << logText;
        }
        // The file keeps the rate in use, written as the number it is.
        EXPECT_EQ(iniValue(settingsFile, "BaudRate"), c.used);
    }
}

// Keeps the worker busy with driver calls from the station's side of a
// pseudo-terminal, so that any call after the driver's release would show.
class BusyStation {
public:
    // Destroying a std::thread that is still joinable ends the process, so a test left early by a
    // failed assertion has to join here as well.
    ~BusyStation() { stop(); }
    const std::string& slave() const { return m_station.portName(); }
    int answers() const { return m_answers; }

    // Meant for one start per object: the stop flag is never cleared, and assigning over a running
    // thread would end the process.
    void start()
    {
        m_thread = std::thread([this] {
            const std::string ask = "KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE\r";
            while (!m_stop) {
                // A full line discipline only refuses; nobody may wait here.
                if (m_station.offer(ask) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // A zero timeout takes just the bytes that have already come. Every exclamation
                // mark counts as one answer, since the comparison adds 1 or 0.
                for (const char c : m_station.unasked(std::chrono::milliseconds(0)))
                    m_answers += c == '!';
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    // May be called more than once; after the first join the thread is no longer joinable. The
    // destructor relies on this when the test has already stopped the station.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    varno_test::Station m_station;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answers{0};
};

// Runs the check on the thread that logs the message, at that moment.
class OnLogMessage
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    OnLogMessage(std::string message, std::function<void()> check)
        : m_message(std::move(message)), m_check(std::move(check))
    {
    }
    // A record without a text message gives an empty reference, so that is tested before the
    // comparison. The whole message has to be equal, not just a part of it.
    void consume(const boost::log::record_view& record)
    {
        const auto message = boost::log::extract<std::string>("Message", record);
        if (message && *message == m_message)
            m_check();
    }

private:
    std::string m_message;
    std::function<void()> m_check;
};

// A file that cannot be read gives the smallest possible time. A settings file the quit failed to
// write therefore counts as older than the journal and fails the order check.
std::filesystem::file_time_type modified(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::last_write_time(path, ignored);
}

TEST_F(WindowSettingsTest, QuitJoinsTheWorkerThenReleasesTheDriverThenStoresThenSignalsStopped)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    BusyStation station;
    ASSERT_FALSE(station.slave().empty());

    const auto deInits = [&] { return program.sim().journalLines({"KeLoDriverDeInit"}).size(); };
    // -1 stands for a worker whose stop was never logged, which is thus kept apart from 0, a stop
    // with no release before it.
    std::atomic<long> deInitsWhenWorkerStopped{-1};
    auto backend = boost::make_shared<OnLogMessage>("VARNO_CAL listener stopped", [&] {
        deInitsWhenWorkerStopped = long(deInits());
    });
    auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<OnLogMessage>>(backend);
    boost::log::core::get()->add_sink(sink);
    // With logging disabled the core drops records before any sink sees them, and the check would
    // never run.
    boost::log::core::get()->set_logging_enabled(true);

    std::string settingsPath, ipcPath, ipcAtStore;
    bool serving = false;
    QString portAtStore, baudAtStore, startAtStore;
    std::string lastCallAtStore;
    const int status = program.run({"-p", station.slave(), "-b", "9600"}, [&](MainWindow& w) {
        settingsPath = program.findFile("settings.ini");
        ipcPath = settingsPath.substr(0, settingsPath.rfind('/')) + "/_IPC.txt";
        // A value the operator changed during the run must reach the file.
        widget<QComboBox>(w, "m_cmb_baudrate")->setCurrentText(QStringLiteral("57600"));
        click(w, "m_btn_start_stop");
        station.start();
        // Five answers show that the worker is really making driver calls when the quit comes; the
        // station goes on asking throughout the quit.
        serving = QTest::qWaitFor([&] { return station.answers() >= 5; }, 10000);

        // Whatever is in these files afterwards was written by the quit.
        std::filesystem::remove(settingsPath);
        std::ofstream(ipcPath, std::ios::binary) << "RUNNING";
        // Connected after the application's slot, so it runs right after it.
        QObject::connect(&w, &MainWindow::quitApplication, [&] {
            ipcAtStore = readFile(ipcPath);
            const auto journal = program.sim().journal();
            lastCallAtStore = journal.empty() ? std::string() : journal.back();
            // A fresh object reads the file that was removed above, so the values can only come
            // from what the quit stored.
            QSettings stored(QString::fromStdString(settingsPath), QSettings::IniFormat);
            portAtStore = stored.value("SerialPort").toString();
            baudAtStore = stored.value("BaudRate").toString();
            startAtStore = stored.value("StartServer").toString();
        });
        click(w, "m_btn_quit");
    });
    // The station is stopped and the sink removed before the first assertion that may leave the
    // test, because the sink's check refers to local variables here.
    station.stop();
    boost::log::core::get()->remove_sink(sink);

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(serving) << station.answers() << " answers";
    EXPECT_EQ(deInitsWhenWorkerStopped, 0) << "the worker ran on after the driver was released";
    const auto journal = program.sim().journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(deInits(), 1u);
    EXPECT_NE(journal.back().find("KeLoDriverDeInit"), std::string::npos) << journal.back();

    EXPECT_NE(lastCallAtStore.find("KeLoDriverDeInit"), std::string::npos) << lastCallAtStore;
    EXPECT_EQ(text(portAtStore), station.slave());
    EXPECT_EQ(text(baudAtStore), "57600");
    // The server was running at the quit, yet the stored flag stays false: starting by the button
    // does not turn it on.
    EXPECT_EQ(text(startAtStore), "false");
    EXPECT_EQ(ipcAtStore, "RUNNING");

    // The journal's last line is the de-init: the file was stored after it.
    const std::string journalFile = std::getenv("VARNO_SIM_JOURNAL");
    // Equal times are allowed, since quick writes can fall into one tick of the file system's
    // clock.
    EXPECT_LE(modified(journalFile), modified(settingsPath));
    EXPECT_LE(modified(settingsPath), modified(ipcPath));
    EXPECT_EQ(readFile(ipcPath), "STOPPED");
}

} // namespace
