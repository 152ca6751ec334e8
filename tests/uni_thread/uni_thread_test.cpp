/*
 * Runs scripted bodies on real OS threads and compares the log lines of the thread class under
 * test with expected ones. A test starts a thread object, waits until its body has recorded handle
 * and task id, stops or interrupts it, and then reads the captured records. The recorded handles
 * fill the slots in the expected texts, which ties a line to the run that caused it. Waiting for
 * the body to begin keeps the order of lines fixed; one scenario leaves that wait out and is
 * repeated until stop() wins the race. Other tests cover OS names, a refused launch, destruction,
 * priority and waiting.
 */
#include "uni_thread.h"
#include "log_capture.h"

#include <boost/log/core/core.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Sev = UniLogSeverityLevel;
using uni::Thread;
using varno_test::CapturedRecord;
using varno_test::LogCapture;

// Limit for the waits in ScriptedThread. They return as soon as their condition holds, so a
// generous value costs time only in a failing test.
constexpr auto kPatience = 10s;

// Keeps records away from boost.log's console fallback outside a LogCapture.
class QuietLog : public testing::Environment {
public:
    void SetUp() override { boost::log::core::get()->set_logging_enabled(false); }
};

// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may delete it; the pointer exists to give the call an
// initialiser to run in.
const testing::Environment* const quietLog = testing::AddGlobalTestEnvironment(new QuietLog);

// How a scripted run() comes to its end. The choice decides which closing line the log must show:
// ended, exception, unknown exception or interrupted.
enum class Body {
    EndsAtOnce,
    WaitsForStop,
    ThrowsStd,
    ThrowsOther,
    WaitsForInterrupt,
    StopsItself,
};

// Records each run of its body (OS handle and task id) so that log lines
// and /proc entries can be matched against the OS threads that ran.
class ScriptedThread : public Thread {
public:
    // The base is constructed before the members that run() uses, so the thread must not be
    // started until this constructor has finished.
    ScriptedThread(const std::string& name, Body body) : Thread(name, true), body(body) {}
    // Must stop here and not leave it to the base destructor: the mutex, the condition variable
    // and the vectors that run() uses are destroyed before the base destructor begins.
    ~ScriptedThread() override { stop(); }

    void run() override
    {
        {
            // Handle and task id are added under one lock, so the same index means the same run in
            // both vectors. The block ends before notify_all(), so a woken waiter does not run
            // straight into a held mutex.
            std::lock_guard<std::mutex> lock(mutex);
            handles.push_back(static_cast<unsigned long>(pthread_self()));
            tids.push_back(gettid());
            // Stored before the notification, so a test that returns from waitUntilBegun() reads
            // the answer of this run and not the initial false.
            ranAsThisThread = isThisThread();
        }
        begun.notify_all();
        switch (body) {
        case Body::EndsAtOnce:
            return;
        case Body::WaitsForStop:
            // Polls the state with the standard library's sleep, which is no interruption point of
            // boost, so this body reacts to a stop request alone.
            while (getState() != Stopping)
                std::this_thread::sleep_for(1ms);
            return;
        case Body::ThrowsStd:
            throw std::runtime_error("boom");
        case Body::ThrowsOther:
            // An int does not derive from std::exception, so it gets past a handler for standard
            // exceptions and needs a catch-all.
            throw 42;
        case Body::WaitsForInterrupt:
            // A boost sleep is an interruption point: an interrupt leaves run() as an exception.
            // The 60 s exceed the 10 s of kPatience, so a lost interrupt fails in waitUntilEnded()
            // instead of looking like a normal end.
            boost::this_thread::sleep_for(boost::chrono::seconds(60));
            return;
        case Body::StopsItself:
            try {
                // A thread that joins itself gets a thread_resource_error. It is caught here so
                // that run() still returns normally and the log shows "execution ended" rather
                // than an exception line.
                stop();
            } catch (const boost::thread_resource_error& e) {
                selfStopError = e.code().value();
            }
            return;
        }
    }

    // Counts runs since construction, so a restart is awaited with 2. The predicate is checked
    // under the lock, so a run that began before the call is not missed. On a timeout the
    // assertion leaves this function only; the caller carries on.
    void waitUntilBegun(std::size_t runs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(begun.wait_for(lock, kPatience, [&] { return handles.size() >= runs; }))
            << "run " << runs << " never began";
    }

