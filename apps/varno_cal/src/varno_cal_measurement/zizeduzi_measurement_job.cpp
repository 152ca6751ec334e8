/*
 * Turns the raw bytes of an acquired block into stored channel results. processBlock offers the
 * whole job list to FusedStep::run, which reduces the block straight from its bytes; when that
 * declines, the jobs find their values in beginBlock, decode them run by run into `samples`, and
 * then run their calculators on them. The order of the list matters in both ways: phase
 * calculators ahead of the reference channel's job work with the store's reference vectors as the
 * block found them, later ones with the rebuilt vectors. Frame jobs take nothing from the block
 * and read CAN frames from the board instead, in their place in the list.
 */
#include "zizeduzi_measurement_job.h"

#include "analog_reduction.h"
#include "calculon.h"
#include "calculon_avg_rms.h"
#include "calculon_cnt.h"
#include "calculon_di.h"
#include "calculon_min_max.h"
#include "calculon_phase.h"
#include "calculon_special_samples.h"
#include "lane_plan.h"
#include "meas_results.h"
#include "varno_access.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <initializer_list>

namespace varno_cal {

namespace {

// Length of a frame job's buffer, and so the most frames that one processSamples call looks at.
constexpr std::size_t kMaxFrames = 2048;
// Scans decoded for every job before the next run: the run's bytes of the
// block stay in the cache while all jobs pick their values out of it.
constexpr unsigned kRunScans = 512;
// Channels or groups handed to one call of a calculator's side-by-side
// reduction.
constexpr std::size_t kAnalogBatch = 16;

// Calls decode(bytes) for the `width` bytes of every scan's value, scan k
// at k * stride from src. Bytes at or beyond `limit` (the block's end seen
// from src) read as 0; only the last scans can reach there.
template <std::size_t width, typename Decode>
void forEachValue(const char* src, int stride, unsigned count, std::size_t limit, Decode decode)
{
    // The callers have passed locate, which refuses a scan size of 0 or less, so the cast cannot
    // turn a negative stride into a huge one.
    const auto step = static_cast<std::size_t>(stride);
    // Scans whose bytes lie wholly before `limit`; the first loop reads them in place without a
    // check. With width 4, stride 4 and limit 10 that is (10 - 4) / 4 + 1 = 2: the values at 0 and
    // 4 are whole, the one at 8 has two bytes left and falls to the second loop. The test against
    // `width` keeps the unsigned subtraction from wrapping.
    unsigned whole = 0;
    if (limit >= width) {
        // A stride of 0 puts every scan at the same place, so all fit if one does; the test also
        // avoids a division by zero.
        const std::size_t fitting = step == 0 ? count : (limit - width) / step + 1;
        whole = fitting < count ? static_cast<unsigned>(fitting) : count;
    }
    unsigned k = 0;
    for (; k < whole; ++k) {
        decode(reinterpret_cast<const unsigned char*>(src + k * step), k);
    }
    for (; k < count; ++k) {
        // Cleared anew for every scan, so that bytes missing at the block's end read as 0 and not
        // as those of the scan before.
        unsigned char bytes[width] = {};
        const std::size_t pos = k * step;
        // Beyond the limit nothing is copied; without the test, `limit - pos` would wrap to a huge
        // length.
        if (pos < limit) {
            std::memcpy(bytes, src + pos, std::min(width, limit - pos));
        }
        decode(bytes, k);
    }
}

// Builds the word from single bytes, lowest first, so neither the alignment of `p` nor the host's
// byte order matters: the bytes 01 02 00 00 give 0x0201 = 513.
uint32_t readU32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The three low bytes of `word` in the upper 24 bits of an int32, divided
// by 256. The low byte is then 0, so the division is exact and the same as
// the arithmetic shift, which spares the rounding fix-up of a division.
int32_t formatRawData24(uint32_t word)
{
    // The left shift drops the top byte and brings bit 23 to the sign position. For 0xAAFFFFFE it
    // gives 0xFFFFFE00, which is -512, and the right shift makes that -2.
    return static_cast<int32_t>(word << 8) >> 8;
}

// The three copy functions share one signature so that the analog job can keep the one for its
// data size in `reader`. They write `count` values from out[0] on; the caller moves `src` and
// `out` to the run's first scan.
void copySamples16Bit(const char* src, int stride, unsigned count, std::size_t limit,
                      double scaleValue, double scaleOffset, double* out)
{
    forEachValue<2>(src, stride, count, limit, [&](const unsigned char* p, unsigned k) {
        // Joined as unsigned first and then read as signed, so that the upper byte's top bit
        // becomes the sign: the bytes FE FF give 0xFFFE, which is -2.
        const auto raw = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        out[k] = static_cast<double>(raw) * scaleValue + scaleOffset;
    });
}

void copySamples24Bit(const char* src, int stride, unsigned count, std::size_t limit,
                      double scaleValue, double scaleOffset, double* out)
{
    // One word load per value; the fourth byte is shifted out, and where the
    // block ends before it, it reads as 0 like any byte beyond the block.
    forEachValue<4>(src, stride, count, limit, [&](const unsigned char* p, unsigned k) {
        out[k] = static_cast<double>(formatRawData24(readU32(p))) * scaleValue + scaleOffset;
    });
}

void copySamples32Bit(const char* src, int stride, unsigned count, std::size_t limit,
                      double scaleValue, double scaleOffset, double* out)
{
    forEachValue<4>(src, stride, count, limit, [&](const unsigned char* p, unsigned k) {
        // The signed cast comes before the conversion to double, or negative values would turn
        // into large positive ones. A double holds every int32 exactly, so nothing is lost before
        // the scaling.
        out[k] = static_cast<double>(static_cast<int32_t>(readU32(p))) * scaleValue + scaleOffset;
    });
}

// Where the values start and how many bytes lie from there to the block's
// end; false for a block that cannot be read.
bool locate(const char* data, int scanSize, unsigned count, uint32_t bitOffset, const char*& src,
            std::size_t& limit)
{
    // Must come before the casts below: a negative scan size would become a huge block length.
    if (scanSize <= 0 || count == 0 || data == nullptr) {
        return false;
    }
    // Widened before the multiplication, so that the product is not formed in int.
    const std::size_t blockBytes = static_cast<std::size_t>(scanSize) * count;
    // Descriptor offsets count bits. With 8-byte scans, 4 scans and a bit offset of 32, the block
    // has 32 bytes, the values start at byte 4 and the limit is 28.
    const std::size_t offset = bitOffset / 8;
    // Capped so that the pointer never goes further than the block's end. An offset beyond the
    // block is no failure here: the limit becomes 0 and all values read as 0.
    src = data + std::min(offset, blockBytes);
    limit = offset < blockBytes ? blockBytes - offset : 0;
    return true;
}

// Reads frames from the board once and keeps, for each used port, the last one in the buffer,
// under the result name made of `name` and the port number. `frames` belongs to the caller, so its
// memory is reused from call to call, and its size bounds what one call can take.
void storeNewestFrames(VarnoAccess& access, int board, const std::vector<int>& usedPorts,
                       const std::string& name, MeasResults& results,
                       std::vector<BOARD_CAN_FD_FRAME_NG>& frames)
{
    // Wipes the frames of the previous call before the buffer is used again.
    std::fill(frames.begin(), frames.end(), BOARD_CAN_FD_FRAME_NG{});
    std::size_t delivered = 0;
    // Only the delivered count matters; the status is not part of the result.
    access.readCANNg(static_cast<uint32_t>(board), frames.data(), frames.size(), delivered);
    if (delivered == 0) {
        return;
    }
    // Keeps the walk below inside the buffer, whatever count was reported.
    delivered = std::min(delivered, frames.size());

    // One bit for each value a frame's 8-bit port can have, so the tests below cannot go out of
    // range. Configured ports outside 0 to 255 are left out, since set() throws for them.
    std::bitset<256> used;
    for (const int port : usedPorts) {
        if (port >= 0 && port < 256) {
            used.set(static_cast<std::size_t>(port));
        }
    }
    std::bitset<256> stored;
    // Taken only after the driver call, so that readers of the results do not wait for the board.
    const auto guard = results.lock();
    // Backwards, so that the first frame met for a port is the last one delivered: with three
    // frames the indices are 2, 1, 0. The decrement sits in the condition because an unsigned
    // index cannot go below 0.
    for (std::size_t i = delivered; i-- > 0;) {
        const BOARD_CAN_FD_FRAME_NG& frame = frames[i];
        const uint8_t port = frame.port;
        // A port that already has its frame is skipped, or an earlier frame would overwrite the
        // later one.
        if (stored.test(port) || !used.test(port)) {
            continue;
        }
        ChannelResults& record = results[name + std::to_string(port)];
        record.lastFrame = frame;
        // Adds to the key bits and leaves those set for other results of the record.
        record.computedKeys |= result_key::LASTFRAME;
        stored.set(port);
    }
}

} // namespace

ZizedUziMeasurementJob::ZizedUziMeasurementJob(const std::string& name,
                                               const acq_common::SampleDescriptor& descriptor)
    : name(name), descriptor(descriptor)
{
}

ZizedUziMeasurementJob::~ZizedUziMeasurementJob() = default;

// By default a job finds no values in the block. The false makes processBlock call its
// processSamples in place of decodeRun and runCalculons.
bool ZizedUziMeasurementJob::beginBlock(const char* /*data*/, int /*scanSize*/, unsigned /*count*/)
{
    return false;
}

// Empty, as processBlock and decodeAndReduce call it only after beginBlock returned true; a job
// that overrides beginBlock to do so fills its part of `samples` here.
void ZizedUziMeasurementJob::decodeRun(unsigned /*first*/, unsigned /*count*/)
{
}

// Runs the calculators in the order in which the constructor added them, all on the same decoded
// block. `samples` must be complete by then, so this follows the last decodeRun.
void ZizedUziMeasurementJob::runCalculons()
{
    for (const auto& calculon : calculons) {
        (*calculon)(samples);
    }
}

// The way of a single job, used by processSamples: the whole block is decoded as one run and
// reduced at once, without the batches that processBlock prepares. False means that nothing was
// decoded and no calculator ran.
bool ZizedUziMeasurementJob::decodeAndReduce(const char* data, int scanSize, unsigned count)
{
    if (!beginBlock(data, scanSize, count)) {
        return false;
    }
    decodeRun(0, count);
    runCalculons();
    return true;
}

// Adds room for the decoded values to locateBlock. The size must be set here, before the first
// run, because decodeRun writes through a bare pointer into `samples`.
bool ZizedUziMeasurementJob::locateValues(const char* data, int scanSize, unsigned count)
{
    if (!locateBlock(data, scanSize, count)) {
        return false;
    }
    samples.resize(count);
    return true;
}

// Notes where the block's values lie without touching `samples`, which is all the one-pass step
// needs. On false the fields keep what an earlier block left in them, so runStart must not follow.
bool ZizedUziMeasurementJob::locateBlock(const char* data, int scanSize, unsigned count)
{
    if (!locate(data, scanSize, count, descriptor.offset, valuesStart, valuesLimit)) {
        return false;
    }
    blockScanSize = scanSize;
    return true;
}

// Gives the address of the value of scan `first` and, in `limit`, the bytes from there to the
// block's end. With a values limit of 28 and 8-byte scans, scan 2 skips 16 bytes and has 12 left.
// Needs a successful locateBlock for the same block, and the pointer is good only as long as the
// block's memory.
const char* ZizedUziMeasurementJob::runStart(unsigned first, std::size_t& limit) const
{
    const std::size_t skip =
        static_cast<std::size_t>(first) * static_cast<std::size_t>(blockScanSize);
    // No pointer is formed beyond the block. With a limit of 0, forEachValue reads nothing through
    // the returned address and hands out zeros.
    if (skip >= valuesLimit) {
        limit = 0;
        return valuesStart;
    }
    limit = valuesLimit - skip;
    return valuesStart + skip;
}

int ZizedUziMeasurementJob::getChannelType() const
{
    return static_cast<int>(descriptor.channelType);
}

// Taken from the result name, not from the descriptor.
int ZizedUziMeasurementJob::getChannelNr() const
{
    return getChannelID(name);
}

ZizedUziAnalogJob::ZizedUziAnalogJob(
    const std::string& name, const acq_common::SampleDescriptor& descriptor, double scaleValue,
    double scaleOffset, MeasDetails& details, MeasResults& results, bool withCalculons)
    : ZizedUziMeasurementJob(name, descriptor), scaleValue(scaleValue), scaleOffset(scaleOffset)
{
    // Any other data size selects no reader; beginBlock answers false for a null one, and the
    // one-pass step leaves such a job to its processSamples.
    switch (descriptor.dataSize.value) {
    case 16:
        reader = copySamples16Bit;
        break;
    case 24:
        reader = copySamples24Bit;
        break;
    case 32:
        reader = copySamples32Bit;
        break;
    default:
        break;
    }
    // The channel is registered even when the job gets no calculators.
    results.addChannel(name);
    if (withCalculons) {
        // FusedStep::run compares the held calculators with these four in this very order. A
        // calculator added, left out or moved here makes it decline every block that has such a
        // job, until its list is changed as well.
        minMax = std::make_shared<CalculonMinMax>(name, results);
        avgRms = std::make_shared<CalculonAvgRms>(name, results);
        phase = std::make_shared<CalculonPhase>(name, results);
        calculons.push_back(minMax);
        calculons.push_back(avgRms);
        calculons.push_back(phase);
        special = std::make_shared<CalculonSpecialSamples>(name, details, results);
        calculons.push_back(special);
    }
}

ZizedUziAnalogJob::~ZizedUziAnalogJob() = default;

// Returns a copy of the decoded, scaled values, or an empty vector when the block could not be
// read or the data size has no reader.
std::vector<double> ZizedUziAnalogJob::processSamples(const char* data, int scanSize,
                                                      unsigned count)
{
    if (!decodeAndReduce(data, scanSize, count)) {
        return {};
    }
    return samples;
}

bool ZizedUziAnalogJob::beginBlock(const char* data, int scanSize, unsigned count)
{
    stride = scanSize;
    this->count = count;
    // The reader is tested first, so a job without one leaves `samples` as they are.
    return reader != nullptr && locateValues(data, scanSize, count);
}

// Writes only the part of `samples` from `first` to first + count - 1, with `first` counted from
// the block's start. Needs a beginBlock that returned true, which guarantees the reader, the
// stride and the size of `samples`.
void ZizedUziAnalogJob::decodeRun(unsigned first, unsigned count)
{
    std::size_t limit = 0;
    const char* src = runStart(first, limit);
    reader(src, stride, count, limit, scaleValue, scaleOffset, samples.data() + first);
}

ZizedUziCounterJob::ZizedUziCounterJob(const std::string& name,
                                       const acq_common::SampleDescriptor& descriptor,
                                       MeasResults& results, bool withCalculons)
    : ZizedUziMeasurementJob(name, descriptor)
{
    results.addChannel(name);
    if (withCalculons) {
        counter = std::make_shared<CalculonCNT>(name, results);
        calculons.push_back(counter);
    }
}

ZizedUziCounterJob::~ZizedUziCounterJob() = default;

std::vector<double> ZizedUziCounterJob::processSamples(const char* data, int scanSize,
                                                       unsigned count)
{
    if (!decodeAndReduce(data, scanSize, count)) {
        return {};
    }
    return samples;
}

bool ZizedUziCounterJob::beginBlock(const char* data, int scanSize, unsigned count)
{
    return locateValues(data, scanSize, count);
}

// Takes the 32-bit counter value as signed and without scaling, so a word of 0xFFFFFFFF becomes
// -1.
void ZizedUziCounterJob::decodeRun(unsigned first, unsigned count)
{
    std::size_t limit = 0;
    const char* src = runStart(first, limit);
    double* out = samples.data() + first;
    forEachValue<4>(src, blockScanSize, count, limit, [out](const unsigned char* p, unsigned k) {
        out[k] = static_cast<double>(static_cast<int32_t>(readU32(p)));
    });
}

ZizedUziDigitalGroupJob::ZizedUziDigitalGroupJob(
    const std::string& name, const acq_common::SampleDescriptor& descriptor, MeasResults& results,
    bool withCalculons, unsigned groupSize)
    : ZizedUziMeasurementJob(name, descriptor),
      mask(groupSize >= 64 ? int64_t{-1} : static_cast<int64_t>((uint64_t{1} << groupSize) - 1))
{
    results.addChannel(name);
    if (withCalculons) {
        bitStatistics =
            std::make_shared<CalculonDI>(name, results, groupSize, descriptor.dataMask.value);
        calculons.push_back(bitStatistics);
    }
}

ZizedUziDigitalGroupJob::~ZizedUziDigitalGroupJob() = default;

std::vector<double> ZizedUziDigitalGroupJob::processSamples(const char* data, int scanSize,
                                                            unsigned count)
{
    if (!decodeAndReduce(data, scanSize, count)) {
        return {};
    }
    return samples;
}

bool ZizedUziDigitalGroupJob::beginBlock(const char* data, int scanSize, unsigned count)
{
    return locateValues(data, scanSize, count);
}

void ZizedUziDigitalGroupJob::decodeRun(unsigned first, unsigned count)
{
    std::size_t limit = 0;
    const char* src = runStart(first, limit);
    double* out = samples.data() + first;
    // The values are 32-bit words, so the upper half of the mask has nothing to act on.
    const auto wordMask = static_cast<uint32_t>(mask);
    forEachValue<4>(src, blockScanSize, count, limit,
                    [out, wordMask](const unsigned char* p, unsigned k) {
                        // Clears the bits above the group: with a group of 8, the word 0x1A5 gives
                        // 0xA5 = 165.
                        out[k] = static_cast<double>(readU32(p) & wordMask);
                    });
}

// `kind` serves both as the job's name and as the start of its result names: "CAN" and port 3 make
// "CAN3". The descriptor stays a default one, since these jobs have no place in a scan.
ZizedUziFrameJob::ZizedUziFrameJob(const char* kind, std::shared_ptr<VarnoAccess> access, int board,
                                   std::vector<int> usedPorts, MeasResults& results)
    : ZizedUziMeasurementJob(kind, acq_common::SampleDescriptor()), usedPorts(std::move(usedPorts)),
      results(results), access(std::move(access)), board(board), frames(kMaxFrames)
{
}

ZizedUziFrameJob::~ZizedUziFrameJob() = default;

// Does not override the base's beginBlock, so processBlock comes here once for each block. The
// results go straight to the store, and the returned vector is always empty.
std::vector<double> ZizedUziFrameJob::processSamples(const char* /*data*/, int /*scanSize*/,
                                                     unsigned /*count*/)
{
    storeNewestFrames(*access, board, usedPorts, name, results, frames);
    return {};
}

ZizedUziCANJob::ZizedUziCANJob(std::shared_ptr<VarnoAccess> access, int board,
                               std::vector<int> usedPorts, MeasResults& results)
    : ZizedUziFrameJob("CAN", std::move(access), board, std::move(usedPorts), results)
{
}

ZizedUziCANFDJob::ZizedUziCANFDJob(std::shared_ptr<VarnoAccess> access, int board,
                                   std::vector<int> usedPorts, MeasResults& results)
    : ZizedUziFrameJob("CANFD", std::move(access), board, std::move(usedPorts), results)
{
}

// The one-pass step: every analog channel with the continuous
// measurement's calculators, every digital group with bit statistics and
// every counter job; any other job runs its processSamples in its place.
// It stores what those calculators store and nothing else, so a job that
// holds any other calculator makes it decline the block.
struct FusedStep {
    // Samples of one analog channel decoded from the block on demand.
    class AnalogSource : public SampleSource {
    public:
        // Keeps only a reference, so the job must outlive the source.
        explicit AnalogSource(const ZizedUziAnalogJob& job) : job(job) {}
        // Decodes on each call with the job's own reader and scaling, into the caller's buffer. It
        // relies on the block position and stride that run has set beforehand.
        void read(std::size_t first, std::size_t count, double* out) const override
        {
            std::size_t limit = 0;
            const char* src = job.runStart(static_cast<unsigned>(first), limit);
            job.reader(src, job.stride, static_cast<unsigned>(count), limit, job.scaleValue,
                       job.scaleOffset, out);
        }

