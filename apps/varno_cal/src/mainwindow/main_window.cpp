/*
 * Runs the operator's window: it turns clicks into calls on the application object, shows the
 * resulting state and keeps the stored settings. The mode, the running flag and the chosen script
 * are plain fields; slots change them and then call updateUI(), which derives the widgets from
 * them. Status texts go into the shared log buffer, from which the log view fills the list. The
 * constructor only builds the form, so init() must follow before the window is usable; it connects
 * the form's signals last. Settings changes are previewed live, then either written to the store
 * or rolled back from a backup copy.
 */
#include "main_window.h"

#include "ui_main_window.h"

#include "checked_connect.h"
#include "dlg_settings.h"
#include "if_zizeduzi_application.h"
#include "process_services.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_cal_version.h"
#include "zizeduzi_application_data.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStringListModel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>

#include "varno_cal_icon.xpm"

// Outside any namespace: the resource initialiser is a global function, and
// without this reference the linker drops the themes from the static library.
static void initThemeResources()
{
    Q_INIT_RESOURCE(themes);
}

namespace {

const char* const strVersionFullVersion = VARNO_CAL_VERSION_FULL;

// QT_TRANSLATE_NOOP only marks a text for the translators and leaves the English in the constant.
// The lookup happens in caption() at the time of use, so the context named here and the one named
// there must stay the same.
const char* const SHOW = QT_TRANSLATE_NOOP("MainWindow", "Show");
const char* const HIDE = QT_TRANSLATE_NOOP("MainWindow", "Hide");
const char* const START_SERVER = QT_TRANSLATE_NOOP("MainWindow", "Start Server");
const char* const START_CALIBRATION = QT_TRANSLATE_NOOP("MainWindow", "Start Calibration");
const char* const STOP_SERVER = QT_TRANSLATE_NOOP("MainWindow", "Stop Server");
const char* const STOP_CALIBRATION = QT_TRANSLATE_NOOP("MainWindow", "Stop Calibration");
const char* const VARNO_CAL_SERVER_READY_TO_START =
    QT_TRANSLATE_NOOP("MainWindow", "VARNO_CAL server ready to start ...");
const char* const VARNO_CAL_CALMODE_READY_TO_START =
    QT_TRANSLATE_NOOP("MainWindow", "VARNO_CAL calibration mode ready to start ...");
const char* const VARNO_CAL_SERVER_STARTED =
    QT_TRANSLATE_NOOP("MainWindow", "VARNO_CAL server started, listening ...");
const char* const VARNO_CAL_CALMODE_STARTED =
    QT_TRANSLATE_NOOP("MainWindow", "VARNO_CAL calibration started, listening ...");
const char* const SERVER_MODE_STR = QT_TRANSLATE_NOOP("MainWindow", "Server Mode");
const char* const CAL_MODE_STR = QT_TRANSLATE_NOOP("MainWindow", "Calibration Mode");
const char* const CHOOSE_SERIAL = QT_TRANSLATE_NOOP("MainWindow", "Serial Port:");
const char* const CHOOSE_FILE = QT_TRANSLATE_NOOP("MainWindow", "Cal File:");

QString caption(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// The combo box must show the port the server will open, so a stored one
// that is not listed (a pseudo-terminal never is) joins the list.
void selectOrAdd(QComboBox* combo, const QString& text)
{
    int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // The row is added to the combo's model, which for the port box is the one handed out by
        // m_app_data. With five rows present, rowCount() is 5, and that is also the index of the
        // new row.
        QAbstractItemModel* model = combo->model();
        index = model->rowCount();
        model->insertRows(index, 1);
        model->setData(model->index(index, 0), text);
    }
    combo->setCurrentIndex(index);
}

// The list offers every rate the operator may choose; a stored rate outside
// it is no choice, and the list shows the usual rate instead.
void selectListedOr(QComboBox* combo, const QString& text, const QString& fallback)
{
    const Qt::MatchFlags exactly = Qt::MatchExactly | Qt::MatchCaseSensitive;
    const int index = combo->findText(text, exactly);
    // When the fallback is not listed either, findText() returns -1 and the box shows no entry.
    combo->setCurrentIndex(index >= 0 ? index : combo->findText(fallback, exactly));
}

// While a mode runs its button is checked and disabled. The platform look
// greys a disabled caption out until the operator can no longer read which
// mode runs; the theme sheets style that state themselves.
void keepCaptionReadable(QAbstractButton* button)
{
    // Starts from the application's palette for this kind of widget, not from the button's own. An
    // override set while the button was checked is thereby gone as soon as the button is unchecked
    // again.
    QPalette palette = QApplication::palette(button);
    if (button->isChecked())
        palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                         palette.color(QPalette::Active, QPalette::ButtonText));
    button->setPalette(palette);
}

void pushStatus(varno_cal::logging::LogBuffer& buffer, const QString& text)
{
    buffer.pushMessage(varno_cal::logging::LOG_STATUS, text.toStdString());
}

void reportScriptError(varno_cal::logging::LogBuffer& buffer, const QString& reason)
{
    // The same text goes to the program's log and to the log list of the window, so a failed
    // script leaves a trace in both.
    const QString text = QCoreApplication::translate("MainWindow", "Script error: ") + reason;
    CAL_LOG_INFO(text.toStdString());
    pushStatus(buffer, text);
}

