#pragma once

// The older console front end of the calibration server: command line into
// port settings and mode flags, the port number of a port name, the welcome
// banner, and settings-file operations that do nothing.

#include <string>

struct PORT_SETTINGS {
    std::string portName;
    // Taken from the port name by GetPortNumber.
    int portNumber = 0;
    int baudRate = 115200;
};

extern PORT_SETTINGS PortSettings;
// Option "keep_console" is present.
extern bool m_KeepConsole;
// False when option "command_line" is present.
extern bool m_ShowGUI;
// Settings are to be read from the settings file.
extern bool m_LoadIni;

// ProcessCommandLine, then the port settings to the log. 0 go on, 1 help was
// printed, -1 bad command line.
int ProcessSettings(int argc, char** argv);
// Option names match without regard to case and may be abbreviated. Without
// any option only m_LoadIni is set; otherwise the port defaults to COM17 at
// 115200 bit/s. 0 go on, 1 help was printed, -1 bad command line (nothing
// changed).
int ProcessCommandLine(int argc, char** argv);
// The number from the first digit to the end of the name; 0 when there is
// no digit or the rest is no 32-bit number.
int GetPortNumber(std::string& portName);
// Writes the banner to the log. Always 0.
int Welcome();
// Nothing is read. Always 0.
int ProcessIniFile();
// Nothing is written. Always 0.
int SaveIniFile();
