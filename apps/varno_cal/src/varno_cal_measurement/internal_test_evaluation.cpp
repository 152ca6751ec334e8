/*
 * Judges one block of last values: the mode picks a channel type, a value window and how many
 * values must lie inside it.
 */
#include "internal_test_evaluation.h"

namespace varno_cal {

namespace {

// The mode arrives as a plain int, so these must keep the numbers of MeasurementMode.
constexpr int MODE_PERIOD_TEST = 1;
constexpr int MODE_IRIG_TEST_04 = 2;
constexpr int MODE_IRIG_TEST_06A = 3;
constexpr int MODE_IRIG_TEST_06B = 4;

constexpr int TYPE_CNT = 1;
constexpr int TYPE_BOARD_CNT = 4;

int countInWindow(const std::vector<LastValue>& lastValues, int channelType, double low,
                  double high)
{
    int matches = 0;
    // A NaN fails both comparisons and is not counted.
    for (const LastValue& v : lastValues)
        if (v.channelType == channelType && v.value > low && v.value < high)
            ++matches;
    return matches;
}

} // namespace

bool internalTestPasses(int mode, const std::vector<LastValue>& lastValues)
{
    switch (mode) {
    case MODE_PERIOD_TEST:
        // Two counter values are needed: 79 and 81 pass, 79 and 82 do not.
        return countInWindow(lastValues, TYPE_CNT, 78.0, 82.0) >= 2;
    case MODE_IRIG_TEST_04:
        return countInWindow(lastValues, TYPE_BOARD_CNT, 799999.0, 800001.0) >= 1;
    case MODE_IRIG_TEST_06A:
        return countInWindow(lastValues, TYPE_BOARD_CNT, 4000.0, 4320.0) >= 1;
    case MODE_IRIG_TEST_06B:
        return countInWindow(lastValues, TYPE_BOARD_CNT, 1440.0, 1760.0) >= 1;
    default:
        return false;
    }
}

} // namespace varno_cal