// A null text when the folder map has no log folder.
QString logFolder(const ZizedUziApplicationData& data)
{
    const std::map<std::string, std::string>& folders = data.getAppFolders();
    const auto it = folders.find("LogPath");
    if (it == folders.end())
        return QString();
    return QDir::toNativeSeparators(QString::fromStdString(it->second));
}

} // namespace

void CHECKED_DISCONNECT(const QObject* sender, const char* signal, const QObject* receiver,
                        const char* slot)
{
    // A connection that never existed has nothing to undo.
    QObject::disconnect(sender, signal, receiver, slot);
}

MainWindow::MainWindow(varno_cal::IfZizedUziApplication* application, ZizedUziApplicationData* data,
                       QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui_MainWindow()), m_application(application), m_app_data(data),
      m_versions_model(new QStringListModel(this)),
      m_log_buffer(std::make_shared<varno_cal::logging::LogBuffer>()),
      m_settings(QLatin1String(kStoreOrganization), QLatin1String(kStoreApplication))
{
    // The theme sheets are read from the resources, so this must run before init() selects the
    // stored theme.
    initThemeResources();
    registerNetInterfaceMetaType();
    m_ui->setupUi(this);
    const Ui_MainWindow& ui = *m_ui;
    // Remembers the heights given by the form before any theme is applied. keepTextsWhole()
    // overwrites the widgets' limits later and needs these values as the floor it can return to.
    for (QWidget* text : std::initializer_list<QWidget*>{
             ui.m_lbl_status, ui.m_lbl_info, ui.m_lbl_chooser, ui.m_lbl_comm_log_above,
             ui.m_lbl_comm_log_below, ui.m_btn_open_file, ui.m_btn_run_file, ui.m_btn_browse_logs,
             ui.m_btn_save_log, ui.m_btn_save_as, ui.m_btn_copy_log_to_clipboard,
             ui.m_btn_clear_log, ui.m_btn_toggle_log, ui.m_btn_quit})
        m_form_heights.push_back({text, text->minimumHeight(), text->maximumHeight()});
    m_log_view = new CommLogView(m_log_buffer, this, m_ui->m_lst_com_log, m_ui->m_ckb_auto_scroll,
                                 m_ui->m_ckb_show_prefix);
}

MainWindow::~MainWindow()
{
    // Runs while m_ui still exists, because the widget pointers are read from it. The members and
    // the child widgets are destroyed only after this body has ended.
    disconnectSignals();
}

// Completes the window in a fixed order: stored settings and theme, actions and geometry, the
// first updateUI(), ports and rates, the log view, and last the connections of the form. Values
// set on the way therefore do not reach the change slots as if the operator had chosen them. The
// result is true on every path.
bool MainWindow::init()
{
    CAL_LOG_INFO("-> Initializing Cal Server");
    readSettings();
    selectColorTheme(m_settings_internal.colorTheme);

    m_copy_action = new QAction(tr("&Copy"), this);
    m_copy_action->setShortcut(QKeySequence::Copy);
    CHECKED_CONNECT(m_copy_action, SIGNAL(triggered(bool)), this, SLOT(copyFromBoardList(bool)),
                    Qt::AutoConnection);
    m_select_all_action = new QAction(tr("Select &All"), this);
    CHECKED_CONNECT(m_select_all_action, SIGNAL(triggered(bool)), this,
                    SLOT(selectAllFromBoardList(bool)), Qt::AutoConnection);
    m_board_menu = new QMenu(this);
    m_board_menu->addAction(m_copy_action);
    m_board_menu->addAction(m_select_all_action);
    // The action belongs to the table as well as to the popup menu, so that the copy shortcut
    // works without the menu being open.
    m_ui->m_lst_board_list->addAction(m_copy_action);

    setWindowIcon(QIcon(QPixmap(varno_cal_icon)));

    setGeometry(QRect(0, 0, width(), height()));
    // Centres the window: on a screen of 1920 by 1080 at the origin, a window of 800 by 600 moves
    // to (959,539) - (399,299) = (560,240). Without a screen it stays at the origin.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    // The script label asks only for its shortest width; the free room of
    // the row goes to it rather than to the spacer beside it.
    m_ui->gridLayout_10->setColumnStretch(5, 1);
    // The chooser's fixed width must hold the wider caption in the font in use.
    const QFontMetrics metrics = m_ui->m_lbl_chooser->fontMetrics();
    // updateUI() swaps the caption with the mode, so both are measured and the label does not
    // change its width on a switch. With a minimum of 80, captions of 88 and 70 pixels and an
    // average character of 9, the width becomes max(80, 97, 79) = 97.
    const int chooserWidth =
        std::max({m_ui->m_lbl_chooser->minimumWidth(),
                  metrics.horizontalAdvance(caption(CHOOSE_SERIAL)) + metrics.averageCharWidth(),
                  metrics.horizontalAdvance(caption(CHOOSE_FILE)) + metrics.averageCharWidth()});
    m_ui->m_lbl_chooser->setFixedWidth(chooserWidth);

    setMode(SERVER_MODE);
    setRunning(false);

    m_ui->m_layout_comm->setVisible(m_log_visible);
    m_ui->m_lbl_comm_log_below->setVisible(!m_log_visible);
    m_ui->m_btn_toggle_log->setText(caption(m_log_visible ? HIDE : SHOW));

    // The change slots are connected only afterwards, so showing the stored
    // port and baud rate never writes them back.
    selectPortAndBaudRate();

    m_ui->m_lst_versions->setModel(m_versions_model);
    m_log_view->start();

    connectSignals();
    return true;
}

