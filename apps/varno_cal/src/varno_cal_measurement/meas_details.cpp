#include "meas_details.h"

#include <limits>

bool MeasDetails::setAvgBlockCount(int32_t count)
{
    if (count < 1 || count > blockCount - 1) {
        return false;
    }
    if (blockSize < 0 || scanSize < 0) {
        return false;
    }
    // Both factors fit 31 bits, so their product cannot overflow 64 bits.
    const int64_t scanBytesPerBlock = int64_t{blockSize} * scanSize;
    if (scanBytesPerBlock > 0 && count > std::numeric_limits<int32_t>::max() / scanBytesPerBlock) {
        return false;
    }
    avgBlockCount = count;
    return true;
}

bool MeasDetails::setFilterSamplesCount(int32_t count)
{
    if (count < 0 || count > blockSize) {
        return false;
    }
    filterSamplesCount = count;
    return true;
}
