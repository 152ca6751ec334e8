#pragma once

#include "dlg_settings.h"
#include "main_window.h"
#include "net_interface.h"
#include "window_driver.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <utility>

namespace varno_test {

// An interface no machine has, as the dialog would send it when picked.
inline NetInterface madeUpInterface()
{
    NetInterface n;
    n.kind = 0;
    n.address = QStringLiteral("198.51.100.7");
    n.netmask = QStringLiteral("255.255.255.0");
    n.name = QStringLiteral("varno-test9");
    return n;
}

// Answers the next settings dialog once it runs: acts on it, then presses
// OK or Cancel. A dialog that stays open would block the test for good.
class DialogAnswer {
public:
    DialogAnswer(std::function<void(DlgSettings&)> act, QDialogButtonBox::StandardButton button)
        : m_act(std::move(act)), m_button(button)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<DlgSettings*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (++m_ticks > 500) {
                dialog->reject();
                return;
            }
            if (m_answered)
                return;
            m_answered = true;
            m_act(*dialog);
            auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (box && box->button(m_button))
                QMetaObject::invokeMethod(box->button(m_button), "click", Qt::QueuedConnection);
        });
        m_timer.start();
    }
    bool answered() const { return m_answered; }

private:
    std::function<void(DlgSettings&)> m_act;
    QDialogButtonBox::StandardButton m_button;
    QTimer m_timer;
    bool m_answered = false;
    int m_ticks = 0;
};

// File > Settings, answered as given.
inline bool runSettings(MainWindow& w, const std::function<void(DlgSettings&)>& act,
                        QDialogButtonBox::StandardButton button)
{
    DialogAnswer answer(act, button);
    widget<QAction>(w, "actionSettings")->trigger();
    return answer.answered();
}

} // namespace varno_test
