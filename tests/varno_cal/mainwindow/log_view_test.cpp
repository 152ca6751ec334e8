/*
 * Drives the main window's log panel as an operator would and checks what the list, the clipboard
 * and the saved files then hold. Entries go into the window's log buffer, a poll on the GUI thread
 * drains them into a bounded history, and the list shows those that pass the kind filter. Tests
 * therefore push, wait until the buffer is drained, and only then read the list. Most results are
 * copied to locals while the session runs and compared after it has ended. The larger tests fill
 * the history to its bounds to see that trimming keeps the list, the scroll position and the
 * selection in step.
 */
#include "main_window.h"

#include "log_capture.h"
#include "program_session.h"
#include "window_driver.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QRect>
#include <QScrollBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using varno_cal::logging::LOG_CAL_COMMAND;
using varno_cal::logging::LOG_CAL_COMMENT;
using varno_cal::logging::LOG_CAL_RESULT;
using varno_cal::logging::LOG_ERROR;
using varno_cal::logging::LOG_STATUS;
using varno_test::click;
using varno_test::drained;
using varno_test::kOneBoard;
using varno_test::ProgramSession;
using varno_test::readFile;
using varno_test::shownLines;
using varno_test::throughFileDialog;
using varno_test::widget;
using Lines = std::vector<std::string>;

// Stands in for the desktop's file manager.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Must be invokable because the desktop services call a URL handler by its method name through
    // the meta-object system.
    Q_INVOKABLE void open(const QUrl& url) { urls.push_back(url.toLocalFile().toStdString()); }
    std::vector<std::string> urls;
};

