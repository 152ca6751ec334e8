/*
 * Drives the real main window through its port choices, its script file dialog and its run button,
 * and compares what reaches the status view, the CAL_LOG records and the settings file. The tests
 * start a ProgramSession, work the window inside the body given to run(), copy what they see into
 * locals and do nearly all their checking once run() has returned and the window's loop is over.
 * statusLines() reads the view and scriptRecordsSince() the log, so both outputs of one action can
 * be set side by side. Both outputs accumulate, so a step that wants its own lines clears the view
 * or notes the log's length first.
 */
#include "main_window.h"

#include "log_capture.h"
#include "program_session.h"
#include "window_driver.h"

#include <QComboBox>
#include <QLabel>
#include <QSettings>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using varno_test::click;
using varno_test::drained;
using varno_test::kOneBoard;
using varno_test::ProgramSession;
using varno_test::shownLines;
using varno_test::throughFileDialog;
using varno_test::widget;
using Lines = std::vector<std::string>;

class ScriptSelectionTest : public testing::Test {
protected:
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// The window's own script records; the parser writes records of its own.
Lines scriptRecordsSince(const varno_test::LogCapture& log, std::size_t from)
{
    Lines messages;
    // The index from counts CAL_LOG records alone, so a caller must take it from the size of this
    // same list, not from the whole log.
    const auto records = log.recordsOf("CAL_LOG");
    for (std::size_t i = from; i < records.size(); ++i) {
        const std::string& m = records[i].message;
        // The suffix has 9 characters. Asking for more than 9 keeps size() - 9 from wrapping
        // around on short messages and demands some text in front: "/a.txt is valid" has 15
        // characters and is compared from position 6.
        const bool valid = m.size() > 9 && m.compare(m.size() - 9, 9, " is valid") == 0;
        // rfind with position 0 is a starts-with test. "Starting" is let through although no test
        // expects such a record, so that a test can prove its absence.
        if (valid || m.rfind("-----", 0) == 0 || m.rfind("Selected Script File: ", 0) == 0 ||
            m.rfind("Script error: ", 0) == 0 || m.rfind("Starting", 0) == 0)
            messages.push_back(m);
    }
    return messages;
}

// The status entries that reached the view since the last clear.
Lines statusLines(MainWindow& w)
{
    // A failed drain marks the test as failed but does not stop it; the lines shown so far are
    // still returned.
    EXPECT_TRUE(drained(w));
    auto* filter = widget<QComboBox>(w, "m_cmb_log_type_filter");
    const int kept = filter->currentIndex();
    // Entry 7 of the filter leaves the status entries in view. The previous entry is put back
    // afterwards, so a caller that is reading another kind of line keeps its selection.
    filter->setCurrentIndex(7);
    const Lines lines = shownLines(w);
    filter->setCurrentIndex(kept);
    return lines;
}

// The mode comes first because the one start button serves both server and calibration mode. A
// second click on that button stops the calibration again, which is how the tests below leave the
// window.
void startCalibration(MainWindow& w)
{
    click(w, "m_tbt_cal_mode");
    click(w, "m_btn_start_stop");
}

TEST_F(ScriptSelectionTest, PortAndBaudRateChoicesReachTheDataModelAndTheLog)
{
    struct Case {
        const char* combo;
        const char* choice;
        const char* entry;
        const char* key;
        const char* stored;
    };
    // The last case is no number: the status entry repeats the text as chosen, while the stored
    // rate becomes 0.
    const std::vector<Case> cases{
        {"m_cmb_portname", "/dev/ttyUSB7", "Serial port changed to: /dev/ttyUSB7", "SerialPort",
         "/dev/ttyUSB7"},
        {"m_cmb_baudrate", "9600", "Serial baud rate changed to: 9600", "BaudRate", "9600"},
        {"m_cmb_baudrate", "115200", "Serial baud rate changed to: 115200", "BaudRate", "115200"},
        {"m_cmb_baudrate", "fast", "Serial baud rate changed to: fast", "BaudRate", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // A new session per case gives every choice the same starting values and a settings file
        // untouched by the case before.
        ProgramSession program(kOneBoard);
        Lines entries;
        // Start from a value that differs from every choice.
        program.run({"-p", "/dev/ttyS3", "-b", "57600"}, [&](MainWindow& w) {
            auto* combo = widget<QComboBox>(w, c.combo);
            click(w, "m_btn_clear_log");
            // setCurrentText() can select only an existing item unless the combo box is editable,
            // so a choice that is not in the list is added first.
            if (combo->findText(c.choice) < 0)
                combo->addItem(c.choice);
            combo->setCurrentText(c.choice);
            entries = statusLines(w);
            // The body ends the loop itself through the quit button; the settings file is read
            // only after run() has returned.
            click(w, "m_btn_quit");
        });
        EXPECT_EQ(entries, Lines{c.entry});
        QSettings stored(QString::fromStdString(program.findFile("settings.ini")),
                         QSettings::IniFormat);
        EXPECT_EQ(stored.value(c.key).toString().toStdString(), c.stored);
    }
}

TEST_F(ScriptSelectionTest, ChosenScriptIsCheckedAndOnlyAValidOneCanBeRun)
{
    struct Step {
        const char* file;
        const char* content;
        const char* reason; // empty when the check passes
    };
    const std::vector<Step> steps{
        {"third_empty.txt", "VersionAPI\nVersionAPI\n\nVersionAPI\n", "Error in file :3"},
        {"crlf.zizeduzi", "VersionAPI\r\n// a comment\r\n   \r\n\r\nMS_WAIT 10\r\n", ""},
        {"unknown.txt", "VersionAPI\nbogus line\n", "Error in file bogus line:2"},
        {"valid.txt", "VersionAPI\n", ""},
    };
    struct Seen {
        Lines entries;
        Lines calLog;
        std::string label;
        std::string style;
        bool runEnabled;
    };
    ProgramSession program(kOneBoard);
    varno_test::LogCapture log;
    std::vector<Seen> seen;
    varno_test::FileDialogSeen dialog;
    Seen afterCancel;
    program.run({}, [&](MainWindow& w) {
        startCalibration(w);
        auto* label = widget<QLabel>(w, "m_lbl_script_file");
        auto* run = widget<QPushButton>(w, "m_btn_run_file");
        // The braces evaluate their members from left to right, so statusLines() waits for the
        // view before the log records are read.
        const auto look = [&](std::size_t from) {
            return Seen{statusLines(w), scriptRecordsSince(log, from), label->text().toStdString(),
                        label->styleSheet().toStdString(), run->isEnabled()};
        };
        for (const Step& step : steps) {
            const std::string path = program.home() + "/" + step.file;
            std::ofstream(path, std::ios::binary) << step.content;
            click(w, "m_btn_clear_log");
            const std::size_t from = log.recordsOf("CAL_LOG").size();
            dialog = throughFileDialog(w, "m_btn_open_file", QString::fromStdString(path));
            seen.push_back(look(from));
        }
        click(w, "m_btn_clear_log");
        const std::size_t from = log.recordsOf("CAL_LOG").size();
        // With a null path no file is chosen. The result is dropped so that dialog still describes
        // the last real choice when it is checked below.
        throughFileDialog(w, "m_btn_open_file", QString());
        afterCancel = look(from);
        click(w, "m_btn_start_stop");
    });
    // Stops here if the body ended early, since the loop below indexes both lists with the same i.
    ASSERT_EQ(seen.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.file);
        const std::string path = program.home() + "/" + step.file;
        const bool valid = std::string(step.reason).empty();
        const std::string verdict =
            valid ? path + " is valid" : std::string("Script error: ") + step.reason;
        // Both outputs carry the same verdict, but the log has a separator line in front and
        // spells "Script File" with capitals, so the two lists can't share one expected value.
        EXPECT_EQ(seen[i].entries, (Lines{"Selected script file: " + path, verdict}));
        EXPECT_EQ(seen[i].calLog, (Lines{"-----------------------------",
                                         "Selected Script File: " + path, verdict}));
        EXPECT_EQ(seen[i].label, step.file);
        EXPECT_EQ(seen[i].style, valid ? "" : "QLabel { color : red; }");
        EXPECT_EQ(seen[i].runEnabled, valid);
    }
    EXPECT_EQ(afterCancel.entries, Lines{});
    EXPECT_EQ(afterCancel.calLog, Lines{});
    EXPECT_EQ(afterCancel.label, "valid.txt");
    EXPECT_TRUE(afterCancel.runEnabled);

    EXPECT_TRUE(dialog.opened);
    EXPECT_EQ(dialog.title, "Open Cal Script");
    EXPECT_EQ(dialog.nameFilters,
              (QStringList{"Files (*.txt *.zizeduzi)", "ZIZEDUZI Files (*.zizeduzi)"}));
    EXPECT_EQ(dialog.selectedNameFilter, "Files (*.txt *.zizeduzi)");
    EXPECT_EQ(dialog.acceptMode, QFileDialog::AcceptOpen);
}

TEST_F(ScriptSelectionTest, RunStartsTheScriptOnTheWorkerAndRefusesASecondRunMeanwhile)
{
    ProgramSession program(kOneBoard);
    varno_test::LogCapture log;
    const std::string path = program.home() + "/run.txt";
    // The wait of 400 keeps the worker busy long enough for the second click on the run button to
    // fall into the first run.
    std::ofstream(path, std::ios::binary) << "// begin\nMS_WAIT 400\nVersionAPI\n";
    Lines withoutScript, guiEntries, commands, comments, missingFile;
    std::size_t results = 0;
    bool ended = false;
    program.run({}, [&](MainWindow& w) {
        startCalibration(w);
        click(w, "m_btn_clear_log");
        // The run button is disabled without a script; the slot guards itself.
        QMetaObject::invokeMethod(&w, "btRunScriptFileClicked", Qt::DirectConnection);
        withoutScript = statusLines(w);

        throughFileDialog(w, "m_btn_open_file", QString::fromStdString(path));
        click(w, "m_btn_clear_log");
        click(w, "m_btn_run_file");
        click(w, "m_btn_run_file");
        // The listener's stop line marks the end of the run. It is polled for up to 10 seconds,
        // and ended stays false if it never shows.
        ended = QTest::qWaitFor(
            [&] {
                const Lines lines = shownLines(w);
                return std::find(lines.begin(), lines.end(), "VARNO_CAL listener stopped") !=
                       lines.end();
            },
            10000);
        // Lines that begin with VARNO_CAL, such as the stop line just awaited, are dropped, which
        // leaves the entries that the clicks on the run button caused.
        for (const std::string& line : statusLines(w))
            if (line.rfind("VARNO_CAL", 0) != 0)
                guiEntries.push_back(line);
        auto* filter = widget<QComboBox>(w, "m_cmb_log_type_filter");
        filter->setCurrentIndex(4);
        commands = shownLines(w);
        filter->setCurrentIndex(5);
        comments = shownLines(w);
        filter->setCurrentIndex(6);
        results = shownLines(w).size();
        filter->setCurrentIndex(0);

        // The script is deleted while it is still selected, so the next click shows that the file
        // is opened anew for a run and not remembered from the check.
        std::remove(path.c_str());
        click(w, "m_btn_clear_log");
        click(w, "m_btn_run_file");
        missingFile = statusLines(w);
        click(w, "m_btn_start_stop");
    });
    EXPECT_EQ(withoutScript, Lines{"No script file selected!"});
    ASSERT_TRUE(ended);
    // The start line is written before the attempt is refused, so two clicks give two start lines
    // and one error.
    EXPECT_EQ(guiEntries, (Lines{"Starting script file: " + path, "Starting script file: " + path,
                                 "Script error: Unknown error"}));
    // The worker may add its own end-of-script line after the script's.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(Lines(commands.begin(), commands.begin() + 2), (Lines{"MS_WAIT 400", "VersionAPI"}));
    EXPECT_EQ(comments, Lines{"// begin"});
    EXPECT_EQ(results, commands.size());
    EXPECT_EQ(missingFile, (Lines{"Starting script file: " + path, "Script error: Unknown error"}));
    const Lines calLog = scriptRecordsSince(log, 0);
    // One error comes from the click during the run and one from the deleted file. The call
    // without a script adds none, since it has its own message.
    EXPECT_EQ(std::count(calLog.begin(), calLog.end(), "Script error: Unknown error"), 2);
    EXPECT_EQ(std::count_if(calLog.begin(), calLog.end(),
                            [](const std::string& m) { return m.rfind("Starting", 0) == 0; }),
              0);
}

TEST_F(ScriptSelectionTest, FileThatIsNoScriptIsRefusedAndTheWindowGoesOn)
{
    ProgramSession program(kOneBoard);
    varno_test::LogCapture log;
    // Blanks, quotes, a non-ASCII letter and shell characters must come through the dialog and
    // both outputs unchanged; the expected lines below use the path as it is.
    const std::string folder = program.home() + "/scripts 'ä' $(x) &";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = folder + "/fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Chosen while it is a valid script, then replaced by a FIFO and later by a folder, so the
    // refusal has to happen at the run and not at the choice.
    const std::string swapped = folder + "/swapped.txt";
    std::ofstream(swapped, std::ios::binary) << "VersionAPI\n";
    const std::string nul = folder + "/nul.txt";
    // The length is given because a plain C string would end at the NUL: 10 letters, NUL, escape
    // and line feed make 13.
    std::ofstream(nul, std::ios::binary) << std::string("VersionAPI\0\x1b\n", 13);

    // A GUI thread that waits in open for a FIFO's writer gets one after a
    // while, so that the fault fails the test instead of hanging it.
    std::atomic<bool> done{false};
    std::atomic<int> freed{0};
    std::thread writer([&] {
        while (!done) {
            // Waits 100 times 50 ms, about 5 seconds, in short slices so that the thread notices
            // done soon and the join does not take the full wait.
            for (int i = 0; i < 100 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const std::string& path : {fifo, swapped}) {
                // Opening a FIFO for writing without blocking fails while nobody has it open for
                // reading. Success on the FIFO therefore means that a reader was there, and the
                // open itself releases one that is blocked.
                const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ++freed;
                    close(fd);
                }
            }
        }
    });
    Lines fifoChosen, fifoRun, folderRun, nulChosen;
    bool runEnabledForFifo = true;
    program.run({}, [&](MainWindow& w) {
        startCalibration(w);
        click(w, "m_btn_clear_log");
        throughFileDialog(w, "m_btn_open_file", QString::fromStdString(fifo));
        fifoChosen = statusLines(w);
        runEnabledForFifo = widget<QPushButton>(w, "m_btn_run_file")->isEnabled();

        throughFileDialog(w, "m_btn_open_file", QString::fromStdString(swapped));
        std::remove(swapped.c_str());
        mkfifo(swapped.c_str(), 0600);
        click(w, "m_btn_clear_log");
        click(w, "m_btn_run_file");
        fifoRun = statusLines(w);

        std::remove(swapped.c_str());
        mkdir(swapped.c_str(), 0700);
        click(w, "m_btn_clear_log");
        click(w, "m_btn_run_file");
        folderRun = statusLines(w);

        click(w, "m_btn_clear_log");
        throughFileDialog(w, "m_btn_open_file", QString::fromStdString(nul));
        nulChosen = statusLines(w);
        click(w, "m_btn_start_stop");
    });
    done = true;
    // The thread uses locals of this test, and destroying a std::thread that was not joined ends
    // the process, so nothing between its start and this join may return early.
    writer.join();
    EXPECT_EQ(freed, 0) << "the window waited for a writer";
    EXPECT_EQ(fifoChosen, (Lines{"Selected script file: " + fifo, "Script error: Unknown error"}));
    EXPECT_FALSE(runEnabledForFifo);
    EXPECT_EQ(fifoRun, (Lines{"Starting script file: " + swapped, "Script error: Unknown error"}));
    EXPECT_EQ(folderRun,
              (Lines{"Starting script file: " + swapped, "Script error: Unknown error"}));
    // The same escaped text, with the line's number, in the window and the log.
    const std::string nulError = "Script error: Error in file VersionAPI\\x00\\x1B:1";
    EXPECT_EQ(nulChosen, (Lines{"Selected script file: " + nul, nulError}));
    const Lines calLog = scriptRecordsSince(log, 0);
    EXPECT_EQ(std::count(calLog.begin(), calLog.end(), nulError), 1);
}

} // namespace