    void waitUntilEnded(std::size_t runs)
    {
        // Comes first so that a Stopped seen below belongs to this run and not to the time before
        // it. The end then gets a fresh kPatience, which makes 20 s the longest total wait.
        waitUntilBegun(runs);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (getState() != Stopped) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "run " << runs << " never ended";
            std::this_thread::sleep_for(1ms);
        }
    }

    // Returns a copy made under the lock, so the caller can walk through it while a further run
    // adds its handle.
    std::vector<unsigned long> runHandles() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handles;
    }

    // Counts from 0, unlike the "{n}" slots, and throws std::out_of_range for a run that has not
    // begun; call waitUntilBegun() first.
    pid_t tid(std::size_t run) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tids.at(run);
    }

    // Stays 0 when stop() inside the body did not throw. Atomic, as the body's thread writes it
    // and the test's thread reads it.
    std::atomic<int> selfStopError{0};
    std::atomic<bool> ranAsThisThread{false};

private:
    const Body body;
    mutable std::mutex mutex;
    std::condition_variable begun;
    std::vector<unsigned long> handles;
    std::vector<pid_t> tids;
};

// Lower case and without a prefix, as handles appear in the log lines: 255 gives "ff".
std::string hex(unsigned long value)
{
    std::ostringstream os;
    os << std::hex << value;
    return os.str();
}

// Makes a text match itself literally as a regular expression: "({1})..." becomes
// "\(\{1\}\)\.\.\.". expectLines() relies on this exact form when it looks for the slots.
std::string escapeRegex(const std::string& text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// One expected record. The text has to match the whole message, literally except for its slots.
struct Line {
    Sev::T severity;
    std::string text; // "{n}" stands for the handle of run n (1-based)
};

std::string describe(const std::vector<CapturedRecord>& records)
{
    std::ostringstream os;
    for (const auto& r : records)
        os << "\n  " << r.severity << ' ' << r.message;
    return os.str();
}

std::vector<std::string> messagesOf(const LogCapture& capture)
{
    std::vector<std::string> messages;
    for (const auto& r : capture.recordsOf("UNI_THREAD"))
        messages.push_back(r.message);
    return messages;
}

// Compares the records with the expected lines. "Waiting for terminating
// thread" lines depend on how the body's end meets the join slices, so they
// are only counted. A handle of a run whose body never ran is taken from the
// log, and must be the same in every line.
void expectLines(const std::vector<CapturedRecord>& records, const std::string& name,
                 const std::vector<Line>& expected, const std::vector<unsigned long>& handles,
                 bool waits)
{
    // The name is escaped because it may hold characters with a meaning in a regular expression.
    // The handle is accepted as any hexadecimal number.
    const std::regex waitingLine("Waiting for terminating thread '" + escapeRegex(name) +
                                 R"(' \([0-9a-f]+\)\.\.\.)");
    std::vector<CapturedRecord> actual;
    int waitingLines = 0;
    for (const auto& r : records) {
        // Both severity and text have to fit. A waiting line logged at another severity stays
        // among the actual records and makes the size check below fail.
        if (r.severity == Sev::TRACE && std::regex_match(r.message, waitingLine))
            ++waitingLines;
        else
            actual.push_back(r);
    }
    if (waits)
        EXPECT_GE(waitingLines, 1) << describe(records);
    else
        EXPECT_EQ(waitingLines, 0) << describe(records);

    // Ends the function on a mismatch, because the loop below uses the index of an expected line
    // for the actual records too.
    ASSERT_EQ(actual.size(), expected.size()) << describe(records);
    std::string unknownHandle;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Escaping comes before the slots are filled; the other way round, the brackets of an
        // inserted capture group would be escaped as well and match literally.
        std::string pattern = escapeRegex(expected[i].text);
        bool capturing = false;
        for (std::size_t run = 1; run <= 9; ++run) {
            const std::string slot = escapeRegex("{" + std::to_string(run) + "}");
            const auto at = pattern.find(slot);
            if (at == std::string::npos)
                continue;
            const bool known = run <= handles.size();
            // With two recorded handles, "{2}" becomes the hex form of handles[1]. With none,
            // "({1})" becomes a literal pair of brackets around a capture group that takes the
            // number from the log.
            pattern.replace(at, slot.size(), known ? hex(handles[run - 1]) : "([0-9a-f]+)");
            capturing = capturing || !known;
        }
        std::smatch match;
        EXPECT_EQ(actual[i].severity, expected[i].severity) << actual[i].message;
        EXPECT_TRUE(std::regex_match(actual[i].message, match, std::regex(pattern)))
            << "line " << i << ": '" << actual[i].message << "' expected '" << expected[i].text
            << "'" << describe(records);
        // After a failed match there are no groups, so the size check keeps a wrong line from
        // setting the handle that later lines are compared with.
        if (capturing && match.size() > 1) {
            if (unknownHandle.empty())
                unknownHandle = match[1];
            EXPECT_EQ(match[1], unknownHandle) << actual[i].message;
        }
    }
}

