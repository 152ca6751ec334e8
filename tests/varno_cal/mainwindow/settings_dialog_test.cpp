/*
 * Tests the settings dialog both by itself and through the window's File > Settings command: what
 * it shows from the user store, which signals it emits, and what OK and Cancel do to the store,
 * the style sheet and the driver. A test creates its session, calls useConfigOf() on it and writes
 * any stored settings before run(), so that the start-up already finds them. Tests that build the
 * dialog themselves queue a zero-delay timer before exec(), which inspects and closes the dialog
 * from inside its own loop; the others go through runSettings(), which returns once the dialog has
 * closed.
 */
#include "dlg_settings.h"
#include "main_window.h"

#include "program_session.h"
#include "settings_answer.h"
#include "user_store.h"
#include "window_driver.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The shared session, user store and window helpers of this folder.
using namespace varno_test;
using Lines = std::vector<std::string>;

// Keeps the order of the list, so a comparison also checks the order in which the dialog offers
// its items.
Lines itemTexts(const QComboBox& combo)
{
    Lines items;
    for (int i = 0; i < combo.count(); ++i)
        items.push_back(text(combo.itemText(i)));
    return items;
}

// What the dialog shows once it has filled its lists.
struct DialogSeen {
    Lines themes;
    std::string theme;
    Lines interfaces;
    std::string interface;
    std::string address;
    std::string netmask;
    // Starts as true because the tests expect false: a dialog that was never looked at can't pass
    // by accident.
    bool fieldsEnabled = true;
};

DialogSeen look(DlgSettings& dialog)
{
    DialogSeen seen;
    auto* themes = dialog.findChild<QComboBox*>(QStringLiteral("m_color_mode"));
    auto* interfaces = dialog.findChild<QComboBox*>(QStringLiteral("m_NodeInterface"));
    auto* address = dialog.findChild<QLineEdit*>(QStringLiteral("opNodeAddress"));
    auto* netmask = dialog.findChild<QLineEdit*>(QStringLiteral("opNodeNetmask"));
    // A missing widget gives back the untouched defaults, which makes the comparisons fail instead
    // of crashing on a null pointer.
    if (!themes || !interfaces || !address || !netmask)
        return seen;
    seen.themes = itemTexts(*themes);
    seen.theme = text(themes->currentText());
    seen.interfaces = itemTexts(*interfaces);
    seen.interface = text(interfaces->currentText());
    seen.address = text(address->text());
    seen.netmask = text(netmask->text());
    // True when either field is enabled, so expecting false demands that both are disabled.
    seen.fieldsEnabled = address->isEnabled() || netmask->isEnabled();
    return seen;
}

// The operator picks a theme: activated() comes only from a pick.
void pickTheme(DlgSettings& dialog, int index)
{
    auto* themes = dialog.findChild<QComboBox*>(QStringLiteral("m_color_mode"));
    // Setting the index from code does not emit activated(), so the signal is sent by hand. It
    // goes out even if the index was already current, as it does when an operator picks the same
    // item again.
    themes->setCurrentIndex(index);
    emit themes->activated(index);
}

