/*
 * Prepares a board for measuring and empties its scan buffer. The set-up reads sample size, buffer
 * geometry and board properties into the shared measurement details while holding the measurement
 * lock, if one was set. The acquisition calls touch only the board: they repeatedly release
 * whatever scans are available and restart the acquisition after an overflow. Positive status
 * codes end the set-up early.
 */
#include "calibration_functions.h"

#include "meas_details.h"
#include "uni_system.h"
#include "varno_access.h"
#include "varno_utils.h"

#include <cstdio>
#include <limits>
#include <string>

namespace {

// Passes that end in an overflow do not count; without a bound a buffer that
// overflows in every pass would keep the caller restarting it for good.
constexpr int kMaxOverflowRestarts = 10;

} // namespace

CalibrationFunctions::CalibrationFunctions(std::shared_ptr<VarnoAccess> access,
                                           std::shared_ptr<MeasDetails> details,
                                           std::shared_ptr<MeasResults> results)
    : access(std::move(access)), details(std::move(details)), results(std::move(results))
{
}

void CalibrationFunctions::setMeasurementLock(std::mutex& lock)
{
    // Only the address is kept, so the mutex must outlive its use here.
    measurementLock = &lock;
}

std::unique_lock<std::mutex> CalibrationFunctions::holdMeasurementLock() const
{
    if (measurementLock == nullptr) {
        // An empty lock object owns no mutex, so callers run unlocked until one has been set.
        return {};
    }
    return std::unique_lock<std::mutex>(*measurementLock);
}

int CalibrationFunctions::Measurement_Setup(int board)
{
    const std::unique_lock<std::mutex> hold = holdMeasurementLock();
    MeasDetails& d = *details;
    const auto boardNr = static_cast<uint32_t>(board);

    std::string resolution;
    if (access->getBoardString(boardNr, "AcqProp", "ResolutionAI", resolution) != 0) {
        // A board that does not report its resolution is taken to deliver 4-byte samples.
        d.sampleBytes = 4;
    } else {
        const utils::DecimalValue number =
            utils::DecStr2Int(resolution, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), {/*sign=*/true});
        // Text that is no number, or a number other than 16, 24 or 32, leaves the sample size at
        // its previous value.
        if (number.status == utils::DecimalStatus::Read) {
            const std::int64_t bits = number.value;
            if (bits == 16) {
                d.sampleBytes = 2;
            } else if (bits == 24) {
                d.sampleBytes = 3;
            } else if (bits == 32) {
                d.sampleBytes = 4;
            }
        }
    }

    int status = access->setParam_i32(boardNr, KLPXI_CMD_UPDATE_PARAM_ALL, 0);
    if (status > 0) {
        return status;
    }
    // The variant without locking is needed because std::mutex is not recursive:
    // readBufferGeometry would try to lock it a second time from this thread.
    if ((status = readGeometryLocked(boardNr)) > 0) {
        return status;
    }

    std::string properties;
    status = access->getBoardString(boardNr, "", "BoardProperties", properties);
    d.boardProperties.reset();
    // A text that does not parse leaves no usable document element, and the
    // job set-up then finds no channel properties.
    d.boardProperties.load_string(properties.c_str());
    // This is the status of the properties query alone; a failed parse does not show in it.
    return status;
}

int CalibrationFunctions::readBufferGeometry(int board)
{
    const std::unique_lock<std::mutex> hold = holdMeasurementLock();
    return readGeometryLocked(static_cast<uint32_t>(board));
}

