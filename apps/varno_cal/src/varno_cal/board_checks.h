#pragma once

#include "board_bus.h"
#include "if_internal_test_measurement.h"

#include <cstdint>
#include <memory>

class VarnoAccess;

namespace varno_cal {
class ZizedUziMeasurement;
}

// The board production tests. Each test takes the driver's board index,
// runs every one of its steps (a failure only sets flags and logs its line)
// and returns 0 when all passed, 1 otherwise. The counter board,
// high-voltage board and expander set-up tests write no line: the result is
// their only report. Tests run on the caller's thread and keep no state
// between runs.
class BoardChecks {
public:
    // The measurement may be null for the tests that use none of it; their
    // waits then only sleep.
    BoardChecks(std::shared_ptr<VarnoAccess> access,
                varno_cal::IfInternalTestMeasurement* measurement);

    int VARNO_8851_BASE_BASECP_TEST(int boardNr);
    int VARNO_8851_BASE_TEST(int boardNr);
    int VARNO_8851_CNT_TEST(int boardNr);
    int VARNO_6613_HV_TEST(int boardNr);
    // The accelerometer and strain-gauge boards have no production test of
    // their own: these log a header and the base version and return 1.
    int VARNO_6613_dACC_TEST(int boardNr);
    int VARNO_6613_dSTG_TEST(int boardNr);
    // Only the statuses of the expander set-up count; nothing is read.
    int MISC_TEST(int boardNr);
    // The backplane trigger-line tests start and stop the board's
    // acquisition themselves. The full test can also return 2: passed, but
    // a setting that should have failed passed.
    int BackpanelTest_FULL(int boardNr);
    int BackpanelTest_LIGHT(int boardNr);

private:
    int triggerLineOnly(const char* header, int boardNr);
    // Every wait of every test, the bus's included: through the
    // measurement, a stop asked for meanwhile ends the test.
    void wait(std::uint32_t milliseconds);
    // The board's bus, waiting through wait().
    BoardBus busOf(int boardNr);

    std::shared_ptr<VarnoAccess> m_access;
    // The controller that owns this object, or null.
    varno_cal::IfInternalTestMeasurement* m_measurement;
};

namespace varno_cal {

struct InternalTestEntry {
    const char* name;
    int (BoardChecks::*run)(int boardNr);
};

// The tests the internal-test command offers, by the name a station gives;
// a new one is a row here.
inline constexpr InternalTestEntry kInternalTests[] = {
    {"VARNO-8851-BASE_BASECP", &BoardChecks::VARNO_8851_BASE_BASECP_TEST},
};

// Offers every test of kInternalTests to the controller's internal-test
// command; the controller then owns the tests, which call back into it.
void addInternalTests(ZizedUziMeasurement& measurement, std::shared_ptr<VarnoAccess> access);

} // namespace varno_cal
