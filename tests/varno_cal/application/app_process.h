#pragma once

#include "pty_station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varno_test {

using namespace std::chrono_literals;

// What the program prints once it serves, and what it logs once it listens.
inline constexpr const char* kCtrlCReady = "-> Close Appi with Ctrl-C\n";
inline constexpr const char* kListening = "VARNO_CAL listener started";

// A temporary HOME with the program's folders below it; removed at the end.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return m_path; }
    std::string calServer() const { return m_path + "/Mirelkan/VARNO_CAL"; }
    // Where the program's standard error goes.
    std::string standardErrorFile() const { return m_path + "/stderr.txt"; }
    // The values of settings.ini's general section; empty without the file.
    std::map<std::string, std::string> settings() const;
    // Names of the files in the log folder.
    std::vector<std::string> logFiles() const;
    // The text of the only log file, or empty.
    std::string logText() const;
    // Waits until the only log file contains the text.
    bool waitForLog(const std::string& text, std::chrono::milliseconds patience = 20s) const;

private:
    std::string m_path;
};

std::string readFile(const std::string& path);

// The simulated driver library the program loads from beside itself.
const char* driverLibrary();

// Environment that sends the program's sanitizer reports (address, leak,
// undefined behaviour) to files in the home instead of the discarded
// standard error; empty effect in a build without sanitizers.
std::map<std::string, std::string> sanitizerReportEnv(const TempHome& home);
// The text of every sanitizer report written there so far.
std::string sanitizerReports(const TempHome& home);

// The real program, started with HOME set and its standard output captured.
class AppProcess {
public:
    // With withStandardError the output holds standard error too. The
    // program runs in workingFolder, or in the HOME when it is empty. With
    // quitSignalsHeld it starts with SIGINT, SIGTERM and SIGHUP blocked, so
    // that one sent before its main is held for it instead of ending it
    // while the system still loads it.
    AppProcess(const TempHome& home, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, bool withStandardError = false,
               const std::string& workingFolder = {}, bool quitSignalsHeld = false);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool waitForOutput(const std::string& text, std::chrono::milliseconds patience = 20s);
    void interrupt() const;
    void signal(int number) const;
    // The reader of the program's standard output goes away.
    void closeOutput();
    pid_t pid() const { return m_pid; }
    // The exit status, or -1000 when the program had to be killed.
    int waitForExit(std::chrono::milliseconds patience = 20s);
    const std::string& output() const { return m_output; }

private:
    // Collects what is there, waiting at most `wait` for the first bytes;
    // false at the end of the output.
    bool collect(std::chrono::milliseconds wait);

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_output;
    int m_status = -1;
};

// The program serving the station in command-line mode; stopped with
// Ctrl-C at the end of the test.
class ServingProgram : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& env = {},
               const std::string& workingFolder = {});
    void TearDown() override;

    TempHome home;
    Station station;
    std::unique_ptr<AppProcess> app;
};

} // namespace varno_test
