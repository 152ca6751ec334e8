#include "meas_details.h"

#include <limits>
#include <sstream>

// The readers of station values clamp numbers beyond int to its limits:
// the largest value stands for all of them and fits no geometry.
bool MeasDetails::setAvgBlockCount(int32_t count)
{
    if (count < 1 || count == std::numeric_limits<int32_t>::max()) {
        return false;
    }
    avgBlockCount = count;
    return true;
}

bool MeasDetails::setFilterSamplesCount(int32_t count)
{
    if (count < 0 || count == std::numeric_limits<int32_t>::max()) {
        return false;
    }
    filterSamplesCount = count;
    return true;
}

std::string MeasDetails::geometryMismatch() const
{
    std::ostringstream why;
    if (avgBlockCount > blockCount - 1) {
        why << "AVG_BLOCK_COUNT " << avgBlockCount << " does not leave one of the " << blockCount
            << " blocks of the ring free";
    } else if (
        blockSize < 0 || scanSize < 0 ||
        // Both factors fit 31 bits, so their product cannot overflow 64 bits.
        (int64_t{blockSize} * scanSize > 0 &&
         avgBlockCount > std::numeric_limits<int32_t>::max() / (int64_t{blockSize} * scanSize))) {
        why << "AVG_BLOCK_COUNT " << avgBlockCount << " blocks of " << blockSize << " scans of "
            << scanSize << " bytes do not fit one read";
    } else if (filterSamplesCount > blockSize) {
        why << "FILTER_POINTS " << filterSamplesCount << " exceed the block of " << blockSize
            << " scans";
    }
    return why.str();
}
