/*
 * Runs the script in bash on a pseudo-terminal, stops it with signals or the Ctrl-C key, and
 * checks that the server ends before the socat pair, that the script exits with 0 and that no
 * child is left. SetUp forks the script; the test waits until the server listens, records the
 * script's children, then sends the signals from a second thread while it watches those children.
 * They must be recorded before the first signal, because the later checks and the cleanup in
 * TearDown go by their process ids. Everything is observed from outside: through /proc, the
 * script's output pipe and the files in the test's folder.
 */
#include "app_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VARNO_RUN_SCRIPT
#error "VARNO_RUN_SCRIPT names the run command under test"
#endif

namespace varno_test {
namespace {

using Clock = std::chrono::steady_clock;

// The name is the kernel's command name, which is cut to 15 characters; a longer program name
// would not match in full.
struct Child {
    pid_t pid;
    std::string name;
};

// The processes whose parent is `parent`, with their command names.
std::vector<Child> childrenOf(pid_t parent)
{
    std::vector<Child> children;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return children;
    }
    while (const dirent* entry = readdir(dir)) {
        // atoi gives 0 for entries that are no process, such as "self" or "meminfo".
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        // pid (name) state ppid ...: the name may hold blanks, not ")".
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        // A process may end between readdir and the read of its stat file, which then yields no
        // usable text.
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        int ppid = 0;
        char state = 0;
        // For "812 (socat) S 800 ..." the scan starts right behind the bracket, at " S 800", and
        // finds state S and parent 800.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.push_back({pid, stat.substr(open + 1, close - open - 1)});
        }
    }
    closedir(dir);
    return children;
}

