#pragma once

#include <csignal>

class MainWindow;

// SIGINT, SIGTERM and SIGHUP: the handler only notes the signal and wakes
// the GUI thread, which closes any modal box and then runs the window's
// quit sequence (through shutDownHandler, with its console lines, when
// announce is set; by closing the window otherwise) from the program's
// event loop.
// CatchQuitSignals is the first thing main does, before any library or the
// application is set up: from then on a signal is kept, never the end of
// the process by its default action. WatchQuitSignals, which needs a
// QCoreApplication, lets the application's event loops see it; a signal
// that comes before InstallCtrlHandler hands over the window is acted on
// then. announce also prints whether it was installed.
bool CatchQuitSignals();
bool WatchQuitSignals();
// True from the moment a quit signal came, whether or not an event loop has
// seen it yet; any thread. Work that holds the GUI thread for long asks, and
// gives way.
bool QuitSignalReceived();
int InstallCtrlHandler(MainWindow* window, bool announce = true);
void MyCtrlHandler(int signal);

// The quit signals are blocked in the calling thread while this lives, and
// so in every thread started meanwhile: they reach the GUI thread and never
// land in that thread's system calls.
class QuitSignalsBlocked {
public:
    QuitSignalsBlocked();
    ~QuitSignalsBlocked();
    QuitSignalsBlocked(const QuitSignalsBlocked&) = delete;
    QuitSignalsBlocked& operator=(const QuitSignalsBlocked&) = delete;

private:
    sigset_t m_previous;
};