    private:
        const ZizedUziAnalogJob& job;
    };

    // The masked 32-bit word of scan `index` of a counter or group job.
    static uint32_t wordAt(const ZizedUziMeasurementJob& job, unsigned index)
    {
        // Goes through forEachValue with a count of 1, so that a word cut off by the block's end
        // is filled up with zeros as in the run-by-run step.
        std::size_t limit = 0;
        const char* src = job.runStart(index, limit);
        uint32_t word = 0;
        forEachValue<4>(src, job.blockScanSize, 1, limit,
                        [&word](const unsigned char* p, unsigned) { word = readU32(p); });
        // Returned as read; the digital case in run applies the group's mask itself.
        return word;
    }

    // Whether the job's calculators are exactly `known`, in this order.
    static bool holdsOnly(const ZizedUziMeasurementJob& job,
                          std::initializer_list<const Calculon*> known)
    {
        // Given both ends of both ranges, std::equal also compares the lengths, so one calculator
        // more or fewer is a mismatch. Identity counts, not type.
        return std::equal(job.calculons.begin(), job.calculons.end(), known.begin(), known.end(),
                          [](const std::shared_ptr<Calculon>& held, const Calculon* calculon) {
                              return held.get() == calculon;
                          });
    }

    static void addAnalogLane(LanePlan& plan, const ZizedUziAnalogJob& job)
    {
        // The plan takes the offset in bytes, the descriptor holds it in bits.
        plan.addAnalog(job.descriptor.offset / 8, static_cast<int>(job.descriptor.dataSize.value),
                       job.scaleValue, job.scaleOffset);
    }