void MainWindow::selectPortAndBaudRate()
{
    m_ui->m_cmb_portname->setModel(m_app_data->getSerialPorts());
    // A provisional choice: the stored port replaces it at the end of this method.
    m_ui->m_cmb_portname->setCurrentIndex(0);
    m_ui->m_cmb_baudrate->setModel(m_app_data->getBaudRates());
    const std::uint32_t stored = m_app_data->getBaudRate();
    selectListedOr(m_ui->m_cmb_baudrate, QString::number(stored), QStringLiteral("115200"));
    // The rate shown is the rate the line is opened at, in both modes.
    const std::uint32_t shown = m_ui->m_cmb_baudrate->currentText().toUInt();
    // If 250000 is stored but not listed, the box shows 115200 and that value is also handed to
    // m_app_data. Without this step the display and the rate in use would differ, since the change
    // slot is not connected yet.
    if (shown != stored) {
        CAL_LOG_INFO("Baud rate " << stored << " is not offered, " << shown << " is used");
        m_app_data->setBaudRate(shown);
    }
    selectOrAdd(m_ui->m_cmb_portname, m_app_data->getComPort());
}

std::shared_ptr<varno_cal::logging::LogBuffer> MainWindow::getLogBuffer()
{
    // The caller shares ownership: the buffer lives on as long as someone holds the pointer, even
    // after the window is gone.
    return m_log_buffer;
}

NetInterface MainWindow::getNetworkIfSettings() const
{
    // Returns a copy. Later changes in the settings dialog do not reach it, so ask again after
    // settingsUpdated().
    return m_settings_internal.netInterface;
}

// Only stores the wish; init() applies it, so a call after init() changes nothing on the screen.
// toggleLog() goes by the panel's own state and leaves this field alone.
void MainWindow::setLogVisible(bool visible)
{
    m_log_visible = visible;
}

void MainWindow::showError(const QString& text)
{
    // A modal box blocks its caller until someone closes it, which nobody can do without a
    // display. The text then goes to the log and to standard error instead.
    if (withoutDisplay()) {
        CAL_LOG(UniLogSeverityLevel::ERROR, "Error: " << text.toStdString());
        std::cerr << "Error: " << text.toStdString() << std::endl;
        return;
    }
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Close, QMessageBox::Close);
}

void MainWindow::showWarning(const QString& text)
{
    if (withoutDisplay()) {
        CAL_LOG(UniLogSeverityLevel::WARNING, "Warning: " << text.toStdString());
        std::cerr << "Warning: " << text.toStdString() << std::endl;
        return;
    }
    QMessageBox::warning(this, tr("Warning"), text, QMessageBox::Close, QMessageBox::Close);
}

// Changes what the window shows and what the start button will act on. Unlike the two mode slots
// it pushes no status line.
void MainWindow::setMode(MODE mode)
{
    m_mode = mode;
    updateUI();
}

// Shows a running state that was decided elsewhere: the application is not asked to start or stop
// anything. btStartStopClicked() is the way to do that.
void MainWindow::setRunning(bool running)
{
    m_running = running;
    updateUI();
}

// Derives the mode and run widgets afresh from m_mode, m_running, m_script_file and
// m_script_valid. It keeps no state of its own, so repeated calls do no harm, but code that
// changes one of these fields must call it afterwards or the window shows the old state.
void MainWindow::updateUI()
{
    const bool server = m_mode == SERVER_MODE;
    const bool cal = m_mode == CAL_MODE;
    m_ui->m_tbt_server_mode->setChecked(server);
    m_ui->m_tbt_cal_mode->setChecked(cal);
    m_ui->m_cmb_portname->setVisible(server);
    // Port and rate are locked during a run, so that the boxes go on showing the values the run
    // was started with.
    m_ui->m_cmb_portname->setEnabled(!m_running);
    m_ui->m_cmb_baudrate->setVisible(server);
    m_ui->m_cmb_baudrate->setEnabled(!m_running);
    m_ui->m_btn_open_file->setVisible(cal);
    m_ui->m_btn_open_file->setEnabled(m_running);
    m_ui->m_btn_run_file->setVisible(cal);
    // Three conditions must hold: calibration is running, a script is chosen and its last check
    // passed. A script that failed its check leaves the button grey until a check succeeds.
    m_ui->m_btn_run_file->setEnabled(m_running && !m_script_file.empty() && m_script_valid);
    m_ui->m_tbt_server_mode->setEnabled(!m_running);
    m_ui->m_tbt_cal_mode->setEnabled(!m_running);
    // Reads the checked state, so it must come after the setChecked() calls above.
    keepCaptionReadable(m_ui->m_tbt_server_mode);
    keepCaptionReadable(m_ui->m_tbt_cal_mode);
    const QString script = QString::fromStdString(m_script_file);
    // The label shows just the last part of the path: /tmp/cal/a.zizeduzi reads as a.zizeduzi.
    m_ui->m_lbl_script_file->setText(script.isEmpty() ? tr("Select a script")
                                                      : QFileInfo(script).fileName());
    // The label shortens a long name; the tooltip keeps it whole.
    m_ui->m_lbl_script_file->setToolTip(script);
    m_ui->m_lbl_script_file->setVisible(cal);
    // A valid script reads in the theme's own text colour: a fixed black
    // would vanish on the dark theme's ground.
    m_ui->m_lbl_script_file->setStyleSheet(
        m_script_valid ? QString() : QStringLiteral("QLabel { color : red; }"));
    m_ui->m_lbl_chooser->setText(caption(server ? CHOOSE_SERIAL : CHOOSE_FILE));
    if (m_running) {
        m_ui->m_btn_start_stop->setText(caption(server ? STOP_SERVER : STOP_CALIBRATION));
        m_ui->m_lbl_status->setText(caption(server ? VARNO_CAL_SERVER_STARTED
                                                   : VARNO_CAL_CALMODE_STARTED));
    } else {
        m_ui->m_btn_start_stop->setText(caption(server ? START_SERVER : START_CALIBRATION));
        m_ui->m_lbl_status->setText(caption(server ? VARNO_CAL_SERVER_READY_TO_START
                                                   : VARNO_CAL_CALMODE_READY_TO_START));
    }
}

