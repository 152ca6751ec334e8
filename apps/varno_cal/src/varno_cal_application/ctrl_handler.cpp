#include "main_window.h"
#include "process_services.h"

#include <QCoreApplication>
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

void onCloseNotice()
{
    char drain[64];
    while (read(notifyPipe[0], drain, sizeof drain) > 0) {
    }
    static bool quitting = false;
    if (quitting) {
        return; // the quit sequence already runs
    }
    quitting = true;
    std::cout << "-> Close event detected; Quitting application!" << std::endl;
    if (m_WindowHandle != nullptr) {
        m_WindowHandle->shutDownHandler();
    }
}

bool watchPipe()
{
    if (notifyPipe[0] >= 0) {
        return true;
    }
    if (QCoreApplication::instance() == nullptr || pipe2(notifyPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    auto* notifier =
        new QSocketNotifier(notifyPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, &onCloseNotice);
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

int InstallCtrlHandler(MainWindow* window)
{
    m_WindowHandle = window;
    struct sigaction action {};
    action.sa_handler = MyCtrlHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // Service managers stop a server with SIGTERM and a closed terminal
    // sends SIGHUP; both end it as Ctrl-C does.
    if (!watchPipe() || sigaction(SIGINT, &action, nullptr) != 0 ||
        sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGHUP, &action, nullptr) != 0) {
        std::cout << "-> Control Handler NOT installed...." << std::endl;
        return -1;
    }
    std::cout << "-> Control Handler installed....\n-> Close Appi with Ctrl-C" << std::endl;
    return 0;
}