    // Other is also the kind of an analog, counter or digital job that has nothing for this step
    // to store.
    enum class Kind { Other, Analog, Counter, Digital };
    // What the step notes about the job at the same index. `lane` is the job's first lane in the
    // first pass; `phaseLane` counts in the plan that `beforeReference` selects, so the two must
    // be read together.
    struct Entry {
        Kind kind = Kind::Other;
        ZizedUziMeasurementJob* job = nullptr;
        std::size_t lane = 0;
        std::size_t phaseLane = 0;
        bool beforeReference = false;
        bool correlated = false;
    };

    // False, with nothing done, for a block or job list that only the
    // run-by-run step handles.
    static bool run(const MeasurementJobList& jobs, const char* data, int scanSize, unsigned count)
    {
        // The same conditions as in locate, so that the locateBlock calls further down cannot fail
        // and their answer needs no check.
        if (data == nullptr || scanSize <= 0 || count == 0) {
            return false;
        }
        const auto scanBytes = static_cast<uint32_t>(scanSize);
        std::vector<Entry> entries(jobs.size());
        LanePlan plan;
        MeasResults* store = nullptr;
        // The list's length stands for "no reference channel", which also makes j < reference true
        // for every job.
        std::size_t reference = jobs.size();
        // This loop only examines and plans. All refusals lie in it, before a job's fields or a
        // result change, so that the run-by-run step can still take the block from the start. A
        // new reason to decline belongs here too.
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            Entry& e = entries[j];
            e.job = jobs[j].get();
            if (auto* analog = dynamic_cast<ZizedUziAnalogJob*>(e.job)) {
                // Stays of kind Other: its processSamples runs in the last loop.
                if (analog->reader == nullptr || analog->calculons.empty()) {
                    continue;
                }
                if (!holdsOnly(*analog, {analog->minMax.get(), analog->avgRms.get(),
                                         analog->phase.get(), analog->special.get()})) {
                    return false;
                }
                // A value outside its own scan, or channels of several
                // stores, are left to the run-by-run step.
                if (analog->descriptor.offset / 8 >= scanBytes) {
                    return false;
                }
                if (store != nullptr && store != &analog->phase->store()) {
                    return false;
                }
                store = &analog->phase->store();
                if (analog->phase->isReference()) {
                    // Two reference channels would each rebuild the vectors, while the passes
                    // below allow for one rebuild.
                    if (reference != jobs.size()) {
                        return false;
                    }
                    reference = j;
                }
                e.kind = Kind::Analog;
                // The lane number is the count before the lane is added.
                e.lane = plan.laneCount();
                addAnalogLane(plan, *analog);
            } else if (auto* counter = dynamic_cast<ZizedUziCounterJob*>(e.job)) {
                if (counter->calculons.empty()) {
                    continue;
                }
                if (!holdsOnly(*counter, {counter->counter.get()})) {
                    return false;
                }
                // Takes no lane, as only the first and last words are needed, and those are read
                // directly.
                e.kind = Kind::Counter;
            } else if (auto* digital = dynamic_cast<ZizedUziDigitalGroupJob*>(e.job)) {
                if (digital->calculons.empty()) {
                    continue;
                }
                if (!holdsOnly(*digital, {digital->bitStatistics.get()})) {
                    return false;
                }
                // The group's word would start outside its own scan.
                if (digital->descriptor.offset / 8 >= scanBytes) {
                    return false;
                }
                e.kind = Kind::Digital;
                // A group takes one lane for each bit, starting here: 4 bits at lane 5 fill lanes
                // 5 to 8.
                e.lane = plan.laneCount();
                plan.addBits(digital->descriptor.offset / 8, static_cast<uint32_t>(digital->mask),
                             digital->bitStatistics->getBitCount());
            }
        }

