#pragma once

#include <vector>

namespace varno_cal {

// The value of a block's last scan, by the channel type of the job that
// decoded it.
struct LastValue {
    int channelType;
    double value;
};

// Whether one block meets the condition of an internal-test measurement
// mode (1 to 4, as MeasurementMode numbers them); any other mode never
// passes. All window bounds are exclusive.
bool internalTestPasses(int mode, const std::vector<LastValue>& lastValues);

} // namespace varno_cal