// A script drives one fresh thread object. Here runs is the number of times the body must have
// run, and waits tells whether stop() has to wait for a thread that has not ended yet.
struct LifeCycleCase {
    const char* scenario;
    Body body;
    std::function<void(ScriptedThread&)> script;
    std::size_t runs;
    bool waits;
    std::vector<Line> expected;
};

TEST(ThreadLifeCycle, WritesTheExpectedLinesInEveryScenario)
{
    const std::string starting = "Starting thread 'Cycler'...";
    const std::string begins = "Thread 'Cycler': starting execution...";
    const std::string ends = "Thread 'Cycler': execution ended";
    const std::string stopping1 = "Stopping and joining thread 'Cycler' ({1})...";
    const std::string stopped1 = "Stopped thread 'Cycler' ({1})";
    const std::string joining1 = "Joining thread 'Cycler' ({1})...";

    // clang-format off
    const LifeCycleCase cases[] = {
        {"stop right after start: the body never runs", Body::WaitsForStop,
         [](ScriptedThread& t) {
             // No wait between the two calls: the stop has to arrive before the new thread reaches
             // its body. If the body wins, a handle is recorded, runs is no longer 0 and the
             // attempt is repeated.
             t.start();
             t.stop();
         },
         0, true,
         {{Sev::TRACE, starting}, {Sev::TRACE, stopping1}, {Sev::TRACE, stopped1}}},
        {"second stop finds no thread", Body::WaitsForStop,
         [](ScriptedThread& t) {
             t.start();
             t.waitUntilBegun(1);
             t.stop();
             t.stop();
         },
         1, true,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::TRACE, stopping1},
          {Sev::TRACE, ends},
          {Sev::TRACE, stopped1},
          {Sev::TRACE, "Thread 'Cycler' already stopped"}}},
        {"restart after the body ended by itself", Body::EndsAtOnce,
         [](ScriptedThread& t) {
             t.start();
             // Without this wait the second start() could meet a running thread and log the
             // "already running" warning instead of cleaning up the finished one.
             t.waitUntilEnded(1);
             t.start();
             t.waitUntilEnded(2);
             t.stop();
         },
         2, false,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::TRACE, ends},
          {Sev::TRACE, "Cleanup of thread 'Cycler' ({1})"},
          {Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::TRACE, ends},
          {Sev::TRACE, "Joining thread 'Cycler' ({2})..."},
          {Sev::TRACE, "Stopped thread 'Cycler' ({2})"}}},
        {"start while running", Body::WaitsForStop,
         [](ScriptedThread& t) {
             t.start();
             t.waitUntilBegun(1);
             // Has to leave the running thread alone: the expected runs stay at 1 and a single
             // "starting execution" line is allowed.
             t.start();
             t.stop();
         },
         1, true,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::WARNING, "Thread 'Cycler' already running"},
          {Sev::TRACE, stopping1},
          {Sev::TRACE, ends},
          {Sev::TRACE, stopped1}}},
        {"body throws a standard exception", Body::ThrowsStd,
         [](ScriptedThread& t) {
             t.start();
             // Lets the body end first, so that stop() finds a finished thread: the line is then
             // "Joining" instead of "Stopping and joining", and no waiting lines appear.
             t.waitUntilEnded(1);
             t.stop();
         },
         1, false,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::ERROR, "Thread 'Cycler': exception boom"},
          {Sev::TRACE, joining1},
          {Sev::TRACE, stopped1}}},
        {"body throws something else", Body::ThrowsOther,
         [](ScriptedThread& t) {
             t.start();
             t.waitUntilEnded(1);
             t.stop();
         },
         1, false,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::ERROR, "Thread 'Cycler': unknown exception "},
          {Sev::TRACE, joining1},
          {Sev::TRACE, stopped1}}},
        {"body interrupted", Body::WaitsForInterrupt,
         [](ScriptedThread& t) {
             t.start();
             t.waitUntilBegun(1);
             t.InterruptThread();
             t.waitUntilEnded(1);
             t.stop();
         },
         1, false,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::TRACE, "Thread 'Cycler': interrupted"},
          {Sev::TRACE, joining1},
          {Sev::TRACE, stopped1}}},
        {"body stops its own thread", Body::StopsItself,
         [](ScriptedThread& t) {
             t.start();
             t.waitUntilEnded(1);
             // The inner stop() logs its "Stopping and joining" line and then throws, so the
             // "Stopped thread" line comes from the outer stop() that follows.
             EXPECT_EQ(t.selfStopError.load(), EDEADLK);
             t.stop();
         },
         1, false,
         {{Sev::TRACE, starting},
          {Sev::TRACE, begins},
          {Sev::TRACE, stopping1},
          {Sev::TRACE, ends},
          {Sev::TRACE, joining1},
          {Sev::TRACE, stopped1}}},
    };
    // clang-format on

    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Whether stop() overtakes the new thread is up to the scheduler;
        // the scenario is repeated until it does.
        const int attempts = c.runs == 0 ? 500 : 1;
        std::vector<CapturedRecord> records;
        std::vector<unsigned long> handles;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // A new capture for each attempt keeps the lines of a lost race out of the next one.
            // Declared before the thread, it also outlives the thread's destructor.
            LogCapture capture;
            ScriptedThread thread("Cycler", c.body);
            c.script(thread);
            EXPECT_EQ(thread.getState(), Thread::Stopped);
            // Copied while the thread object still exists; the stop() in its destructor logs one
            // more line, which is not part of the scenario.
            records = capture.recordsOf("UNI_THREAD");
            handles = thread.runHandles();
            if (handles.size() == c.runs)
                break;
        }
        ASSERT_EQ(handles.size(), c.runs);
        expectLines(records, "Cycler", c.expected, handles, c.waits);
    }
}

