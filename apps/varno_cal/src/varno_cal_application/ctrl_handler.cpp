#include "ctrl_handler.h"

#include "main_window.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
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
// A signal has come; until the window is handed over (start-up) it is
// only kept.
bool received = false;
bool quitting = false;

void drainPipe()
{
    char drain[64];
    while (read(notifyPipe[0], drain, sizeof drain) > 0) {}
}

// A modal box waits in an event loop of its own, which must end before the
// quit sequence can end the program. Closed as its Close or Escape would
// close it. True when one was open.
bool closeModalWidgets()
{
    bool closed = false;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        closed = true;
        if (QApplication::activeModalWidget() == modal) {
            break; // it refused; a later notice tries again
        }
    }
    return closed;
}

// After a quit signal, a box that the start-up opens later (the next
// step's error or warning) is closed as soon as it waits.
class LaterBoxCloser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow() &&
            widget->isModal()) {
            // Queued: its loop, which reject ends, starts after the show.
            QTimer::singleShot(0, widget, &closeModalWidgets);
        }
        return false;
    }
};

QPointer<LaterBoxCloser> laterBoxCloser;

void runQuitSequence()
{
    if (pipeNotifier.isNull() || m_WindowHandle == nullptr) {
        return;
    }
    // Only from the program's own event loop: the code that opened a box
    // goes on once the box's loop has ended, and may open the next one.
    if (closeModalWidgets() || QThread::currentThread()->loopLevel() != 1) {
        QTimer::singleShot(10, pipeNotifier.data(), &runQuitSequence);
        return;
    }
    if (!announceClose) {
        // As when the desktop closes the window: the window's quit sequence.
        m_WindowHandle->close();
        return;
    }
    std::cout << "-> Close event detected; Quitting application!" << std::endl;
    m_WindowHandle->shutDownHandler();
}

void startQuitting()
{
    if (quitting || m_WindowHandle == nullptr || pipeNotifier.isNull()) {
        return;
    }
    quitting = true;
    QTimer::singleShot(0, pipeNotifier.data(), &runQuitSequence);
}

void onCloseNotice()
{
    drainPipe();
    received = true;
    if (laterBoxCloser.isNull()) {
        laterBoxCloser = new LaterBoxCloser(pipeNotifier.data());
        QCoreApplication::instance()->installEventFilter(laterBoxCloser.data());
    }
    closeModalWidgets();
    startQuitting();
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
        received = false;
        quitting = false;
    }
    return true;
}

bool installReactions()
{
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
    return installed;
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

bool WatchQuitSignals()
{
    m_WindowHandle = nullptr;
    return installReactions();
}

bool QuitSignalReceived()
{
    return received;
}

bool QuitSignalPending()
{
    if (received) {
        return true;
    }
    pollfd notice{notifyPipe[0], POLLIN, 0};
    return notifyPipe[0] >= 0 && poll(&notice, 1, 0) == 1;
}

int InstallCtrlHandler(MainWindow* window, bool announce)
{
    m_WindowHandle = window;
    announceClose = announce;
    const bool installed = installReactions();
    if (!installed) {
        if (announce) {
            std::cout << "-> Control Handler NOT installed...." << std::endl;
        }
        return -1;
    }
    if (announce) {
        std::cout << "-> Control Handler installed....\n-> Close Appi with Ctrl-C" << std::endl;
    }
    if (received) {
        // Came while the program started: it quits as soon as it runs.
        startQuitting();
    }
    return 0;
}
