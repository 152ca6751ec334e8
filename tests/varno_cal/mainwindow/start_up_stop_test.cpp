#include "program_session.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace varno_test {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A display without a screen: message boxes wait for the operator only
// where there is a display.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int numbers[2];
        if (pipe2(numbers, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Gone with the test, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = dup(numbers[1]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(out);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1280x1024x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(numbers[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd wait{numbers[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && poll(&wait, 1, 20000) == 1 && read(numbers[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(numbers[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when no display could be started.
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

struct BoxCase {
    const char* name;
    const char* simConfig;
    std::vector<std::string> options;
    const char* title;
    // What the box's text starts with.
    const char* text;
    int signal;
};

void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.name;
}

const char* const kUnreadable = "[BoardID0\n";
const char* const kNoBoards = "[driver]\n";
const char* const kInitFailed = "Varno system initialization failed";
const char* const kNoBoardsFound = "No Varno boards detected";
const char* const kHelp = "VARNO_CAL command line arguments";

// The window's start-up under a display, a quit signal sent while its box
// waits for the operator.
class StopWhileStartUpBoxWaits : public ::testing::TestWithParam<BoxCase> {
protected:
    static void SetUpTestSuite() { display = std::make_unique<VirtualDisplay>(); }
    static void TearDownTestSuite() { display.reset(); }

    void SetUp() override
    {
        if (display->name().empty())
            GTEST_SKIP() << "no virtual display (Xvfb)";
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", display->name().c_str(), 1);
        // The window needs neither GL nor a session bus, whose libraries
        // never free what they keep (the leak checker would see it).
        setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
    }

    static std::unique_ptr<VirtualDisplay> display;
};

std::unique_ptr<VirtualDisplay> StopWhileStartUpBoxWaits::display;

TEST_P(StopWhileStartUpBoxWaits, ClosesTheBoxAndQuitsCleanly)
{
    const BoxCase& c = GetParam();
    ProgramSession program(c.simConfig);
    std::string title, text;
    bool sent = false;
    const int status = program.runAsIs(c.options, [&] {
        auto* watch = new QTimer(QCoreApplication::instance());
        watch->setInterval(10);
        // Runs in the box's own event loop while it waits.
        QObject::connect(watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (sent || box == nullptr || !box->isVisible())
                return;
            sent = true;
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            kill(getpid(), c.signal);
        });
        watch->start();
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    EXPECT_EQ(status, 0);
    const std::string folder = program.home() + "/Mirelkan/VARNO_CAL";
    EXPECT_EQ(readFile(folder + "/_IPC.txt"), "STOPPED");
    // Only the quit stores these: no option gave them.
    const std::string settings = readFile(folder + "/settings.ini");
    EXPECT_NE(settings.find("BaudRate=115200"), std::string::npos) << settings;
    EXPECT_NE(settings.find("SerialPort=/dev/ttyS0"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopWhileStartUpBoxWaits,
    ::testing::Values(
        BoxCase{"CtrlCAtInitFailedBox", kUnreadable, {}, "Error", kInitFailed, SIGINT},
        BoxCase{"TermAtInitFailedBox", kUnreadable, {}, "Error", kInitFailed, SIGTERM},
        BoxCase{"HangUpAtInitFailedBox", kUnreadable, {}, "Error", kInitFailed, SIGHUP},
        BoxCase{"CtrlCAtNoBoardsBox", kNoBoards, {}, "Warning", kNoBoardsFound, SIGINT},
        BoxCase{"TermAtNoBoardsBox", kNoBoards, {}, "Warning", kNoBoardsFound, SIGTERM},
        BoxCase{"HangUpAtNoBoardsBox", kNoBoards, {}, "Warning", kNoBoardsFound, SIGHUP},
        BoxCase{"CtrlCAtHelpBox", "", {"-h"}, "ZIZEDUZI", kHelp, SIGINT},
        BoxCase{"TermAtHelpBox", "", {"-h"}, "ZIZEDUZI", kHelp, SIGTERM},
        BoxCase{"HangUpAtHelpBox", "", {"-h"}, "ZIZEDUZI", kHelp, SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace varno_test