// Works only while the thread exists: its /proc entry goes with it, and the result is then empty.
// getline() drops the newline that the kernel adds.
std::string osNameOf(pid_t tid)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Linux keeps 16 bytes for a thread name including the final zero, which leaves 15 characters. The
// 17 of "CalibrationWorker" lose their last two; "Exactly15Chars!" just fits.
TEST(ThreadOsName, IsTheWholeNameOrItsFirst15Characters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ZIZEDUZI Measurement", "ZIZEDUZI Measur"},
        {"CalibrationWorker", "CalibrationWork"},
        {"Exactly15Chars!", "Exactly15Chars!"},
        {"Short", "Short"},
    };
    for (const auto& [name, osName] : cases) {
        ScriptedThread thread(name, Body::WaitsForStop);
        thread.start();
        thread.waitUntilBegun(1);
        EXPECT_EQ(osNameOf(thread.tid(0)), osName) << name;
        thread.stop();
    }
}

TEST(ThreadOsName, SetNameRenamesTheRunningThreadAndItsMessages)
{
    LogCapture capture;
    ScriptedThread thread("Before", Body::WaitsForStop);
    thread.start();
    thread.waitUntilBegun(1);
    thread.SetName("Renamed While Running");
    EXPECT_EQ(osNameOf(thread.tid(0)), "Renamed While R");
    thread.stop();
    const auto records = capture.recordsOf("UNI_THREAD");
    ASSERT_FALSE(records.empty());
    // The OS name is cut to 15 characters, but the log line must carry the full new name.
    EXPECT_EQ(records.back().message,
              "Stopped thread 'Renamed While Running' (" + hex(thread.runHandles().at(0)) + ")");
}

