#include "shared_work.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace varno_cal {

namespace {

struct Job {
    Job(std::size_t count, const std::function<void(std::size_t)>& task) : count(count), task(task)
    {
    }

    void work()
    {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            task(i);
        }
    }

    const std::size_t count;
    const std::function<void(std::size_t)>& task;
    std::atomic<std::size_t> next{0};
    // Set by the helper, under the helper's mutex, when it takes the job.
    std::atomic<bool> joined{false};
};

// One helper thread for the process, started on first use. It serves one
// job at a time; a second caller meanwhile runs its tasks alone.
class Helper {
public:
    static Helper& instance()
    {
        static Helper helper;
        return helper;
    }

    void run(Job& job)
    {
        const bool shared = publish(job);
        job.work();
        if (shared) {
            withdraw();
        }
    }

    bool runJoined(Job& job)
    {
        if (!publish(job)) {
            return false;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(joinWait.load());
        while (!job.joined.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!job.joined.load()) {
                current = nullptr;
                return false;
            }
        }
        job.work();
        withdraw();
        return true;
    }

    void setJoinWait(std::chrono::microseconds wait) { joinWait.store(wait.count()); }

    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    // False when the helper serves another caller or does not exist. The
    // mutex is held only for moments, so this waits for it: a try-lock may
    // fail while the helper is idle (even spuriously) and turn it away.
    bool publish(Job& job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!thread.joinable() || current != nullptr) {
                return false;
            }
            current = &job;
            published.store(++generation);
        }
        wake.notify_one();
        return true;
    }

    // Before the job goes out of scope; a task the helper took is finished
    // first.
    void withdraw()
    {
        std::unique_lock<std::mutex> lock(mutex);
        current = nullptr;
        idle.wait(lock, [this] { return !busy; });
    }

    Helper()
    {
        try {
            thread = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            // No helper: every caller runs its tasks alone.
        }
    }

    ~Helper()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_one();
        if (thread.joinable()) {
            thread.join();
        }
    }

    void serve()
    {
        uint64_t served = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // A step's next job follows its last one closely, and a sleeping
            // thread can take far longer than that to wake on a virtual
            // machine: look out for it a little before sleeping.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kLinger;
            while (published.load() == served && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            lock.lock();
            wake.wait(lock, [&] { return quit || (current != nullptr && generation != served); });
            if (quit) {
                return;
            }
            served = generation;
            Job* job = current;
            job->joined.store(true);
            busy = true;
            lock.unlock();
            job->work();
            lock.lock();
            busy = false;
            idle.notify_all();
        }
    }

    static constexpr std::chrono::microseconds kLinger{2000};

    std::atomic<int64_t> joinWait{kShareJoinWait.count()};
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    Job* current = nullptr;
    uint64_t generation = 0;
    // `generation`, for the lingering helper to read without the mutex.
    std::atomic<uint64_t> published{0};
    bool busy = false;
    bool quit = false;
    std::thread thread;
};

} // namespace

void shareWork(std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (count == 0) {
        return;
    }
    Job job(count, task);
    if (count == 1) {
        job.work();
        return;
    }
    Helper::instance().run(job);
}

bool shareWorkJoined(std::size_t count, const std::function<void(std::size_t)>& task)
{
    Job job(count, task);
    return count > 0 && Helper::instance().runJoined(job);
}

void setShareJoinWait(std::chrono::microseconds wait)
{
    Helper::instance().setJoinWait(wait);
}

} // namespace varno_cal
