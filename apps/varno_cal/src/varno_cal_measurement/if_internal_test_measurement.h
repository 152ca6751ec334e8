#pragma once

#include <cstdint>

namespace varno_cal {

// What a board production test needs of the measurement: the board's
// acquisition set-up, its trigger-line acquisition, the internal-test
// measurements and a wait that ends the test when its caller asks it to
// stop. Called on the thread that runs the test.
class IfInternalTestMeasurement {
public:
    enum MeasurementMode : int32_t {
        MODE_NORMAL = 0,
        MODE_PERIOD_TEST = 1,
        MODE_IRIG_TEST_04 = 2,
        MODE_IRIG_TEST_06A = 3,
        MODE_IRIG_TEST_06B = 4,
    };

    virtual ~IfInternalTestMeasurement() = default;

    // A driver status: 0 success, above 0 the first failing call's error.
    virtual int Measurement_Setup(int board) = 0;
    // 1 once its passes are done, or KLPXI_ERR_BUFFER_OVERFLOW when the
    // buffer kept overflowing.
    virtual int DataAcquisition_TRIGLINES(int board, double* value) = 0;
    // An internal-test mode: 0 passed, non-zero failed.
    virtual int startMeasurement(MeasurementMode mode) = 0;
    virtual void testWait(std::uint32_t milliseconds) = 0;
};

} // namespace varno_cal
