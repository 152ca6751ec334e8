#pragma once

#include <memory>
#include <mutex>

class MeasResults;
class VarnoAccess;
struct MeasDetails;

// Selects a board's acquisition parameters in the driver and copies its
// buffer geometry, analog sample width and board properties into the
// measurement details.
class CalibrationFunctions {
public:
    CalibrationFunctions(std::shared_ptr<VarnoAccess> access, std::shared_ptr<MeasDetails> details,
                         std::shared_ptr<MeasResults> results);

    // The acquisition reader's mutex; Measurement_Setup holds it for its
    // whole run once it is given, so a running step sees one geometry.
    void setMeasurementLock(std::mutex& lock);

    // A driver status: 0 success, above 0 the first failing call's error.
    int Measurement_Setup(int board);
    // Reads the board's ring buffer geometry again, under the measurement
    // lock: an update or start applies geometry written since the set-up
    // and may move or shrink the ring. A driver status as above.
    int readBufferGeometry(int board);
    // Both answer 1 once their passes are done, or KLPXI_ERR_BUFFER_OVERFLOW
    // when the buffer overflowed again after the last restart they allow.
    int DataAcquisition_TRIGLINES(int board, double* value);
    int DataAcquisition_CAN(int board);
    int DataAcquisition_BASECON(int board, const char* text);

private:
    // The measurement lock when one is set, else nothing held.
    std::unique_lock<std::mutex> holdMeasurementLock() const;
    int readGeometryLocked(uint32_t boardNr);
    // Drains the board's buffer for `passes` passes that saw no overflow;
    // false when the buffer kept overflowing and the restarts ran out.
    bool drainBuffer(int board, int passes, const char* overflowLine);

    std::shared_ptr<VarnoAccess> access;
    std::shared_ptr<MeasDetails> details;
    std::shared_ptr<MeasResults> results;
    std::mutex* measurementLock = nullptr;
};
