#pragma once

#include "uni_log.h"
#include "uni_non_copyable.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace boost {
class thread;
}

// The thread class's channel "UNI_THREAD".
uni::log::ChannelLogger& GetUniLogger_UNI_THREAD();

namespace uni {

// Sets the OS name of the thread with the given handle; when the system
// refuses the whole name (longer than 15 characters) its first 15
// characters are set. Returns 0 or the error of the second attempt.
int setThreadName(unsigned long handle, const std::string& name);

// Named thread with a cooperative stop: stop() sets the state to Stopping
// and joins, and the body run() must poll getState() and return when it
// reads Stopping. Lock order: startStopMutex before stateMutex.
class Thread : private NonCopyable {
public:
    enum State : std::int32_t {
        Stopped = 0,
        Starting = 1,
        Running = 2,
        Stopping = 3,
    };

    Thread(const std::string& name, bool catchExceptions);

    // Joins a body that still runs, however long it takes, since the body
    // may use this object. A derived class whose body uses its own members
    // must stop the thread in its own destructor.
    virtual ~Thread();

    virtual void run() = 0;
    virtual void prepareStop();

    void start();
    void stop();

    // Entry of the OS thread; returns whether the body ran.
    bool DoRun();
    bool RunThread();

    bool setPriority(int priority);
    void SetName(const std::string& name);
    bool isThisThread() const;
    void InterruptThread();
    void waitUntilStopped() const;

    // Read without a lock by bodies and owners.
    State getState() const { return state.load(); }

protected:
    // Disposes of the OS thread, stopping and joining it first when it may
    // still run. Called with stateMutex held through stateLock.
    void cleanupThread(boost::unique_lock<boost::mutex>& stateLock);

private:
    std::string idText() const;

    std::atomic<State> state;
    std::unique_ptr<boost::thread> thread;
    mutable boost::mutex stateMutex;
    boost::mutex startStopMutex;
    mutable boost::condition_variable stoppedCond;
    std::string name;
    bool catchExceptions;
};

} // namespace uni
