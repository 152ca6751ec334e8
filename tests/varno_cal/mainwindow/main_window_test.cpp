/*
 * Runs the whole program once per test case, operates its main window and checks what the operator
 * sees, what is logged, what is stored and what the simulated driver records. A ProgramSession
 * comes first in a test, because it sets up the home folder and the simulated boards that the
 * program then meets. Its run() passes the window to a lambda, which clicks or reads widgets and
 * copies the results into locals of the test. Most expectations follow after run() has returned,
 * when the application object is gone and only those copies, the log, the files and the driver
 * journal remain.
 */
#include "main_window.h"

#include "log_capture.h"
#include "program_session.h"
#include "pty_station.h"
#include "window_driver.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using varno_test::ProgramSession;
using varno_test::readFile;
using varno_test::Station;
using varno_test::text;
using varno_test::widget;

// Board 0 sorts after board 1 in every text column, so a table that sorted
// while it was filled would mix the two boards' cells.
const char* const kTwoBoards = R"(
[driver]
ApiVersion = 3.1.4
SysVersion = 9.2.6

[BoardID0]
BoardName = VARNO-8852
SerialNumber = 88520042
ChassisName = SIM-ZULU
ChassisNo = 7
SlotNo = 9
ConPanelSerialNumber = CP88520042

[BoardID1]
BoardName = VARNO-8851
SerialNumber = 88510017
ChassisName = SIM-ALPHA
ChassisNo = 3
SlotNo = 2
ConPanelSerialNumber = CP88510017
)";

// With no board section at all the driver still answers with a version, but the board table has
// nothing to show.
const char* const kNoBoards = R"(
[driver]
ApiVersion = 3.1.4
)";

// The whole message must match, not a part of it. The records are fetched afresh on each call, so
// the function can be polled while the program is still running.
bool logged(const varno_test::LogCapture& log, const std::string& message)
{
    for (const auto& r : log.recordsOf("CAL_LOG"))
        if (r.message == message)
            return true;
    return false;
}

// The IPC file lies beside settings.ini in the program's own folder.
std::string ipcFile(const ProgramSession& program)
{
    // An empty result means that settings.ini does not exist yet, and it is passed on for the
    // caller to test. Without that check the empty path would turn into "/_IPC.txt" in the root
    // folder. Otherwise the file name is replaced: "/tmp/h/x/settings.ini" gives
    // "/tmp/h/x/_IPC.txt".
    const std::string settings = program.findFile("settings.ini");
    return settings.empty() ? settings : settings.substr(0, settings.rfind('/')) + "/_IPC.txt";
}

class MainWindowTest : public testing::Test {
protected:
    // Qt reads the platform when the application object is created, which happens inside run(), so
    // setting it here is early enough. The final 1 overrides a value inherited from the
    // environment.
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// What the operator sees of the mode- and state-dependent controls.
struct Controls {
    bool serverChecked;
    bool calChecked;
    bool modesEnabled;
    bool portVisible;
    bool portEnabled;
    bool openVisible;
    bool openEnabled;
    bool runVisible;
    bool scriptLabelVisible;
    // Caption in front of the port or file controls, "Serial Port:" or "Cal File:" depending on
    // the mode.
    std::string chooser;
    std::string startStop;
    std::string status;