// Makes clone fail with EAGAIN on the calling thread only, as a system out
// of threads would.
bool refuseNewThreadsOnThisThread()
{
    // Jumps count from the following instruction. A match on clone3 skips two and a match on clone
    // skips one, both landing on the last statement, which returns EAGAIN; other calls fall
    // through to the allow. Both are listed because the C library may use either to create a
    // thread.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after giving up new privileges, so the
    // order matters. The filter cannot be removed again, so call this on a thread that is about to
    // end.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(ThreadLaunch, RefusedStartLeavesTheThreadStoppedAndStartable)
{
    LogCapture capture;
    ScriptedThread thread("Refused", Body::EndsAtOnce);
    bool filtered = false;
    int refusal = 0;
    // A throwaway thread takes the filter with it when it ends, so the test's own thread can still
    // create threads. The join makes the plain variables safe to read afterwards.
    std::thread starter([&] {
        filtered = refuseNewThreadsOnThisThread();
        if (!filtered)
            return;
        try {
            thread.start();
        } catch (const boost::thread_resource_error& e) {
            refusal = e.code().value();
        }
    });
    starter.join();
    if (!filtered)
        GTEST_SKIP() << "seccomp filters are not available here";

    EXPECT_EQ(refusal, EAGAIN);
    EXPECT_EQ(thread.getState(), Thread::Stopped);
    // After a refused start there is no thread to join, so this has to log "already stopped" and
    // return.
    thread.stop();
    thread.start();
    thread.waitUntilEnded(1);
    thread.stop();

    const std::string id = hex(thread.runHandles().at(0));
    EXPECT_EQ(messagesOf(capture), (std::vector<std::string>{
                                       "Starting thread 'Refused'...",
                                       "Thread 'Refused' already stopped",
                                       "Starting thread 'Refused'...",
                                       "Thread 'Refused': starting execution...",
                                       "Thread 'Refused': execution ended",
                                       "Joining thread 'Refused' (" + id + ")...",
                                       "Stopped thread 'Refused' (" + id + ")",
                                   }));
}

// Its body ignores both the stop request and interruption until released,
// and its destructor, unlike a well-behaved one, does not stop the thread.
class StubbornThread : public Thread {
public:
    // Lives outside the thread object because the body goes on writing to it while that object is
    // being destroyed. It must outlive the body.
    struct Control {
        std::atomic<unsigned long> handle{0};
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
    };

    explicit StubbornThread(Control& control) : Thread("Stubborn", true), control(&control) {}

    void run() override
    {
        Control* const c = control; // the derived part is gone before the body ends
        c->handle = static_cast<unsigned long>(pthread_self());
        c->entered = true;
        while (!c->release)
            std::this_thread::sleep_for(1ms);
        c->finished = true;
    }

private:
    Control* control;
};

TEST(ThreadDestructor, WaitsForABodyThatOutlastsInterruption)
{
    LogCapture capture;
    StubbornThread::Control control;
    auto thread = std::make_unique<StubbornThread>(control);
    thread->start();
    // Once entered is set, the virtual run() has been reached and the control pointer copied.
    // Destroying the object earlier would take both away from the new thread.
    while (!control.entered)
        std::this_thread::sleep_for(1ms);

    // Released only after the destructor's own waits have run out.
    std::thread releaser([&] {
        const std::string interrupting = "Cleanup of thread 'Stubborn': interrupting";
        for (;;) {
            const auto messages = messagesOf(capture);
            if (std::find(messages.begin(), messages.end(), interrupting) != messages.end())
                break;
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(700ms);
        control.release = true;
    });
    thread.reset();
    // Checked before the releaser is joined: finished must already be true when the destructor
    // returns.
    EXPECT_TRUE(control.finished) << "the object was freed under a running body";
    releaser.join();

    EXPECT_EQ(messagesOf(capture), (std::vector<std::string>{
                                       "Starting thread 'Stubborn'...",
                                       "Thread 'Stubborn': starting execution...",
                                       "Cleanup of thread 'Stubborn' (" + hex(control.handle) + ")",
                                       "Cleanup of thread 'Stubborn': waiting",
                                       "Cleanup of thread 'Stubborn': interrupting",
                                       "Cleanup of thread 'Stubborn': waiting",
                                       "Thread 'Stubborn': execution ended",
                                       "Cleanup of thread 'Stubborn': joining",
                                   }));
}

TEST(ThreadQueries, AnswerForTheBodysOwnThreadOnly)
{
    ScriptedThread thread("Queried", Body::WaitsForStop);
    // There is no OS thread yet whose priority could be set, so the call has to report failure.
    EXPECT_FALSE(thread.setPriority(10));
    thread.start();
    thread.waitUntilBegun(1);
    EXPECT_TRUE(thread.ranAsThisThread);
    EXPECT_FALSE(thread.isThisThread());
    // The normal policy has the single priority 0; anything is clamped to it.
    EXPECT_TRUE(thread.setPriority(50));
    int policy = -1;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(static_cast<pthread_t>(thread.runHandles().at(0)), &policy,
                                    &param),
              0);
    EXPECT_EQ(param.sched_priority, sched_get_priority_min(policy));
    thread.stop();
}

TEST(ThreadQueries, WaitUntilStoppedReturnsOnceTheBodyHasEnded)
{
    ScriptedThread thread("Waited", Body::WaitsForInterrupt);
    // Before the first start there is nothing to wait for; if this did not return at once, the
    // test would hang here.
    thread.waitUntilStopped();
    thread.start();
    thread.waitUntilBegun(1);
    std::thread interrupter([&] {
        // Gives the wait below time to begin first. An earlier interrupt would do no harm, as it
        // stays pending until the body's next interruption point.
        std::this_thread::sleep_for(20ms);
        thread.InterruptThread();
    });
    thread.waitUntilStopped();
    EXPECT_EQ(thread.getState(), Thread::Stopped);
    interrupter.join();
}

} // namespace