class SettingsDialogTest : public testing::Test {
protected:
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// A null theme or network means that the key is not stored. withStore decides whether the dialog
// is handed the store, not whether the settings are written, so a case can show that the dialog
// ignores a store it was not given.
struct StoredChoice {
    std::string story;
    bool withStore;
    const char* theme;
    // "first" stands for the first interface the system offers.
    const char* network;
    std::string shownTheme;
};

void PrintTo(const StoredChoice& c, std::ostream* os)
{
    *os << c.story;
}

class DialogShowsStoredChoice : public SettingsDialogTest,
                                public testing::WithParamInterface<StoredChoice> {};

TEST_P(DialogShowsStoredChoice, FillsBothListsAndReportsTheInterfaceAtOnce)
{
    const StoredChoice& c = GetParam();
    const std::map<int, NetInterface> system = choosableInterfaces();
    std::string network = c.network ? c.network : "";
    // The name of a real interface is known only at run time, so the placeholder is resolved here.
    // Without one the case is skipped before a session is started.
    if (network == "first") {
        if (system.empty())
            GTEST_SKIP() << "this machine offers no interface with broadcast and IPv4";
        network = text(system.begin()->second.name);
    }
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    storeUserSettings(program, c.theme, c.network ? network.c_str() : nullptr);

    DialogSeen seen;
    Lines emitted;
    int themesEmitted = -1;
    int result = -1;
    program.run({}, [&](MainWindow& w) {
        QSettings store(QStringLiteral("MIRELKAN"), QStringLiteral("ZIZEDUZI"));
        DlgSettings dialog(c.withStore ? &store : nullptr, &w);
        EXPECT_EQ(text(dialog.windowTitle()), "Settings");
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.size(), QSize(573, 438));
        // The spies are connected after construction, so what they record was emitted from here
        // on, when exec() shows the dialog and its lists are filled.
        QSignalSpy networkSpy(&dialog, &DlgSettings::selectNetworkInterface);
        QSignalSpy themeSpy(&dialog, &DlgSettings::selectColorTheme);
        // Queued before exec() and run by the dialog's own event loop. It must end with accept(),
        // or exec() would not return.
        QTimer::singleShot(0, &dialog, [&] {
            seen = look(dialog);
            for (const QList<QVariant>& call : networkSpy)
                emitted.push_back(describe(call.at(0).value<NetInterface>()));
            themesEmitted = themeSpy.count();
            dialog.accept();
        });
        result = dialog.exec();
    });

    Lines interfaces;
    Lines expectedEmitted;
    // Stays empty when there is no store, no stored network or no interface of that name, and an
    // empty entry stands for "Off" in the checks below.
    NetInterface chosen;
    for (const auto& [index, entry] : system) {
        interfaces.push_back(text(entry.address) + " (" + text(entry.name) + ")");
        if (c.withStore && c.network && entry.name == QString::fromStdString(network))
            chosen = entry;
    }
    interfaces.push_back("Off");
    // Filling the list makes its first item current; the stored choice
    // follows when it is another item.
    if (!system.empty())
        expectedEmitted.push_back(describe(system.begin()->second));
    // With the first interface stored there is one signal, for that interface. With a name that is
    // gone there are two, first that interface and then the empty entry. A machine without
    // interfaces gives one, the empty entry.
    if (system.empty() || chosen.name != system.begin()->second.name)
        expectedEmitted.push_back(describe(chosen));

    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen.themes, (Lines{"default", "dark"}));
    EXPECT_EQ(seen.theme, c.shownTheme);
    EXPECT_EQ(themesEmitted, 0) << "a theme is previewed only when the operator picks it";
    EXPECT_EQ(seen.interfaces, interfaces);
    // The stored names in the cases lead either to the first interface or to "Off", so the front
    // of the list is the only other text possible.
    EXPECT_EQ(seen.interface, chosen.name.isEmpty() ? "Off" : interfaces.front());
    EXPECT_EQ(seen.address, text(chosen.address));
    EXPECT_EQ(seen.netmask, text(chosen.netmask));
    EXPECT_FALSE(seen.fieldsEnabled);
    EXPECT_EQ(emitted, expectedEmitted);
}

// The dialog knows "default" and "dark" in exactly this spelling, so "Dark" and "light" both show
// as "default". NoStoreAtAll writes dark and a real interface but hands the dialog a null store,
// and must therefore show neither.
INSTANTIATE_TEST_SUITE_P(
    Stores, DialogShowsStoredChoice,
    testing::Values(StoredChoice{"EmptyStore", true, nullptr, nullptr, "default"},
                    StoredChoice{"NoStoreAtAll", false, "dark", "first", "default"},
                    StoredChoice{"DarkAndFirstInterface", true, "dark", "first", "dark"},
                    StoredChoice{"OtherLetterCase", true, "Dark", "OFF", "default"},
                    StoredChoice{"LightSetByHand", true, "light", "Off", "default"},
                    StoredChoice{"InterfaceGone", true, "default", "varno-gone0", "default"},
                    StoredChoice{"Loopback", true, "", "lo", "default"}),
    [](const testing::TestParamInfo<StoredChoice>& info) { return info.param.story; });

