#include "ctrl_handler.h"

#include "main_window.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

MainWindow* m_WindowHandle = nullptr;

namespace {

// Self-pipe: the signal handler may only write a byte; the GUI thread's
// event loop watches the read end.
int notifyPipe[2] = {-1, -1};
// Owned by the Qt application it was made for; gone with it.
QPointer<QSocketNotifier> pipeNotifier;
// Command-line mode tells the console what it does; the window says
// nothing there.
bool announceClose = true;
bool quitting = false;

void drainPipe()
{
    char drain[64];
    while (read(notifyPipe[0], drain, sizeof drain) > 0) {}
}

void onCloseNotice()
{
    drainPipe();
    if (quitting) {
        return; // the quit sequence already runs
    }
    quitting = true;
    if (!announceClose) {
        // As when the desktop closes the window: the window's quit sequence.
        if (m_WindowHandle != nullptr) {
            m_WindowHandle->close();
        }
        return;
    }
    std::cout << "-> Close event detected; Quitting application!" << std::endl;
    if (m_WindowHandle != nullptr) {
        m_WindowHandle->shutDownHandler();
    }
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Without the Qt application nothing would notice a signal: it ends the
// process again, as by default.
void restoreDefaultReactions()
{
    for (const int number : kQuitSignals) {
        std::signal(number, SIG_DFL);
    }
}

bool watchPipe()
{
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
    if (notifyPipe[0] < 0 && pipe2(notifyPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    if (pipeNotifier.isNull()) {
        // A notice left from an earlier Qt application in this process is
        // not meant for this one.
        drainPipe();
        pipeNotifier =
            new QSocketNotifier(notifyPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(pipeNotifier.data(), &QSocketNotifier::activated, &onCloseNotice);
        QObject::connect(pipeNotifier.data(), &QObject::destroyed, &restoreDefaultReactions);
        quitting = false;
    }
    return true;
}

} // namespace

void MyCtrlHandler(int)
{
    const int savedErrno = errno;
    const char notice = 1;
    if (write(notifyPipe[1], &notice, 1) < 0) {
        // Nothing is safe to do here; a full pipe already holds a notice.
    }
    errno = savedErrno;
}

int InstallCtrlHandler(MainWindow* window, bool announce)
{
    m_WindowHandle = window;
    announceClose = announce;
    struct sigaction action {};
    action.sa_handler = MyCtrlHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // Service managers stop a server with SIGTERM and a closed terminal or
    // a desktop logout sends SIGHUP; all end it as Ctrl-C does.
    bool installed = watchPipe();
    for (const int number : kQuitSignals) {
        installed = installed && sigaction(number, &action, nullptr) == 0;
    }
    if (!installed) {
        if (announce) {
            std::cout << "-> Control Handler NOT installed...." << std::endl;
        }
        return -1;
    }
    if (announce) {
        std::cout << "-> Control Handler installed....\n-> Close Appi with Ctrl-C" << std::endl;
    }
    return 0;
}
