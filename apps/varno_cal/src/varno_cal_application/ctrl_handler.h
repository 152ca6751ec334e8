#pragma once

class MainWindow;

// SIGINT, SIGTERM and SIGHUP: the handler only wakes the GUI thread, which
// then runs the window's quit sequence (through shutDownHandler, with its
// console lines, when announce is set; by closing the window otherwise).
// Needs a QCoreApplication. announce also prints whether it was installed.
int InstallCtrlHandler(MainWindow* window, bool announce = true);
void MyCtrlHandler(int signal);