// The SIGNAL and SLOT texts are matched at run time, not by the compiler. Whoever renames a slot
// or changes its parameters must adapt the text here and in disconnectSignals() by hand.
void MainWindow::connectSignals()
{
    const Ui_MainWindow& ui = *m_ui;
    const Qt::ConnectionType type = Qt::AutoConnection;
    CHECKED_CONNECT(ui.m_tbt_server_mode, SIGNAL(clicked()), this, SLOT(tbtServerModeClicked()),
                    type);
    CHECKED_CONNECT(ui.m_tbt_cal_mode, SIGNAL(clicked()), this, SLOT(tbtCalModeClicked()), type);
    CHECKED_CONNECT(ui.m_btn_quit, SIGNAL(clicked()), this, SLOT(quit()), type);
    CHECKED_CONNECT(ui.m_btn_toggle_log, SIGNAL(clicked()), this, SLOT(toggleLog()), type);
    CHECKED_CONNECT(ui.m_btn_start_stop, SIGNAL(clicked()), this, SLOT(btStartStopClicked()), type);
    CHECKED_CONNECT(ui.m_btn_clear_log, SIGNAL(clicked()), this, SLOT(clearLogWindow()), type);
    CHECKED_CONNECT(ui.m_btn_copy_log_to_clipboard, SIGNAL(clicked()), this,
                    SLOT(copyLogWindowToClipboard()), type);
    // A slot may take fewer arguments than the signal sends. The new check state is dropped here,
    // as the log view holds the check box itself.
    CHECKED_CONNECT(ui.m_ckb_show_prefix, SIGNAL(stateChanged(int)), this,
                    SLOT(rebuildLogContent()), type);
    CHECKED_CONNECT(ui.m_cmb_log_type_filter, SIGNAL(currentIndexChanged(int)), this,
                    SLOT(cmbLogFilterChanged(int)), type);
    CHECKED_CONNECT(ui.m_cmb_portname, SIGNAL(currentTextChanged(QString)), this,
                    SLOT(cmbPortNameChanged(QString)), type);
    CHECKED_CONNECT(ui.m_cmb_baudrate, SIGNAL(currentTextChanged(QString)), this,
                    SLOT(cmbBaudRateChanged(QString)), type);
    CHECKED_CONNECT(ui.m_btn_open_file, SIGNAL(clicked()), this, SLOT(btOpenScriptFileClicked()),
                    type);
    CHECKED_CONNECT(ui.m_btn_run_file, SIGNAL(clicked()), this, SLOT(btRunScriptFileClicked()),
                    type);
    CHECKED_CONNECT(ui.m_btn_browse_logs, SIGNAL(clicked()), this, SLOT(btBrowseLogsClicked()),
                    type);
    CHECKED_CONNECT(ui.m_btn_save_log, SIGNAL(clicked()), this, SLOT(quickSaveLog()), type);
    CHECKED_CONNECT(ui.m_btn_save_as, SIGNAL(clicked()), this, SLOT(saveLogAs()), type);
    CHECKED_CONNECT(ui.m_lst_board_list, SIGNAL(customContextMenuRequested(QPoint)), this,
                    SLOT(customMenuRequested(QPoint)), type);
    CHECKED_CONNECT(ui.actionAbout, SIGNAL(triggered()), this, SLOT(helpAbout()), type);
    CHECKED_CONNECT(ui.actionAbout_Qt, SIGNAL(triggered()), this, SLOT(helpAboutQt()), type);
    CHECKED_CONNECT(ui.actionSettings, SIGNAL(triggered()), this, SLOT(appSettings()), type);
    CHECKED_CONNECT(ui.actionExit, SIGNAL(triggered()), this, SLOT(appQuit()), type);
}

