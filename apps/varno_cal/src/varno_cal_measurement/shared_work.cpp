#include "shared_work.h"

#include <atomic>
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
        bool shared = false;
        {
            std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
            if (lock.owns_lock() && thread.joinable() && current == nullptr) {
                current = &job;
                ++generation;
                shared = true;
            }
        }
        if (shared) {
            wake.notify_one();
        }
        job.work();
        if (shared) {
            // Withdrawn before the job goes out of scope; a task the helper
            // took is finished first.
            std::unique_lock<std::mutex> lock(mutex);
            current = nullptr;
            idle.wait(lock, [this] { return !busy; });
        }
    }

    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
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
            wake.wait(lock, [&] { return quit || (current != nullptr && generation != served); });
            if (quit) {
                return;
            }
            served = generation;
            Job* job = current;
            busy = true;
            lock.unlock();
            job->work();
            lock.lock();
            busy = false;
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    Job* current = nullptr;
    uint64_t generation = 0;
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

} // namespace varno_cal
