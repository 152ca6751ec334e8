#pragma once

#include "board_checks.h"
#include "log_capture.h"
#include "meas_results.h"
#include "sim_access_fixture.h"
#include "zizeduzi_measurement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varno_test {

// Board 0 is the master, boards 1 and 2 are slaves. Every ring holds 2000
// scans, 200 ms at 10000 scans/s: a board that nobody drains overflows
// within a fraction of a second.
inline const char* const kThreeBoards = R"(
[BoardID0]
BlockSize = 100
BlockCount = 20
[BoardID0/AcqProp]
SampleRate = 10000
OperationMode = Master
[BoardID0/AI0]
Signal = constant
Value = 1.25
[BoardID0/CNT0]
Value = 80
[BoardID1]
BlockSize = 100
BlockCount = 20
[BoardID1/AcqProp]
SampleRate = 10000
OperationMode = Slave
[BoardID1/AI0]
Signal = constant
Value = -2.5
[BoardID1/CNT0]
Value = 171
[BoardID2]
BlockSize = 100
BlockCount = 20
[BoardID2/AcqProp]
SampleRate = 10000
OperationMode = Slave
[BoardID2/CNT0]
Value = 1
)";

// The three boards with rings of a second instead of 200 ms: a drained ring
// then stays clear of overflow while a loaded machine holds its reader up,
// and board 0's, drained again after a restart, does not overflow once more
// before the test looks.
inline std::string threeBoardsWithLongRings()
{
    std::string config = kThreeBoards;
    const std::string small = "BlockCount = 20";
    for (auto at = config.find(small); at != std::string::npos; at = config.find(small, at))
        config.replace(at, small.size(), "BlockCount = 100");
    return config;
}

// The measurement controller over the simulator; the controller goes
// before the driver is unloaded.
class MeasurementControllerTest : public SimAccessTest {
protected:
    void TearDown() override
    {
        measurement.reset();
        SimAccessTest::TearDown();
    }

    void begin(const std::string& config)
    {
        ASSERT_NO_FATAL_FAILURE(start(config));
        // The fixture owns the access object and outlives the controller.
        const std::shared_ptr<VarnoAccess> shared(&access, [](VarnoAccess*) {});
        measurement = std::make_unique<varno_cal::ZizedUziMeasurement>(shared);
        varno_cal::addInternalTests(*measurement, shared);
    }

    int startOn(int board, varno_cal::ZizedUziMeasurement::MeasurementMode mode =
                               varno_cal::ZizedUziMeasurement::MODE_NORMAL)
    {
        measurement->setBoardId(board);
        EXPECT_EQ(measurement->configureMeasurement(), 0);
        return measurement->startMeasurement(mode);
    }

    // Starts a measurement that must run and deliver. The start answers -1
    // when the first results come after its second of waiting, which a
    // loaded machine can make them; the measurement runs all the same, and
    // its results are then waited for.
    testing::AssertionResult startedOn(int board)
    {
        const int started = startOn(board);
        if (started == 0)
            return testing::AssertionSuccess();
        if (started == -1 &&
            waitFor([&] { return measurement->getMeasurementResults()->getDataValid(); },
                    std::chrono::seconds(10)))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the start on board " << board << " answered " << started;
    }

    std::string result(const std::string& channel, const std::string& key)
    {
        return measurement->getMeasurementResults()->getResult(channel, key);
    }

    std::vector<std::string> journal() const { return session->journal(); }

    // First journal line from `from` on that contains every part; -1 if none.
    int journalIndexFrom(std::size_t from, const std::vector<std::string>& parts) const
    {
        const auto lines = journal();
        for (std::size_t i = from; i < lines.size(); ++i) {
            bool all = true;
            for (const auto& p : parts)
                all = all && lines[i].find(p) != std::string::npos;
            if (all)
                return static_cast<int>(i);
        }
        return -1;
    }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static std::vector<std::string> messagesOf(const LogCapture& log, const std::string& channel)
    {
        std::vector<std::string> out;
        for (const auto& r : log.recordsOf(channel))
            out.push_back(r.message);
        return out;
    }

    static int indexOf(const std::vector<std::string>& messages, const std::string& head)
    {
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i].rfind(head, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<varno_cal::ZizedUziMeasurement> measurement;
};

} // namespace varno_test