// The caller holds the measurement lock, if there is one. The queries stop at the first positive
// status, so after a failure the earlier fields are new and the later ones still hold their old
// values.
int CalibrationFunctions::readGeometryLocked(uint32_t boardNr)
{
    MeasDetails& d = *details;
    int status = 0;
    if ((status = access->getParam_i32(boardNr, KLPXI_CMD_BUFFER_BLOCK_SIZE, d.blockSize)) > 0 ||
        (status = access->getParam_i32(boardNr, KLPXI_CMD_BUFFER_BLOCK_COUNT, d.blockCount)) > 0 ||
        (status = access->getParam_i64(boardNr, KLPXI_CMD_BUFFER_START_POINTER, d.bufferStart)) >
            0 ||
        (status = access->getParam_i64(boardNr, KLPXI_CMD_BUFFER_END_POINTER, d.bufferEnd)) > 0 ||
        (status = access->getParam_i32(boardNr, KLPXI_ID_BUFFER_BYTES, d.bufferSize)) > 0 ||
        (status = access->getParam_i32(boardNr, KLPXI_ID_SCAN_BYTES, d.scanSize)) > 0) {
        return status;
    }
    return 0;
}

// Returns true after the given number of passes without an overflow in the availability query, and
// false on the eleventh such overflow. Each pass sleeps 20 ms first, so 50 passes take at least
// one second.
bool CalibrationFunctions::drainBuffer(int board, int passes, const char* overflowLine)
{
    const auto boardNr = static_cast<uint32_t>(board);
    int counted = 0;
    int restarts = 0;
    while (counted < passes) {
        uni::System::Sleep(20);
        int32_t available = 0;
        if (access->getParam_i32(boardNr, KLPXI_ID_SCANS_AVAILABLE, available) ==
            KLPXI_ERR_BUFFER_OVERFLOW) {
            // The count runs over the whole call and good passes do not reset it. The overflow
            // that exceeds the limit returns at once, without another stop and start.
            if (restarts == kMaxOverflowRestarts) {
                return false;
            }
            ++restarts;
            access->setParam_i32(boardNr, KLPXI_CMD_STOP_ACQUISITION, 0);
            uni::System::Sleep(100);
            access->setParam_i32(boardNr, KLPXI_CMD_START_ACQUISITION, 0);
            uni::System::Sleep(100);
            std::printf("%s\n", overflowLine);
            continue;
        }
        int64_t position = 0;
        // Only the status of this query matters, the position is not used. An overflow reported
        // here skips the release, but the pass still counts.
        if (access->getParam_i64(boardNr, KLPXI_ID_NEXT_SCAN_ADDRESS, position) !=
            KLPXI_ERR_BUFFER_OVERFLOW) {
            access->setParam_i32(boardNr, KLPXI_ID_RELEASE_SCANS, available);
        }
        ++counted;
    }
    return true;
}

int CalibrationFunctions::DataAcquisition_TRIGLINES(int board, double* value)
{
    // The scans are discarded and the value is 0 in either outcome, so the return code alone tells
    // success, 1, from a lasting overflow.
    const bool drained = drainBuffer(
        board, 50, "BUFFER OVERFLOW/OVERWRITE OCCURED -> MEASUREMENT is RESTARTED [Board LOOP]");
    *value = 0.0;
    if (!drained) {
        return KLPXI_ERR_BUFFER_OVERFLOW;
    }
    const auto boardNr = static_cast<uint32_t>(board);
    int32_t available = 0;
    access->getParam_i32(boardNr, KLPXI_ID_SCANS_AVAILABLE, available);
    // Releases what arrived after the last pass.
    access->setParam_i32(boardNr, KLPXI_ID_RELEASE_SCANS, available);
    return 1;
}

int CalibrationFunctions::DataAcquisition_CAN(int board)
{
    const bool drained = drainBuffer(
        board, 100, "BUFFER OVERFLOW/OVERWRITE OCCURED -> MEASUREMENT is RESTATED [Board LOOP]");
    // 100 passes of 20 ms keep the caller here for at least two seconds on success.
    return drained ? 1 : KLPXI_ERR_BUFFER_OVERFLOW;
}

int CalibrationFunctions::DataAcquisition_BASECON(int /*board*/, const char* /*text*/)
{
    return 0;
}
