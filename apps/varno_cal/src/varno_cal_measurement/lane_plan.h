#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varno_cal {

// Which instructions the lane passes use. Every kernel performs the same
// correctly rounded operations in the same order per lane, so they store
// the same bits; the wider ones only run more lanes per instruction.
enum class LaneKernel { Base, Avx2, Avx512 };

// Blocks from which the passes share their lanes' work with a second core:
// below, the shared pass was slower on the machine measured
// (bench/README.md).
constexpr std::size_t kSharedPassScans = 200000;

// The kernels this processor can run, the best last.
std::vector<LaneKernel> supportedLaneKernels();
// The kernel the passes use; the best supported one unless set otherwise
// (for comparing the kernels in tests and the benchmark). Setting one the
// processor cannot run changes nothing and answers false.
LaneKernel laneKernel();
bool setLaneKernel(LaneKernel kernel);
// "base", "avx2" or "avx512".
const char* laneKernelName(LaneKernel kernel);

// What one lane's pass over a block left: bounds, sum, running mean and
// squared deviations (reduce) or the two phase sums (correlate).
struct LaneResult {
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    double mean = 0.0;
    double m2 = 0.0;
    double correlation = 0.0;
    double gradient = 0.0;
};

// A set of lanes, each one value per scan picked out of the raw scans: an
// analog sample (raw integer times scale plus offset) or one bit of a
// digital group's word (0 or 1). One pass reads every scan once and runs
// every lane's recurrences side by side, eight lanes per vector.
class LanePlan {
public:
    // `byteOffset` from the scan's start, below the scan size; `bits` 16,
    // 24 or 32, read little-endian and signed.
    void addAnalog(uint32_t byteOffset, int bits, double scale, double offset);
    // `bitCount` lanes, bit b mod 32 of the 32-bit word at `byteOffset`
    // masked with `wordMask`.
    void addBits(uint32_t byteOffset, uint32_t wordMask, int bitCount);

    std::size_t laneCount() const { return lanes; }
    bool empty() const { return lanes == 0; }

    // Per lane, over the `count` scans of `scanSize` bytes (count >= 1):
    // min, max, sum, mean and m2 exactly as the minimum/maximum, mean and
    // digital bit calculators compute them for the lane's samples alone.
    // Bytes beyond the block read as 0.
    void reduce(const char* data, int scanSize, unsigned count, LaneResult* out) const;
    // Per lane: correlation = sum of x[i] * corrected[i] and gradient = sum
    // of derived[i] * x[i], added up from i = 0 as the phase calculator does.
    // The block may be added in consecutive ranges of scans [from, to),
    // after startSums; `corrected` and `derived` are indexed by scan.
    void startSums();
    void correlate(const char* data, int scanSize, unsigned count, std::size_t from, std::size_t to,
                   const double* corrected, const double* derived);
    // As correlate, for a pass whose lane `referenceLane` is the reference
    // channel's: scan by scan it first writes corrected[i] = x[i] - mean
    // and derived[i - 1] (from the samples around it), then adds the terms
    // against them. finishSums adds the last scan's terms, derived[count -
    // 1] being 0. Every lane must be analog.
    void correlateReference(const char* data, int scanSize, unsigned count, std::size_t from,
                            std::size_t to, std::size_t referenceLane, double mean,
                            double* corrected, double* derived);
    // correlateReference over the whole block of a large one, shared with a
    // second core: the reference lane's group here, the other groups on the
    // helper thread, which reads the reference lane itself and stores
    // nothing in the reference vectors. False, with nothing done, for a
    // block below kSharedPassScans, a single group, or when the helper does
    // not take its share.
    bool correlateReferenceShared(const char* data, int scanSize, unsigned count,
                                  std::size_t referenceLane, double mean, double* corrected,
                                  double* derived);
    void finishSums(double* derived, std::size_t count);
    void sums(LaneResult* out) const;

    // Eight lanes of one vector.
    struct Group {
        int32_t word[8] = {};
        uint32_t shiftLeft[8] = {};
        uint32_t shiftRight[8] = {};
        double scale[8] = {};
        double offset[8] = {};
        uint32_t mask[8] = {};
        // All lanes read one word / eight consecutive words.
        bool broadcast = false;
        bool contiguous = false;
        // Analog lanes need bounds and sum; bit lanes do not.
        bool analog = false;
        int used = 0;
    };

    // One group's running values.
    struct State {
        double min[8];
        double max[8];
        double sum[8];
        double mean[8];
        double m2[8];
    };

private:
    void addLane(bool analog, uint32_t word, uint32_t mask, uint32_t shiftLeft, uint32_t shiftRight,
                 double scale, double offset);

    std::vector<Group> groups;
    std::vector<State> sumStates;
    // The reference lane's last two samples between correlateReference calls.
    double refS1 = 0.0;
    double refS2 = 0.0;
    std::size_t lanes = 0;
};

} // namespace varno_cal
