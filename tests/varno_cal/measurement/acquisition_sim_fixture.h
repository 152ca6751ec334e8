/*
 * Sets up a reader over one simulated board and supplies a job that records what it decodes, so
 * that tests can compare the blocks with known counter values. A test calls startSim first,
 * because it creates the session, access and reader that the other helpers and the tests
 * dereference. After that, commands, parameters and fault rules go through access, while questions
 * about the journal go to session. The geometry in details comes from the driver, not from
 * constants of the test.
 */
#pragma once

#include "ai_calibration.h"
#include "log_capture.h"
#include "meas_details.h"
#include "meas_results.h"
#include "sample_descriptor.h"
#include "sim_session.h"
#include "varno_access.h"
#include "zizeduzi_measurement_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varno_test {

constexpr uint32_t kStart = 4;
constexpr uint32_t kStop = 5;
constexpr uint32_t kScansWritten = 10;
constexpr uint32_t kScansAvailable = 37;
constexpr uint32_t kRelease = 39;

// Decodes the 32-bit word at its descriptor's offset from every scan, and
// keeps each block it was given. With `silent` it returns nothing, as the
// CAN jobs do.
class RecordingJob : public varno_cal::ZizedUziMeasurementJob {
public:
    RecordingJob(const std::string& name, acq_common::ChannelType type, uint32_t offsetBits,
                 bool silent = false)
        : ZizedUziMeasurementJob(name, acq_common::SampleDescriptor(
                                           type, 0,
                                           acq_common::SampleDescriptor::DataBitOffset(offsetBits),
                                           acq_common::SampleDescriptor::DataBitMask(0xFFFFFFFF),
                                           acq_common::SampleDescriptor::DataBitSize(32))),
          silent(silent)
    {
    }

    // The byte position of a word is k * scanSize + offset / 8. With 44-byte scans and a bit
    // offset of 64, the word of scan 2 starts at 2 * 44 + 8 = 96. An offset that is no multiple of
    // 8 is rounded down to its byte.
    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override
    {
        std::vector<double> values;
        for (unsigned k = 0; k < count; ++k) {
            int32_t word = 0;
            // memcpy reads the word at whatever alignment the offset gives. The cast of k makes
            // the product a size_t, so that a long block does not wrap at 32 bits where size_t is
            // wider.
            std::memcpy(&word,
                        data + static_cast<std::size_t>(k) * scanSize + descriptor.offset / 8,
                        sizeof word);
            values.push_back(word);
        }
        std::lock_guard<std::mutex> hold(guard);
        // Stored before `silent` is looked at, so a silent job still shows its blocks; a call with
        // count 0 leaves an empty block.
        blocks.push_back(values);
        return silent ? std::vector<double>() : values;
    }

    // Returns a copy made under the lock, so a test can walk through it while another thread is
    // still adding blocks.
    std::vector<std::vector<double>> received() const
    {
        std::lock_guard<std::mutex> hold(guard);
        return blocks;
    }

private:
    const bool silent;
    mutable std::mutex guard;
    std::vector<std::vector<double>> blocks;
};

// The expected block: the absolute scan indices first .. first + count - 1,
// as a counter ramp of step 1 from 0 writes them.
inline std::vector<double> scanIndices(int64_t first, int count)
{
    // scanIndices(5, 3) gives 5, 6, 7; a count of zero or less gives an empty vector.
    std::vector<double> out;
    for (int k = 0; k < count; ++k)
        out.push_back(static_cast<double>(first + k));
    return out;
}

inline std::vector<std::string> calLogMessages(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        out.push_back(r.message);
    return out;
}

// The reader of board 0 of the simulator, with MeasDetails filled from the
// driver the way the measurement set-up fills it.
class AcquisitionSimFixture : public testing::Test {
protected:
    // access is null when a test never called startSim. It is set before the first assertion
    // there, so deinit also runs after a start that failed halfway.
    void TearDown() override
    {
        if (access)
            access->deinit();
    }

    void startSim(const std::string& config)
    {
        session = std::make_unique<SimSession>(config);
        access = std::make_shared<VarnoAccess>();
        access->configureBackend(VarnoType::Local);
        ASSERT_EQ(access->load(), 6);
        ASSERT_EQ(access->init(), 0);
        details = std::make_shared<MeasDetails>();
        results = std::make_shared<MeasResults>();
        reader = std::make_shared<AI_Calibration>(access, details, results, 0);
        // Each read must return 0, as otherwise a default such as a block size of 100 could pass
        // for the driver's value.
        ASSERT_EQ(access->getParam_i32(0, 258, details->blockSize), 0);
        ASSERT_EQ(access->getParam_i32(0, 263, details->blockCount), 0);
        ASSERT_EQ(access->getParam_i64(0, 32, details->bufferStart), 0);
        ASSERT_EQ(access->getParam_i64(0, 33, details->bufferEnd), 0);
        ASSERT_EQ(access->getParam_i32(0, 40, details->bufferSize), 0);
        ASSERT_EQ(access->getParam_i32(0, 42, details->scanSize), 0);
    }

    void fault(const std::string& rule)
    {
        ASSERT_EQ(access->setParamStruct_Str("sim", "Fault", rule), 0);
    }

    int32_t param(uint32_t board, uint32_t id)
    {
        // The check is an EXPECT because a fatal assertion cannot be used in a function that
        // returns a value.
        int32_t value = -1;
        EXPECT_EQ(access->getParam_i32(board, id, value), 0);
        return value;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for fatal
    // failures itself.
    void send(uint32_t board, uint32_t id, int32_t value)
    {
        ASSERT_EQ(access->setParam_i32(board, id, value), 0);
    }

    // Acquires for about `ms` and stops, so that the counts stay fixed;
    // then releases the oldest scans until `waiting` are left. Returns the
    // number of scans written.
    int64_t acquireFrozen(int ms, int waiting)
    {
        send(0, kStart, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        send(0, kStop, 0);
        const int32_t available = param(0, kScansAvailable);
        EXPECT_GE(available, waiting);
        // With 250 scans available and 100 to be left waiting, 150 are released. With fewer than
        // `waiting`, the expectation above has failed and nothing is released.
        if (available > waiting)
            send(0, kRelease, available - waiting);
        return param(0, kScansWritten);
    }

    int journalIndex(const std::vector<std::string>& parts) const
    {
        return session->journalIndex(parts);
    }

    std::size_t journalCount(const std::vector<std::string>& parts) const
    {
        return session->journalLines(parts).size();
    }

    // Declared first and so destroyed last, after the fixture has dropped its reader and access
    // pointers.
    std::unique_ptr<SimSession> session;
    std::shared_ptr<VarnoAccess> access;
    std::shared_ptr<MeasDetails> details;
    std::shared_ptr<MeasResults> results;
    std::shared_ptr<AI_Calibration> reader;
};

} // namespace varno_test