TEST_F(SettingsDialogTest, ThemePicksAreReportedEveryTimeAndOffEmptiesTheFields)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    Lines themes;
    std::string off;
    // A value that is never expected, so the check for empty fields can't pass if the body did not
    // get as far as reading them.
    std::string address = "unset", netmask = "unset";
    program.run({}, [&](MainWindow& w) {
        DlgSettings dialog(nullptr, &w);
        QSignalSpy themeSpy(&dialog, &DlgSettings::selectColorTheme);
        QSignalSpy networkSpy(&dialog, &DlgSettings::selectNetworkInterface);
        QTimer::singleShot(0, &dialog, [&] {
            auto* list = dialog.findChild<QComboBox*>(QStringLiteral("m_color_mode"));
            // The keyboard is one way to pick; the popup's click is another.
            QTest::keyClick(list, Qt::Key_Down);
            // The key press has already moved the list to index 1, so this pick repeats the
            // current theme and must be reported all the same. Together with the return to 0, that
            // makes dark, dark, default.
            pickTheme(dialog, 1);
            pickTheme(dialog, 0);
            for (const QList<QVariant>& call : themeSpy)
                themes.push_back(text(call.at(0).toString()));

            auto* interfaces = dialog.findChild<QComboBox*>(QStringLiteral("m_NodeInterface"));
            // Starting at the first item and clearing the spy leaves just the signal for the step
            // to the last item, "Off". If "Off" is the only item, both indexes are 0, nothing is
            // emitted and off stays empty.
            interfaces->setCurrentIndex(0);
            networkSpy.clear();
            interfaces->setCurrentIndex(interfaces->count() - 1);
            if (networkSpy.count() == 1)
                off = describe(networkSpy.at(0).at(0).value<NetInterface>());
            address = text(dialog.findChild<QLineEdit*>(QStringLiteral("opNodeAddress"))->text());
            netmask = text(dialog.findChild<QLineEdit*>(QStringLiteral("opNodeNetmask"))->text());
            dialog.reject();
        });
        dialog.exec();
    });
    EXPECT_EQ(themes, (Lines{"dark", "dark", "default"}));
    const bool onlyOff = choosableInterfaces().empty();
    // With "Off" alone in the list, picking it again changes nothing.
    EXPECT_EQ(off, onlyOff ? "" : describe(NetInterface{}));
    EXPECT_EQ(address, "");
    EXPECT_EQ(netmask, "");
}

// What the window and the store say after File > Settings.
struct SettingsRun {
    std::string story;
    const char* storedTheme;
    const char* storedNetwork;
    // -1: the theme is not touched.
    int pickedTheme;
    bool pickOff;
    QDialogButtonBox::StandardButton button;
    // Null: the store file is not written (or created) at all.
    const char* storeAfter;
    std::string sheetDuring;
    std::string sheetAfter;
    int updates;
};

void PrintTo(const SettingsRun& c, std::ostream* os)
{
    *os << c.story;
}

class SettingsCommand : public SettingsDialogTest,
                        public testing::WithParamInterface<SettingsRun> {};

