#pragma once

#include "net_interface.h"

#include <QDialog>
#include <QString>

class QSettings;
class Ui_DlgSettings;

// File > Settings: the network interface of the network driver and the
// colour theme. Every change is reported at once through the two signals so
// that the window can preview it; the dialog itself never writes the store.
class DlgSettings : public QDialog {
    Q_OBJECT

public:
    // The store may be null; the stored choices then read as empty.
    DlgSettings(QSettings* settings, QWidget* parent);
    ~DlgSettings() override;

    // Fills the lists anew from the store and the system, then runs modally.
    int exec() override;

signals:
    void selectColorTheme(const QString& name);
    void selectNetworkInterface(const NetInterface& netInterface);

private slots:
    void on_m_NodeInterface_currentIndexChanged(int index);
    void on_m_color_mode_activated(int index);

private:
    void readSettings();
    void setupColorTheme();
    void setupNetworkSettings();

    QSettings* m_settings;
    Ui_DlgSettings* m_ui;
    QString m_color_theme;
    QString m_selected_network;
};
