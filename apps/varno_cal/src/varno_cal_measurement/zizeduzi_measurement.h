#pragma once

#include "if_internal_test_measurement.h"
#include "sample_descriptor.h"
#include "zizeduzi_measurement_job.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class AI_Calibration;
class CalibrationFunctions;
class CheckResults;
class MeasResults;
class VarnoAccess;
struct MeasDetails;

namespace varno_cal {

class ZizedUziMeasurementThread;

// The measurement engine's front: selects and configures the measured
// board, starts and stops the continuous measurement on all boards, runs
// internal tests, and hands out the results. Called on the worker thread.
//
// Lock order: the measurement lock (the reader's mutex), then the results
// store's guard, then VarnoAccess's string lock. No operation here holds
// the measurement lock while it sleeps or stops the measurement thread.
//
// The production tests are offered to it from outside (addInternalTest):
// they call back into it, through IfInternalTestMeasurement only.
class ZizedUziMeasurement : public IfInternalTestMeasurement {
public:
    explicit ZizedUziMeasurement(std::shared_ptr<VarnoAccess> access);
    ~ZizedUziMeasurement() override;
    ZizedUziMeasurement(const ZizedUziMeasurement&) = delete;
    ZizedUziMeasurement& operator=(const ZizedUziMeasurement&) = delete;

    void setBoardId(int board);
    int getBoardId() const;

    // False when no measurement can use the value, or the running one
    // cannot; the setting is then left unchanged. Otherwise the value is
    // checked against the geometry of the measurement that starts with it.
    bool setAvgBlockCount(int count);
    bool setFilterSamplesCount(int count);
    void setTriggerPoint(double level);

    MeasResults* getMeasurementResults() const;
    // No result key answers until a measurement delivers again.
    void invalidateResults();
    CheckResults* getCheckResults();
    const CheckResults* getCheckResults() const;

    // Sets up the board of setBoardId. A continuous measurement of another
    // board ends first, as a stop ends it, and leaves no result readable:
    // its reader would go on with the new board's ring geometry, and
    // nobody would drain the boards it started.
    int configureMeasurement();
    // Non-master boards first, then the masters. The first error status
    // (above 0) when a start failed, else the status of the last start.
    int startAcquisition();
    int stopAcquisition();
    int stopMeasurement();
    bool waitForValidResults();
    // Resets the results after a channel-parameter update, which leaves
    // none valid until a block decoded after it is in, and, while the
    // measurement runs, waits for that block; false when none came.
    // `scaleStatus` receives 0, or the driver's status of a scale or offset
    // that could not be read (KLPXI_ERR_INVALID_VALUE for one that is no
    // number): no result answers then until they are read.
    bool setup(int command, int value, int* scaleStatus = nullptr);

    std::vector<std::shared_ptr<ZizedUziMeasurementJob>> createMeasurementJobs(
        const std::vector<acq_common::SampleDescriptor>& descriptors, bool withCalculons);

    int startMeasurement(MeasurementMode mode) override;

    // A production test: runs on the caller's thread on the given board
    // and returns 0 when it passed, else its failure value.
    using InternalTest = std::function<int(int board)>;
    // Offers the test to doInternalTest under its name, which a station's
    // name matches without regard to case.
    void addInternalTest(const std::string& name, InternalTest test);

    // True when the caller has been asked to stop (its worker is stopping).
    using StopCheck = std::function<bool()>;
    // Runs the named production test on the caller's thread; 1 for a name
    // no test was offered under. A stop asked for through stopRequested
    // ends the test as failed (1) at its next wait or measurement start, or
    // at the next acquisition try of a measurement under way.
    int doInternalTest(int board, const std::string& name, StopCheck stopRequested = {});
    // The production tests' waits: while a test runs, a stop asked for
    // meanwhile ends the wait and the test.
    void testWait(std::uint32_t milliseconds) override;

private:
    int Measurement_Setup(int board) override;
    int DataAcquisition_TRIGLINES(int board, double* value) override;

    // Without the measurement lock: the join waits for a step that takes it.
    void stopThread();
    // Stops the reader, then every board: a step in flight (an overflow
    // restart) may start its board again until the thread has ended.
    void endMeasurement();
    // Ends a start that failed: stops the boards, the reader and the thread
    // when asked, and leaves no result readable, whatever delivered before.
    // Returns `status`.
    int refuseStart(int status, bool endRunning);
    // Sets the measurement of `board` up again and restarts its thread
    // (and its acquisition when asked); stops the board and logs why when
    // that fails.
    void resumeMeasurement(int board, bool restartAcquisition);
    // The caller holds the measurement lock and has just changed a setting:
    // true when no measurement runs or the setting fits it, else undoes the
    // change and logs why.
    bool keepFittingWhileRunning(const std::function<void()>& undo);

    // Thrown to end a production test that was asked to stop; caught by
    // doInternalTest.
    struct TestStopped {};
    // Throws TestStopped when the running test was asked to stop; the one
    // place a test is ended for a stop.
    void endTestIfStopped() const;

    int boardId = 0;
    // The board of the continuous measurement that started the boards and
    // has not stopped them since; its thread may have ended on an error
    // meanwhile. Empty while none did.
    std::optional<int> acquiringBoard;
    // Set only while doInternalTest runs a test.
    StopCheck testStop;
    std::shared_ptr<VarnoAccess> access;
    std::shared_ptr<CalibrationFunctions> calibrationFunctions;
    std::shared_ptr<AI_Calibration> reader;
    std::shared_ptr<ZizedUziMeasurementThread> thread;
    std::shared_ptr<MeasDetails> details;
    std::shared_ptr<MeasResults> results;
    std::shared_ptr<CheckResults> checkResults;
    std::vector<std::pair<std::string, InternalTest>> internalTests;
};

} // namespace varno_cal