TEST_P(SettingsCommand, OkStoresAndReloadsCancelRestores)
{
    const SettingsRun& c = GetParam();
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    if (c.storedTheme || c.storedNetwork)
        storeUserSettings(program, c.storedTheme, c.storedNetwork);
    // The raw text of the store is kept so that a cancelled dialog can be checked for leaving the
    // file exactly as it was.
    const std::string before = readFile(userStore(program));

    std::string sheetDuring = "unset", sheetAfter = "unset";
    int updates = -1;
    bool answered = false;
    program.run({}, [&](MainWindow& w) {
        QSignalSpy spy(&w, &MainWindow::settingsUpdated);
        answered = runSettings(
            w,
            [&](DlgSettings& dialog) {
                if (c.pickedTheme >= 0)
                    pickTheme(dialog, c.pickedTheme);
                if (c.pickOff) {
                    auto* list = dialog.findChild<QComboBox*>(QStringLiteral("m_NodeInterface"));
                    list->setCurrentIndex(list->count() - 1);
                }
                // Read while the dialog is still open, since runSettings() queues the button's
                // click until after this function. This is the preview, before OK or Cancel has
                // had an effect.
                sheetDuring = text(qApp->styleSheet());
            },
            c.button);
        // The command blocks until the dialog has closed, so this is the sheet that remains after
        // the answer.
        sheetAfter = text(qApp->styleSheet());
        updates = spy.count();
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(sheetDuring, c.sheetDuring.empty() ? "" : resourceSheet(c.sheetDuring.c_str()));
    EXPECT_EQ(sheetAfter, c.sheetAfter.empty() ? "" : resourceSheet(c.sheetAfter.c_str()));
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(readFile(userStore(program)), c.storeAfter ? c.storeAfter : before);
    // Every OK loads and initialises the driver once more.
    EXPECT_EQ(program.sim().journalLines({"KeLoDriverInit"}).size(), 1u + c.updates);
}

// OK writes both keys even if nothing was touched, with an empty network for "Off". The stored
// theme changes only through a pick: "light" is not in the dialog's list and shows as "default",
// yet OK keeps it. The network is taken from the list, so OK replaces a vanished interface by the
// empty value, while Cancel leaves its name in the store.
INSTANTIATE_TEST_SUITE_P(
    Answers, SettingsCommand,
    testing::Values(
        SettingsRun{"OkWithoutChangeWritesBothKeys", nullptr, nullptr, -1, false,
                    QDialogButtonBox::Ok, "[Settings]\nColorTheme=\nSelectedNetwork=\n", "", "", 1},
        SettingsRun{"OkAfterPickingDark", "default", nullptr, 1, false, QDialogButtonBox::Ok,
                    "[Settings]\nColorTheme=dark\nSelectedNetwork=\n", "dark", "dark", 1},
        SettingsRun{"CancelAfterPreviewingDark", "default", "varno-gone0", 1, false,
                    QDialogButtonBox::Cancel, nullptr, "dark", "", 0},
        SettingsRun{"CancelAfterPreviewingDefaultFromDark", "dark", nullptr, 0, false,
                    QDialogButtonBox::Cancel, nullptr, "", "dark", 0},
        SettingsRun{"OkKeepsLightSetByHand", "light", nullptr, -1, false, QDialogButtonBox::Ok,
                    "[Settings]\nColorTheme=light\nSelectedNetwork=\n", "light", "light", 1},
        SettingsRun{"OffIsStoredAsNoInterface", "dark", "varno-gone0", -1, true,
                    QDialogButtonBox::Ok, "[Settings]\nColorTheme=dark\nSelectedNetwork=\n", "dark",
                    "dark", 1}),
    [](const testing::TestParamInfo<SettingsRun>& info) { return info.param.story; });

// Linux lists the files mapped into the process in /proc/self/maps, so a loaded shared library
// shows up there by its file name. This tells whether the library is loaded without loading it.
bool processMaps(const char* library)
{
    return readFile("/proc/self/maps").find(library) != std::string::npos;
}

TEST_F(SettingsDialogTest, ChosenInterfaceLoadsTheNetworkDriverAndConfiguresItBeforeInit)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    // This interface is not in the dialog's list, so the signal is emitted directly instead of
    // picking an item. Its values can then be found in the store and the journal without being
    // mistaken for those of the machine.
    const NetInterface chosen = madeUpInterface();
    Lines versions;
    bool networkMapped = false;
    NetInterface held;
    program.run({}, [&](MainWindow& w) {
        // Proves that the library arrives with the choice and not with the start-up. A failed
        // ASSERT in here leaves only the lambda, so the checks after run() still execute on the
        // initial values.
        ASSERT_FALSE(processMaps("libklpxi_netapi_x64.so"));
        // The value the dialog sends when the operator picks that interface.
        runSettings(
            w, [&](DlgSettings& dialog) { emit dialog.selectNetworkInterface(chosen); },
            QDialogButtonBox::Ok);
        networkMapped = processMaps("libklpxi_netapi_x64.so");
        held = w.getNetworkIfSettings();
        auto* model =
            qobject_cast<QStringListModel*>(widget<QListView>(w, "m_lst_versions")->model());
        for (const QString& line : model->stringList())
            versions.push_back(text(line));
    });
    EXPECT_TRUE(networkMapped);
    EXPECT_EQ(describe(held), describe(chosen));
    // Guards the front() below, which must not be called on an empty list.
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.front(), "VARNO_CAL version: 7.7.1 [c] using RIVEDoz Api");
    EXPECT_EQ(readFile(userStore(program)),
              "[Settings]\nColorTheme=\nSelectedNetwork=varno-test9\n");

    const auto& sim = program.sim();
    // The journal position of the address setting. Positions are compared below to prove the
    // order: address, then netmask, then the driver's second initialisation.
    const int localIp =
        sim.journalIndex({"varnoetapi/config", "Network/IPV4/LocalIP", "value=\"198.51.100.7\""});
    const int netMask =
        sim.journalIndex({"varnoetapi/config", "Network/IPV4/NetMask", "value=\"255.255.255.0\""});
    ASSERT_GE(localIp, 0);
    ASSERT_GT(netMask, localIp);
    const Lines journal = sim.journal();
    int secondInit = -1;
    // The first initialisation belongs to the start-up, the second to the OK. With matching lines
    // at 3 and 40, secondInit becomes 40; if there is no second one it stays -1 and the comparison
    // below fails.
    for (int i = 0, inits = 0; i < int(journal.size()); ++i)
        if (journal[i].find("KeLoDriverInit") != std::string::npos && ++inits == 2)
            secondInit = i;
    EXPECT_GT(secondInit, netMask);
}