void MainWindow::disconnectSignals()
{
    const Ui_MainWindow& ui = *m_ui;
    CHECKED_DISCONNECT(ui.m_tbt_server_mode, SIGNAL(clicked()), this, SLOT(tbtServerModeClicked()));
    CHECKED_DISCONNECT(ui.m_tbt_cal_mode, SIGNAL(clicked()), this, SLOT(tbtCalModeClicked()));
    CHECKED_DISCONNECT(ui.m_btn_quit, SIGNAL(clicked()), this, SLOT(quit()));
    CHECKED_DISCONNECT(ui.m_btn_toggle_log, SIGNAL(clicked()), this, SLOT(toggleLog()));
    CHECKED_DISCONNECT(ui.m_btn_start_stop, SIGNAL(clicked()), this, SLOT(btStartStopClicked()));
    CHECKED_DISCONNECT(ui.m_btn_clear_log, SIGNAL(clicked()), this, SLOT(clearLogWindow()));
    CHECKED_DISCONNECT(ui.m_btn_copy_log_to_clipboard, SIGNAL(clicked()), this,
                       SLOT(copyLogWindowToClipboard()));
    CHECKED_DISCONNECT(ui.m_ckb_show_prefix, SIGNAL(stateChanged(int)), this,
                       SLOT(rebuildLogContent()));
    CHECKED_DISCONNECT(ui.m_cmb_log_type_filter, SIGNAL(currentIndexChanged(int)), this,
                       SLOT(cmbLogFilterChanged(int)));
    CHECKED_DISCONNECT(ui.m_cmb_portname, SIGNAL(currentTextChanged(QString)), this,
                       SLOT(cmbPortNameChanged(QString)));
    CHECKED_DISCONNECT(ui.m_cmb_baudrate, SIGNAL(currentTextChanged(QString)), this,
                       SLOT(cmbBaudRateChanged(QString)));
    CHECKED_DISCONNECT(ui.m_btn_open_file, SIGNAL(clicked()), this,
                       SLOT(btOpenScriptFileClicked()));
    CHECKED_DISCONNECT(ui.m_btn_run_file, SIGNAL(clicked()), this, SLOT(btRunScriptFileClicked()));
    CHECKED_DISCONNECT(ui.m_btn_browse_logs, SIGNAL(clicked()), this, SLOT(btBrowseLogsClicked()));
    CHECKED_DISCONNECT(ui.m_btn_save_log, SIGNAL(clicked()), this, SLOT(quickSaveLog()));
    CHECKED_DISCONNECT(ui.m_btn_save_as, SIGNAL(clicked()), this, SLOT(saveLogAs()));
    CHECKED_DISCONNECT(ui.actionAbout, SIGNAL(triggered()), this, SLOT(helpAbout()));
    CHECKED_DISCONNECT(ui.actionAbout_Qt, SIGNAL(triggered()), this, SLOT(helpAboutQt()));
    CHECKED_DISCONNECT(ui.actionSettings, SIGNAL(triggered()), this, SLOT(appSettings()));
    CHECKED_DISCONNECT(ui.actionExit, SIGNAL(triggered()), this, SLOT(appQuit()));
}

void MainWindow::tbtServerModeClicked()
{
    // Cannot be reached by a click during a run, because updateUI() disables both mode buttons
    // then. The application is not told of the mode; the next start reads m_mode.
    m_mode = SERVER_MODE;
    updateUI();
    m_log_buffer->pushMessage(varno_cal::logging::LOG_STATUS,
                              caption(SERVER_MODE_STR).toStdString());
}

void MainWindow::tbtCalModeClicked()
{
    m_mode = CAL_MODE;
    updateUI();
    m_log_buffer->pushMessage(varno_cal::logging::LOG_STATUS, caption(CAL_MODE_STR).toStdString());
}

void MainWindow::btStartStopClicked()
{
    // The state is flipped first and the application asked second. When a start is refused,
    // m_running goes false, true, false, and the second updateUI() puts the start caption back.
    m_running = !m_running;
    updateUI();
    // Cleared before the application is called, so that the messages of the start itself stay in
    // the list. A stop keeps the log for reading and saving.
    if (m_running)
        clearLogWindow();
    // m_running already holds the wanted state here: true asks for a start, false for a stop.
    const bool accepted = m_mode == SERVER_MODE ? m_application->startStopServer(m_running)
                                                : m_application->startStopCalibration(m_running);
    if (accepted)
        return;
    m_running = !m_running;
    updateUI();
}

void MainWindow::clearLogWindow()
{
    m_log_view->clear();
}

// The orderly way out, shared by the quit button, the closing of the window and the shutdown
// handler. The order matters: release first, then the note in the IPC file, and the end of the
// event loop last.
void MainWindow::quit()
{
    CAL_LOG_INFO("VARNO_CAL shutting down");
    // The application's slot runs to its end here (same thread, automatic
    // connection): the driver is released before the IPC file says so.
    emit quitApplication();
    const std::map<std::string, std::string>& folders = m_app_data->getAppFolders();
    const auto it = folders.find("IPCFileName");
    // Without an entry for the IPC file, or with an empty one, nothing is written and the shutdown
    // goes on.
    const std::string path = it == folders.end() ? std::string() : it->second;
    if (!path.empty())
        signalIPCFile("STOPPED", path);
    CAL_LOG_INFO("Logging stopped");
    // This asks the event loop to end and then returns, so code after quit(), such as the accept()
    // in closeEvent(), still runs.
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window ends the whole program, not just the display.
    quit();
    event->accept();
}

void MainWindow::shutDownHandler()
{
    std::cout << "-> VARNO_CAL Shut Down flag set" << std::endl;
    quit();
}

