#include "uni_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds timeToSleep(std::uint32_t ms)
{
    const auto start = Clock::now();
    uni::System::Sleep(ms);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Generous: sanitizer builds and loaded machines oversleep, never undersleep.
constexpr std::uint32_t kSlackMs = 400;

// The shortest time of up to five tries of `attempt`, which checks each of
// its own results: a loaded machine holds a sleeper up now and then, but
// not in every try, while a sleep that lasts too long does so every time.
template <typename Attempt>
std::int64_t shortestOfTries(Attempt attempt, std::int64_t lessThanMs)
{
    std::int64_t shortest = attempt();
    for (int tries = 1; tries < 5 && shortest >= lessThanMs; ++tries)
        shortest = std::min(shortest, attempt());
    return shortest;
}

TEST(SystemSleep, WaitsTheRequestedTimeAcrossTheSecondBoundary)
{
    for (const std::uint32_t ms : {0u, 1u, 250u, 1100u}) {
        const std::int64_t shortest = shortestOfTries(
            [&] {
                const milliseconds took = timeToSleep(ms);
                EXPECT_GE(took.count(), std::int64_t{ms});
                return std::int64_t{took.count()};
            },
            std::int64_t{ms} + kSlackMs);
        EXPECT_LT(shortest, std::int64_t{ms} + kSlackMs);
    }
}

volatile std::sig_atomic_t g_signalsSeen = 0;

void countSignal(int)
{
    g_signalsSeen = g_signalsSeen + 1;
}

// A handler installed without SA_RESTART makes every signal cut the
// system's sleep short; the sleep must still last its full time.
class InterruptingSignals : public testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &action, &m_previous), 0);
        g_signalsSeen = 0;
    }
    void TearDown() override { sigaction(SIGUSR1, &m_previous, nullptr); }

    // Signals the calling thread every 20 ms while `work` runs.
    template <typename Work>
    void whileSignalled(Work work)
    {
        const pthread_t target = pthread_self();
        std::atomic<bool> done{false};
        std::thread sender([&] {
            while (!done) {
                std::this_thread::sleep_for(milliseconds(20));
                if (!done)
                    pthread_kill(target, SIGUSR1);
            }
        });
        work();
        done = true;
        sender.join();
    }

private:
    struct sigaction m_previous {};
};

TEST_F(InterruptingSignals, SleepStillLastsItsFullTime)
{
    for (const std::uint32_t ms : {300u, 1150u}) {
        const std::int64_t shortest = shortestOfTries(
            [&] {
                g_signalsSeen = 0;
                milliseconds took{};
                whileSignalled([&] { took = timeToSleep(ms); });
                EXPECT_GT(g_signalsSeen, 3) << ms;
                EXPECT_GE(took.count(), std::int64_t{ms});
                return std::int64_t{took.count()};
            },
            std::int64_t{ms} + kSlackMs);
        EXPECT_LT(shortest, std::int64_t{ms} + kSlackMs);
    }
}

// A stop asked for during the wait: the wait ends within a slice of it.
struct StopCase {
    const char* name;
    std::uint32_t waitMs;
    // Negative: never asked for.
    int stopAfterMs;
    bool completes;
    std::int64_t atLeastMs;
    std::int64_t lessThanMs;
    std::uint32_t sliceMs = uni::System::kStopSliceMs;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class SleepUnlessStopped : public testing::TestWithParam<StopCase> {};

TEST_P(SleepUnlessStopped, EndsWithinASliceOfTheStop)
{
    const StopCase& c = GetParam();
    const std::int64_t shortest = shortestOfTries(
        [&] {
            const auto start = Clock::now();
            const auto stopAt = start + milliseconds(c.stopAfterMs);
            const bool completed = uni::System::sleepUnlessStopped(
                c.waitMs, [&] { return c.stopAfterMs >= 0 && Clock::now() >= stopAt; }, c.sliceMs);
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            EXPECT_EQ(completed, c.completes);
            EXPECT_GE(took.count(), c.atLeastMs);
            return std::int64_t{took.count()};
        },
        c.lessThanMs);
    EXPECT_LT(shortest, c.lessThanMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SleepUnlessStopped,
    testing::Values(StopCase{"NeverStoppedWaitsTheWholeTime", 330, -1, true, 330, 330 + kSlackMs},
                    StopCase{"StoppedBeforeDoesNotWait", 5000, 0, false, 0, kSlackMs},
                    StopCase{"StoppedMidwayEndsThen", 60000, 200, false, 200,
                             200 + uni::System::kStopSliceMs + kSlackMs},
                    StopCase{"NothingToWait", 0, -1, true, 0, kSlackMs},
                    // The stop is seen only between two of the longer slices.
                    StopCase{"LongerSlicesSeeTheStopAtTheirEnd", 60000, 30, false, 300,
                             300 + kSlackMs, 300},
                    StopCase{"LongerSlicesNeverStoppedWaitTheWholeTime", 330, -1, true, 330,
                             330 + kSlackMs, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SleepUnlessStoppedWithoutCheck, WaitsTheWholeTime)
{
    const auto start = Clock::now();
    EXPECT_TRUE(uni::System::sleepUnlessStopped(120, {}));
    EXPECT_GE(Clock::now() - start, milliseconds(120));
}

TEST(SystemThreadId, IsLowerCaseHexAndDiffersBetweenThreads)
{
    const std::string mine = uni::System::GetThreadId();
    std::string other;
    std::thread([&] { other = uni::System::GetThreadId(); }).join();
    for (const std::string& id : {mine, other}) {
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, uni::System::GetThreadId());
}

} // namespace
