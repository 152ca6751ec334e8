/*
 * Runs the whole program through a driver reload that fails, then through one that works, and
 * compares what the operator sees at each stage. Each table row supplies one action that breaks
 * the reload and one that mends it, both run inside the settings dialog. Snapshots of the window
 * and the board count are taken before, after the failure and after the repair, while the session
 * runs. The comparisons come after the session has ended, together with a count of the error lines
 * captured from the log.
 */
#include "dlg_settings.h"
#include "main_window.h"
#include "varno_access.h"
#include "zizeduzi_application.h"

#include "log_capture.h"
#include "program_session.h"
#include "settings_answer.h"
#include "user_store.h"
#include "window_driver.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QListView>
#include <QStringListModel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// This program lies in a folder of its own beside the local driver library
// only: the network library is missing, as on a station where only the
// program and the local library were copied.
namespace {

using namespace varno_test;
using Lines = std::vector<std::string>;

// The fault makes the driver's init entry return status 1014. The section stands in front of the
// shared board list, so the two are read as one configuration.
const std::string kInitFault = std::string(R"(
[driver]
ApiVersion = 3.1.4
SysVersion = 9.2.6
Fault = status entry=KeLoDriverInit code=1014
)") + kTwoBoardList;

const Lines kNoDriverVersions{"VARNO API version: no driver loaded",
                              "VARNO System Driver version: no driver loaded"};
const Lines kDriverVersions{"VARNO API version: 3.1.4", "VARNO System Driver version: 9.2.6"};
const Lines kBoards{"VARNO-8851 88510017", "VARNO-8852 88520042"};

void pickOff(DlgSettings& dialog)
{
    // The last entry of the interface list is chosen by position, so the helper does not depend on
    // how many interfaces the list holds.
    auto* list = dialog.findChild<QComboBox*>(QStringLiteral("m_NodeInterface"));
    list->setCurrentIndex(list->count() - 1);
}

void rewriteSimConfig(const std::string& config)
{
    // The file is replaced in place under the path the program already has in its environment, so
    // the next reload reads the new content. A failed assertion here leaves only this helper, not
    // the calling test.
    const char* path = std::getenv("VARNO_SIM_CONFIG");
    ASSERT_NE(path, nullptr);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << config;
}

// What the window and the driver access object tell after a reload.
struct Shown {
    Lines versions;
    Lines boards;
    // Starts at -1 because 0 is the expected count after a failure; a snapshot that was never
    // taken then can't pass for one.
    int boardCount = -1;
};

Shown look(MainWindow& w, const ProgramSession& program)
{
    Shown shown;
    auto* model = qobject_cast<QStringListModel*>(widget<QListView>(w, "m_lst_versions")->model());
    for (const QString& line : model->stringList())
        shown.versions.push_back(text(line));
    auto* table = widget<QTableWidget>(w, "m_lst_board_list");
    for (int row = 0; row < table->rowCount(); ++row) {
        // Name and serial are in columns 4 and 5. A row without these cells becomes a readable
        // text, so the comparison fails with a message instead of a null access.
        const QTableWidgetItem* name = table->item(row, 4);
        const QTableWidgetItem* serial = table->item(row, 5);
        shown.boards.push_back(name && serial ? text(name->text()) + " " + text(serial->text())
                                              : "row " + std::to_string(row) + " without cells");
    }
    shown.boardCount = program.application()->getVarnoAccess()->getBoardCount();
    return shown;
}

std::size_t count(const LogCapture& log, const std::string& message)
{
    std::size_t n = 0;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        n += r.message == message;
    return n;
}

struct FailingReload {
    std::string story;
    // Makes the next reload fail; runs in the open settings dialog.
    std::function<void(DlgSettings&)> breakIt;
    // Chooses again so that the boards come back.
    std::function<void(DlgSettings&)> mendIt;
    // Without the leading "Error: ", which the test adds before it counts.
    std::string error;
    std::string apiInUse;
};

void PrintTo(const FailingReload& c, std::ostream* os)
{
    *os << c.story;
}

class FailedReload : public testing::TestWithParam<FailingReload> {
protected:
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

TEST_P(FailedReload, IsReportedLeavesNoBoardsAndAGoodChoiceBringsThemBack)
{
    // One session covers both reloads, so the second one has to recover from the state the failed
    // one left behind.
    const FailingReload& c = GetParam();
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    LogCapture log;
    Shown before, failed, mended;
    std::size_t errorsShown = 0, restartLines = 0;
    program.run({}, [&](MainWindow& w) {
        before = look(w, program);
        ASSERT_TRUE(runSettings(w, c.breakIt, QDialogButtonBox::Ok));
        failed = look(w, program);
        // Counted before the repair, so these numbers belong to the failed reload alone. The
        // restart line is counted again at the end, where a total of still 1 shows that the repair
        // added none.
        errorsShown = count(log, "Error: " + c.error);
        restartLines = count(log, "Varno system restart failed");
        ASSERT_TRUE(runSettings(w, c.mendIt, QDialogButtonBox::Ok));
        mended = look(w, program);
    });

    EXPECT_EQ(before.boards, kBoards);
    EXPECT_EQ(errorsShown, 1u);
    EXPECT_EQ(restartLines, 1u);
    // The first line names the interface that was chosen, even when its library could not be
    // loaded. Only the two driver lines fall back to "no driver loaded".
    Lines versions{"VARNO_CAL version: 7.7.1 [c] using " + c.apiInUse};
    versions.insert(versions.end(), kNoDriverVersions.begin(), kNoDriverVersions.end());
    EXPECT_EQ(failed.versions, versions);
    EXPECT_EQ(failed.boards, Lines{});
    EXPECT_EQ(failed.boardCount, 0);

    versions = {"VARNO_CAL version: 7.7.1 [c] using VARNO Api"};
    versions.insert(versions.end(), kDriverVersions.begin(), kDriverVersions.end());
    EXPECT_EQ(mended.versions, versions);
    EXPECT_EQ(mended.boards, kBoards);
    EXPECT_EQ(mended.boardCount, 2);
    // The mended reload is no failure.
    EXPECT_EQ(count(log, "Varno system restart failed"), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FailedReload,
    testing::Values(
        FailingReload{"NetworkLibraryMissing",
                      [](DlgSettings& dialog) {
                          // Emits the dialog's own signal directly, so the made-up interface need
                          // not be an entry of the list.
                          emit dialog.selectNetworkInterface(madeUpInterface());
                      },
                      pickOff, "Varno system restart failed: Api not loaded", "RIVEDoz Api"},
        FailingReload{"DriverInitFails", [](DlgSettings&) { rewriteSimConfig(kInitFault); },
                      [](DlgSettings&) { rewriteSimConfig(kTwoBoards); },
                      "Varno system restart failed: KLPXI_ERR_INIT_FAILED: driver "
                      "initialisation failed",
                      "VARNO Api"}),
    [](const testing::TestParamInfo<FailingReload>& info) { return info.param.story; });
// clang-format on

} // namespace