        for (Entry& e : entries) {
            if (e.kind == Kind::Other) {
                continue;
            }
            // Sets the positions that runStart, and with it wordAt and AnalogSource, start from.
            // `samples` is not resized and still holds whatever an earlier block left.
            e.job->locateBlock(data, scanSize, count);
            if (e.kind == Kind::Analog) {
                auto* analog = static_cast<ZizedUziAnalogJob*>(e.job);
                analog->stride = scanSize;
                analog->count = count;
            }
        }

        std::vector<LaneResult> lanes(plan.laneCount());
        // The first pass yields the extremes, means and sums of the lanes. It must be complete
        // before the phase sums, which need the reference channel's mean over the whole block.
        plan.reduce(data, scanSize, count, lanes.data());

        // Channels before the reference channel's job correlate with the
        // reference vectors as they are, the others with the rebuilt ones.
        LanePlan before;
        LanePlan after;
        // The reference channel is the first lane of the pass that rebuilds
        // its vectors, so that every tile's vector entries are written before
        // any lane adds terms against them.
        if (reference != jobs.size()) {
            // This puts the reference channel at lane 0 of `after`, the 0 that is passed to the
            // correlateReference calls.
            addAnalogLane(after, static_cast<const ZizedUziAnalogJob&>(*entries[reference].job));
        }
        for (std::size_t j = 0; j < entries.size(); ++j) {
            Entry& e = entries[j];
            if (e.kind != Kind::Analog || j == reference) {
                continue;
            }
            // With analog jobs 0 to 3 and the reference at 2, jobs 0 and 1 become lanes 0 and 1 of
            // `before`, and job 3 becomes lane 1 of `after`, behind the reference. Without a
            // reference channel all go to `before`.
            e.beforeReference = j < reference;
            LanePlan& side = e.beforeReference ? before : after;
            e.phaseLane = side.laneCount();
            addAnalogLane(side, static_cast<const ZizedUziAnalogJob&>(*e.job));
        }
        std::vector<LaneResult> sumsBefore(before.laneCount());
        std::vector<LaneResult> sumsAfter(after.laneCount());
        // Null when no analog channel takes part; there is then nothing to correlate.
        if (store != nullptr) {
            const bool hasReference = reference != jobs.size();
            // Held from the size check to the last sum, because the reference vectors belong to
            // the store and are read and rewritten in between.
            const auto guard = store->lock();
            std::vector<double>& cor = store->getRefChannelCorrectedValues();
            std::vector<double>& der = store->getRefChannelDerivedValues();
            // Judged before the resize below. Vectors of another length come from a block of
            // another size, and the channels ahead of the reference cannot be correlated with
            // them.
            const bool fits = cor.size() == count && der.size() == count;
            const bool correlateBefore = !before.empty() && fits;
            before.startSums();
            after.startSums();
            // Resizing loses nothing still needed: when the sizes do not fit, no channel is
            // correlated with the old values.
            if (hasReference && !fits) {
                cor.resize(count);
                der.resize(count);
            }
            // Tile by tile, so that the tile's scans are read from memory
            // once: the sums against the old reference vectors, then the
            // reference vectors' new values and the sums against those.
            const double refMean = hasReference ? lanes[entries[reference].lane].mean : 0.0;
            // With no channel before the reference channel's job, a large
            // block's sums are shared with a second core.
            const bool shared = hasReference && !correlateBefore &&
                                after.correlateReferenceShared(data, scanSize, count, 0, refMean,
                                                               cor.data(), der.data());
            for (std::size_t first = 0; first < count && !shared; first += kRunScans) {
                // The last tile may be shorter: 1200 scans give 0 to 512, 512 to 1024 and 1024 to
                // 1200.
                const std::size_t last = std::min<std::size_t>(first + kRunScans, count);
                // Must come first within the tile, as correlateReference then overwrites the same
                // entries of both vectors.
                if (correlateBefore) {
                    before.correlate(data, scanSize, count, first, last, cor.data(), der.data());
                }
                if (hasReference) {
                    after.correlateReference(data, scanSize, count, first, last, 0, refMean,
                                             cor.data(), der.data());
                }
            }
            if (hasReference) {
                // Only after the last tile, when the derived values of the whole block are in
                // place.
                after.finishSums(der.data(), count);
                static_cast<const ZizedUziAnalogJob&>(*entries[reference].job)
                    .phase->storeReferencePhase();
            }
            before.sums(sumsBefore.data());
            after.sums(sumsAfter.data());
            for (Entry& e : entries) {
                if (e.kind == Kind::Analog) {
                    // Channels ahead of the reference have sums only if the old vectors fitted,
                    // later ones whenever there is a reference channel. A channel without sums
                    // stores no correlation below.
                    e.correlated = e.beforeReference ? fits : hasReference;
                }
            }
        }

