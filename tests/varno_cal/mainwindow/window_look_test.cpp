/*
 * Runs the whole program offscreen and judges its look from grabbed pictures and from the sizes
 * its widgets were given. Each test starts a ProgramSession on a simulated board list, points the
 * settings store at that session's home and does its clicking and measuring inside the function
 * passed to run. Results are copied into locals declared before run, because the expectations are
 * checked after it returns. The picture helpers work by lightness against the most frequent
 * colour, so one set of thresholds serves all the themes. Measurements are taken again after each
 * wait, since a wait that times out is not itself a failure.
 */
#include "main_window.h"

#include "program_session.h"
#include "pty_station.h"
#include "user_store.h"
#include "window_driver.h"

#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using varno_test::ProgramSession;
using varno_test::kTwoBoardList;
using varno_test::click;
using varno_test::useConfigOf;
using varno_test::widget;

const char* const kLongPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3M-if00-port0";
const char* const kLongScript = "board_8851_analog_input_full_range_calibration_v2.txt";

// The colour that covers most of the picture: the ground.
QRgb ground(const QImage& image)
{
    // The map is ordered by colour value and the comparison below is strict, so of two equally
    // frequent colours the lower value wins and the result does not depend on where the pixels
    // lie. An empty picture gives 0.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int best = -1;
    for (const auto& [colour, count] : counts)
        if (count > best) {
            most = colour;
            best = count;
        }
    return most;
}

// How far the drawing on the ground stands out from it, in lightness.
int strongestContrast(const QImage& image)
{
    // Lightness runs from 0 to 255: text of #e0e0e0 on a ground of #202020 gives 224 - 32 = 192.
    // Two colours of different hue but equal lightness count as no contrast at all.
    const int base = QColor(ground(image)).lightness();
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, std::abs(QColor(image.pixel(x, y)).lightness() - base));
    return strongest;
}

// Pixels that stand out clearly from the ground.
int drawnPixels(const QImage& image)
{
    // Each comparison adds 0 or 1. A pixel exactly 40 away from the ground is not counted, which
    // keeps faint shading and the soft edges of an icon out of the sum.
    const int base = QColor(ground(image)).lightness();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += std::abs(QColor(image.pixel(x, y)).lightness() - base) > 40;
    return drawn;
}

// The inside of a widget, without its border.
QImage inside(QWidget& w)
{
    // Three pixels go on each side, so a 100 x 30 button leaves 94 x 24. Without the cut, a border
    // could supply the contrast that the caption or icon is meant to show.
    return w.grab().toImage().copy(w.rect().adjusted(3, 3, -3, -3));
}

void settle()
{
    // Waits with the event loop running; a plain sleep would hold back the very layout and paint
    // events it is meant to let through.
    QTest::qWait(50);
}

// Layout and polish come through the event loop, which a loaded machine
// runs late: runs it until the look shows, or for ten seconds, after which
// the checks judge what is there.
template <typename Look>
void awaitLook(Look shows)
{
    // A timeout is dropped on purpose. Callers have to measure once more afterwards, and that
    // value decides the test.
    static_cast<void>(QTest::qWaitFor(shows, 10000));
}

// Starts calibration mode and chooses a script of that name in HOME.
void runWithScript(MainWindow& w, const ProgramSession& program, const std::string& name)
{
    // The file must exist before the dialog is asked for it; the temporary stream closes at the
    // end of its statement, so the content is written by then. The mode is left running, and the
    // caller clicks m_btn_start_stop again to end it.
    const std::string path = program.home() + "/" + name;
    std::ofstream(path, std::ios::binary) << "KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE\n";
    click(w, "m_tbt_cal_mode");
    click(w, "m_btn_start_stop");
    varno_test::throughFileDialog(w, "m_btn_open_file", QString::fromStdString(path));
    settle();
}

