#pragma once

#include "comm_log_view.h"
#include "log_buffer.h"
#include "net_interface.h"

#include <QMainWindow>
#include <QSettings>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QMenu;
class QPoint;
class QStringListModel;
class Ui_MainWindow;
class ZizedUziApplicationData;

namespace varno_cal {
class IfZizedUziApplication;
}

// A failed disconnection is ignored on purpose, like a failed connection.
void CHECKED_DISCONNECT(const QObject* sender, const char* signal, const QObject* receiver,
                        const char* slot);

// The operator window. Every member runs on the GUI thread; only the log
// buffer is shared with the calibration worker.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The log view's history bounds, named here for the window's users.
    static constexpr std::size_t kLogHistoryEntries = CommLogView::kHistoryEntries;
    static constexpr std::size_t kLogHistoryBytes = CommLogView::kHistoryBytes;

    // Organisation and application of the user's settings of the window.
    static constexpr const char* kStoreOrganization = "MIRELKAN";
    static constexpr const char* kStoreApplication = "ZIZEDUZI";

    enum MODE {
        SERVER_MODE = 0,
        CAL_MODE = 1,
    };

    struct SettingsInternal {
        QString colorTheme;
        QString selectedNetwork;
        NetInterface netInterface;
    };

    MainWindow(varno_cal::IfZizedUziApplication* application, ZizedUziApplicationData* data,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Always true.
    bool init();
    // Refills the versions and the board table; always true.
    bool update();

    std::shared_ptr<varno_cal::logging::LogBuffer> getLogBuffer();
    NetInterface getNetworkIfSettings() const;
    void setLogVisible(bool visible);

    void showError(const QString& text);
    void showWarning(const QString& text);

    // The Ctrl-C path of command-line mode, once it reached the GUI thread.
    void shutDownHandler();

    void setMode(MODE mode);
    void setRunning(bool running);

signals:
    void quitApplication();
    void settingsUpdated();

public slots:
    void selectColorTheme(const QString& name);
    void selectNetworkInterface(const NetInterface& netInterface);

private slots:
    void btBrowseLogsClicked();
    void btOpenScriptFileClicked();
    void btRunScriptFileClicked();
    void btStartStopClicked();
    void clearLogWindow();
    void cmbBaudRateChanged(QString text);
    void cmbLogFilterChanged(int index);
    void cmbPortNameChanged(QString text);
    void copyLogWindowToClipboard();
    void quickSaveLog();
    void quit();
    void rebuildLogContent();
    void saveLogAs();
    void tbtCalModeClicked();
    void tbtServerModeClicked();
    void toggleLog();
    void customMenuRequested(QPoint pos);
    void copyFromBoardList(bool checked);
    void selectAllFromBoardList(bool checked);
    void appSettings();
    void appQuit();
    void helpAbout();
    void helpAboutQt();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateUI();
    void connectSignals();
    void disconnectSignals();
    void selectPortAndBaudRate();
    void keepTextsWhole();

    void saveLog(const std::string& fileName);

    void readSettings();
    void writeSettings();
    void backupSettings();
    void restoreSettings();

    std::unique_ptr<Ui_MainWindow> m_ui;
    QMenu* m_board_menu = nullptr;
    QAction* m_copy_action = nullptr;
    QAction* m_select_all_action = nullptr;
    varno_cal::IfZizedUziApplication* m_application;
    ZizedUziApplicationData* m_app_data;
    MODE m_mode = SERVER_MODE;
    bool m_running = false;
    QStringListModel* m_versions_model;
    std::shared_ptr<varno_cal::logging::LogBuffer> m_log_buffer;
    // Made after the form, whose widgets it shows the log in.
    CommLogView* m_log_view = nullptr;
    std::string m_script_file;
    bool m_script_valid = false;
    bool m_log_visible = false;
    QSettings m_settings;
    SettingsInternal m_settings_internal;
    SettingsInternal m_settings_backup;
    // Heights the form gives in pixels, as it gives them.
    struct FormHeight {
        QWidget* widget;
        int minimum;
        int maximum;
    };
    std::vector<FormHeight> m_form_heights;
};