// Signal 0 only probes. Any error but ESRCH, such as a missing permission, still means that the
// process exists. A zombie counts as running here, unlike in ended().
bool running(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// True once the process has ended: gone, or a zombie its parent has not
// reaped yet.
bool ended(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // A zombie reads "812 (socat) Z 800 ...", so the four characters from the last bracket on are
    // ") Z ".
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// Where a stop signal goes: the script alone (kill), its whole process
// group, or its terminal, as the Ctrl-C key (the terminal then sends
// SIGINT to its foreground process group).
enum class Target { Script, Group, CtrlCKey };

struct Signal {
    Target target;
    // Not used for CtrlCKey, where the terminal itself picks the signal.
    int number;
    std::chrono::milliseconds after; // pause since the signal before
};

// The signals go out in order and their pauses add up: the case Mixed sends at about 0, 5, 35 and
// 135 ms.
struct StopCase {
    const char* name;
    std::vector<Signal> signals;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

// scripts/run-sim-server.sh on the programs already built, in a folder of
// its own, as a user's terminal runs it.
class RunScript : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(symlink(VARNO_BIN_DIR, (folder.path() + "/bin").c_str()), 0);
        int out[2];
        // Close-on-exec keeps both pipe ends from reaching bash under their own numbers. The copy
        // that dup2 makes as standard output does not carry the flag, so that one stays open.
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int slave = -1;
        ASSERT_EQ(openpty(&terminal, &slave, nullptr, nullptr, nullptr), 0);
        script = fork();
        if (script == 0) {
            // A session of its own on the terminal, as a user's shell starts
            // it: the script's process group is the terminal's foreground.
            close(terminal);
            // setsid has to come first, since only a session leader can take a controlling
            // terminal. It also makes the script's process id its group id, which lets
            // kill(-script) reach the whole group.
            if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
                // _exit and not exit, because the forked copy must not run the test program's exit
                // handlers or flush its buffers. The codes tell the failed step: 125 the terminal,
                // 126 the folder, 127 the start of bash.
                _exit(125);
            }
            dup2(slave, STDIN_FILENO);
            close(slave);
            dup2(out[1], STDOUT_FILENO);
            // Errors go to a file, so nobody has to drain them and a failed wait for the server
            // can show them.
            const int errors = open((folder.path() + "/stderr.txt").c_str(),
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(errors, STDERR_FILENO);
            setenv("VARNO_RUN_BUILD", folder.path().c_str(), 1);
            // Values from the session that runs the tests would otherwise reach the script and its
            // children.
            for (const char* name : {"XDG_RUNTIME_DIR", "VARNO_SIM_CONFIG", "VARNO_SIM_JOURNAL",
                                     "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
                unsetenv(name);
            }
            // Only matters in a sanitizer build.
            const char* lsan = std::getenv("LSAN_OPTIONS");
            // Options given from outside are kept: "a=1" becomes "a=1:suppressions=..." and an
            // unset variable gives "suppressions=..." alone.
            const std::string lsanOptions = std::string(lsan ? lsan : "") + (lsan ? ":" : "") +
                                            "suppressions=" + VARNO_LSAN_SUPPRESSIONS;
            setenv("LSAN_OPTIONS", lsanOptions.c_str(), 1);
            if (chdir(folder.path().c_str()) != 0) {
                _exit(126);
            }
            execl("/bin/bash", "bash", VARNO_RUN_SCRIPT, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave);
        // With this copy of the write end closed, read returns 0 once the last writer has ended,
        // so waitForOutput gives up early instead of after 60 s.
        close(out[1]);
        output = out[0];
    }

    void TearDown() override
    {
        // Whatever the script left behind must not outlive the test.
        for (const Child& child : children) {
            if (running(child.pid)) {
                kill(child.pid, SIGKILL);
            }
        }
        // waitForScript sets script to -1 once it has reaped the process. Without this check,
        // kill(-script) would then be aimed at process 1.
        if (script > 0) {
            kill(-script, SIGKILL);
            waitpid(script, nullptr, 0);
        }
        if (output >= 0) {
            close(output);
        }
        if (terminal >= 0) {
            close(terminal);
        }
    }

    void send(const Signal& signal) const
    {
        switch (signal.target) {
        case Target::Script:
            kill(script, signal.number);
            break;
        case Target::Group:
            kill(-script, signal.number);
            break;
        case Target::CtrlCKey: {
            const char key = 3;
            // Refused once the script, the terminal's last user, has ended.
            [[maybe_unused]] const ssize_t written = write(terminal, &key, 1);
            break;
        }
        }
    }

    // printed keeps everything read so far, so a text split over two reads is still found, and one
    // that came earlier counts at once.
    bool waitForOutput(const std::string& text)
    {
        const auto end = Clock::now() + 60s;
        while (printed.find(text) == std::string::npos && Clock::now() < end) {
            // The short poll lets the loop look at its deadline even when the script prints
            // nothing.
            pollfd fd{output, POLLIN, 0};
            if (poll(&fd, 1, 50) == 1) {
                char buffer[1024];
                const ssize_t n = read(output, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                printed.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return printed.find(text) != std::string::npos;
    }

    std::string serverFolder() const { return folder.path() + "/home/Mirelkan/VARNO_CAL"; }

    // Each round reads all log files anew. A folder that does not exist yet is no failure, only a
    // reason to try again.
    bool waitForLog(const std::string& text) const
    {
        const auto end = Clock::now() + 20s;
        while (Clock::now() < end) {
            if (DIR* dir = opendir((serverFolder() + "/Logs").c_str())) {
                std::string log;
                while (const dirent* entry = readdir(dir)) {
                    if (entry->d_name[0] != '.') {
                        log += readFile(serverFolder() + "/Logs/" + entry->d_name);
                    }
                }
                closedir(dir);
                if (log.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The exit status, or -1000 when the script is still running.
    int waitForScript()
    {
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(script, &status, WNOHANG) == script) {
                script = -1;
                // A script ended by a signal gives 128 plus its number, as in a shell: SIGTERM
                // gives 143. No real result can be -1000.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1000;
    }

    TempHome folder;
    pid_t script = -1;
    int output = -1;
    int terminal = -1;
    std::string printed;
    // Kept in the fixture, not in the test, so that TearDown can still kill them after a failed
    // ASSERT has left the test body.
    std::vector<Child> children;
};

TEST_P(RunScript, StopsTheServerCleanlyThenThePseudoTerminals)
{
    ASSERT_TRUE(waitForOutput("Press Ctrl-C to stop.")) << printed;
    ASSERT_TRUE(waitForLog(kListening)) << readFile(folder.path() + "/stderr.txt");
    // Taken while the script still runs: once it has ended, its children get another parent and
    // cannot be found through it.
    children = childrenOf(script);
    std::vector<std::string> names;
    for (const Child& child : children) {
        names.push_back(child.name);
    }
    std::sort(names.begin(), names.end());
    // The order in /proc says nothing about the roles, hence the sort. The exact match also
    // guarantees that both searches below find a child, so their iterators may be dereferenced.
    ASSERT_EQ(names, (std::vector<std::string>{"socat", "varno_cal"}));
    const auto server = std::find_if(children.begin(), children.end(),
                                     [](const Child& c) { return c.name == "varno_cal"; });
    const auto pair = std::find_if(children.begin(), children.end(),
                                   [](const Child& c) { return c.name == "socat"; });

    // The signals go out on a thread of their own, so that this one sees
    // which child ends first while they come.
    std::thread sender([&] {
        for (const Signal& signal : GetParam().signals) {
            std::this_thread::sleep_for(signal.after);
            send(signal);
        }
    });
    bool pairEndedFirst = false;
    const auto end = Clock::now() + 30s;
    // Uses ended() because the server may stay a zombie until the script reaps it. The loop stops
    // with the server, so a pair that ends later is not counted, while one seen to end earlier
    // stays noted.
    while (!ended(server->pid) && Clock::now() < end) {
        pairEndedFirst = pairEndedFirst || ended(pair->pid);
        std::this_thread::sleep_for(1ms);
    }
    // Must come before waitForScript, which reaps the script and sets script to -1: a signal sent
    // after that would go to kill(-1), which means every process the user may signal. Until it is
    // reaped, the script keeps its process id even as a zombie, so late signals cannot hit a
    // stranger.
    sender.join();
    EXPECT_FALSE(pairEndedFirst) << "the pseudo-terminal pair ended while the server ran";
    EXPECT_EQ(waitForScript(), 0);
    for (const Child& child : children) {
        // A zombie would still count as running, so this also asks that each child has been
        // reaped.
        EXPECT_FALSE(running(child.pid)) << child.name;
    }
    EXPECT_EQ(readFile(serverFolder() + "/_IPC.txt"), "STOPPED");
    EXPECT_TRUE(waitForLog("VARNO_CAL shutting down"));
}

// A Ctrl-C, or a further signal, may come at any moment of the stop.
std::vector<Signal> storm()
{
    const Signal kinds[] = {{Target::CtrlCKey, SIGINT, 0ms}, {Target::Script, SIGTERM, 0ms},
                            {Target::Script, SIGHUP, 0ms},   {Target::Group, SIGINT, 0ms},
                            {Target::Group, SIGTERM, 0ms},   {Target::Group, SIGHUP, 0ms}};
    std::vector<Signal> signals;
    // Four rounds of the six kinds. The first signal goes out at once and the others 25 ms apart,
    // so the last one comes after at least 23 * 25 = 575 ms.
    for (int i = 0; i < 24; ++i) {
        Signal signal = kinds[i % 6];
        signal.after = i == 0 ? 0ms : 25ms;
        signals.push_back(signal);
    }
    return signals;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, RunScript,
    ::testing::Values(
        StopCase{"HangUp", {{Target::Script, SIGHUP, 0ms}}},
        StopCase{"CtrlC", {{Target::Script, SIGINT, 0ms}}},
        StopCase{"Term", {{Target::Script, SIGTERM, 0ms}}},
        StopCase{"CtrlCKeyTwice20msApart",
                 {{Target::CtrlCKey, SIGINT, 0ms}, {Target::CtrlCKey, SIGINT, 20ms}}},
        StopCase{"CtrlCKeyTwice100msApart",
                 {{Target::CtrlCKey, SIGINT, 0ms}, {Target::CtrlCKey, SIGINT, 100ms}}},
        StopCase{"GroupInterruptTwice20msApart",
                 {{Target::Group, SIGINT, 0ms}, {Target::Group, SIGINT, 20ms}}},
        StopCase{"GroupInterruptTwice100msApart",
                 {{Target::Group, SIGINT, 0ms}, {Target::Group, SIGINT, 100ms}}},
        StopCase{"TermTwice5msApart",
                 {{Target::Script, SIGTERM, 0ms}, {Target::Script, SIGTERM, 5ms}}},
        StopCase{"TermTwice50msApart",
                 {{Target::Script, SIGTERM, 0ms}, {Target::Script, SIGTERM, 50ms}}},
        StopCase{"HangUpTwice20msApart",
                 {{Target::Script, SIGHUP, 0ms}, {Target::Script, SIGHUP, 20ms}}},
        StopCase{"HangUpTwice100msApart",
                 {{Target::Script, SIGHUP, 0ms}, {Target::Script, SIGHUP, 100ms}}},
        StopCase{"Mixed",
                 {{Target::Group, SIGINT, 0ms}, {Target::Script, SIGTERM, 5ms},
                  {Target::Script, SIGHUP, 30ms}, {Target::CtrlCKey, SIGINT, 100ms}}},
        StopCase{"SignalEvery25msThroughTheStop", storm()}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace varno_test