        std::vector<double> means;
        std::vector<double> m2s;
        // Results are stored in list order, so a job of kind Other runs between the same
        // neighbours as in the run-by-run step. The store's guard from the phase sums has been
        // released by now.
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const Entry& e = entries[j];
            switch (e.kind) {
            case Kind::Analog: {
                auto& analog = static_cast<ZizedUziAnalogJob&>(*e.job);
                const LaneResult& r = lanes[e.lane];
                analog.minMax->store(r.min, r.max);
                analog.avgRms->store(count, r.mean, r.m2, r.sum);
                // The reference channel is left out: storeReferencePhase has already dealt with
                // it.
                if (j != reference && e.correlated) {
                    const LaneResult& sums =
                        e.beforeReference ? sumsBefore[e.phaseLane] : sumsAfter[e.phaseLane];
                    analog.phase->storeCorrelation(count, sums.correlation, sums.gradient);
                }
                // `samples` is not filled in this step, so the calculator gets a source that
                // decodes the stretches it asks for.
                analog.special->reduce(count, AnalogSource(analog));
                break;
            }
            case Kind::Counter: {
                auto& counter = static_cast<ZizedUziCounterJob&>(*e.job);
                // First and last value of the block, taken as signed like in decodeRun. The count
                // is at least 1 here, so count - 1 cannot wrap; for a single scan both are the
                // same word.
                counter.counter->store(static_cast<int32_t>(wordAt(counter, 0)),
                                       static_cast<int32_t>(wordAt(counter, count - 1)));
                break;
            }
            case Kind::Digital: {
                auto& digital = static_cast<ZizedUziDigitalGroupJob&>(*e.job);
                const int bits = digital.bitStatistics->getBitCount();
                means.resize(static_cast<std::size_t>(bits));
                m2s.resize(static_cast<std::size_t>(bits));
                for (int b = 0; b < bits; ++b) {
                    means[b] = lanes[e.lane + b].mean;
                    m2s[b] = lanes[e.lane + b].m2;
                }
                const uint32_t last =
                    wordAt(digital, count - 1) & static_cast<uint32_t>(digital.mask);
                digital.bitStatistics->store(count, last, means.data(), m2s.data());
                break;
            }
            case Kind::Other:
                // The returned values are dropped; what matters is what the job's calculators or
                // its frame read store.
                e.job->processSamples(data, scanSize, count);
                break;
            }
        }
        return true;
    }
};

