/*
 * Checks how DataAcquisition_TRIGLINES handles a buffer overflow on a simulated backplane board. A
 * single overflow costs one restart and the routine still answers 1, while an overflow in every
 * pass ends after ten restarts with the driver's code.
 */
#include "calibration_functions.h"
#include "meas_details.h"
#include "sim_access_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const kBackplaneBoard = R"(
[BoardID0]
Fixture = backplane
BlockSize = 100
BlockCount = 20
[BoardID0/AcqProp]
SampleRate = 1000
)";

class TriggerLineRoutine : public varno_test::SimAccessTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(kBackplaneBoard));
        // The access object is a member of the fixture, so the shared pointer gets a deleter that
        // does nothing.
        calibration = std::make_unique<CalibrationFunctions>(
            std::shared_ptr<VarnoAccess>(&access, [](VarnoAccess*) {}),
            std::make_shared<MeasDetails>(), nullptr);
        ASSERT_EQ(calibration->Measurement_Setup(0), 0);
        ASSERT_EQ(access.setParam_i32(0, 4, 0), 0);
    }

    int restarts() const
    {
        // The blank after id=5 keeps longer ids such as 50 out of the count.
        return static_cast<int>(session->journalLines({"KeLoSetParam_i32", "id=5 "}).size());
    }

    std::unique_ptr<CalibrationFunctions> calibration;
};

TEST_F(TriggerLineRoutine, AnOverflowRestartsTheAcquisitionAndTheAnswerStaysOne)
{
    ASSERT_NO_FATAL_FAILURE(fault("overflow board=0"));
    double value = -1.0;
    EXPECT_EQ(calibration->DataAcquisition_TRIGLINES(0, &value), 1);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(restarts(), 1);
}

TEST_F(TriggerLineRoutine, AnOverflowInEveryPassGivesUpAfterTenRestarts)
{
    ASSERT_NO_FATAL_FAILURE(fault("status entry=KeLoGetParam_i32 board=0 id=37 code=1794"));
    // Starting from -1.0 shows that the 0.0 checked below was written by the routine, even when it
    // gives up.
    double value = -1.0;
    EXPECT_EQ(calibration->DataAcquisition_TRIGLINES(0, &value), 1794);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(restarts(), 10);
}

} // namespace