class LogViewTest : public testing::Test {
protected:
    // Has to be set before a session creates the application, since Qt picks its platform plugin
    // at that moment.
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// One entry of every kind, in the order the view keeps them.
void pushOneOfEachKind(MainWindow& w)
{
    // Clearing first removes what the program logged while starting, so the five entries are the
    // whole log. They are only pushed here; the caller waits for the drain.
    const auto buffer = w.getLogBuffer();
    click(w, "m_btn_clear_log");
    buffer->pushMessage(LOG_CAL_COMMAND, "VersionAPI");
    buffer->pushMessage(LOG_CAL_RESULT, "0;3.1.4");
    buffer->pushMessage(LOG_CAL_COMMENT, "// zero the offsets");
    buffer->pushMessage(LOG_STATUS, "Server Mode");
    buffer->pushMessage(LOG_ERROR, "-1;No command");
}

std::string joined(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Matches the whole message, so a path that is merely a part of a longer one does not count.
bool logged(const varno_test::LogCapture& log, const std::string& message)
{
    for (const auto& r : log.recordsOf("CAL_LOG"))
        if (r.message == message)
            return true;
    return false;
}

TEST_F(LogViewTest, KindFilterShowsItsKindsAndHiddenEntriesReturn)
{
    struct Case {
        int index;
        Lines shown;
    };
    const Lines all{"VersionAPI", "0;3.1.4", "// zero the offsets", "Server Mode", "-1;No command"};
    // The wide filters come last on purpose: after eight narrower ones, index 0 must bring every
    // entry back, which works only if hidden entries were kept. Index -1 means no selection in the
    // combo box and filters nothing.
    const std::vector<Case> cases{
        {1, {"VersionAPI", "0;3.1.4", "// zero the offsets"}},
        {2, {"VersionAPI", "// zero the offsets"}},
        {3, {"0;3.1.4"}},
        {4, {"VersionAPI"}},
        {5, {"// zero the offsets"}},
        {6, {"0;3.1.4"}},
        {7, {"Server Mode"}},
        {8, {"-1;No command"}},
        {0, all},
        {-1, all},
    };
    ProgramSession program(kOneBoard);
    Lines first;
    std::vector<Lines> seen;
    std::vector<std::string> texts;
    program.run({}, [&](MainWindow& w) {
        auto* filter = widget<QComboBox>(w, "m_cmb_log_type_filter");
        pushOneOfEachKind(w);
        ASSERT_TRUE(drained(w));
        first = shownLines(w);
        for (const Case& c : cases) {
            filter->setCurrentIndex(c.index);
            texts.push_back(filter->currentText().toStdString());
            // Read straight after the index change without running the event loop, so the list has
            // to be rebuilt within the change itself.
            seen.push_back(shownLines(w));
        }
    });
    EXPECT_EQ(first, all);
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(seen[i], cases[i].shown) << "filter " << cases[i].index << " " << texts[i];
    // The captions follow the order of the cases, not of the combo box: "All" is index 0 and comes
    // ninth, and the empty text belongs to index -1.
    EXPECT_EQ(texts, (std::vector<std::string>{"Communication", "Incoming", "Outgoing",
                                               "Commands [IN]", "Comments [IN]", "Results [OUT]",
                                               "Status", "Errors", "All", ""}));
}

TEST_F(LogViewTest, NewEntriesFollowTheFilterAndThePrefixSetting)
{
    ProgramSession program(kOneBoard);
    Lines statusOnly, prefixed, plainAgain;
    program.run({}, [&](MainWindow& w) {
        const auto buffer = w.getLogBuffer();
        // Set before anything is pushed, so the entries meet the filter as they are drained and
        // not through a later rebuild.
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(7);
        pushOneOfEachKind(w);
        // Texts end at their first NUL byte.
        buffer->push(std::make_shared<varno_cal::logging::LogObject>(
            LOG_STATUS, std::string("Status\0junk", 11), std::string("Ready\0junk", 10)));
        ASSERT_TRUE(drained(w));
        statusOnly = shownLines(w);
        // No new entry arrives between the two readings, so the lines already shown must change by
        // themselves.
        widget<QCheckBox>(w, "m_ckb_show_prefix")->setChecked(true);
        prefixed = shownLines(w);
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(1);
        // This result arrives while prefixes are on. Once they are off it must read plain "0", so
        // the prefix can't have become part of the stored text.
        buffer->pushMessage(LOG_CAL_RESULT, "0");
        ASSERT_TRUE(drained(w));
        widget<QCheckBox>(w, "m_ckb_show_prefix")->setChecked(false);
        plainAgain = shownLines(w);
    });
    // "Ready" comes from a ten-character string with a NUL at position 5; the four characters
    // behind it must not appear.
    EXPECT_EQ(statusOnly, (Lines{"Server Mode", "Ready"}));
    EXPECT_EQ(prefixed, (Lines{"Status: Server Mode", "Status: Ready"}));
    EXPECT_EQ(plainAgain, (Lines{"VersionAPI", "0;3.1.4", "// zero the offsets", "0"}));
}

TEST_F(LogViewTest, ClearDiscardsShownKeptAndNotYetDrainedEntries)
{
    ProgramSession program(kOneBoard);
    Lines afterClear, afterRebuild, later;
    program.run({}, [&](MainWindow& w) {
        const auto buffer = w.getLogBuffer();
        pushOneOfEachKind(w);
        ASSERT_TRUE(drained(w));
        // Pushed without a chance to be drained before the click.
        buffer->pushMessage(LOG_STATUS, "pending");
        // No event loop runs between the push and this click, so "pending" is still in the buffer
        // and the click has to discard it there.
        click(w, "m_btn_clear_log");
        afterClear = shownLines(w);
        // Going to another filter and back forces two rebuilds from the kept history. Setting
        // index 0 alone would be no change and rebuild nothing, so entries left in the history
        // would go unnoticed.
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(7);
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(0);
        afterRebuild = shownLines(w);
        // Shows that clearing leaves the log working and does not cut off later entries.
        buffer->pushMessage(LOG_STATUS, "after");
        ASSERT_TRUE(drained(w));
        later = shownLines(w);
    });
    EXPECT_EQ(afterClear, Lines{});
    EXPECT_EQ(afterRebuild, Lines{});
    EXPECT_EQ(later, Lines{"after"});
}

TEST_F(LogViewTest, CopyTakesSelectedRowsInOrderElseEveryShownLine)
{
    struct Case {
        const char* story;
        int filter;
        std::vector<int> selectedRows;
        std::string clipboard;
    };
    // The first case selects rows out of order and expects them back in list order. The second
    // keeps all seven lines visible, as they are status entries. In the third nothing is visible,
    // so the copy must yield an empty text.
    const std::vector<Case> cases{
        {"rows 5, 2 and 3 selected", 0, {5, 2, 3}, "line 2\nline 3\nline 5\n"},
        {"nothing selected", 7, {}, "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\n"},
        {"the filter hides every line", 8, {}, ""},
    };
    ProgramSession program(kOneBoard);
    std::vector<std::string> copied;
    program.run({}, [&](MainWindow& w) {
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        for (int i = 0; i < 7; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        auto* view = widget<QListView>(w, "m_lst_com_log");
        for (const Case& c : cases) {
            widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(c.filter);
            view->clearSelection();
            for (int row : c.selectedRows)
                view->selectionModel()->select(view->model()->index(row, 0),
                                               QItemSelectionModel::Select);
            // With known old content in place, a copy that does nothing is told apart from one
            // that writes an empty text.
            QGuiApplication::clipboard()->setText("stale");
            click(w, "m_btn_copy_log_to_clipboard");
            copied.push_back(QGuiApplication::clipboard()->text().toStdString());
        }
    });
    ASSERT_EQ(copied.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(copied[i], cases[i].clipboard) << cases[i].story;
}

TEST_F(LogViewTest, SavedFilesHoldTheShownLinesAndTheSaveIsReported)
{
    ProgramSession program(kOneBoard);
    // Lies in the session's own home folder, like the quick save that is searched for there later.
    const std::string chosen = program.home() + "/chosen.log";
    std::string quickPath, logFolder, emptyPath = program.home() + "/empty.log";
    Lines shown, after;
    varno_test::FileDialogSeen dialog;
    program.run({}, [&](MainWindow& w) {
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(1);
        widget<QCheckBox>(w, "m_ckb_show_prefix")->setChecked(true);
        pushOneOfEachKind(w);
        // The non-ASCII letters show that the text reaches the file in the same encoding as this
        // source, since the file is later compared byte by byte.
        w.getLogBuffer()->pushMessage(LOG_CAL_COMMENT, "// Grüße");
        ASSERT_TRUE(drained(w));
        shown = shownLines(w);
        // The filter is switched around the quick save so that its file holds just the one status
        // line. Back on index 1, the report of that save is hidden, so the second file holds
        // exactly the four lines read into the snapshot.
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(7);
        click(w, "m_btn_save_log");
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(1);
        dialog = throughFileDialog(w, "m_btn_save_as", QString::fromStdString(chosen));
        ASSERT_TRUE(drained(w));
        // Both save reports are status entries, so this filter shows them below the first status
        // line in the order the files were written.
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(7);
        after = shownLines(w);
        // An empty view gives an empty file.
        click(w, "m_btn_clear_log");
        throughFileDialog(w, "m_btn_save_as", QString::fromStdString(emptyPath));
    });
    // The quick save makes up its own name from the time, so the file has to be found by its
    // prefix.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program.home()))
        if (entry.path().filename().string().rfind("CommunicationLog_", 0) == 0)
            quickPath = entry.path().string();
    ASSERT_FALSE(quickPath.empty());
    logFolder = std::filesystem::path(quickPath).parent_path().string();
    EXPECT_EQ(std::filesystem::path(logFolder).filename(), "Logs");
    EXPECT_TRUE(std::regex_match(std::filesystem::path(quickPath).filename().string(),
                                 std::regex(R"(CommunicationLog_\d{8}_\d{6}\.txt)")))
        << quickPath;

    EXPECT_EQ(shown, (Lines{"CAL Command: VersionAPI", "CAL Result: 0;3.1.4",
                            "CAL Comment: // zero the offsets", "CAL Comment: // Grüße"}));
    EXPECT_EQ(readFile(quickPath), "Status: Server Mode\n");
    EXPECT_EQ(readFile(chosen), joined(shown));
    EXPECT_EQ(readFile(emptyPath), "");
    // A file that is missing could also read as empty text, so its existence is checked on its
    // own.
    EXPECT_TRUE(std::filesystem::exists(emptyPath));
    EXPECT_EQ(after, (Lines{"Status: Server Mode", "Status: Saved log as: " + quickPath,
                            "Status: Saved log as: " + chosen}));

    EXPECT_TRUE(dialog.opened);
    EXPECT_EQ(dialog.title, "Command Log File");
    EXPECT_EQ(dialog.nameFilters, QStringList{"Files (*.*)"});
    // The dialog starts in the folder the quick save used, not in the one where the chosen file
    // ends up.
    EXPECT_EQ(dialog.directory, logFolder);
    EXPECT_EQ(dialog.acceptMode, QFileDialog::AcceptSave);
}

TEST_F(LogViewTest, FailedSaveIsReportedAndNeverCalledSaved)
{
    struct Case {
        const char* story;
        std::string path;
        int lines;
    };
    ProgramSession program(kOneBoard);
    // The first case fails when the file is opened. The other two can open the device, which then
    // refuses the data with a "no space" error.
    const std::vector<Case> cases{
        {"the folder does not exist", program.home() + "/missing/folder/log.txt", 3},
        {"every write fails (device full)", "/dev/full", 3},
        // Only a check after the write can see this one fail.
        {"the only line's write fails", "/dev/full", 1},
    };
    varno_test::LogCapture log;
    std::vector<Lines> statusLines;
    program.run({}, [&](MainWindow& w) {
        for (const Case& c : cases) {
            click(w, "m_btn_clear_log");
            for (int i = 0; i < c.lines; ++i)
                w.getLogBuffer()->pushMessage(LOG_STATUS, "line " + std::to_string(i));
            ASSERT_TRUE(drained(w));
            throughFileDialog(w, "m_btn_save_as", QString::fromStdString(c.path));
            // Gives a wrong "Saved log as" entry the time of several polls to arrive; without the
            // wait the list could be read too early and look unchanged.
            QTest::qWait(60);
            ASSERT_TRUE(drained(w));
            statusLines.push_back(shownLines(w));
        }
    });
    ASSERT_EQ(statusLines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].story);
        Lines unchanged;
        for (int l = 0; l < cases[i].lines; ++l)
            unchanged.push_back("line " + std::to_string(l));
        EXPECT_EQ(statusLines[i], unchanged);
    }
    // Two cases share the path "/dev/full", so looking for each message can't tell whether both
    // failed. The total of three can.
    std::size_t failures = 0;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        failures += r.message.rfind("Error: Failed to save log file: ", 0) == 0;
    EXPECT_EQ(failures, cases.size());
    EXPECT_TRUE(logged(log, "Error: Failed to save log file: " + cases[0].path));
    EXPECT_TRUE(logged(log, "Error: Failed to save log file: /dev/full"));
    // The save must not create missing parent folders to make the path work.
    EXPECT_FALSE(std::filesystem::exists(program.home() + "/missing"));
}

TEST_F(LogViewTest, ToggleHidesAndShowsThePanelAndTwiceRestoresIt)
{
    struct State {
        bool panel;
        bool labelBelow;
        std::string caption;
        // Lets the three values be compared in one go; the type has no printer, which is why the
        // checks use plain true or false.
        bool operator==(const State& o) const
        {
            return panel == o.panel && labelBelow == o.labelBelow && caption == o.caption;
        }
    };
    ProgramSession program(kOneBoard);
    std::vector<State> states;
    program.run({}, [&](MainWindow& w) {
        for (int i = 0; i < 3; ++i) {
            // The first pass reads the state the window starts in, with the panel hidden. The next
            // two follow one and two clicks, so the third must equal the first.
            if (i > 0)
                click(w, "m_btn_toggle_log");
            states.push_back({widget<QWidget>(w, "m_layout_comm")->isVisible(),
                              widget<QLabel>(w, "m_lbl_comm_log_below")->isVisible(),
                              widget<QPushButton>(w, "m_btn_toggle_log")->text().toStdString()});
        }
    });
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[0] == (State{false, true, "Show"}));
    EXPECT_TRUE(states[1] == (State{true, false, "Hide"}));
    EXPECT_TRUE(states[2] == states[0]);
}

TEST_F(LogViewTest, AutoScrollFollowsTicksThatDrainedEvenIfAllWereFilteredOut)
{
    ProgramSession program(kOneBoard);
    // Each start value differs from what is expected later, so a session that ends early can't
    // pass by chance.
    int maximum = 0, afterEmptyTick = -1, afterFilteredTick = -1, withoutAutoScroll = -1;
    program.run({}, [&](MainWindow& w) {
        // The panel starts hidden, and a list that is not laid out has no useful scroll range.
        click(w, "m_btn_toggle_log");
        auto* view = widget<QListView>(w, "m_lst_com_log");
        QScrollBar* bar = view->verticalScrollBar();
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        for (int i = 0; i < 300; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        // Waits for the range to exist as well, because value and maximum are equal at 0 before
        // the layout is done.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000));
        maximum = bar->maximum();
        bar->setValue(0);
        // Covers about five polls of 20 ms with nothing to drain. The bar must stay at the top, so
        // an operator who scrolls up is not pulled down while the log is quiet.
        QTest::qWait(100);
        afterEmptyTick = bar->value();
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(7);
        // The filter change rebuilds the list and may move the bar, so it is set to the top again
        // before the next step.
        bar->setValue(0);
        // An error does not pass the status filter, so no row is added and the maximum stays the
        // same. The bar must still go to the end, because the tick did drain an entry.
        buffer->pushMessage(LOG_ERROR, "hidden by the filter");
        ASSERT_TRUE(drained(w));
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == maximum; }, 5000));
        afterFilteredTick = bar->value();
        widget<QCheckBox>(w, "m_ckb_auto_scroll")->setChecked(false);
        bar->setValue(0);
        buffer->pushMessage(LOG_STATUS, "shown");
        ASSERT_TRUE(drained(w));
        // A late scroll would come with a following poll; the wait lets it show itself.
        QTest::qWait(60);
        withoutAutoScroll = bar->value();
    });
    ASSERT_GT(maximum, 0);
    EXPECT_EQ(afterEmptyTick, 0);
    EXPECT_EQ(afterFilteredTick, maximum);
    EXPECT_EQ(withoutAutoScroll, 0);
}