TEST_F(SettingsDialogTest, ReloadRedrawsTheTableWithTheBoardsTheDriverNowFinds)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    int rowsBefore = -1;
    Lines names;
    program.run({}, [&](MainWindow& w) {
        auto* table = widget<QTableWidget>(w, "m_lst_board_list");
        rowsBefore = table->rowCount();
        // The session's simulator configuration is a file named by this variable. It is rewritten
        // after the start-up has read it, so the new boards can appear only through a reload.
        const char* config = std::getenv("VARNO_SIM_CONFIG");
        ASSERT_NE(config, nullptr);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the dialog's OK makes the driver read it.
        std::ofstream(config, std::ios::binary | std::ios::trunc) << R"(
[BoardID0]
BoardName = VARNO-8853
SerialNumber = 88530001

[BoardID1]
BoardName = VARNO-8854
SerialNumber = 88540002

[BoardID2]
BoardName = VARNO-8851
SerialNumber = 88510099
)";
        // OK without any change is enough to trigger the reload.
        runSettings(
            w, [](DlgSettings&) {}, QDialogButtonBox::Ok);
        // The table pointer from before the reload is used again: the widget stays, only its rows
        // are replaced. Columns 4 and 5 hold the board's name and serial number.
        for (int row = 0; row < table->rowCount(); ++row)
            names.push_back(text(table->item(row, 4)->text()) + " " +
                            text(table->item(row, 5)->text()));
    });
    EXPECT_EQ(rowsBefore, 2);
    // Sorted because the test is about which boards are listed, not about the order of the rows.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Lines{"VARNO-8851 88510099", "VARNO-8853 88530001", "VARNO-8854 88540002"}));
}

TEST_F(SettingsDialogTest, OkWhileRunningLeavesTheWindowStopped)
{
    ProgramSession program(kTwoBoards);
    useConfigOf(program);
    std::string button, status;
    bool modeButtonsEnabled = false;
    program.run({}, [&](MainWindow& w) {
        varno_test::click(w, "m_tbt_cal_mode");
        varno_test::click(w, "m_btn_start_stop");
        // Makes sure that the calibration is really running; otherwise the stopped state checked
        // at the end would prove nothing.
        ASSERT_EQ(text(widget<QPushButton>(w, "m_btn_start_stop")->text()), "Stop Calibration");
        runSettings(
            w, [](DlgSettings&) {}, QDialogButtonBox::Ok);
        button = text(widget<QPushButton>(w, "m_btn_start_stop")->text());
        status = text(widget<QLabel>(w, "m_lbl_status")->text());
        // The button's text alone could be right while the window is still locked, so the test
        // also checks that the operator can change the mode again.
        modeButtonsEnabled = widget<QPushButton>(w, "m_tbt_server_mode")->isEnabled();
    });
    EXPECT_EQ(button, "Start Calibration");
    EXPECT_EQ(status, "VARNO_CAL calibration mode ready to start ...");
    EXPECT_TRUE(modeButtonsEnabled);
}

} // namespace
