#include "ctrl_handler.h"

#include "main_window.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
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
// Set by the handler itself, on whichever thread it runs, so that the
// start-up sees a signal before any event loop has read the pipe; until the
// window is handed over it is only kept.
std::atomic<bool> caught{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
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
    if (laterBoxCloser.isNull()) {
        laterBoxCloser = new LaterBoxCloser(pipeNotifier.data());
        QCoreApplication::instance()->installEventFilter(laterBoxCloser.data());
    }
    closeModalWidgets();
    startQuitting();
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Without the Qt application nothing would notice a signal: it ends the
// process again, as by default. A signal kept until then was meant for the
// application that is gone.
void restoreDefaultReactions()
{
    for (const int number : kQuitSignals) {
        std::signal(number, SIG_DFL);
    }
    drainPipe();
    caught = false;
}

sigset_t quitSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kQuitSignals) {
        sigaddset(&set, number);
    }
    return set;
}

bool catchSignals()
{
    if (notifyPipe[0] < 0 && pipe2(notifyPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = MyCtrlHandler;
    sigemptyset(&action.sa_mask);
    // A signal is a stop, never a fault: a system call it lands in (the
    // driver's among them) goes on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    // Service managers stop a server with SIGTERM and a closed terminal or
    // a desktop logout sends SIGHUP; all end it as Ctrl-C does.
    bool installed = true;
    for (const int number : kQuitSignals) {
        installed = installed && sigaction(number, &action, nullptr) == 0;
    }
    return installed;
}

bool watchPipe()
{
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
    if (pipeNotifier.isNull()) {
        // A signal kept since the start of main stays in the pipe: the
        // first event loop acts on it.
        pipeNotifier =
            new QSocketNotifier(notifyPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(pipeNotifier.data(), &QSocketNotifier::activated, &onCloseNotice);
        QObject::connect(pipeNotifier.data(), &QObject::destroyed, &restoreDefaultReactions);
        quitting = false;
    }
    return true;
}

bool installReactions()
{
    return catchSignals() && watchPipe();
}

} // namespace

void MyCtrlHandler(int)
{
    const int savedErrno = errno;
    caught = true;
    const char notice = 1;
    if (write(notifyPipe[1], &notice, 1) < 0) {
        // Nothing is safe to do here; a full pipe already holds a notice.
    }
    errno = savedErrno;
}

bool CatchQuitSignals()
{
    const bool installed = catchSignals();
    // A launcher may leave them blocked: one that came meanwhile is taken
    // now, and later ones are not held back for good.
    const sigset_t quitSignals = quitSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    return installed;
}

bool WatchQuitSignals()
{
    m_WindowHandle = nullptr;
    return installReactions();
}

bool QuitSignalReceived()
{
    return caught;
}

QuitSignalsBlocked::QuitSignalsBlocked()
{
    const sigset_t quitSignals = quitSignalSet();
    pthread_sigmask(SIG_BLOCK, &quitSignals, &m_previous);
}

QuitSignalsBlocked::~QuitSignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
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
    if (QuitSignalReceived()) {
        // Came while the program started: it quits as soon as it runs.
        startQuitting();
    }
    return 0;
}