class WindowLookTest : public testing::Test {
protected:
    // Qt reads this variable when the application object is created, so it has to be set before a
    // test body starts the program.
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// The parameter is the theme name given to selectColorTheme, and it also ends the test's name.
class InEveryTheme : public WindowLookTest, public testing::WithParamInterface<const char*> {};

TEST_P(InEveryTheme, TheRunningModeStaysReadableOnItsDisabledButton)
{
    ProgramSession program(kTwoBoardList);
    // Has to come before run: a changed path does not reach QSettings objects that already exist.
    useConfigOf(program);
    int checkedContrast = -1;
    QRgb checkedGround = 0, uncheckedGround = 0;
    program.run({}, [&](MainWindow& w) {
        w.selectColorTheme(QString::fromLatin1(GetParam()));
        click(w, "m_tbt_cal_mode");
        click(w, "m_btn_start_stop");
        settle();
        auto* running = widget<QPushButton>(w, "m_tbt_cal_mode");
        auto* other = widget<QPushButton>(w, "m_tbt_server_mode");
        // A failed ASSERT leaves only this function, not the test. The expectations after run are
        // still evaluated and then fail on the starting values, -1 for the contrast and two equal
        // grounds.
        ASSERT_TRUE(running->isChecked());
        ASSERT_FALSE(running->isEnabled());
        awaitLook([&] {
            return strongestContrast(inside(*running)) >= 100 &&
                   ground(inside(*running)) != ground(inside(*other));
        });
        checkedContrast = strongestContrast(inside(*running));
        checkedGround = ground(inside(*running));
        uncheckedGround = ground(inside(*other));
        click(w, "m_btn_start_stop");
    });
    EXPECT_GE(checkedContrast, 100) << "the caption fades into its ground";
    EXPECT_NE(checkedGround, uncheckedGround) << "the running mode looks like the other one";
}

TEST_P(InEveryTheme, AValidScriptReadsInTheThemesTextColour)
{
    ProgramSession program(kTwoBoardList);
    useConfigOf(program);
    int contrast = -1;
    // The expected style is empty, so an empty start value would pass even if the label had never
    // been read.
    std::string style = "unset";
    program.run({}, [&](MainWindow& w) {
        w.selectColorTheme(QString::fromLatin1(GetParam()));
        runWithScript(w, program, "valid.txt");
        auto* label = widget<QLabel>(w, "m_lbl_script_file");
        awaitLook([&] { return strongestContrast(label->grab().toImage()) >= 100; });
        style = label->styleSheet().toStdString();
        contrast = strongestContrast(label->grab().toImage());
        click(w, "m_btn_start_stop");
    });
    // An empty sheet means the label sets no colour of its own and takes the one of the theme.
    EXPECT_EQ(style, "");
    EXPECT_GE(contrast, 100);
}

TEST_P(InEveryTheme, FileDialogToolbarIconsKeepTheirSize)
{
    ProgramSession program(kTwoBoardList);
    useConfigOf(program);
    std::map<std::string, int> drawn;
    program.run({}, [&](MainWindow& w) {
        w.selectColorTheme(QString::fromLatin1(GetParam()));
        click(w, "m_tbt_cal_mode");
        click(w, "m_btn_start_stop");
        // The click on m_btn_open_file returns only when the dialog is closed, so the dialog can
        // be examined only from a timer that fires in its event loop.
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // A filled map also marks the look as done: ticks that arrive before the queued reject
            // closes the dialog do nothing.
            if (!dialog || !drawn.empty())
                return;
            // Each attempt overwrites the earlier counts, so the last one stands. A button that is
            // not found keeps the size below 3, which uses up the full wait and fails the size
            // check after run.
            const auto draw = [&] {
                for (const char* name : {"toParentButton", "newFolderButton", "detailModeButton"})
                    if (auto* button = dialog->findChild<QToolButton*>(QLatin1String(name)))
                        drawn[name] = drawnPixels(inside(*button));
                return drawn.size() == 3 &&
                       std::all_of(drawn.begin(), drawn.end(),
                                   [](const auto& icon) { return icon.second >= 40; });
            };
            awaitLook(draw);
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        look.start();
        click(w, "m_btn_open_file");
        click(w, "m_btn_start_stop");
    });
    // Checked first because the loop below would pass without a single comparison on an empty map.
    ASSERT_EQ(drawn.size(), 3u);
    // A 16 pixel icon covers far more than a squeezed dot of a few pixels.
    for (const auto& [name, pixels] : drawn)
        EXPECT_GE(pixels, 40) << name;
}

// The texts of the window's own controls that show now and are given less
// height than their text needs in the look in use.
std::vector<std::string> cutTexts(MainWindow& w, const std::string& state)
{
    std::vector<std::string> cut;
    for (QWidget* control : w.findChildren<QWidget*>()) {
        const QString name = control->objectName();
        const bool text = qobject_cast<QLabel*>(control) ||
                          qobject_cast<QAbstractButton*>(control) ||
                          qobject_cast<QComboBox*>(control);
        // The name filter leaves out the helper widgets Qt creates inside its own controls. A
        // control inside a hidden parent is not visible either and is skipped.
        if (!text || !control->isVisible() ||
            !(name.startsWith(QLatin1String("m_")) || name == QLatin1String("label")))
            continue;
        int needed = control->sizeHint().height();
        // A label also needs its font height plus whatever its frame and margins take. With a 17
        // pixel font, a label 16 high with 14 inside needs 17 + 16 - 14 = 19 and is reported as
        // "16 < 19".
        if (auto* label = qobject_cast<QLabel*>(control))
            needed = std::max(needed, label->fontMetrics().height() + control->height() -
                                          control->contentsRect().height());
        if (control->height() < needed)
            cut.push_back(state + " " + name.toStdString() + " " +
                          std::to_string(control->height()) + " < " + std::to_string(needed));
    }
    return cut;
}

TEST_P(InEveryTheme, EveryTextOfTheWindowIsDrawnWhole)
{
    ProgramSession program(kTwoBoardList);
    useConfigOf(program);
    varno_test::Station station;
    std::vector<std::string> cut;
    program.run({"-p", station.portName()}, [&](MainWindow& w) {
        w.selectColorTheme(QString::fromLatin1(GetParam()));
        // Collects instead of asserting, so one run reports the cut texts of all the states, each
        // with its state in front.
        const auto check = [&](const std::string& state) {
            settle();
            awaitLook([&] { return cutTexts(w, state).empty(); });
            for (const std::string& text : cutTexts(w, state))
                cut.push_back(text);
        };
        check("server stopped:");
        click(w, "m_btn_toggle_log");
        click(w, "m_btn_start_stop");
        check("server running, log shown:");
        // As a small screen or a tiling desktop leaves it: every part of
        // the window at the least height its layout grants.
        const QSize formMinimum = w.minimumSize();
        // The form's own minimum would stop the resize early; with it cleared, only the layout's
        // minimum counts.
        w.setMinimumSize(0, 0);
        w.resize(w.width(), w.minimumSizeHint().height());
        check("server running, window as low as it goes:");
        w.setMinimumSize(formMinimum);
        w.resize(w.width(), 797);
        // The server has to stop first: runWithScript selects the other mode and clicks this same
        // button to start it.
        click(w, "m_btn_start_stop");
        click(w, "m_btn_toggle_log");
        runWithScript(w, program, "cal.txt");
        check("calibration running:");
        click(w, "m_btn_start_stop");
    });
    EXPECT_EQ(cut, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Themes, InEveryTheme, testing::Values("default", "light", "dark"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The story becomes the test's name. A null script leaves out the calibration part and its checks.
struct LongName {
    std::string story;
    const char* port;
    const char* script;
};

void PrintTo(const LongName& c, std::ostream* os)
{
    *os << c.story;
}

class LongNames : public WindowLookTest, public testing::WithParamInterface<LongName> {};

// The window keeps its size and every control stays whole and inside it.
TEST_P(LongNames, AreShortenedAndTheLayoutHolds)
{
    const LongName& c = GetParam();
    ProgramSession program(kTwoBoardList);
    useConfigOf(program);
    std::vector<std::string> clipped;
    int minimumWidth = -1, windowWidth = -1;
    std::string port, portTip, script, scriptTip;
    program.run({"-p", c.port}, [&](MainWindow& w) {
        w.selectColorTheme(QStringLiteral("dark"));
        auto* ports = widget<QComboBox>(w, "m_cmb_portname");
        port = ports->currentText().toStdString();
        portTip = ports->toolTip().toStdString();
        // Looks at widths, where cutTexts looks at heights. Controls hidden in the current mode
        // are skipped.
        const auto clippedNow = [&](const char* mode) {
            std::vector<std::string> now;
            for (const char* name :
                 {"m_lbl_chooser", "m_tbt_server_mode", "m_tbt_cal_mode", "m_btn_start_stop",
                  "m_cmb_portname", "m_cmb_baudrate", "m_btn_open_file", "m_btn_run_file"}) {
                auto* control = widget<QWidget>(w, name);
                if (control->isHidden())
                    continue;
                // Brings the control into window coordinates. One that is 100 wide at x = 730 ends
                // at 829, outside a window 820 wide, and is reported even though it has its full
                // width.
                const QRect where(control->mapTo(&w, QPoint(0, 0)), control->size());
                if (control->width() < control->sizeHint().width() || !w.rect().contains(where))
                    now.push_back(std::string(mode) + " " + name);
            }
            return now;
        };
        const auto check = [&](const char* mode) {
            settle();
            awaitLook([&] { return clippedNow(mode).empty(); });
            for (const std::string& control : clippedNow(mode))
                clipped.push_back(control);
        };
        check("server mode:");
        if (c.script) {
            runWithScript(w, program, c.script);
            auto* label = widget<QLabel>(w, "m_lbl_script_file");
            script = label->text().toStdString();
            scriptTip = label->toolTip().toStdString();
            check("calibration running:");
        }
        // Taken last, with the long names in place, so a name that widens the layout shows up
        // here.
        minimumWidth = w.minimumSizeHint().width();
        windowWidth = w.width();
    });
    EXPECT_EQ(clipped, std::vector<std::string>{});
    // The hint tells whether the layout could still fit into 820, the width below whether the
    // window really stayed there; a name that forced its full length would push the hint up.
    EXPECT_LE(minimumWidth, 820);
    EXPECT_EQ(windowWidth, 820);
    // Only the picture is shortened: the names themselves stay whole.
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(portTip, c.port);
    if (c.script) {
        EXPECT_EQ(script, c.script);
        // The label carries only the file name, the tool tip the whole path.
        EXPECT_EQ(scriptTip, program.home() + "/" + c.script);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, LongNames,
    testing::Values(LongName{"ShortNames", "/dev/ttyS0", "cal.txt"},
                    LongName{"LongPort", kLongPort, nullptr},
                    LongName{"LongScript", "/dev/ttyS0", kLongScript},
                    LongName{"Both", kLongPort, kLongScript}),
    [](const testing::TestParamInfo<LongName>& info) { return info.param.story; });
// clang-format on

struct TableCase {
    // The chassis name is written into the board list and sets how wide its column wants to be;
    // scrollBar is the expected visibility.
    std::string story;
    std::string chassis;
    bool scrollBar;
};

void PrintTo(const TableCase& c, std::ostream* os)
{
    *os << c.story;
}

class BoardTable : public WindowLookTest, public testing::WithParamInterface<TableCase> {};

TEST_P(BoardTable, ShowsAHorizontalScrollBarOnlyWhenTheColumnsDoNotFit)
{
    const TableCase& c = GetParam();
    ProgramSession program("[BoardID0]\nBoardName = VARNO-8851\nSerialNumber = 88510017\n"
                           "ChassisName = " +
                           c.chassis + "\n");
    useConfigOf(program);
    // Starts as the opposite of what is expected, so a run that never reaches the measurement
    // fails in both cases.
    bool visible = !c.scrollBar;
    program.run({}, [&](MainWindow& w) {
        QScrollBar* bar = widget<QTableWidget>(w, "m_lst_board_list")->horizontalScrollBar();
        // A bar that is not to show can only be judged after a while.
        settle();
        awaitLook([&] { return bar->isVisible() == c.scrollBar; });
        visible = bar->isVisible();
    });
    EXPECT_EQ(visible, c.scrollBar);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Widths, BoardTable,
    testing::Values(TableCase{"ColumnsFit", "SIM-CHASSIS", false},
                    TableCase{"ColumnsTooWide", std::string(200, 'W'), true}),
    [](const testing::TestParamInfo<TableCase>& info) { return info.param.story; });
// clang-format on

} // namespace
