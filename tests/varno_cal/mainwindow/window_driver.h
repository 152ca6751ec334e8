#pragma once

#include "main_window.h"
#include "program_session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varno_test {

// Two simulated boards, without a driver section.
inline const char* const kTwoBoardList = R"(
[BoardID0]
BoardName = VARNO-8851
SerialNumber = 88510017

[BoardID1]
BoardName = VARNO-8852
SerialNumber = 88520042
)";

// The same two boards behind a driver with known versions.
inline const std::string kTwoBoards = std::string(R"(
[driver]
ApiVersion = 3.1.4
SysVersion = 9.2.6
)") + kTwoBoardList;

inline std::string text(const QString& s)
{
    return s.toStdString();
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A colour theme's style sheet as built into the program.
inline std::string resourceSheet(const char* theme)
{
    QFile file(QStringLiteral(":/%1.qss").arg(QLatin1String(theme)));
    return file.open(QIODevice::ReadOnly | QIODevice::Text)
               ? text(QString::fromUtf8(file.readAll()))
               : std::string();
}

template <typename T>
T* widget(MainWindow& window, const char* name)
{
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline void click(MainWindow& window, const char* name)
{
    QTest::mouseClick(widget<QAbstractButton>(window, name), Qt::LeftButton);
}

// What the log view shows now.
inline std::vector<std::string> shownLines(MainWindow& window)
{
    std::vector<std::string> lines;
    const QAbstractItemModel* model = widget<QListView>(window, "m_lst_com_log")->model();
    if (model)
        for (int row = 0; row < model->rowCount(); ++row)
            lines.push_back(model->index(row, 0).data().toString().toStdString());
    return lines;
}

// Lets the 20 ms poll take everything queued so far into the view.
inline bool drained(MainWindow& window)
{
    const auto buffer = window.getLogBuffer();
    return QTest::qWaitFor([&] { return buffer->empty(); }, 5000);
}

// What the file dialog looked like when the operator answered it.
struct FileDialogSeen {
    bool opened = false;
    std::string title;
    QStringList nameFilters;
    std::string selectedNameFilter;
    std::string directory;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
};

// Clicks the button and answers the modal file dialog it opens: chooses
// the path, or cancels when the path is empty. A question whether to
// replace an existing file is answered Yes.
inline FileDialogSeen throughFileDialog(MainWindow& window, const char* button, const QString& path)
{
    FileDialogSeen seen;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    // Answers are queued: a question the dialog asks from within its accept
    // must find this handler returned, or the timer could not fire again.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog that is never closed would block the test for good.
        if (modal && ++ticks > 500) {
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                QMetaObject::invokeMethod(yes, "click", Qt::QueuedConnection);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || seen.opened)
            return;
        seen.opened = true;
        seen.title = dialog->windowTitle().toStdString();
        seen.nameFilters = dialog->nameFilters();
        seen.selectedNameFilter = dialog->selectedNameFilter().toStdString();
        seen.directory = dialog->directory().absolutePath().toStdString();
        seen.acceptMode = dialog->acceptMode();
        if (path.isEmpty()) {
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            return;
        }
        dialog->selectFile(path);
        // selectFile leaves the name field alone while it has the focus.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    timer.start();
    click(window, button);
    return seen;
}

} // namespace varno_test
