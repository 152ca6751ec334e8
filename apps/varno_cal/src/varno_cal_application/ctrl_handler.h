#pragma once

class MainWindow;

// SIGINT, SIGTERM and SIGHUP: the handler only wakes the GUI thread, which
// closes any modal box and then runs the window's quit sequence (through
// shutDownHandler, with its console lines, when announce is set; by closing
// the window otherwise) from the program's event loop.
// Both need a QCoreApplication. WatchQuitSignals installs the reaction at the
// start, before anything that can wait; a signal that comes before
// InstallCtrlHandler hands over the window is kept and acted on then.
// announce also prints whether it was installed.
bool WatchQuitSignals();
bool QuitSignalReceived();
// A quit signal has come, also one the event loop has not seen yet: work
// that holds the GUI thread for long asks, and gives way.
bool QuitSignalPending();
int InstallCtrlHandler(MainWindow* window, bool announce = true);
void MyCtrlHandler(int signal);