void processBlock(const MeasurementJobList& jobs, const char* data, int scanSize, unsigned count)
{
    if (FusedStep::run(jobs, data, scanSize, count)) {
        return;
    }
    for (const auto& job : jobs) {
        // Remembered for the rest of the block: a job that answered false has no current `samples`
        // and must be left out of the decoding and of every batch.
        job->blockStarted = job->beginBlock(data, scanSize, count);
    }
    for (unsigned first = 0; first < count; first += kRunScans) {
        // For 1200 scans the runs are 512, 512 and 176.
        const unsigned run = std::min(kRunScans, count - first);
        for (const auto& job : jobs) {
            if (job->blockStarted) {
                job->decodeRun(first, run);
            }
        }
    }

    ZizedUziAnalogJob* batch[kAnalogBatch];
    const double* channels[kAnalogBatch];
    std::size_t size = 0;
    // Reduces the collected channels side by side and hands each one's figures to its calculators,
    // then empties the batch. This must happen before the last loop, which runs those calculators.
    const auto precomputeBatch = [&] {
        AnalogReduction reductions[kAnalogBatch];
        reduceAnalogChannels(channels, size, count, reductions);
        for (std::size_t i = 0; i < size; ++i) {
            const AnalogReduction& r = reductions[i];
            batch[i]->minMax->setPrecomputed(count, r.min, r.max);
            batch[i]->avgRms->setPrecomputed(count, r.mean, r.m2, r.sum);
        }
        size = 0;
    };
    for (const auto& job : jobs) {
        auto* analog = dynamic_cast<ZizedUziAnalogJob*>(job.get());
        // A job that did not start may hold the values of an earlier block in `samples`.
        if (analog == nullptr || !analog->blockStarted || !analog->minMax || !analog->avgRms) {
            continue;
        }
        batch[size] = analog;
        channels[size] = analog->samples.data();
        // The arrays are full at this point, so they must be emptied before the next channel is
        // added: 20 channels go as 16 here and 4 after the loop.
        if (++size == kAnalogBatch) {
            precomputeBatch();
        }
    }
    if (size > 0) {
        precomputeBatch();
    }

    // The same batching for the digital groups, whose calculators take the masked words.
    CalculonDI* groups[kAnalogBatch];
    const double* words[kAnalogBatch];
    std::size_t groupCount = 0;
    for (const auto& job : jobs) {
        auto* digital = dynamic_cast<ZizedUziDigitalGroupJob*>(job.get());
        if (digital == nullptr || !digital->blockStarted || !digital->bitStatistics) {
            continue;
        }
        groups[groupCount] = digital->bitStatistics.get();
        words[groupCount] = digital->samples.data();
        if (++groupCount == kAnalogBatch) {
            CalculonDI::precompute(groups, words, groupCount, count);
            groupCount = 0;
        }
    }
    if (groupCount > 0) {
        CalculonDI::precompute(groups, words, groupCount, count);
    }

    // Correlates, before job `first` runs its calculators, the analog
    // channels of the jobs from `first` on whose phase calculators will find
    // the reference vectors as they are now: up to the reference channel's
    // job, which rebuilds them, or a job whose calculators are not known
    // here. Returns the index of the first job not covered.
    const auto correlatePhases = [&jobs, count](std::size_t first) {
        CalculonPhase* calculators[kAnalogBatch];
        const double* samples[kAnalogBatch];
        std::size_t found = 0;
        std::size_t j = first;
        // Also ends at a job that did not start, since its processSamples runs in its place and
        // may do more than is known here.
        for (; j < jobs.size() && jobs[j]->blockStarted; ++j) {
            auto* analog = dynamic_cast<ZizedUziAnalogJob*>(jobs[j].get());
            if (analog == nullptr || !analog->phase) {
                // Skipped but covered: such a job has no phase calculator of its own to prepare.
                continue;
            }
            if (analog->phase->isReference()) {
                break;
            }
            calculators[found] = analog->phase.get();
            samples[found] = analog->samples.data();
            if (++found == kAnalogBatch) {
                CalculonPhase::precompute(calculators, samples, found, count);
                found = 0;
            }
        }
        if (found > 0) {
            CalculonPhase::precompute(calculators, samples, found, count);
        }
        // Moves on by at least one job, also when `first` is itself the reference channel. With
        // the reference at index 2 of 5 analog jobs, the call for 0 returns 2, the call for 2
        // prepares nothing and returns 3, and the call for 3 covers 3 and 4 with the rebuilt
        // vectors.
        return j > first ? j : first + 1;
    };

    // A job that does not decode scans (or finds no values in the block)
    // goes its own way, in its place in the list.
    std::size_t correlated = 0;
    // Preparing and running must alternate in this one loop. Correlating all channels up front
    // would give those after the reference channel the vectors from before its job ran.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (j >= correlated) {
            correlated = correlatePhases(j);
        }
        if (jobs[j]->blockStarted) {
            jobs[j]->runCalculons();
        } else {
            jobs[j]->processSamples(data, scanSize, count);
        }
    }
}

} // namespace varno_cal