void MainWindow::appQuit()
{
    QCoreApplication::quit();
}

void MainWindow::helpAbout()
{
    const QString heading = tr("MIRELKAN ZIZEDUZI V%1").arg(QLatin1String(strVersionFullVersion));
    const QString body =
        tr("<p>Using VARNO API %1<p>"
           "<p>This program is the property of MIRELKAN. All rights reserved. Use, copying "
           "and distribution are permitted only under a licence from MIRELKAN.</p>"
           "<p>Support: contact your MIRELKAN service representative.</p>")
            .arg(QString::fromStdString(m_app_data->getVersions().apiVersion));
    QMessageBox::about(this, tr("About MIRELKAN ZIZEDUZI ..."),
                       QStringLiteral("<h2>") + heading + QStringLiteral("</h2>") + body);
}

void MainWindow::helpAboutQt()
{
    QApplication::aboutQt();
}

// Refills the version list and the board table from the current data. It hides QWidget::update(),
// so a plain update() on this class does not schedule a repaint. The result is true even when no
// board is found.
bool MainWindow::update()
{
    m_versions_model->removeRows(0, m_versions_model->rowCount());
    const AppVersions versions = m_app_data->getVersions();
    const QString& network = m_settings_internal.netInterface.name;
    // The name of a chosen interface, such as eth0, selects the first text; an empty name or "Off"
    // selects the second.
    const QString api = !network.isEmpty() && network != QLatin1String("Off")
                            ? QStringLiteral("RIVEDoz Api")
                            : QStringLiteral("VARNO Api");
    // An empty version is one that no driver answered.
    const auto driverVersion = [](const std::string& version) {
        return version.empty() ? tr("no driver loaded") : QString::fromStdString(version);
    };
    m_versions_model->setStringList(QStringList{
        tr("VARNO_CAL version: %1 using %2").arg(QString::fromStdString(versions.appVersion), api),
        tr("VARNO API version: %1").arg(driverVersion(versions.apiVersion)),
        tr("VARNO System Driver version: %1").arg(driverVersion(versions.driverVersion)),
    });

    QTableWidget* table = m_ui->m_lst_board_list;
    // With sorting on, every new cell would move its row at once and the
    // following cells would land in another board's row.
    table->setSortingEnabled(false);
    // Unlike clear(), this keeps the column headers while deleting the old cells.
    table->clearContents();
    VarnoAccess* access = m_application->getVarnoAccess();
    // No access object counts as no boards: the table ends up empty and the operator gets the
    // warning.
    const int count = access ? access->getBoardCount() : 0;
    table->setRowCount(count);
    if (count == 0)
        showWarning(tr("No Varno boards detected"));
    for (int board = 0; board < count; ++board) {
        BOARD_DATA data;
        access->getBoardData(&data, board);
        // The order is that of the table's columns. The loop below runs to a fixed 7, so an added
        // column needs a change in both places.
        const std::string cells[] = {data.chassisName,         data.chassisNumber,
                                     data.slotNumber,          tr("%1").arg(board).toStdString(),
                                     data.boardName,           data.serialNumber,
                                     data.conPanelSerialNumber};
        // The table takes ownership of the new items and deletes them at the next refresh.
        for (int column = 0; column < 7; ++column)
            table->setItem(board, column,
                           new QTableWidgetItem(QString::fromStdString(cells[column])));
    }
    table->resizeColumnsToContents();
    // Sorting starts again at once and may move the rows. From here on a row number is no longer a
    // board number; that one is found in the fourth cell.
    table->setSortingEnabled(true);
    return true;
}

void MainWindow::customMenuRequested(QPoint pos)
{
    QTableWidget* table = m_ui->m_lst_board_list;
    // A click beside the cells opens no menu.
    if (!table->indexAt(pos).isValid())
        return;
    // The position comes in viewport coordinates. Mapping it through the table itself would shift
    // the menu by the size of the headers.
    m_board_menu->popup(table->viewport()->mapToGlobal(pos));
}

