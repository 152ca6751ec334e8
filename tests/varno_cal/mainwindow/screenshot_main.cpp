#include "dlg_settings.h"
#include "main_window.h"
#include "program_session.h"
#include "pty_station.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <iostream>
#include <string>

#include <stdlib.h>

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the modal dialog that the action opens, hands it to the grab once it
// shows, then closes it.
void whileModal(const std::function<void()>& open, const std::function<void(QWidget&)>& grab)
{
    QTimer timer;
    bool done = false;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // A dialog that does not close when answered must not hang the run.
        if (done) {
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        done = true;
        settle(300);
        grab(*modal);
        // Closed only when the grab did not answer it already.
        QTimer::singleShot(0, modal, [modal] {
            if (modal->isVisible())
                QMetaObject::invokeMethod(modal, "reject");
        });
    });
    timer.start();
    open();
}

template <typename T>
T* child(QWidget& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

} // namespace

// Shows the window of a real start-up against two simulated boards and
// saves pictures of it into the folder: main-window.png (platform look),
// main-window-dark.png (dark theme, calibration running with a long script
// name) and settings-dialog.png. With --review, also every mode in every
// theme and the file dialog, for checking by eye. Run it under a display
// (Xvfb) or on the offscreen platform.
int main(int argc, char** argv)
{
    const bool review = argc == 3 && std::string(argv[1]) == "--review";
    if (argc != 2 && !review) {
        std::cerr << "usage: varno_cal_screenshot [--review] <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[argc - 1]) + QLatin1Char('/');
    varno_test::ProgramSession program(R"(
[BoardID0]
BoardName = VARNO-8851
SerialNumber = 88510017
ChassisName = SIM-CHASSIS
ChassisNo = 1
SlotNo = 2

[BoardID1]
BoardName = VARNO-8852
SerialNumber = 88520042
ChassisName = SIM-CHASSIS
ChassisNo = 1
SlotNo = 3
)");
    const std::string longPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3M-if00-port0";
    const varno_test::Station line;
    const std::string& station = line.portName();
    bool saved = true;
    const auto save = [&](QWidget& widget, const QString& name) {
        settle(300);
        if (!widget.grab().save(folder + name, "PNG")) {
            std::cerr << "could not save " << (folder + name).toStdString() << "\n";
            saved = false;
        }
    };
    program.run({"-p", longPort}, [&](MainWindow& window) {
        window.resize(820, 560);
        auto* startStop = child<QAbstractButton>(window, "m_btn_start_stop");
        auto* calMode = child<QAbstractButton>(window, "m_tbt_cal_mode");
        auto* serverMode = child<QAbstractButton>(window, "m_tbt_server_mode");
        auto* ports = child<QComboBox>(window, "m_cmb_portname");
        window.selectColorTheme(QString());
        save(window, QStringLiteral("main-window.png"));

        const QString script =
            QDir(QString::fromStdString(program.home()))
                .filePath(QStringLiteral("board_8851_analog_input_full_range_calibration_v2.txt"));
        QFile file(script);
        if (file.open(QIODevice::WriteOnly))
            file.write("KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE\n");
        file.close();

        const auto calibrationRunning = [&] {
            calMode->click();
            startStop->click();
            whileModal([&] { child<QAbstractButton>(window, "m_btn_open_file")->click(); },
                       [&](QWidget& dialog) {
                           if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                               files->selectFile(script);
                               // selectFile leaves the name field alone while it has the focus.
                               if (auto* name =
                                       files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                                   name->setText(script);
                               QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
                           }
                       });
            settle(100);
        };
        const auto stop = [&] {
            startStop->click();
            serverMode->click();
        };

        if (review) {
            for (const char* theme : {"", "light", "dark"}) {
                window.selectColorTheme(QString::fromLatin1(theme));
                const QString prefix =
                    QStringLiteral("review-%1-")
                        .arg(*theme ? QString::fromLatin1(theme) : QStringLiteral("default"));
                save(window, prefix + QStringLiteral("server-stopped.png"));
                // The long port does not exist; a pseudo-terminal serves.
                if (ports->findText(QString::fromStdString(station)) < 0)
                    ports->addItem(QString::fromStdString(station));
                ports->setCurrentText(QString::fromStdString(station));
                startStop->click();
                save(window, prefix + QStringLiteral("server-running.png"));
                startStop->click();
                ports->setCurrentText(QString::fromStdString(longPort));
                calMode->click();
                save(window, prefix + QStringLiteral("cal-stopped.png"));
                calMode->click();
                serverMode->click();
                calibrationRunning();
                save(window, prefix + QStringLiteral("cal-running-valid.png"));
                whileModal([&] { child<QAbstractButton>(window, "m_btn_open_file")->click(); },
                           [&](QWidget& dialog) { save(dialog, prefix + "file-dialog.png"); });
                stop();
            }
        }

        window.selectColorTheme(QStringLiteral("dark"));
        calibrationRunning();
        save(window, QStringLiteral("main-window-dark.png"));
        stop();
        window.selectColorTheme(QString());

        whileModal([&] { child<QAction>(window, "actionSettings")->trigger(); },
                   [&](QWidget& dialog) {
                       // Shows the machine's first interface, if it has one, as chosen.
                       if (auto* list = child<QComboBox>(dialog, "m_NodeInterface"))
                           list->setCurrentIndex(0);
                       save(dialog, QStringLiteral("settings-dialog.png"));
                   });
        if (review) {
            window.selectColorTheme(QStringLiteral("dark"));
            whileModal([&] { child<QAction>(window, "actionSettings")->trigger(); },
                       [&](QWidget& dialog) { save(dialog, "review-dark-settings-dialog.png"); });
            window.selectColorTheme(QString());
        }
    });
    return saved ? 0 : 1;
}