    // Fields are compared by hand, so a new field must be added here as well, or a difference in
    // it would go unnoticed. The printing operator and the positional initialisers below need it
    // too.
    bool operator==(const Controls& o) const
    {
        return serverChecked == o.serverChecked && calChecked == o.calChecked &&
               modesEnabled == o.modesEnabled && portVisible == o.portVisible &&
               portEnabled == o.portEnabled && openVisible == o.openVisible &&
               openEnabled == o.openEnabled && runVisible == o.runVisible &&
               scriptLabelVisible == o.scriptLabelVisible && chooser == o.chooser &&
               startStop == o.startStop && status == o.status;
    }
};

// GoogleTest uses this operator to show both sides of a failed comparison. Flags print as 1 or 0,
// and pairs read visible/enabled: "port 1/0" is a port that is shown but locked.
std::ostream& operator<<(std::ostream& os, const Controls& c)
{
    return os << "{server " << c.serverChecked << ", cal " << c.calChecked << ", modes on "
              << c.modesEnabled << ", port " << c.portVisible << "/" << c.portEnabled << ", open "
              << c.openVisible << "/" << c.openEnabled << ", run " << c.runVisible
              << ", script label " << c.scriptLabelVisible << ", \"" << c.chooser << "\", \""
              << c.startStop << "\", \"" << c.status << "\"}";
}

// Takes one snapshot of the controls and checks the pairs that Controls holds only once. These
// checks are EXPECT, since the ASSERT macros need a function that returns void.
Controls controlsOf(MainWindow& w)
{
    // A wrong object name or type concerns the widget() helper; the names here must stay equal to
    // the object names in the window.
    auto* server = widget<QPushButton>(w, "m_tbt_server_mode");
    auto* cal = widget<QPushButton>(w, "m_tbt_cal_mode");
    auto* port = widget<QComboBox>(w, "m_cmb_portname");
    auto* baud = widget<QComboBox>(w, "m_cmb_baudrate");
    auto* open = widget<QToolButton>(w, "m_btn_open_file");
    auto* run = widget<QPushButton>(w, "m_btn_run_file");
    auto* script = widget<QLabel>(w, "m_lbl_script_file");
    // The baud rate always follows the port.
    EXPECT_EQ(port->isVisibleTo(&w), baud->isVisibleTo(&w));
    // Visibility is asked relative to the window, so the answer does not depend on the window
    // itself being on screen.
    EXPECT_EQ(port->isEnabled(), baud->isEnabled());
    // No script can be chosen in these stories, so running never enables it.
    EXPECT_FALSE(run->isEnabled());
    // The snapshot stores one flag for both mode buttons, read from the server button; this check
    // lets it stand for the pair.
    EXPECT_EQ(server->isEnabled(), cal->isEnabled());
    // The values are matched to the fields by position. Two swapped flags would still compile, so
    // keep the order of the declaration.
    return Controls{server->isChecked(),
                    cal->isChecked(),
                    server->isEnabled(),
                    port->isVisibleTo(&w),
                    port->isEnabled(),
                    open->isVisibleTo(&w),
                    open->isEnabled(),
                    run->isVisibleTo(&w),
                    script->isVisibleTo(&w),
                    text(widget<QLabel>(w, "m_lbl_chooser")->text()),
                    text(widget<QPushButton>(w, "m_btn_start_stop")->text()),
                    text(widget<QLabel>(w, "m_lbl_status")->text())};
}

// clang-format off
const Controls kServerStopped{true,  true,  true,  true,          true,
                              false, false, false, false,         "Serial Port:",
                              "Start Server", "VARNO_CAL server ready to start ..."};
// Visibility follows the mode and enabling follows the running state, each without regard to the
// other. That is why the file button is expected to be hidden yet enabled here (false, true),
// while the port is visible but locked (true, false).
const Controls kServerRunning{true,  false, false, true,         false,
                              false, true,  false, false,        "Serial Port:",
                              "Stop Server", "VARNO_CAL server started, listening ..."};
const Controls kCalStopped{false, true,  true,  false,      true,
                           true,  false, true,  true,       "Cal File:",
                           "Start Calibration", "VARNO_CAL calibration mode ready to start ..."};
// Both mode buttons are locked while calibration runs, so the mode can change only after a stop.
const Controls kCalRunning{false, true,  false, false,     false,
                           true,  true,  true,  true,      "Cal File:",
                           "Stop Calibration", "VARNO_CAL calibration started, listening ..."};
// clang-format on

TEST_F(MainWindowTest, ControlsFollowModeAndRunningState)
{
    // The clicks are object names of buttons, pressed in the given order; an empty list checks the
    // window as it is after start-up.
    struct Case {
        const char* story;
        bool openablePort;
        std::vector<const char*> clicks;
        Controls expected;
    };
    // The constant has the calibration button checked, whereas the stopped-server cases below
    // expect it released, so they compare with a copy that differs in this one flag.
    Controls serverStopped = kServerStopped;
    serverStopped.calChecked = false;
    // clang-format off
    const std::vector<Case> cases{
        {"after start-up", true, {}, serverStopped},
        {"server started", true, {"m_btn_start_stop"}, kServerRunning},
        {"server stopped again", true, {"m_btn_start_stop", "m_btn_start_stop"}, serverStopped},
        {"server start refused: port cannot be opened", false, {"m_btn_start_stop"},
         serverStopped},
        {"calibration mode", true, {"m_tbt_cal_mode"}, kCalStopped},
        {"calibration started", true, {"m_tbt_cal_mode", "m_btn_start_stop"}, kCalRunning},
        {"calibration stopped again", true,
         {"m_tbt_cal_mode", "m_btn_start_stop", "m_btn_start_stop"}, kCalStopped},
        {"server mode clicked twice stays server mode", true,
         {"m_tbt_server_mode", "m_tbt_server_mode"}, serverStopped},
        {"back to server mode", true, {"m_tbt_cal_mode", "m_tbt_server_mode"}, serverStopped},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        // Each case gets its own home folder and program run, so a mode or setting left by one
        // case cannot reach the next.
        ProgramSession program(kTwoBoards);
        // The port enumeration never lists a pseudo-terminal; the window
        // must still show it when it is the stored port.
        Station pty;
        ASSERT_FALSE(pty.portName().empty());
        // The path for the refused start lies in the fresh temporary home, where it cannot meet a
        // real device of the machine.
        const std::string port = c.openablePort ? pty.portName() : program.home() + "/no-such-tty";
        // Initialised so that a run which never reaches the window compares empty values and
        // fails, instead of reading indeterminate ones.
        Controls seen{};
        const int status = program.run({"-p", port}, [&](MainWindow& w) {
            for (const char* name : c.clicks)
                QTest::mouseClick(widget<QAbstractButton>(w, name), Qt::LeftButton);
            // The snapshot must precede the stop click below, which would change it. The prefix
            // test there covers both "Stop Server" and "Stop Calibration".
            seen = controlsOf(w);
            // A running server would otherwise outlive the event loop.
            if (seen.startStop.rfind("Stop", 0) == 0)
                QTest::mouseClick(widget<QPushButton>(w, "m_btn_start_stop"), Qt::LeftButton);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen, c.expected);
    }
}

// The second click on the server button changes no mode but must still add an entry, so three
// clicks give three entries.
TEST_F(MainWindowTest, ModeButtonsPushAStatusEntryEveryTime)
{
    ProgramSession program(kTwoBoards);
    std::vector<std::string> entries;
    program.run({}, [&](MainWindow& w) {
        const auto buffer = w.getLogBuffer();
        // Entries from start-up are dropped, so that only those caused by the clicks are compared.
        buffer->clear();
        QTest::mouseClick(widget<QPushButton>(w, "m_tbt_cal_mode"), Qt::LeftButton);
        QTest::mouseClick(widget<QPushButton>(w, "m_tbt_server_mode"), Qt::LeftButton);
        QTest::mouseClick(widget<QPushButton>(w, "m_tbt_server_mode"), Qt::LeftButton);
        // Each pop removes an entry, which ends the loop; the texts are copied out for the
        // comparison after the run.
        while (!buffer->empty()) {
            const auto entry = buffer->pop();
            entries.push_back(entry->prefix() + ": " + entry->message());
        }
    });
    EXPECT_EQ(entries, (std::vector<std::string>{"Status: Calibration Mode", "Status: Server Mode",
                                                 "Status: Server Mode"}));
}

TEST_F(MainWindowTest, BoardTableHoldsOneBoardPerRowWhateverTheSortOrder)
{
    using Row = std::vector<std::string>;
    using Rows = std::map<std::string, Row>;
    // Rows are keyed by the BoardId cell, which makes the comparison independent of the order in
    // which the table shows them.
    const Rows expected{
        {"0", {"SIM-ZULU", "7", "9", "0", "VARNO-8852", "88520042", "CP88520042"}},
        {"1", {"SIM-ALPHA", "3", "2", "1", "VARNO-8851", "88510017", "CP88510017"}},
    };
    ProgramSession program(kTwoBoards);
    std::vector<Rows> refills;
    std::vector<std::string> headers;
    bool sorting = false;
    program.run({}, [&](MainWindow& w) {
        auto* table = widget<QTableWidget>(w, "m_lst_board_list");
        for (int c = 0; c < table->columnCount(); ++c)
            headers.push_back(text(table->horizontalHeaderItem(c)->text()));
        // Each refill must replace the rows, in either sort direction.
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // This sorts by enclosure and leaves that order active for the refill. Ascending puts
            // SIM-ALPHA, board 1, first; descending puts SIM-ZULU, board 0, first. A table that
            // sorts during filling may move a row once its enclosure cell is set, and the
            // remaining cells would land in the wrong row.
            table->sortItems(0, order);
            w.update();
            Rows rows;
            for (int r = 0; r < table->rowCount(); ++r) {
                Row row;
                // A missing cell becomes "-", so a gap shows up as a difference instead of a null
                // access.
                for (int c = 0; c < table->columnCount(); ++c)
                    row.push_back(table->item(r, c) ? text(table->item(r, c)->text()) : "-");
                // A repeated BoardId gets a "+" so that it cannot overwrite the first row unseen.
                // If a refill appended its rows, the map would hold "0", "0+", "1" and "1+" and
                // differ from the expected two entries.
                rows[row[3] + (rows.count(row[3]) ? "+" : "")] = row;
            }
            refills.push_back(rows);
        }
        // Read after the refills, so it also shows that filling the table left sorting switched
        // on.
        sorting = table->isSortingEnabled();
    });
    EXPECT_EQ(headers,
              (std::vector<std::string>{"Enclosure", "Enclosure Id", "Slot", "BoardId", "Name",
                                        "Board Serial", "Connector Panel Serial"}));
    EXPECT_TRUE(sorting);
    EXPECT_EQ(refills, (std::vector<Rows>{expected, expected}));
}

TEST_F(MainWindowTest, CopyJoinsCellsBySemicolonAndRowsByLineFeed)
{
    ProgramSession program(kTwoBoards);
    std::string all;
    // The non-empty start value makes the last check fail unless the clipboard was really read and
    // found empty.
    std::string nothing = "unchanged";
    program.run({}, [&](MainWindow& w) {
        auto* table = widget<QTableWidget>(w, "m_lst_board_list");
        // Sorting by BoardId fixes the row order of the copied text: board 0, then board 1.
        table->sortItems(3, Qt::AscendingOrder);
        table->selectAll();
        QAction* copy = nullptr;
        for (QAction* a : table->actions())
            if (a->shortcut() == QKeySequence(QKeySequence::Copy))
                copy = a;
        // A failed ASSERT leaves only this lambda; run() still quits the program and the checks
        // after it are still made.
        ASSERT_NE(copy, nullptr);
        copy->trigger();
        all = text(QGuiApplication::clipboard()->text());
        // Copying with no selection is expected to empty the clipboard, not to keep the rows
        // copied before.
        table->clearSelection();
        copy->trigger();
        nothing = text(QGuiApplication::clipboard()->text());
    });
    // The line feed separates rows, so none follows the last one.
    EXPECT_EQ(all, "SIM-ZULU;7;9;0;VARNO-8852;88520042;CP88520042\n"
                   "SIM-ALPHA;3;2;1;VARNO-8851;88510017;CP88510017");
    EXPECT_EQ(nothing, "");
}

TEST_F(MainWindowTest, NoBoardsWithoutDisplayWarnsInTheLogInsteadOfBlocking)
{
    ProgramSession program(kNoBoards);
    // Set up before run(), so that messages from program start are captured too.
    varno_test::LogCapture log;
    // Starts at -1 because 0 is the expected count and must come from the table itself.
    int rowCount = -1;
    const int status = program.run({}, [&](MainWindow& w) {
        rowCount = widget<QTableWidget>(w, "m_lst_board_list")->rowCount();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rowCount, 0);
    EXPECT_TRUE(logged(log, "Warning: No Varno boards detected"));
}

TEST_F(MainWindowTest, VersionLinesNameTheApiInUse)
{
    struct Case {
        const char* interfaceName;
        const char* apiWord;
    };
    // The comparison with "Off" is case-sensitive: an empty name and "Off" give the VARNO Api,
    // while "off" is treated like any interface name, as "eth7" is.
    const std::vector<Case> cases{
        {"", "VARNO Api"}, {"Off", "VARNO Api"}, {"off", "RIVEDoz Api"}, {"eth7", "RIVEDoz Api"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interfaceName);
        ProgramSession program(kTwoBoards);
        std::vector<std::string> lines;
        program.run({}, [&](MainWindow& w) {
            NetInterface chosen;
            chosen.name = QString::fromLatin1(c.interfaceName);
            w.selectNetworkInterface(chosen);
            // The version lines are read after this update so that they reflect the interface
            // selected just above.
            w.update();
            auto* model =
                qobject_cast<QStringListModel*>(widget<QListView>(w, "m_lst_versions")->model());
            ASSERT_NE(model, nullptr);
            for (const QString& line : model->stringList())
                lines.push_back(text(line));
        });
        EXPECT_EQ(lines, (std::vector<std::string>{
                             std::string("VARNO_CAL version: 7.7.1 [c] using ") + c.apiWord,
                             "VARNO API version: 3.1.4", "VARNO System Driver version: 9.2.6"}));
    }
}

TEST_F(MainWindowTest, ShowsTheStoredPortEvenWhenNotListedAndTheStoredBaudRateWhenListed)
{
    // With "-b 9601", which is not listed, the window is expected to show 115200, have no row for
    // 9601, keep its 30 rows and store 115200.
    struct Case {
        bool usePty;
        const char* baud;
        bool baudListed;
    };
    const std::vector<Case> cases{
        {true, "9600", true}, {true, "9601", false}, {false, "115200", true}};
    for (const Case& c : cases) {
        ProgramSession program(kTwoBoards);
        // The port enumeration never lists a pseudo-terminal; the window
        // must still show it when it is the stored port.
        Station pty;
        const std::string port = c.usePty ? pty.portName() : "/dev/ttyS0";
        SCOPED_TRACE(port + " " + c.baud);
        std::string shownPort, shownBaud;
        int portMatches = 0, baudMatches = 0, baudRows = 0;
        program.run({"-p", port, "-b", c.baud}, [&](MainWindow& w) {
            auto* ports = widget<QComboBox>(w, "m_cmb_portname");
            auto* bauds = widget<QComboBox>(w, "m_cmb_baudrate");
            shownPort = text(ports->currentText());
            shownBaud = text(bauds->currentText());
            // Matches are counted, not merely looked for, so that a stored port which is also
            // enumerated does not pass when it appears twice.
            for (int i = 0; i < ports->count(); ++i)
                portMatches += ports->itemText(i) == QString::fromStdString(port);
            for (int i = 0; i < bauds->count(); ++i)
                baudMatches += bauds->itemText(i) == QLatin1String(c.baud);
            baudRows = bauds->count();
            // The quit stores what the data model holds.
            QTest::mouseClick(widget<QPushButton>(w, "m_btn_quit"), Qt::LeftButton);
        });
        EXPECT_EQ(shownPort, port);
        // A rate outside the list is no choice: the usual one is shown.
        EXPECT_EQ(shownBaud, c.baudListed ? c.baud : "115200");
        EXPECT_EQ(portMatches, 1);
        EXPECT_EQ(baudMatches, c.baudListed ? 1 : 0);
        // The same count holds in all three cases, so an unlisted rate must not be added as an
        // extra row.
        EXPECT_EQ(baudRows, 30);
        // Opened by path after the run, so the values come from the file that the program left
        // behind.
        QSettings stored(QString::fromStdString(program.findFile("settings.ini")),
                         QSettings::IniFormat);
        EXPECT_EQ(text(stored.value("SerialPort").toString()), port);
        // An unlisted rate gave way to the rate shown and used.
        EXPECT_EQ(text(stored.value("BaudRate").toString()), c.baudListed ? c.baud : "115200");
    }
}

TEST_F(MainWindowTest, QuitPathsSignalTheApplicationAndTheIpcFileOnlyThroughQuit)
{
    struct Case {
        const char* path;
        int quitSignals;
        bool ipcWritten;
    };
    // The button and closing the window both emit the quit signal and mark the IPC file; the menu
    // entry ends the program with neither.
    const std::vector<Case> cases{
        {"Quit button", 1, true}, {"window closed", 1, true}, {"File > Exit", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProgramSession program(kTwoBoards);
        std::string ipc;
        int emitted = -1;
        const int status = program.run({}, [&](MainWindow& w) {
            QSignalSpy spy(&w, SIGNAL(quitApplication()));
            // The path is looked up while the program runs, because it is derived from
            // settings.ini, which the new home lacks at first.
            ipc = ipcFile(program);
            if (!ipc.empty())
                std::ofstream(ipc, std::ios::binary) << "RUNNING";
            const std::string path = c.path;
            if (path == "Quit button")
                QTest::mouseClick(widget<QPushButton>(w, "m_btn_quit"), Qt::LeftButton);
            else if (path == "window closed")
                w.close();
            else
                widget<QAction>(w, "actionExit")->trigger();
            // The spy lives only inside this lambda, so its count has to be copied out here.
            emitted = spy.count();
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(emitted, c.quitSignals);
        ASSERT_FALSE(ipc.empty()) << "the program names no IPC file under HOME";
        EXPECT_EQ(readFile(ipc), c.ipcWritten ? "STOPPED" : "RUNNING");
    }
}

TEST_F(MainWindowTest, QuitWhileServingStopsTheWorkerBeforeTheDriverIsReleased)
{
    ProgramSession program(kTwoBoards);
    Station pty;
    varno_test::LogCapture log;
    bool serving = false;
    program.run({"-p", pty.portName()}, [&](MainWindow& w) {
        QTest::mouseClick(widget<QPushButton>(w, "m_btn_start_stop"), Qt::LeftButton);
        // The changed caption alone does not prove that the worker is running, so its log line is
        // awaited as well, with events processed meanwhile. A refused start skips the wait.
        serving = widget<QPushButton>(w, "m_btn_start_stop")->text() == "Stop Server" &&
                  QTest::qWaitFor([&] { return logged(log, "VARNO_CAL listener started"); });
        QTest::mouseClick(widget<QPushButton>(w, "m_btn_quit"), Qt::LeftButton);
    });
    ASSERT_TRUE(serving);
    // Only these two messages are kept, in the order logged, so other log lines do not disturb the
    // comparison.
    std::vector<std::string> order;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        if (r.message == "VARNO_CAL shutting down" || r.message == "VARNO_CAL listener stopped")
            order.push_back(r.message);
    EXPECT_EQ(order,
              (std::vector<std::string>{"VARNO_CAL shutting down", "VARNO_CAL listener stopped"}));
    const auto journal = program.sim().journal();
    ASSERT_FALSE(journal.empty());
    // The release must be the last driver call; a worker still active after it would leave a later
    // journal entry.
    EXPECT_NE(journal.back().find("KeLoDriverDeInit"), std::string::npos) << journal.back();
    EXPECT_EQ(readFile(ipcFile(program)), "STOPPED");
}

} // namespace
