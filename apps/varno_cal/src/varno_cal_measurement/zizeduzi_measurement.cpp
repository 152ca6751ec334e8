#include "zizeduzi_measurement.h"

#include "ai_calibration.h"
#include "calibration_functions.h"
#include "check_results.h"
#include "meas_details.h"
#include "meas_results.h"
#include "measurement_job_setup.h"
#include "uni_system.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_scan_descriptor.h"
#include "zizeduzi_measurement_thread.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

constexpr uint32_t VALID_POLL_MS = 100;
constexpr int VALID_POLLS = 10;

bool isMaster(VarnoAccess& access, int board)
{
    std::string mode;
    // An unreadable setting reads as empty: the board is no master.
    access.getBoardString(static_cast<uint32_t>(board), "AcqProp", "OperationMode", mode);
    return boost::algorithm::iequals(mode, "Master");
}

} // namespace

namespace varno_cal {

ZizedUziMeasurement::ZizedUziMeasurement(std::shared_ptr<VarnoAccess> accessIn)
    : access(std::move(accessIn))
{
    details = std::make_shared<MeasDetails>();
    results = std::make_shared<MeasResults>();
    checkResults = std::make_shared<CheckResults>();
    calibrationFunctions = std::make_shared<CalibrationFunctions>(access, details, results);
    reader = std::make_shared<AI_Calibration>(access, details, results, 0);
    calibrationFunctions->setMeasurementLock(reader->getMeasurementLock());
    thread = std::make_shared<ZizedUziMeasurementThread>(reader, access);
}

ZizedUziMeasurement::~ZizedUziMeasurement() = default;

void ZizedUziMeasurement::setBoardId(int board)
{
    boardId = board;
}

int ZizedUziMeasurement::getBoardId() const
{
    return boardId;
}

bool ZizedUziMeasurement::setAvgBlockCount(int count)
{
    std::lock_guard<std::mutex> hold(reader->getMeasurementLock());
    const int32_t before = details->avgBlockCount;
    if (!details->setAvgBlockCount(count))
        return false;
    return keepFittingWhileRunning([&] { details->avgBlockCount = before; });
}

bool ZizedUziMeasurement::setFilterSamplesCount(int count)
{
    std::lock_guard<std::mutex> hold(reader->getMeasurementLock());
    const int32_t before = details->filterSamplesCount;
    if (!details->setFilterSamplesCount(count))
        return false;
    return keepFittingWhileRunning([&] { details->filterSamplesCount = before; });
}

bool ZizedUziMeasurement::keepFittingWhileRunning(const std::function<void()>& undo)
{
    // A running measurement uses the value with its next block; an idle one
    // checks it against the geometry it starts with.
    if (thread->getState() != uni::Thread::Running)
        return true;
    const std::string why = details->geometryMismatch();
    if (why.empty())
        return true;
    undo();
    CAL_LOG_INFO("ERROR: refused for the running measurement: " << why);
    return false;
}

void ZizedUziMeasurement::setTriggerPoint(double level)
{
    std::lock_guard<std::mutex> hold(reader->getMeasurementLock());
    details->triggerPoint = level;
}

MeasResults* ZizedUziMeasurement::getMeasurementResults() const
{
    return results.get();
}

CheckResults* ZizedUziMeasurement::getCheckResults()
{
    return checkResults.get();
}

const CheckResults* ZizedUziMeasurement::getCheckResults() const
{
    return checkResults.get();
}

int ZizedUziMeasurement::configureMeasurement()
{
    if (acquiringBoard && *acquiringBoard != boardId) {
        const int ended = *acquiringBoard;
        endMeasurement();
        invalidateResults();
        CAL_LOG_INFO("Measurement on board " << ended << " ended: the measured board changed to "
                                             << boardId);
    }
    const int status = calibrationFunctions->Measurement_Setup(boardId);
    if (status > 0)
        CAL_LOG_INFO("Measurement Setup failed");
    return status;
}

int ZizedUziMeasurement::startAcquisition()
{
    int firstError = 0;
    int last = 0;
    // Slaves wait for the masters' clock and trigger: they must be armed
    // before a master starts.
    for (const bool masters : {false, true}) {
        for (int b = 0; b < access->getBoardCount(); ++b) {
            if (isMaster(*access, b) != masters)
                continue;
            last = access->setParam_i32(static_cast<uint32_t>(b), KLPXI_CMD_START_ACQUISITION, 0);
            if (last != 0)
                CAL_LOG_INFO("ERROR: CMD_START_ACQUISITION on "
                             << (masters ? "Master" : "Slave") << "-Board BoardId: " << b << " :'"
                             << VarnoAccess::toError(static_cast<uint32_t>(last)) << "'[" << last
                             << "]");
            if (last > 0 && firstError == 0)
                firstError = last;
        }
    }
    return firstError != 0 ? firstError : last;
}

int ZizedUziMeasurement::stopAcquisition()
{
    int status = 0;
    for (int b = 0; b < access->getBoardCount(); ++b) {
        status = access->setParam_i32(static_cast<uint32_t>(b), KLPXI_CMD_STOP_ACQUISITION, 0);
        if (status != 0)
            CAL_LOG_INFO("ERROR: CMD_STOP_ACQUISITION on Board BoardId: "
                         << b << " :'" << VarnoAccess::toError(static_cast<uint32_t>(status))
                         << "'[" << status << "]");
    }
    return status;
}

void ZizedUziMeasurement::stopThread()
{
    thread->stop();
}

void ZizedUziMeasurement::endMeasurement()
{
    reader->stop();
    stopThread();
    stopAcquisition();
    acquiringBoard.reset();
}

int ZizedUziMeasurement::stopMeasurement()
{
    endMeasurement();
    return 0;
}

bool ZizedUziMeasurement::waitForValidResults()
{
    int reads = 0;
    bool valid = false;
    do {
        valid = results->getDataValid();
        ++reads;
        uni::System::Sleep(VALID_POLL_MS);
    } while (!valid && reads < VALID_POLLS);
    CAL_LOG_INFO((valid ? "INFO: " : "ERROR: ")
                 << "waitForValidResults() " << (valid ? "" : "*not*") << "valid after: " << reads
                 << " iterations.");
    return valid;
}

bool ZizedUziMeasurement::setup(int command, int value, int* scaleStatus)
{
    const int status = reader->resetResults(command, value);
    if (scaleStatus)
        *scaleStatus = status;
    if (status > 0)
        return false;
    if (thread->getState() == uni::Thread::Running)
        return waitForValidResults();
    return true;
}

std::vector<std::shared_ptr<ZizedUziMeasurementJob>> ZizedUziMeasurement::createMeasurementJobs(
    const std::vector<acq_common::SampleDescriptor>& descriptors, bool withCalculons)
{
    return varno_cal::createMeasurementJobs(boardId, access, *details, *results, descriptors,
                                            withCalculons);
}

void ZizedUziMeasurement::invalidateResults()
{
    reader->invalidateResults();
}

int ZizedUziMeasurement::refuseStart(int status, bool endRunning)
{
    if (endRunning)
        endMeasurement();
    invalidateResults();
    return status;
}

int ZizedUziMeasurement::startMeasurement(MeasurementMode mode)
{
    if (mode != MODE_NORMAL)
        endTestIfStopped();
    // A continuous start that fails ends the measurement it was to replace:
    // left running, that one would go on answering its own board's or its
    // own settings' values as this start's. It leaves no board acquiring,
    // also none that was started without this controller: nobody drains
    // it. An internal test leaves that to its caller, which resumes the
    // measurement after the test.
    const bool endOnFailure = mode == MODE_NORMAL;

    // A running thread keeps the board it started with; left running, it
    // would decode another board's jobs from its old board and drain the
    // new one. An internal test reads the board itself, and the thread
    // would take its blocks and mark calculator-less results valid.
    if (thread->getState() != uni::Thread::Stopped &&
        (mode != MODE_NORMAL || reader->getBoardId() != boardId))
        stopThread();

    for (int b = 0; b < access->getBoardCount(); ++b) {
        const int status =
            access->setParam_i32(static_cast<uint32_t>(b), KLPXI_ID_UPDATE_BUFFER, 0);
        if (status != 0)
            CAL_LOG_INFO("ERROR: CMD_UPDATE_PARAM_ACQ_BUFFER on Board BoardId: "
                         << b << " :'" << VarnoAccess::toError(static_cast<uint32_t>(status))
                         << "'[" << status << "]");
    }

    // The updates above apply geometry written since the set-up: the ring
    // read from then may have moved or shrunk.
    const int geometry = calibrationFunctions->readBufferGeometry(boardId);
    if (geometry > 0) {
        CAL_LOG_INFO("ERROR: buffer geometry of board "
                     << boardId << " unreadable: '"
                     << VarnoAccess::toError(static_cast<uint32_t>(geometry)) << "'[" << geometry
                     << "]");
        return refuseStart(geometry, endOnFailure);
    }
    if (mode == MODE_NORMAL) {
        std::string why;
        {
            std::lock_guard<std::mutex> hold(reader->getMeasurementLock());
            why = details->geometryMismatch();
        }
        if (!why.empty()) {
            CAL_LOG_INFO("ERROR: measurement on board " << boardId << " not started: " << why);
            return refuseStart(KLPXI_ERR_INVALID_VALUE, endOnFailure);
        }
    }

    const std::vector<acq_common::SampleDescriptor> descriptors =
        varno_api::getScanDescriptor(static_cast<uint32_t>(boardId));
    if (descriptors.empty())
        return refuseStart(-1, endOnFailure);
    const auto jobs = createMeasurementJobs(descriptors, mode == MODE_NORMAL);
    if (jobs.empty())
        return refuseStart(-1, endOnFailure);

    reader->setBoardId(boardId);
    reader->setMeasurementJobs(jobs);
    const int scales = reader->start();
    // An internal test judges counters only.
    if (mode == MODE_NORMAL && scales > 0)
        return refuseStart(scales, endOnFailure);

    if (mode != MODE_NORMAL) {
        const int failed = reader->DataAcquisition_InternalTest(mode, testStop);
        endTestIfStopped();
        return failed;
    }

    thread->start();
    acquiringBoard = boardId;
    const int status = startAcquisition();
    if (status > 0) {
        // Blocks of boards that did start must not pass for a measurement.
        return refuseStart(status, true);
    }
    return waitForValidResults() ? 0 : -1;
}

int ZizedUziMeasurement::doInternalTest(int board, const std::string& name, StopCheck stopRequested)
{
    boardId = board;
    const auto test = std::find_if(internalTests.begin(), internalTests.end(), [&](const auto& t) {
        return boost::algorithm::iequals(name, t.first);
    });
    if (test == internalTests.end())
        return 1;
    // The test takes the reader; a measurement that ran before must go on
    // afterwards, or its board would fill its ring unseen while the station
    // reads stale results. Its thread stops before the test's set-up reads
    // the tested board's ring geometry: reading its own board against that
    // geometry, it would stop its board as broken.
    const bool measuring = thread->getState() == uni::Thread::Running;
    const int measuredBoard = reader->getBoardId();
    if (measuring)
        stopThread();
    int failed = 1;
    {
        struct StopCheckScope {
            StopCheck& check;
            ~StopCheckScope() { check = nullptr; }
        } scope{testStop};
        testStop = std::move(stopRequested);
        try {
            failed = test->second(board);
        } catch (const TestStopped&) {
            CAL_LOG_INFO("ERROR: internal test on board "
                         << board << " ended as failed: a stop was requested");
        }
    }
    if (measuring)
        resumeMeasurement(measuredBoard, measuredBoard == board);
    return failed;
}

void ZizedUziMeasurement::addInternalTest(const std::string& name, InternalTest test)
{
    internalTests.emplace_back(name, std::move(test));
}

int ZizedUziMeasurement::Measurement_Setup(int board)
{
    return calibrationFunctions->Measurement_Setup(board);
}

int ZizedUziMeasurement::DataAcquisition_TRIGLINES(int board, double* value)
{
    return calibrationFunctions->DataAcquisition_TRIGLINES(board, value);
}

void ZizedUziMeasurement::testWait(std::uint32_t milliseconds)
{
    // A stop ends the wait early and stays asked for, so the check after it
    // ends the test.
    uni::System::sleepUnlessStopped(milliseconds, testStop);
    endTestIfStopped();
}

void ZizedUziMeasurement::endTestIfStopped() const
{
    if (testStop && testStop())
        throw TestStopped{};
}

void ZizedUziMeasurement::resumeMeasurement(int board, bool restartAcquisition)
{
    stopThread();
    boardId = board;
    int status = configureMeasurement();
    std::vector<std::shared_ptr<ZizedUziMeasurementJob>> jobs;
    if (status <= 0) {
        const auto descriptors = varno_api::getScanDescriptor(static_cast<uint32_t>(board));
        jobs = createMeasurementJobs(descriptors, true);
    }
    if (status <= 0 && !jobs.empty() && restartAcquisition)
        status = access->setParam_i32(static_cast<uint32_t>(board), KLPXI_CMD_START_ACQUISITION, 0);
    if (status > 0 || jobs.empty()) {
        access->setParam_i32(static_cast<uint32_t>(board), KLPXI_CMD_STOP_ACQUISITION, 0);
        invalidateResults();
        CAL_LOG_INFO("ERROR: the measurement on board " << board
                                                        << " stopped: it could not be resumed "
                                                           "after the internal test");
        return;
    }
    reader->setBoardId(board);
    reader->setMeasurementJobs(jobs);
    reader->start();
    thread->start();
    CAL_LOG_INFO("Measurement on board " << board << " resumed after the internal test");
}

} // namespace varno_cal