// Builds one text from the selected cells: a semicolon separates cells of the same row, a line
// feed starts another row. Cells A and B of row 0 followed by C of row 1 give "A;B", a line feed
// and "C".
void MainWindow::copyFromBoardList(bool)
{
    const QList<QTableWidgetItem*> items = m_ui->m_lst_board_list->selectedItems();
    QString text;
    // Starting with the first item's row keeps a line feed from being put in front of the text.
    int row = items.isEmpty() ? 0 : items.first()->row();
    for (const QTableWidgetItem* item : items) {
        if (item->row() == row) {
            if (!text.isEmpty())
                text += QLatin1Char(';');
        } else {
            text += QLatin1Char('\n');
            row = item->row();
        }
        text += item->text();
    }
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void MainWindow::selectAllFromBoardList(bool)
{
    m_ui->m_lst_board_list->selectAll();
}

void MainWindow::readSettings()
{
    m_settings.beginGroup(QStringLiteral("Settings"));
    m_settings_internal.colorTheme = m_settings.value(QStringLiteral("ColorTheme")).toString();
    m_settings_internal.selectedNetwork =
        m_settings.value(QStringLiteral("SelectedNetwork")).toString();
    m_settings.endGroup();

    // No break: of several IPv4 addresses the last one wins.
    for (const auto& found : upIpv4Interfaces()) {
        // The store holds just the name, and the address is looked up among the interfaces that
        // are up now. If none matches, netInterface keeps its previous value while selectedNetwork
        // still holds the stored name.
        if (found.second.name == m_settings_internal.selectedNetwork)
            m_settings_internal.netInterface = found.second;
    }
}

// Called only when the settings dialog was accepted; a preview changes the fields in memory alone.
// The interface goes in by name, since its address may differ at the next start.
void MainWindow::writeSettings()
{
    m_settings.beginGroup(QStringLiteral("Settings"));
    m_settings.setValue(QStringLiteral("ColorTheme"), m_settings_internal.colorTheme);
    m_settings.setValue(QStringLiteral("SelectedNetwork"), m_settings_internal.selectedNetwork);
    m_settings.endGroup();
}

void MainWindow::backupSettings()
{
    m_settings_backup = m_settings_internal;
}

void MainWindow::restoreSettings()
{
    // Puts back the fields, not the look on the screen. After a previewed theme the caller must
    // also run selectColorTheme().
    m_settings_internal = m_settings_backup;
}

// Serves the start, the live preview and the return after a cancel. The name picks the resource,
// so "dark" reads :/dark.qss. If no such sheet can be opened, the empty one is set, which removes
// the previous theme.
void MainWindow::selectColorTheme(const QString& name)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Style sheets belong to QApplication; a plain core application has none to set.
    if (!application)
        return;
    QString sheet;
    QFile file(QStringLiteral(":/") + name + QStringLiteral(".qss"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        sheet = QString::fromUtf8(file.readAll());
    application->setStyleSheet(sheet);
    m_settings_internal.colorTheme = name;
    // Must follow setStyleSheet(), because the size hints it reads depend on the padding and fonts
    // of the new sheet.
    keepTextsWhole();
}

void MainWindow::keepTextsWhole()
{
    // The form's heights in pixels suit one font and one look; a theme's
    // padding, or a larger font, needs more, and a text given less is cut.
    for (const FormHeight& form : m_form_heights) {
        // Always compares with the form's heights, not the current ones, so a widget can shrink
        // again. A button fixed at 25 pixels with a hint of 31 gets 31 for both limits; under a
        // theme with a hint of 22 it returns to 25.
        const int needed = form.widget->sizeHint().height();
        form.widget->setMinimumHeight(std::max(form.minimum, needed));
        form.widget->setMaximumHeight(std::max(form.maximum, needed));
    }
}

void MainWindow::selectNetworkInterface(const NetInterface& netInterface)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Both fields must change together: writeSettings() stores the name, while
    // getNetworkIfSettings() and update() use the interface. Nothing reaches the store until the
    // dialog is accepted.
    m_settings_internal.selectedNetwork = netInterface.name;
    m_settings_internal.netInterface = netInterface;
}

void MainWindow::cmbPortNameChanged(QString text)
{
    // Passes the port on at once, so the next start finds it there; the box is disabled during a
    // run.
    m_app_data->setComPort(text);
    pushStatus(*m_log_buffer, tr("Serial port changed to: ") + text);
}

void MainWindow::cmbBaudRateChanged(QString text)
{
    m_app_data->setBaudRate(text.toUInt(nullptr, 10));
    pushStatus(*m_log_buffer, tr("Serial baud rate changed to: ") + text);
}

void MainWindow::btOpenScriptFileClicked()
{
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open Cal Script"), tr("tmp"),
                                     tr("Files (*.txt *.zizeduzi);;ZIZEDUZI Files (*.zizeduzi)"));
    // A cancelled dialog keeps the previous script and the result of its check.
    if (chosen.isEmpty())
        return;
    // Stored before the check, so that a script that fails is still named in the label, in red,
    // while the run button stays disabled.
    m_script_file = chosen.toStdString();
    CAL_LOG_INFO("-----------------------------");
    CAL_LOG_INFO("Selected Script File: " << m_script_file);
    pushStatus(*m_log_buffer, tr("Selected script file: ") + chosen);

    // This text remains when parseScript() merely returns false or throws something that is not a
    // std::exception.
    QString failure = tr("Unknown error");
    bool valid = false;
    try {
        valid = m_application->parseScript(m_script_file);
    } catch (const std::exception& error) {
        // ParseError, and the parser's own error for a line that no command
        // matches: both fail the check, and the window keeps running.
        failure = QString::fromStdString(error.what());
    } catch (...) {
        // Reported as an unknown error below.
    }
    // Assigned on every outcome. An exception leaves valid at false, so the good result of an
    // earlier script cannot carry over to this one.
    m_script_valid = valid;
    if (valid) {
        const QString text = chosen + tr(" is valid");
        CAL_LOG_INFO(text.toStdString());
        pushStatus(*m_log_buffer, text);
    } else {
        reportScriptError(*m_log_buffer, failure);
    }
    // Without this call the label, its colour and the run button would still show the previous
    // script.
    updateUI();
}

void MainWindow::btRunScriptFileClicked()
{
    if (m_script_file.empty()) {
        pushStatus(*m_log_buffer, tr("No script file selected!"));
        return;
    }
    pushStatus(*m_log_buffer, tr("Starting script file: ") + QString::fromStdString(m_script_file));
    try {
        // The path is handed over, not the result of the earlier check. A file edited since then
        // can fail here although its check passed, so the same errors are caught again.
        if (!m_application->execScript(m_script_file))
            reportScriptError(*m_log_buffer, tr("Unknown error"));
    } catch (const std::exception& error) {
        // ParseError or the parser's own error: nothing was started.
        reportScriptError(*m_log_buffer, QString::fromStdString(error.what()));
    } catch (...) {
        reportScriptError(*m_log_buffer, tr("Unknown error"));
    }
}

