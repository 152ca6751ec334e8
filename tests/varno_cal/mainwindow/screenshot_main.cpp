#include "main_window.h"
#include "program_session.h"

#include <QApplication>
#include <QPixmap>
#include <QEventLoop>
#include <QTimer>

#include <iostream>
#include <string>

// Shows the window of a real start-up against two simulated boards and
// saves it as a picture. Run it under a display (Xvfb).
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: varno_cal_screenshot <output.png>\n";
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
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
    bool saved = false;
    program.run({}, [&](MainWindow& window) {
        window.resize(820, 560);
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
        saved = window.grab().save(output, "PNG");
    });
    if (!saved)
        std::cerr << "could not save " << argv[1] << "\n";
    return saved ? 0 : 1;
}
