/*
 * Runs the program under test as a child process inside a throwaway HOME and lets tests watch it
 * through its output, log files and exit status. The constructor forks with standard output on a
 * pipe, and the waiting methods drain that pipe into one growing buffer, so a text can be matched
 * however the reads split it. Log, settings and sanitizer reports are read afresh from the home
 * directory on each query. The home must outlive the process, which writes there until it is
 * reaped.
 */
#include "app_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VARNO_CAL_BINARY
#error "VARNO_CAL_BINARY names the program under test"
#endif

namespace varno_test {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened inserts nothing, so callers get an empty string rather than an
    // error.
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> sanitizerReportEnv(const TempHome& home)
{
    std::map<std::string, std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        // An inherited value stays in front: "a=1" becomes
        // "a=1:print_suppressions=0:log_path=<home>/sanitizer".
        const char* given = std::getenv(name);
        // Later options win: the test's own log path holds. Only reports
        // count, not the note on leaks that were suppressed as expected.
        env[name] = std::string(given ? given : "") + (given ? ":" : "") +
                    "print_suppressions=0:log_path=" + home.path() + "/sanitizer";
    }
    return env;
}

std::string sanitizerReports(const TempHome& home)
{
    std::string text;
    if (DIR* dir = opendir(home.path().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // The sanitizer runtime appends a dot and the process id to log_path, so one run can
            // leave several files. rfind from position 0 matches only at the start of the name.
            if (std::string(entry->d_name).rfind("sanitizer.", 0) == 0) {
                text += readFile(home.path() + "/" + entry->d_name);
            }
        }
        closedir(dir);
    }
    return text;
}

TempHome::TempHome()
{
    // mkdtemp overwrites the X characters in place, hence a writable array and not a string
    // literal.
    char pattern[] = "/tmp/varno_cal_home_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary HOME");
    }
    m_path = pattern;
}

TempHome::~TempHome()
{
    std::system(("rm -rf '" + m_path + "'").c_str());
}

