#include "measurement_controller_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class MeasurementControllerThreads : public varno_test::MeasurementControllerTest {};

TEST_F(MeasurementControllerThreads, QueriesResetsAndSettingsDuringAMeasurementAreRaceFree)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    ASSERT_EQ(startOn(0), 0);
    MeasResults& results = *measurement->getMeasurementResults();

    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread asker([&] {
        while (!done) {
            for (const char* key : {"MIN", "AVG", "RMS", "ACRMS", "FILT"})
                results.getResult("AI0", key);
            results.getResult("CNT0", "ACT");
            results.getFilterValues("AI0");
            results.getDataValid();
            ++queries;
        }
    });
    // The worker's side: resets of every kind, settings, and the full
    // set-up that waits for the next block.
    const int commands[] = {23, 24, 25, 26, 18};
    int steps = 0;
    int validAfterFullReset = 0;
    const auto end = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < end) {
        const int command = commands[steps % 5];
        const bool valid = measurement->setup(command, steps % 2 ? 0 : 100000);
        if (command == 18 && valid)
            ++validAfterFullReset;
        measurement->setAvgBlockCount(1 + steps % 3);
        measurement->setFilterSamplesCount(steps % 50);
        measurement->setTriggerPoint(0.5 * steps);
        ++steps;
    }
    done = true;
    asker.join();
    EXPECT_EQ(measurement->stopMeasurement(), 0);

    EXPECT_GE(steps, 5);
    EXPECT_GE(validAfterFullReset, 1);
    EXPECT_GT(queries.load(), 0);
}

TEST_F(MeasurementControllerThreads, ResultsAreNotValidAfterTheThreadEndsOnAnError)
{
    ASSERT_NO_FATAL_FAILURE(begin(varno_test::kThreeBoards));
    ASSERT_EQ(startOn(0), 0);
    MeasResults& results = *measurement->getMeasurementResults();

    fault("status entry=KeLoGetParam_i32 board=0 id=37 code=1003");

    EXPECT_TRUE(waitFor([&] { return !results.getDataValid(); }, 3000ms));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(results.getDataValid());
    EXPECT_EQ(measurement->stopMeasurement(), 0);
}

} // namespace
