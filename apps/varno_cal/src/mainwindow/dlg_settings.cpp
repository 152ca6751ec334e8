/*
 * Lets the operator pick a colour theme and a network interface and reports a pick by signal at
 * once. exec() reads the stored names, then fills both lists from them. The two on_ slots are
 * wired by name inside setupUi(); the interface slot also runs when code changes the current
 * entry, so filling that list already emits selectNetworkInterface().
 */
#include "dlg_settings.h"

#include "ui_dlg_settings.h"

#include <QSettings>
#include <QVariant>

#include <map>

DlgSettings::DlgSettings(QSettings* settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_ui(new Ui_DlgSettings())
{
    registerNetInterfaceMetaType();
    m_ui->setupUi(this);
    setWindowTitle(tr("Settings"));
}

DlgSettings::~DlgSettings()
{
    delete m_ui;
}

int DlgSettings::exec()
{
    // Must come first: both setup calls compare their entries with the names read here.
    readSettings();
    setupColorTheme();
    setupNetworkSettings();
    return QDialog::exec();
}

void DlgSettings::readSettings()
{
    if (!m_settings)
        return;
    m_settings->beginGroup(QStringLiteral("Settings"));
    m_color_theme = m_settings->value(QStringLiteral("ColorTheme")).toString();
    m_selected_network = m_settings->value(QStringLiteral("SelectedNetwork")).toString();
    m_settings->endGroup();
}

void DlgSettings::setupColorTheme()
{
    QComboBox* themes = m_ui->m_color_mode;
    themes->clear();
    // Making an item current in code sends no activated(), so nothing is
    // previewed until the operator picks a theme.
    themes->addItem(QStringLiteral("default"));
    themes->addItem(QStringLiteral("dark"));
    // A stored name other than "dark", an empty one included, selects the first entry.
    themes->setCurrentIndex(m_color_theme == QLatin1String("dark") ? 1 : 0);
}

void DlgSettings::setupNetworkSettings()
{
    // Of several IPv4 addresses the last one stays, as in the window.
    std::map<int, NetInterface> interfaces;
    for (const auto& [index, entry] : upIpv4Interfaces())
        interfaces[index] = entry;

    QComboBox* list = m_ui->m_NodeInterface;
    int selected = -1;
    for (const auto& [index, entry] : interfaces) {
        // count() before addItem() is the row the entry is about to get: with two interfaces and
        // the second one stored, selected is 1 and "Off" lands in row 2.
        if (entry.name == m_selected_network)
            selected = list->count();
        list->addItem(QStringLiteral("%1 (%2)").arg(entry.address, entry.name),
                      QVariant::fromValue(entry));
    }
    list->addItem(QStringLiteral("Off"), QStringLiteral("No Network"));
    // The stored interface is not up, or none was stored: "Off", the last row, is shown.
    if (selected == -1)
        selected = list->count() - 1;
    list->setCurrentIndex(selected);
}

void DlgSettings::on_m_NodeInterface_currentIndexChanged(int index)
{
    if (index == -1)
        return;
    const QVariant data = m_ui->m_NodeInterface->itemData(index);
    // "Off" carries a text, not an interface: no interface is chosen.
    const NetInterface chosen = data.userType() == qMetaTypeId<NetInterface>()
                                    ? data.value<NetInterface>()
                                    : NetInterface();
    m_ui->opNodeAddress->setText(chosen.address);
    m_ui->opNodeNetmask->setText(chosen.netmask);
    m_ui->opNodeAddress->setEnabled(false);
    m_ui->opNodeNetmask->setEnabled(false);
    emit selectNetworkInterface(chosen);
}

void DlgSettings::on_m_color_mode_activated(int index)
{
    if (index == -1)
        return;
    emit selectColorTheme(m_ui->m_color_mode->itemText(index));
}