std::map<std::string, std::string> TempHome::settings() const
{
    std::map<std::string, std::string> values;
    std::istringstream text(readFile(calServer() + "/settings.ini"));
    std::string line;
    while (std::getline(text, line)) {
        // Splits at the first equals sign, so "a=b=c" gives key "a" with value "b=c". Section
        // headings without one are skipped, and a repeated key keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

std::vector<std::string> TempHome::logFiles() const
{
    std::vector<std::string> names;
    if (DIR* dir = opendir((calServer() + "/Logs").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

std::string TempHome::logText() const
{
    const auto names = logFiles();
    // With no log file or with several the text is empty, so waitForLog keeps polling in both
    // cases.
    return names.size() == 1 ? readFile(calServer() + "/Logs/" + names.front()) : std::string();
}

bool TempHome::waitForLog(const std::string& text, std::chrono::milliseconds patience) const
{
    const auto end = Clock::now() + patience;
    // The text is looked for before the clock is checked, so even zero patience gets one look.
    while (logText().find(text) == std::string::npos) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

const char* driverLibrary()
{
    return VARNO_DRIVER_LIBRARY;
}

AppProcess::AppProcess(const TempHome& home, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, bool withStandardError,
                       const std::string& workingFolder, bool quitSignalsHeld)
{
    int out[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copies made by dup2 lack
    // the flag and survive.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    // argv only points into these strings, so argStore must stay unchanged until execv.
    std::vector<std::string> argStore{VARNO_CAL_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStore) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Blocked from the child's first moment, a signal sent at once included.
    sigset_t held, before;
    sigemptyset(&held);
    if (quitSignalsHeld) {
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&held, number);
        }
    }
    // The mask is inherited through fork and exec. With an empty set this blocks nothing and just
    // records the mask that the parent restores.
    pthread_sigmask(SIG_BLOCK, &held, &before);
    m_pid = fork();
    if (m_pid != 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (withStandardError) {
            dup2(out[1], STDERR_FILENO);
        } else {
            const int errors = open(home.standardErrorFile().c_str(),
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(errors, STDERR_FILENO);
        }
        setenv("HOME", home.path().c_str(), 1);
        // Relative paths the program is given land in the temporary HOME
        // unless the test chose a folder of its own.
        if (chdir((workingFolder.empty() ? home.path() : workingFolder).c_str()) != 0) {
            // _exit skips the exit handlers and stream buffers copied from the test process. A
            // test sees 126 for a failed chdir and 127 for a failed execv.
            _exit(126);
        }
        // The program must choose its platform itself.
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("VARNO_SIM_CONFIG");
        unsetenv("VARNO_SIM_JOURNAL");
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        // Only matters in a sanitizer build.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        const std::string lsanOptions = std::string(lsan ? lsan : "") + (lsan ? ":" : "") +
                                        "suppressions=" + VARNO_LSAN_SUPPRESSIONS;
        setenv("LSAN_OPTIONS", lsanOptions.c_str(), 1);
        // Applied last, so a test can override the values set above or bring back a variable just
        // removed.
        for (const auto& [name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, the pipe would never report its end.
    close(out[1]);
    m_stdout = out[0];
}

AppProcess::~AppProcess()
{
    // Zero patience reaps a program that has already ended; -1000 means it still runs. SIGKILL
    // cannot be blocked, so the waitpid below returns.
    if (m_pid > 0 && waitForExit(0ms) == -1000) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_stdout >= 0) {
        close(m_stdout);
    }
}

bool AppProcess::collect(std::chrono::milliseconds wait)
{
    if (m_stdout < 0) {
        return false;
    }
    pollfd fd{m_stdout, POLLIN, 0};
    // A timeout counts as true because more output may follow. A hang-up also wakes poll, and read
    // then returns 0.
    if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    char buffer[4096];
    const ssize_t n = read(m_stdout, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    m_output.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool AppProcess::waitForOutput(const std::string& text, std::chrono::milliseconds patience)
{
    const auto end = Clock::now() + patience;
    while (m_output.find(text) == std::string::npos) {
        if (Clock::now() > end || !collect(50ms)) {
            return m_output.find(text) != std::string::npos;
        }
    }
    return true;
}

void AppProcess::interrupt() const
{
    signal(SIGINT);
}

void AppProcess::signal(int number) const
{
    // Once the program is collected the pid is -1, and kill(-1, ...) would
    // reach every process of the user.
    if (m_pid > 0) {
        kill(m_pid, number);
    }
}

void AppProcess::closeOutput()
{
    close(m_stdout);
    // Makes collect report the end from now on and keeps the destructor from closing the
    // descriptor again.
    m_stdout = -1;
}

int AppProcess::waitForExit(std::chrono::milliseconds patience)
{
    // Once the program is reaped, later calls return the stored status.
    if (m_pid <= 0) {
        return m_status;
    }
    const auto end = Clock::now() + patience;
    for (;;) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The pipe ends once the program is gone; the bound only
            // guards against a descendant keeping it open.
            for (int i = 0; i < 100 && collect(50ms); ++i) {}
            // The system may reuse a reaped pid, so it is forgotten before anything can signal it.
            m_pid = -1;
            // Death by signal is mapped above 128: SIGKILL, number 9, gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (Clock::now() > end) {
            return -1000;
        }
        // Draining while waiting matters: a program blocked on a full pipe could never exit.
        collect(20ms);
    }
}

void ServingProgram::start(const std::map<std::string, std::string>& env,
                           const std::string& workingFolder)
{
    app = std::make_unique<AppProcess>(
        home, std::vector<std::string>{"-c", "-s", "1", "-p", station.portName()}, env, false,
        workingFolder);
    // A failed assertion returns from start() only; the test body must check for it to stop as
    // well.
    ASSERT_TRUE(app->waitForOutput(kCtrlCReady)) << app->output();
    ASSERT_TRUE(home.waitForLog(kListening)) << home.logText();
}

void ServingProgram::TearDown()
{
    // The pointer is null when a test never called start(). A program that outlasts the wait is
    // killed when app is destroyed, before station and home because it is declared last.
    if (app) {
        app->interrupt();
        app->waitForExit();
    }
}

} // namespace varno_test