void MainWindow::rebuildLogContent()
{
    m_log_view->rebuild();
}

void MainWindow::cmbLogFilterChanged(int index)
{
    m_log_view->setFilter(index);
}

void MainWindow::toggleLog()
{
    // isHidden, not isVisible: the window itself is never shown in
    // command-line mode.
    const bool visible = !m_ui->m_layout_comm->isHidden();
    // Exactly one of the panel and the label below is shown. If the panel was visible, it goes,
    // the label comes and the button offers to show the log again.
    m_ui->m_layout_comm->setVisible(!visible);
    m_ui->m_lbl_comm_log_below->setVisible(visible);
    m_ui->m_btn_toggle_log->setText(caption(visible ? SHOW : HIDE));
}

void MainWindow::copyLogWindowToClipboard()
{
    QGuiApplication::clipboard()->setText(m_log_view->copyText(), QClipboard::Clipboard);
}

void MainWindow::saveLog(const std::string& fileName)
{
    // Brings the list up to date first, so entries still waiting in the buffer are saved too. The
    // filter and prefix settings apply: the file holds what the list shows.
    const QStringList lines = m_log_view->shownLines();
    // An existing file is overwritten. Binary mode keeps the line feeds as they are on every
    // platform.
    std::ofstream file(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
    bool whole = file.is_open();
    for (const QString& line : lines) {
        if (!whole)
            break;
        const QByteArray bytes = line.toUtf8();
        file.write(bytes.constData(), bytes.size());
        file.put('\n');
        // Forces the line out of the stream's buffer, so that a write error shows up at this line
        // and ends the loop before the next one.
        file.flush();
        whole = !file.fail();
    }
    // A full disk or a network file system may report the loss only when
    // the file is closed; the log counts as saved only after that.
    if (file.is_open()) {
        file.close();
        whole = whole && !file.fail();
    }
    if (!whole) {
        showError(tr("Failed to save log file: %1").arg(QString::fromStdString(fileName)));
        return;
    }
    // Pushed after the lines were collected, so this message is not part of the file it reports.
    pushStatus(*m_log_buffer, tr("Saved log as: ") + QString::fromStdString(fileName));
}

void MainWindow::quickSaveLog()
{
    // The time in the name goes down to the second. Two saves within the same second get the same
    // name, and the later replaces the earlier.
    const QString name = tr("CommunicationLog_%1.txt")
                             .arg(QDateTime::currentDateTime().toString(tr("yyyyMMdd_hhmmss")));
    const QString folder = logFolder(*m_app_data);
    if (folder.isNull()) {
        showError(tr("Failed to save log file: %1").arg(name));
        return;
    }
    saveLog((folder + QLatin1Char('/') + name).toStdString());
}

void MainWindow::saveLogAs()
{
    // When there is no log folder the start folder is empty, and the dialog opens in the current
    // directory.
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Command Log File"),
                                                        logFolder(*m_app_data), tr("Files (*.*)"));
    if (chosen.isEmpty())
        return;
    saveLog(chosen.toStdString());
}

void MainWindow::btBrowseLogsClicked()
{
    const QString folder = logFolder(*m_app_data);
    if (folder.isNull())
        return;
    // Nothing to report when the desktop cannot open it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void MainWindow::appSettings()
{
    DlgSettings dialog(&m_settings, this);
    CHECKED_CONNECT(&dialog, SIGNAL(selectColorTheme(QString)), this,
                    SLOT(selectColorTheme(QString)), Qt::AutoConnection);
    CHECKED_CONNECT(&dialog, SIGNAL(selectNetworkInterface(NetInterface)), this,
                    SLOT(selectNetworkInterface(NetInterface)), Qt::AutoConnection);
    // Must come before exec(): filling the interface list already emits selectNetworkInterface(),
    // which changes m_settings_internal before the operator has touched anything.
    backupSettings();
    if (dialog.exec() == QDialog::Accepted) {
        writeSettings();
        // The application stops the worker before it reloads the driver; the
        // window must not go on saying that the server listens.
        if (m_running)
            btStartStopClicked();
        // Sent last, so that a receiver finds the new values both in the settings and through
        // getNetworkIfSettings().
        emit settingsUpdated();
    } else {
        // Compared before restoreSettings(), which makes the two copies equal. Applying a sheet
        // restyles the whole application, so it is done only when the theme really changed.
        const bool previewed = m_settings_internal.colorTheme != m_settings_backup.colorTheme;
        restoreSettings();
        // Cancel gives back the look the operator had before the preview.
        if (previewed)
            selectColorTheme(m_settings_internal.colorTheme);
    }
    CHECKED_DISCONNECT(&dialog, SIGNAL(selectColorTheme(QString)), this,
                       SLOT(selectColorTheme(QString)));
    CHECKED_DISCONNECT(&dialog, SIGNAL(selectNetworkInterface(NetInterface)), this,
                       SLOT(selectNetworkInterface(NetInterface)));
}
