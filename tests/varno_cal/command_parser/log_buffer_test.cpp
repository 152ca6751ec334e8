/*
 * Tests LogBuffer as a first-in, first-out queue of log entries that more than one thread may
 * fill. The single-threaded cases push entries by kind or as ready-made objects and read them back
 * with pop(), which gives null once nothing is queued. The two threaded cases run producers
 * against one shared buffer and join them before reading, so the final checks see a queue that no
 * longer changes. Their messages carry a running number, which shows up loss, reordering and
 * leftovers.
 */
#include "log_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace varno_cal::logging;

// Testing empty() and then dereferencing pop() works only while no other thread pops, since the
// last entry could go between the two calls.
std::vector<std::string> drain(LogBuffer& buffer)
{
    std::vector<std::string> messages;
    while (!buffer.empty())
        messages.push_back(buffer.pop()->message());
    return messages;
}

TEST(LogBuffer, PushMessageMakesTheEntryOfItsKindWithItsPrefix)
{
    // clang-format off
    const std::pair<LOG_TYPES, const char*> cases[] = {
        {LOG_CAL_COMMAND, "CAL Command"}, {LOG_CAL_RESULT, "CAL Result"},
        {LOG_CAL_COMMENT, "CAL Comment"}, {LOG_STATUS, "Status"},
        {LOG_ERROR, "Error"},
    };
    // clang-format on
    LogBuffer buffer;
    for (const auto& [type, prefix] : cases) {
        buffer.pushMessage(type, std::string("message ") + prefix);
        const auto entry = buffer.pop();
        ASSERT_TRUE(entry) << prefix;
        EXPECT_EQ(entry->type(), type);
        EXPECT_EQ(entry->prefix(), prefix);
        EXPECT_EQ(entry->message(), std::string("message ") + prefix);
    }
}

TEST(LogBuffer, IgnoresKindsOutsideTheTable)
{
    LogBuffer buffer;
    // The kinds lie on both sides of the valid range. They must leave no null entry behind either,
    // hence the size check.
    for (int kind : {-1, 5, 7, 1000})
        buffer.pushMessage(static_cast<LOG_TYPES>(kind), "x");
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(LogBuffer, HandsOutEntriesOldestFirstAndNothingWhenEmpty)
{
    LogBuffer buffer;
    buffer.pushMessage(LOG_CAL_COMMAND, "VersionAPI");
    buffer.push(std::make_shared<StatusLogObject>("Start ..."));
    buffer.pushMessage(LOG_CAL_RESULT, "!00; 0; 2.4");
    EXPECT_EQ(buffer.size(), 3u);

    EXPECT_EQ(buffer.pop()->prefix(), "CAL Command");
    EXPECT_EQ(buffer.pop()->message(), "Start ...");
    EXPECT_EQ(buffer.pop()->message(), "!00; 0; 2.4");
    EXPECT_EQ(buffer.pop(), nullptr);
    EXPECT_TRUE(buffer.empty());
}

TEST(LogBuffer, ClearDiscardsEveryQueuedEntry)
{
    LogBuffer buffer;
    buffer.pushMessage(LOG_STATUS, "a");
    buffer.pushMessage(LOG_ERROR, "b");
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    buffer.pushMessage(LOG_STATUS, "c");
    EXPECT_EQ(drain(buffer), std::vector<std::string>{"c"});
}

TEST(LogBuffer, KeepsEachProducersOrderAndLosesNothingAcrossTwoThreads)
{
    constexpr int kPerThread = 20000;
    LogBuffer buffer;
    auto produce = [&buffer](const std::string& name, LOG_TYPES type) {
        for (int i = 0; i < kPerThread; ++i)
            buffer.pushMessage(type, name + std::to_string(i));
    };
    std::thread worker(produce, "w", LOG_CAL_COMMAND);
    std::thread window(produce, "s", LOG_STATUS);
    // Both joins must come before the first pop(): with a producer still running, null could mean
    // "empty for now" and end the loop early.
    worker.join();
    window.join();

    int nextWorker = 0;
    int nextWindow = 0;
    while (auto entry = buffer.pop()) {
        const std::string text = entry->message();
        if (entry->type() == LOG_CAL_COMMAND)
            ASSERT_EQ(text, "w" + std::to_string(nextWorker++));
        else
            ASSERT_EQ(text, "s" + std::to_string(nextWindow++));
    }
    // The loop notices a gap only when a later entry follows it, so entries lost at the very end
    // show up only in these totals.
    EXPECT_EQ(nextWorker, kPerThread);
    EXPECT_EQ(nextWindow, kPerThread);
}

TEST(LogBuffer, ClearDuringPushesLeavesOnlyEntriesPushedAfterIt)
{
    constexpr int kCount = 20000;
    LogBuffer buffer;
    std::thread producer([&buffer] {
        for (int i = 0; i < kCount; ++i)
            buffer.pushMessage(LOG_CAL_RESULT, std::to_string(i));
    });
    // Waiting for 100 entries gives clear() something to discard. Nothing pops meanwhile, so the
    // wait also ends if the producer has already finished.
    while (buffer.size() < 100)
        std::this_thread::yield();
    buffer.clear();
    producer.join();

    // What is left must be an unbroken run that ends with the last push.
    const auto left = drain(buffer);
    // With 3 entries left, the expected texts are 20000 - 3 + i, that is 19997, 19998 and 19999.
    // An empty remainder passes as well.
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i],
                  std::to_string(kCount - static_cast<int>(left.size()) + static_cast<int>(i)));
}

} // namespace