TEST_F(LogViewTest, DrainKeepsTheBufferEmptyWhileAnotherThreadPushes)
{
    constexpr int kBursts = 40;
    constexpr int kPerBurst = 50;
    ProgramSession program(kOneBoard);
    Lines shown;
    bool emptied = false;
    program.run({}, [&](MainWindow& w) {
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        std::atomic<bool> done{false};
        // The buffer handle is copied into the thread, but the flag is only referenced, so the
        // thread must be joined before this scope ends.
        std::thread producer([buffer, &done] {
            for (int b = 0; b < kBursts; ++b) {
                for (int i = 0; i < kPerBurst; ++i)
                    buffer->pushMessage(LOG_CAL_RESULT, std::to_string(b * kPerBurst + i));
                // Forty pauses of at least 2 ms spread the pushes over 80 ms or more, so several
                // polls fall between and into the bursts.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            done = true;
        });
        // The GUI thread only runs its event loop; the 20 ms poll alone
        // must take every entry.
        emptied = QTest::qWaitFor([&] { return done && buffer->empty(); }, 20000);
        producer.join();
        shown = shownLines(w);
    });
    EXPECT_TRUE(emptied);
    Lines expected;
    // 40 bursts of 50 give the numbers 0 to 1999. Comparing the whole list finds lost, doubled and
    // swapped entries alike.
    for (int i = 0; i < kBursts * kPerBurst; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(shown, expected);
}

struct HistoryCase {
    const char* name;
    // Has to be enough, together with the text size, to pass one of the history's bounds, because
    // the test expects a line about dropped entries.
    std::size_t entries;
    std::size_t textSize;
};

void PrintTo(const HistoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HiddenWindowLog : public LogViewTest, public testing::WithParamInterface<HistoryCase> {};

// Command-line mode never shows the window: the view is left alone until it
// is shown, and the kept history stays within its bounds, newest kept.
TEST_P(HiddenWindowLog, KeepsABoundedHistoryAndShowsItOnceTheWindowIsShown)
{
    const HistoryCase& c = GetParam();
    ProgramSession program(kOneBoard);
    bool hidden = false;
    Lines whileHidden, afterShow;
    program.run({"-c"}, [&](MainWindow& w) {
        hidden = !w.isVisible();
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        // Each text starts with its running number and is filled with dots up to the wanted size,
        // so the entry can be recognised after the trim. With 600 entries of 64 KiB this makes
        // 37.5 MiB.
        for (std::size_t i = 0; i < c.entries; ++i) {
            std::string text = std::to_string(i);
            text.resize(std::max(text.size(), c.textSize), '.');
            buffer->pushMessage(LOG_CAL_RESULT, text);
        }
        // The buffer is emptied even while the window is hidden; the entries go to the history and
        // the list stays untouched.
        ASSERT_TRUE(drained(w));
        QTest::qWait(60);
        whileHidden = shownLines(w);
        w.show();
        const auto* view = widget<QListView>(w, "m_lst_com_log");
        // The list is filled as a result of showing the window, which may take a turn of the event
        // loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount() > 0; }, 5000));
        afterShow = shownLines(w);
        w.hide();
    });
    EXPECT_TRUE(hidden);
    EXPECT_EQ(whileHidden, Lines{});
    ASSERT_GE(afterShow.size(), 2u);
    // The first line is the notice about dropped entries and not an entry itself.
    const std::size_t kept = afterShow.size() - 1;
    EXPECT_EQ(afterShow.front(),
              "... " + std::to_string(c.entries - kept) + " older entries dropped");
    EXPECT_LE(kept, MainWindow::kLogHistoryEntries);
    EXPECT_LE(kept * c.textSize, MainWindow::kLogHistoryBytes);
    // Numbers start at 0, so the first kept number equals the count of dropped entries: with 5
    // dropped, the first one kept is 5. Texts without dots give no position, and the whole text is
    // taken.
    EXPECT_EQ(afterShow[1].substr(0, afterShow[1].find('.')), std::to_string(c.entries - kept));
    EXPECT_EQ(afterShow.back().substr(0, afterShow.back().find('.')),
              std::to_string(c.entries - 1));
}

// The first set passes the entry bound by exactly one with tiny texts. The second has few entries
// but large ones, so the byte bound is what takes effect.
INSTANTIATE_TEST_SUITE_P(
    Bounds, HiddenWindowLog,
    testing::Values(HistoryCase{"ByEntries", MainWindow::kLogHistoryEntries + 1, 1},
                    HistoryCase{"ByBytes", 600, 64 * 1024}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

// A long log must cost the list no more per entry than a short one: rows of
// one height, and a tick's entries added as one batch.
TEST_F(LogViewTest, ATickAddsItsEntriesAsOneBatchOfRowsOfOneHeight)
{
    ProgramSession program(kOneBoard);
    bool uniform = false;
    std::vector<std::pair<int, int>> insertions;
    Lines shown;
    program.run({}, [&](MainWindow& w) {
        click(w, "m_btn_toggle_log");
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        auto* view = widget<QListView>(w, "m_lst_com_log");
        // With uniform sizes the list measures one row and applies it to all, so the layout does
        // not have to visit each entry.
        uniform = view->uniformItemSizes();
        // Connected after the clear, so only insertions made for the entries below are recorded.
        QObject::connect(view->model(), &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) {
                             insertions.emplace_back(first, last);
                         });
        // The event loop does not run during these pushes, so one tick finds all 50 entries and
        // must report them as rows 0 to 49 in a single insertion.
        for (int i = 0; i < 50; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        shown = shownLines(w);
    });
    EXPECT_TRUE(uniform);
    EXPECT_EQ(insertions, (std::vector<std::pair<int, int>>{{0, 49}}));
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.back(), "line 49");
}

// A line wider than the list shows as much of itself as fits, up to the
// list's edge: two long lines that differ only past their first word look
// different.
TEST_F(LogViewTest, ALongLineShowsWhatFitsBeforeItsEllipsis)
{
    ProgramSession program(kOneBoard);
    std::vector<QImage> rows;
    program.run({}, [&](MainWindow& w) {
        click(w, "m_btn_toggle_log");
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        // Both lines begin with the same short word and go on with one long word of different
        // letters. If the text were cut at the word boundary, both rows would look like "A" and an
        // ellipsis.
        buffer->pushMessage(LOG_STATUS, "A " + std::string(400, 'B'));
        buffer->pushMessage(LOG_STATUS, "A " + std::string(400, 'W'));
        ASSERT_TRUE(drained(w));
        auto* view = widget<QListView>(w, "m_lst_com_log");
        // Lets the list finish its layout before the picture is taken and the row positions are
        // asked for.
        QApplication::processEvents();
        const QImage image = view->viewport()->grab().toImage();
        for (int row = 0; row < 2; ++row) {
            const QRect rect = view->visualRect(view->model()->index(row, 0));
            // The row must lie wholly inside the viewport, also in width. Otherwise the cut-out
            // would take in an area outside the picture.
            ASSERT_TRUE(view->viewport()->rect().contains(rect));
            rows.push_back(image.copy(rect));
        }
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0] == rows[1]);
}

TEST_F(LogViewTest, HiddenPanelFollowsTheNewestLineOnceShown)
{
    ProgramSession program(kOneBoard);
    bool panelHidden = false, atBottom = false;
    int maximum = 0;
    program.run({}, [&](MainWindow& w) {
        // Records that the panel really starts hidden; without that the test would only repeat
        // ordinary scrolling.
        panelHidden = !widget<QWidget>(w, "m_layout_comm")->isVisible();
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        for (int i = 0; i < 300; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        QTest::qWait(60);
        // Nothing is pushed after this click, so the move to the end must come from showing the
        // panel and not from a drained entry.
        click(w, "m_btn_toggle_log");
        QScrollBar* bar = widget<QListView>(w, "m_lst_com_log")->verticalScrollBar();
        atBottom = QTest::qWaitFor(
            [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000);
        maximum = bar->maximum();
    });
    EXPECT_TRUE(panelHidden);
    EXPECT_GT(maximum, 0);
    EXPECT_TRUE(atBottom);
}

struct ShownBoundCase {
    const char* name;
    // The status filter shows only every second entry of this test, so the list alone stays well
    // below the entry bound. It must still drop lines when the history drops the entries behind
    // them.
    int filter;
    std::size_t entries;
    std::size_t textSize;
};

void PrintTo(const ShownBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShownWindowLog : public LogViewTest, public testing::WithParamInterface<ShownBoundCase> {};

// A shown list drops the oldest lines itself at the history's bounds; what
// it then shows is what a rebuild from the kept entries shows.
TEST_P(ShownWindowLog, DropsTheOldestLinesAsARebuildWould)
{
    const ShownBoundCase& c = GetParam();
    ProgramSession program(kOneBoard);
    std::vector<Lines> trimmed, rebuilt;
    program.run({}, [&](MainWindow& w) {
        click(w, "m_btn_toggle_log");
        widget<QComboBox>(w, "m_cmb_log_type_filter")->setCurrentIndex(c.filter);
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        auto* prefix = widget<QCheckBox>(w, "m_ckb_show_prefix");
        // Runs on through both passes, so no number occurs twice and the kinds keep alternating.
        std::size_t n = 0;
        // The first pass over a bound adds the dropped-entries line, the
        // second one updates it.
        for (const std::size_t count : {c.entries, c.entries / 5}) {
            for (std::size_t i = 0; i < count; ++i, ++n) {
                std::string text = std::to_string(n);
                text.resize(std::max(text.size(), c.textSize), '.');
                buffer->pushMessage(n % 2 ? LOG_CAL_RESULT : LOG_STATUS, text);
            }
            // A trim happens as entries are drained, so this reading shows what the list made of
            // it without a rebuild.
            ASSERT_TRUE(drained(w));
            trimmed.push_back(shownLines(w));
            // Switching the prefix twice rebuilds the list and ends with the setting it had, so
            // both readings can be compared line by line.
            prefix->setChecked(!prefix->isChecked());
            prefix->setChecked(!prefix->isChecked());
            rebuilt.push_back(shownLines(w));
        }
    });
    ASSERT_EQ(trimmed.size(), 2u);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trimmed[i], rebuilt[i]);
        ASSERT_GE(trimmed[i].size(), 2u);
        EXPECT_EQ(trimmed[i].front().rfind("... ", 0), 0u) << trimmed[i].front();
    }
    // The notice holds the number of dropped entries. If it were equal after both passes, the
    // second trim would not have been counted.
    EXPECT_NE(trimmed[0].front(), trimmed[1].front());
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ShownWindowLog,
    testing::Values(ShownBoundCase{"AllByEntries", 0, MainWindow::kLogHistoryEntries + 1, 1},
                    ShownBoundCase{"StatusByEntries", 7, MainWindow::kLogHistoryEntries + 1, 1},
                    ShownBoundCase{"StatusByBytes", 7, 600, 64 * 1024}),
    [](const testing::TestParamInfo<ShownBoundCase>& info) {
        return std::string(info.param.name);
    });

// The rows a shown list holds wholly in sight, first to last.
std::pair<int, int> rowsInSight(const QListView& view)
{
    // Stays at -1 for both when no row fits wholly, which callers can test for.
    std::pair<int, int> rows{-1, -1};
    for (int row = 0; row < view.model()->rowCount(); ++row)
        if (view.viewport()->rect().contains(view.visualRect(view.model()->index(row, 0)))) {
            // The first match is kept and the last one overwritten, so rows cut off at the top or
            // bottom edge are left out.
            rows.first = rows.first < 0 ? row : rows.first;
            rows.second = row;
        }
    return rows;
}

TEST_F(LogViewTest, AppendingToAFullLogBringsItsNewestLineIntoSight)
{
    ProgramSession program(kOneBoard);
    // Value and maximum start out different, so their equality at the end can only come from the
    // running window.
    int rows = 0, rowAtItsCentre = -1, value = -1, maximum = -2;
    bool inSight = false;
    std::string newest;
    program.run({}, [&](MainWindow& w) {
        click(w, "m_btn_toggle_log");
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        // Stops one entry short of the bound, so the next push fills the history exactly. Nothing
        // is dropped yet, and the row count must equal the bound without a notice line.
        for (std::size_t i = 0; i + 1 < MainWindow::kLogHistoryEntries; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        auto* view = widget<QListView>(w, "m_lst_com_log");
        // Starts from the far end, so the newest line can only come into sight by scrolling over
        // the whole list.
        view->verticalScrollBar()->setValue(0);
        buffer->pushMessage(LOG_STATUS, "the newest line");
        ASSERT_TRUE(drained(w));
        QApplication::processEvents();
        rows = view->model()->rowCount();
        const QModelIndex last = view->model()->index(rows - 1, 0);
        const QRect rect = view->visualRect(last);
        inSight = view->viewport()->rect().contains(rect);
        // Asks the list the other way round, from a point to a row. Position and hit test must
        // agree even at the end of a very long list.
        rowAtItsCentre = view->indexAt(rect.center()).row();
        newest = last.data().toString().toStdString();
        value = view->verticalScrollBar()->value();
        maximum = view->verticalScrollBar()->maximum();
    });
    EXPECT_EQ(rows, static_cast<int>(MainWindow::kLogHistoryEntries));
    EXPECT_EQ(newest, "the newest line");
    EXPECT_TRUE(inSight);
    EXPECT_EQ(rowAtItsCentre, rows - 1);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(value, maximum);
}

// The text of the first line wholly in sight.
std::string firstLineInSight(const QListView& view)
{
    const std::pair<int, int> rows = rowsInSight(view);
    // An empty text stands for no row wholly in sight.
    return rows.first < 0 ? std::string()
                          : view.model()->index(rows.first, 0).data().toString().toStdString();
}

// With Auto scroll off, the trim of a full history removes rows above the
// lines the operator reads: those lines stay in sight, and the selection
// and the current line stay on theirs.
TEST_F(LogViewTest, ATrimKeepsTheLinesInSightWhereTheOperatorReadsThem)
{
    struct Case {
        const char* story;
        // The line at the top of the view, and the selected and current one.
        int top;
        int selected;
        // The line at the top after the trim.
        std::string topAfter;
    };
    // The trim drops entries c000000 to c010000.
    const std::vector<Case> cases{
        {"reading kept lines", 31134, 31140, "c031134"},
        {"reading lines that are dropped", 5000, 31140, "c010001"},
        {"at the end", 99999, 99999, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        // A new session for each case, since the trim changes the history for good.
        ProgramSession program(kOneBoard);
        std::string before, after, selectedAfter, currentAfter;
        int rowsAfter = 0;
        program.run({}, [&](MainWindow& w) {
            click(w, "m_btn_toggle_log");
            widget<QCheckBox>(w, "m_ckb_auto_scroll")->setChecked(false);
            const auto buffer = w.getLogBuffer();
            click(w, "m_btn_clear_log");
            // Six digits with leading zeros give all lines the same length, and seven characters
            // with the end mark fit the array easily.
            const auto line = [](std::size_t i) {
                char text[16];
                std::snprintf(text, sizeof text, "c%06zu", i);
                return std::string(text);
            };
            for (std::size_t i = 0; i < MainWindow::kLogHistoryEntries; ++i)
                buffer->pushMessage(LOG_CAL_COMMAND, line(i));
            ASSERT_TRUE(drained(w));
            auto* view = widget<QListView>(w, "m_lst_com_log");
            // The rows must be laid out before the list can scroll to one of them.
            QApplication::processEvents();
            const QModelIndex selected = view->model()->index(c.selected, 0);
            view->selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
            // Without an update flag the current line moves and the selection just made is left
            // alone.
            view->selectionModel()->setCurrentIndex(selected, QItemSelectionModel::NoUpdate);
            view->scrollTo(view->model()->index(c.top, 0), QAbstractItemView::PositionAtTop);
            QApplication::processEvents();
            before = firstLineInSight(*view);

            // This is the one entry over the bound, so its drain causes the trim.
            buffer->pushMessage(LOG_CAL_COMMAND, "the newest line");
            ASSERT_TRUE(drained(w));
            QApplication::processEvents();
            after = firstLineInSight(*view);
            rowsAfter = view->model()->rowCount();
            const QModelIndexList selection = view->selectionModel()->selectedIndexes();
            // Anything but exactly one selected line becomes an empty text, so a lost or widened
            // selection fails the comparison.
            selectedAfter =
                selection.size() == 1 ? selection.front().data().toString().toStdString() : "";
            currentAfter = view->currentIndex().data().toString().toStdString();
        });
        // The notice, the kept entries and the newest one.
        EXPECT_EQ(rowsAfter, 1 + 89999 + 1);
        EXPECT_EQ(after, c.topAfter.empty() ? before : c.topAfter) << "before: " << before;
        // The selected numbers all have five digits, so "c0" and the number give the six-digit
        // form: 31140 becomes c031140.
        EXPECT_EQ(selectedAfter, "c0" + std::to_string(c.selected));
        EXPECT_EQ(currentAfter, "c0" + std::to_string(c.selected));
    }
}

TEST_F(LogViewTest, ClickAndShiftClickSelectTheLinesThatCopyTakes)
{
    struct Case {
        const char* story;
        // Scroll position as a share of the scroll range.
        double scrolled;
    };
    const std::vector<Case> cases{{"at the top", 0}, {"in the middle", 0.5}, {"at the bottom", 1}};
    ProgramSession program(kOneBoard);
    std::vector<std::pair<int, int>> inSight;
    std::vector<int> currents;
    std::vector<std::string> copied;
    program.run({}, [&](MainWindow& w) {
        click(w, "m_btn_toggle_log");
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        for (int i = 0; i < 300; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        // Switched off so that the list stays where each case scrolls it, whatever the program
        // logs meanwhile.
        widget<QCheckBox>(w, "m_ckb_auto_scroll")->setChecked(false);
        auto* view = widget<QListView>(w, "m_lst_com_log");
        QScrollBar* bar = view->verticalScrollBar();
        for (const Case& c : cases) {
            bar->setValue(static_cast<int>(c.scrolled * bar->maximum()));
            QApplication::processEvents();
            // Taken anew after each scroll, so the clicks go to rows that are really in sight and
            // not to ones cut off at an edge.
            const std::pair<int, int> rows = rowsInSight(*view);
            inSight.push_back(rows);
            const auto centre = [&](int row) {
                return view->visualRect(view->model()->index(row, 0)).center();
            };
            // The plain click selects one row and marks where the range starts; the click with
            // Shift extends it to the last row in sight.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre(rows.first));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              centre(rows.second));
            currents.push_back(view->currentIndex().row());
            QGuiApplication::clipboard()->setText("stale");
            click(w, "m_btn_copy_log_to_clipboard");
            copied.push_back(QGuiApplication::clipboard()->text().toStdString());
        }
    });
    ASSERT_EQ(copied.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].story);
        const auto [first, last] = inSight[i];
        ASSERT_GE(first, 0);
        // With a single row in sight the second click would not extend anything.
        EXPECT_GT(last, first);
        std::string expected;
        for (int row = first; row <= last; ++row)
            expected += "line " + std::to_string(row) + "\n";
        // The text of each line holds its own row number, so a click that lands one row off shows
        // up in the copied text.
        EXPECT_EQ(copied[i], expected);
        EXPECT_EQ(currents[i], last);
    }
    // The first and last cases must reach the real ends of the list, where an error in the row
    // positions would matter most.
    EXPECT_EQ(inSight.front().first, 0);
    EXPECT_EQ(inSight.back().second, 299);
}

TEST_F(LogViewTest, KeysMoveTheCurrentLineAndKeepItInSight)
{
    struct Step {
        Qt::Key key;
        // The current row's bounds after the key.
        int atLeast;
        int atMost;
    };
    constexpr int kLast = 299;
    // Without a current row every key makes the first row current. A page
    // moves by fewer rows than a viewport holds and by more than one.
    const std::vector<Step> steps{
        {Qt::Key_Home, 0, 0},       {Qt::Key_End, kLast, kLast}, {Qt::Key_Home, 0, 0},
        {Qt::Key_PageDown, 2, 100}, {Qt::Key_End, kLast, kLast}, {Qt::Key_PageUp, 200, kLast - 2},
    };
    ProgramSession program(kOneBoard);
    std::vector<int> currents;
    std::vector<bool> inSight;
    int pageRows = 0;
    program.run({}, [&](MainWindow& w) {
        click(w, "m_btn_toggle_log");
        const auto buffer = w.getLogBuffer();
        click(w, "m_btn_clear_log");
        for (int i = 0; i <= kLast; ++i)
            buffer->pushMessage(LOG_STATUS, "line " + std::to_string(i));
        ASSERT_TRUE(drained(w));
        auto* view = widget<QListView>(w, "m_lst_com_log");
        const std::pair<int, int> rows = rowsInSight(*view);
        // Counts whole rows only and is measured before the first key, as the limit for one page
        // step.
        pageRows = rows.second - rows.first + 1;
        for (const Step& step : steps) {
            QTest::keyClick(view, step.key);
            QApplication::processEvents();
            const QModelIndex current = view->currentIndex();
            currents.push_back(current.row());
            // Checked after each key, because the current row may move while the view stays
            // behind.
            inSight.push_back(view->viewport()->rect().contains(view->visualRect(current)));
        }
    });
    ASSERT_EQ(currents.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(currents[i], steps[i].atLeast);
        EXPECT_LE(currents[i], steps[i].atMost);
        EXPECT_TRUE(inSight[i]);
    }
    // Index 3 is the Page Down from row 0 and index 5 the Page Up from the last row. A step longer
    // than the viewport would skip lines the operator never saw.
    EXPECT_LE(currents[3], pageRows);
    EXPECT_GE(currents[5], kLast - pageRows);
}

TEST_F(LogViewTest, BrowseOpensTheLogFolderOnTheDesktop)
{
    ProgramSession program(kOneBoard);
    UrlRecorder recorder;
    std::string logFolder;
    program.run({}, [&](MainWindow& w) {
        // Handles "file" URLs for just this click. The handler is removed again because the
        // recorder is a local object and the registration would outlive it.
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        click(w, "m_btn_browse_logs");
        QDesktopServices::unsetUrlHandler("file");
    });
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program.home()))
        if (entry.is_directory() && entry.path().filename() == "Logs")
            logFolder = entry.path().string();
    // Comparing the whole list also makes sure that the folder is opened exactly once.
    EXPECT_EQ(recorder.urls, std::vector<std::string>{logFolder});
}

} // namespace

#include "log_view_test.moc"
