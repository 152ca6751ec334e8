#include "uni_thread.h"

#include "uni_log_channel.h"

#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sstream>

UNI_DEFINE_CHANNEL_LOGGER(UNI_THREAD)

#define THREAD_LOG(severity, message)                                                              \
    UNI_LOG(GetUniLogger_UNI_THREAD(), UniLogSeverityLevel::severity, message)

namespace uni {

namespace {

constexpr std::size_t kMaxOsNameLength = 15;

const boost::chrono::milliseconds kStoppedWait(500);

} // namespace

int setThreadName(unsigned long handle, const std::string& name)
{
    const pthread_t thread = static_cast<pthread_t>(handle);
    if (pthread_setname_np(thread, name.c_str()) == 0)
        return 0;
    const std::string shortName = name.substr(0, kMaxOsNameLength);
    if (pthread_equal(thread, pthread_self())) {
        if (prctl(PR_SET_NAME, shortName.c_str(), 0, 0, 0) == 0)
            return 0;
        return errno;
    }
    return pthread_setname_np(thread, shortName.c_str());
}

Thread::Thread(const std::string& name, bool catchExceptions)
    : state(Stopped), name(name), catchExceptions(catchExceptions)
{
}

Thread::~Thread()
{
    // An interrupted wait below would free the thread object under a body
    // that still runs.
    boost::this_thread::disable_interruption noInterruption;
    try {
        boost::unique_lock<boost::mutex> startStopLock(startStopMutex);
        boost::unique_lock<boost::mutex> stateLock(stateMutex);
        cleanupThread(stateLock);
    } catch (...) {
        // A destructor must not throw; the join below still keeps the
        // object alive for a body that runs on.
    }
    if (thread && thread->joinable()) {
        try {
            thread->join();
        } catch (...) {
            // Only a body that destroys its own object gets here; no wait
            // can help it.
        }
    }
}

void Thread::prepareStop()
{
}

std::string Thread::idText() const
{
    const pthread_t handle = thread ? thread->native_handle() : pthread_t();
    if (handle == pthread_t())
        return "{Not-any-thread}";
    std::ostringstream os;
    os << std::hex << static_cast<unsigned long>(handle);
    return os.str();
}

void Thread::start()
{
    boost::unique_lock<boost::mutex> startStopLock(startStopMutex);
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    if (state != Stopped) {
        THREAD_LOG(WARNING, "Thread '" << name << "' already running");
        return;
    }
    cleanupThread(stateLock);
    state = Starting;
    THREAD_LOG(TRACE, "Starting thread '" << name << "'...");
    try {
        thread = std::make_unique<boost::thread>(&Thread::DoRun, this);
    } catch (...) {
        // Nothing runs; a refused launch must not leave the state at Starting.
        state = Stopped;
        throw;
    }
}

bool Thread::DoRun()
{
    bool begun = false;
    std::string ownName;
    {
        // Taking the lock first waits until start() has stored the thread
        // object, and makes the decision to run atomic with stop()'s request.
        boost::unique_lock<boost::mutex> stateLock(stateMutex);
        State expected = Starting;
        begun = state.compare_exchange_strong(expected, Running);
        if (begun) {
            ownName = name;
            setThreadName(static_cast<unsigned long>(pthread_self()), ownName);
        }
    }

    if (begun) {
        try {
            THREAD_LOG(TRACE, "Thread '" << ownName << "': starting execution...");
            if (catchExceptions) {
                try {
                    run();
                    THREAD_LOG(TRACE, "Thread '" << ownName << "': execution ended");
                } catch (const boost::thread_interrupted&) {
                    throw;
                } catch (const std::exception& e) {
                    THREAD_LOG(ERROR, "Thread '" << ownName << "': exception " << e.what());
                } catch (...) {
                    THREAD_LOG(ERROR, "Thread '" << ownName << "': unknown exception ");
                }
            } else {
                run();
                THREAD_LOG(TRACE, "Thread '" << ownName << "': execution ended");
            }
        } catch (const boost::thread_interrupted&) {
            THREAD_LOG(TRACE, "Thread '" << ownName << "': interrupted");
        }
    }

    {
        boost::unique_lock<boost::mutex> stateLock(stateMutex);
        state = Stopped;
    }
    stoppedCond.notify_all();
    return begun;
}

bool Thread::RunThread()
{
    return DoRun();
}

void Thread::stop()
{
    boost::unique_lock<boost::mutex> startStopLock(startStopMutex);
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    if (!thread) {
        THREAD_LOG(TRACE, "Thread '" << name << "' already stopped");
        return;
    }
    const std::string id = idText();
    switch (state.load()) {
    case Stopped:
        THREAD_LOG(TRACE, "Joining thread '" << name << "' (" << id << ")...");
        if (thread->joinable())
            thread->join();
        thread.reset();
        break;
    case Starting:
    case Running:
        THREAD_LOG(TRACE, "Stopping and joining thread '" << name << "' (" << id << ")...");
        state = Stopping;
        prepareStop();
        try {
            // The body's end needs stateMutex, so the join is tried in short
            // slices and the lock is given up while waiting for that end.
            for (int pass = 0;; ++pass) {
                if (thread->try_join_for(boost::chrono::milliseconds(pass == 0 ? 1 : 10)))
                    break;
                THREAD_LOG(TRACE,
                           "Waiting for terminating thread '" << name << "' (" << id << ")...");
                stoppedCond.wait_for(stateLock, kStoppedWait);
            }
            thread.reset();
            state = Stopped;
        } catch (const boost::thread_interrupted&) {
            THREAD_LOG(TRACE, "Waiting for terminating thread '" << name << "' (" << id
                                                                 << ") interrupted.");
        }
        break;
    case Stopping:
        THREAD_LOG(TRACE, "Waiting for terminating thread '" << name << "' (" << id << ")...");
        stoppedCond.wait(stateLock, [this] { return state != Stopping; });
        break;
    }
    THREAD_LOG(TRACE, "Stopped thread '" << name << "' (" << id << ")");
}

void Thread::cleanupThread(boost::unique_lock<boost::mutex>& stateLock)
{
    if (!thread)
        return;
    THREAD_LOG(TRACE, "Cleanup of thread '" << name << "' (" << idText() << ")");
    if (state != Stopped) {
        const auto ended = [this] { return state == Stopped; };
        state = Stopping;
        prepareStop();
        THREAD_LOG(TRACE, "Cleanup of thread '" << name << "': waiting");
        if (!stoppedCond.wait_for(stateLock, kStoppedWait, ended)) {
            THREAD_LOG(TRACE, "Cleanup of thread '" << name << "': interrupting");
            thread->interrupt();
            THREAD_LOG(TRACE, "Cleanup of thread '" << name << "': waiting");
            stoppedCond.wait_for(stateLock, kStoppedWait, ended);
        }
        // The body may still use this object, so it is never let go while
        // it runs; waiting here rather than in join gives up stateMutex,
        // which the body's end needs.
        stoppedCond.wait(stateLock, ended);
        THREAD_LOG(TRACE, "Cleanup of thread '" << name << "': joining");
    }
    // The body has ended; the join only waits for the OS thread's last steps.
    if (thread->joinable())
        thread->join();
    thread.reset();
}

bool Thread::setPriority(int priority)
{
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    if (!thread)
        return false;
    const pthread_t handle = thread->native_handle();
    int policy = 0;
    sched_param param{};
    int rc = pthread_getschedparam(handle, &policy, &param);
    if (rc == 0) {
        param.sched_priority =
            std::clamp(priority, sched_get_priority_min(policy), sched_get_priority_max(policy));
        rc = pthread_setschedparam(handle, policy, &param);
    }
    if (rc == EPERM) {
        THREAD_LOG(ERROR, "Thread '" << name << "': not allowed to change priority");
        return false;
    }
    if (rc == EINVAL) {
        THREAD_LOG(ERROR,
                   "Thread '" << name << "': priority " << param.sched_priority << " not valid");
        return false;
    }
    return rc == 0;
}

void Thread::SetName(const std::string& newName)
{
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    name = newName;
    if (thread)
        setThreadName(static_cast<unsigned long>(thread->native_handle()), name);
}

bool Thread::isThisThread() const
{
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    return thread && thread->get_id() == boost::this_thread::get_id();
}

void Thread::InterruptThread()
{
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    if (thread)
        thread->interrupt();
}

void Thread::waitUntilStopped() const
{
    boost::unique_lock<boost::mutex> stateLock(stateMutex);
    if (!thread)
        return;
    if (thread->get_id() == boost::this_thread::get_id())
        throw boost::thread_resource_error(
            static_cast<int>(boost::system::errc::resource_deadlock_would_occur),
            "boost thread: trying joining itself");
    // Waits for the body's end instead of joining: stop() may dispose of the
    // thread object meanwhile, and a join must not share it.
    stoppedCond.wait(stateLock, [this] { return !thread || state == Stopped; });
}

} // namespace uni
