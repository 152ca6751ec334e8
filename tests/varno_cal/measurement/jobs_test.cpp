/*
 * Checks the jobs that turn a raw block of scans into scaled samples and per-channel results,
 * first with hand-made words, then with a simulated board, then by comparing two ways of running
 * the same jobs. SimulatedSignals encodes known signals, feeds them to its jobs in SetUp and
 * recomputes the expected texts independently in long double. The BlockAgainstJobByJob tests keep
 * two equal boards, run one through processSamples job by job and the other through processBlock,
 * and require their stored records to match after each step. The boards live on between steps, so
 * both must be given the same blocks in the same order.
 */
#include "lane_plan.h"
#include "meas_details.h"
#include "meas_results.h"
#include "scan_board.h"
#include "scan_board_check.h"
#include "zizeduzi_measurement_job.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using acq_common::ChannelType;
using acq_common::SampleDescriptor;
using scan_board::avgBlockCountFor;
using scan_board::expectSameResults;
using scan_board::stepBoth;
using varno_cal::ZizedUziMeasurementJob;

// The bit offset counts from the start of a scan, so a field in the third word starts at 64 or
// later. The mask is all ones, which leaves the offset and the size alone to select the field.
SampleDescriptor descriptor(ChannelType type, uint32_t nr, uint32_t bitOffset, uint32_t bits)
{
    return SampleDescriptor(type, nr, SampleDescriptor::DataBitOffset(bitOffset),
                            SampleDescriptor::DataBitMask(0xFFFFFFFF),
                            SampleDescriptor::DataBitSize(bits));
}

// A block of scans, one little-endian 32-bit word per entry.
std::vector<char> words(const std::vector<uint32_t>& values)
{
    // Shifting each byte out of the value fixes the byte order whatever the host's own order is:
    // 0x04030201 becomes the bytes 01 02 03 04.
    std::vector<char> block(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        for (int b = 0; b < 4; ++b)
            block[i * 4 + b] = static_cast<char>(values[i] >> (8 * b));
    return block;
}

// Derives the scan count from the block length, so a trailing partial scan is not counted.
// scanSize must be positive because it is the divisor; tests of zero or negative sizes call
// processSamples directly.
std::vector<double> decode(ZizedUziMeasurementJob& job, const std::vector<char>& block,
                           int scanSize)
{
    return job.processSamples(block.data(), scanSize,
                              static_cast<unsigned>(block.size() / scanSize));
}

TEST(AnalogJob, DecodesSignedSamplesOfEachWidth)
{
    struct Case {
        uint32_t bits;
        uint32_t bitOffset;
        std::vector<uint32_t> scans;
        double scaleValue;
        double scaleOffset;
        std::vector<double> expected;
    };
    // The 24-bit cases put the value in the upper three bytes, so 0x80000000 read from bit 8 is
    // 0x800000, the lowest signed value, -8388608. Scale is applied before offset: 0xFFFF is -1 in
    // 16 bits and gives -1 * 0.001 + 0.5 = 0.499, and 0x80000000 in 32 bits gives -2147483648 * 2
    // + 1 = -4294967295.
    const Case cases[] = {
        {24, 8, {0x80000000, 0x7FFFFF00, 0xFFFFFF00}, 1, 0, {-8388608, 8388607, -1}},
        {16, 0, {1000, 0xFFFF}, 0.001, 0.5, {1.5, 0.499}},
        {32, 0, {0x80000000, 7}, 2, 1, {-4294967295.0, 15}},
    };
    for (const auto& c : cases) {
        MeasDetails details;
        MeasResults results;
        varno_cal::ZizedUziAnalogJob job("AI0", descriptor(ChannelType::AI, 0, c.bitOffset, c.bits),
                                         c.scaleValue, c.scaleOffset, details, results, false);
        // The comparison is exact, so a change in the order or precision of the scaling arithmetic
        // can fail here even when the result looks the same in print.
        EXPECT_EQ(decode(job, words(c.scans), 4), c.expected) << c.bits;
    }
}

TEST(AnalogJob, UnsupportedWidthGivesNothingAndRunsNoCalculator)
{
    MeasDetails details;
    MeasResults results;
    // A width of 20 bits has no decoder. The last argument is true, as in the tests that read
    // stored results, so an AVG2 still at zero shows that no calculation touched the record.
    varno_cal::ZizedUziAnalogJob job("AI0", descriptor(ChannelType::AI, 0, 0, 20), 1, 0, details,
                                     results, true);
    EXPECT_TRUE(decode(job, words({1, 2}), 4).empty());
    EXPECT_EQ(results["AI0"].AVG2, 0.0);
}

TEST(AnalogJob, BytesBeyondTheBlockReadAsZero)
{
    MeasDetails details;
    MeasResults results;
    // The field starts at byte 2 and is four bytes long, so it runs past its own 4-byte scan. Scan
    // 0 takes bytes 03 04 05 06 and gives 0x06050403; scan 1 has only 07 08 left before the block
    // ends, and the two absent bytes count as zero, giving 0x0807.
    varno_cal::ZizedUziAnalogJob job("AI0", descriptor(ChannelType::AI, 0, 16, 32), 1, 0, details,
                                     results, false);
    EXPECT_EQ(decode(job, words({0x04030201, 0x08070605}), 4),
              (std::vector<double>{0x06050403, 0x0807}));
    // Bit 800 is byte 100, far outside the 8-byte block, so each scan still yields a sample, but
    // with the value zero.
    varno_cal::ZizedUziAnalogJob far("AI1", descriptor(ChannelType::AI, 1, 800, 32), 1, 0, details,
                                     results, false);
    EXPECT_EQ(decode(far, words({1, 2}), 4), (std::vector<double>{0, 0}));
}

TEST(AnalogJob, UnreadableBlockGivesNothing)
{
    MeasDetails details;
    MeasResults results;
    varno_cal::ZizedUziAnalogJob job("AI0", descriptor(ChannelType::AI, 0, 0, 32), 1, 0, details,
                                     results, true);
    const std::vector<char> block = words({1, 2});
    // A scan size of zero or below, a count of zero and a null block must each give an empty
    // result, not a list of zeros and not a read through the pointer.
    EXPECT_TRUE(job.processSamples(block.data(), 0, 2).empty());
    EXPECT_TRUE(job.processSamples(block.data(), -4, 2).empty());
    EXPECT_TRUE(job.processSamples(block.data(), 4, 0).empty());
    EXPECT_TRUE(job.processSamples(nullptr, 4, 2).empty());
}

TEST(CounterAndGroupJobs, DecodeTheirWords)
{
    MeasResults results;
    varno_cal::ZizedUziCounterJob counter("CNT0", descriptor(ChannelType::CNT, 0, 0, 32), results,
                                          true);
    // Counter words decode as signed, so 0xFFFFFFFF comes back as -1. ACT holds the value of the
    // last scan, here 5.
    EXPECT_EQ(decode(counter, words({0xFFFFFFFF, 5}), 4), (std::vector<double>{-1, 5}));
    EXPECT_EQ(results["CNT0"].ACT, 5.0);

    varno_cal::ZizedUziDigitalGroupJob group8("DI0", descriptor(ChannelType::DISCRET, 0, 0, 8),
                                              results, true, 8);
    // An 8-bit group takes only the low byte of the word, 0xCD = 205. Unlike a counter, the 32-bit
    // group below stays unsigned: 0x80000001 gives 2147483649.
    EXPECT_EQ(decode(group8, words({0x1234ABCD}), 4), (std::vector<double>{205}));
    varno_cal::ZizedUziDigitalGroupJob group32("DI1", descriptor(ChannelType::DISCRET, 1, 0, 32),
                                               results, true, 32);
    EXPECT_EQ(decode(group32, words({0x80000001}), 4), (std::vector<double>{2147483649.0}));
}

TEST(CounterAndGroupJobs, GroupAtTheLastByteOfTheBlockReadsZerosBeyondIt)
{
    MeasResults results;
    varno_cal::ZizedUziDigitalGroupJob group("DI1", descriptor(ChannelType::DISCRET, 1, 16, 8),
                                             results, false, 8);
    // Bit offset 16 is byte 2, the last of this 3-byte scan. Reading a whole 32-bit word from
    // there would leave the block, so the bytes after 0x5A have to be taken as zeros.
    std::vector<char> block{0, 0, 0x5A};
    EXPECT_EQ(group.processSamples(block.data(), 3, 1), (std::vector<double>{0x5A}));
}

TEST(MeasurementJob, ChannelNumberIsTheNumberAtTheEndOfTheName)
{
    MeasResults results;
    // Only trailing digits count, and a name that ends without one, or is empty, gives -1. The
    // type check below expects 1 for a counter whatever its name.
    const std::pair<const char*, int> cases[] = {
        {"AI12", 12}, {"SubBoardCNT3", 3}, {"CANFD", -1}, {"", -1}};
    for (const auto& c : cases) {
        varno_cal::ZizedUziCounterJob job(c.first, descriptor(ChannelType::CNT, 0, 0, 32), results,
                                          false);
        EXPECT_EQ(job.getChannelNr(), c.second) << c.first;
        EXPECT_EQ(job.getChannelType(), 1);
    }
}

// The simulator's documented signals, encodings and scan layout, computed
// here in long double: a board of six 24-bit analog channels, one counter
// and eight discrete channels at 10000 scans per second.
constexpr int kScans = 1000;
// Eight 4-byte words per scan: six analog, one counter and one holding the discrete bits.
// simulatedBlock and the bit offsets in SetUp must agree with this size.
constexpr int kScanSize = 32;
constexpr long double kRate = 10000;
// Volts per count of a signed 24-bit code with a range of 10 either way, as 8388608 is 2 to the
// power 23.
constexpr long double kScale = 10.0L / 8388608.0L;
const long double kPi = std::acos(-1.0L);

// The argument is a scan number, the period is in seconds and the phase in degrees. With amplitude
// 2, offset 0.5 and period 0.01, scan 25 is a quarter period in and gives the peak, 2.5.
struct Sine {
    long double amplitude, offset, period, phase;
    long double operator()(long double n) const
    {
        return offset + amplitude * std::sin(2 * kPi * (n / kRate / period + phase / 360));
    }
};

long double frac(long double x)
{
    // Subtracting the floor keeps the result at or above 0 and below 1 for negative input too:
    // -0.25 gives 0.75.
    return x - std::floor(x);
}

// The position in the list is the analog channel number, used both to encode the block and to
// compute the expected values. Each signal repeats every 100 scans, so the 1000 scans of a block
// hold whole periods and the means and RMS values have no partial-period error.
const std::vector<std::function<long double(long double)>>& analogSignals()
{
    static const std::vector<std::function<long double(long double)>> signals{
        Sine{2, 0.5, 0.01, 0},
        Sine{1, 0, 0.01, 90},
        Sine{1.5, -0.25, 0.01, -60},
        Sine{2, 0.5, 0.01, 180},
        // ramp from -5 to 5 every 100 scans
        [](long double n) { return -5 + 10 * frac(n / kRate / 0.01L); },
        // square of duty 0.9, low from in-period scan 21 to 30
        [](long double n) { return frac(n / kRate / 0.01L + 250.0L / 360) < 0.9L ? 1.0L : -1.0L; },
    };
    return signals;
}

// One pattern per discrete channel, read from the left and repeated: scan n takes the character at
// n modulo the pattern's length. Lengths of 1, 2 and 4 all divide the 1000 scans of a block.
const char* const kPatterns[8] = {"0111", "01", "1", "0", "0011", "1", "10", "0"};

int32_t encode24(long double v)
{
    // Rounds to the nearest code and then clamps, because the positive end has one code less: 10
    // would round to 8388608 and is held at 8388607.
    long double raw = std::round(v / kScale);
    raw = std::fmax(-8388608.0L, std::fmin(8388607.0L, raw));
    return static_cast<int32_t>(raw);
}

// Counter ramp of step 1 that wraps 300 scans into the tested block.
uint32_t counterWord(long n)
{
    // The sum is made in 64 bits and cut to 32, which produces the wrap. At scan 123456 it is
    // 4294966996, or 300 below 2 to the power 32.
    return static_cast<uint32_t>(4294843540ULL + uint64_t(n));
}

// Lays out each scan as the analog words, the counter and the bit word. The analog code is made
// unsigned before it is shifted up by 8, which leaves the low byte zero and matches the jobs' bit
// offset of 8 within each word.
std::vector<char> simulatedBlock(long first)
{
    std::vector<uint32_t> w;
    for (long n = first; n < first + kScans; ++n) {
        for (const auto& signal : analogSignals())
            w.push_back(static_cast<uint32_t>(encode24(signal(n))) << 8);
        w.push_back(counterWord(n));
        uint32_t bits = 0;
        for (int d = 0; d < 8; ++d) {
            const std::string pattern = kPatterns[d];
            if (pattern[n % pattern.size()] == '1')
                bits |= 1u << d;
        }
        w.push_back(bits);
    }
    return words(w);
}

// Six significant digits, the form the results store is expected to use for its texts. Rounding to
// it also absorbs the small gap between the jobs' arithmetic and the long double used here.
std::string g(long double v)
{
    return (boost::format("%G") % static_cast<double>(v)).str();
}

class SimulatedSignals : public testing::Test {
protected:
    // Runs the whole block through the jobs once before each test, so the tests only read results.
    // The settings matter to the expected texts: three filter samples give three picks, and a
    // trigger point of 0 lies between the two levels of the square signal.
    void SetUp() override
    {
        details.blockSize = kScans;
        details.avgBlockCount = 1;
        details.filterSamplesCount = 3;
        details.triggerPoint = 0;
        for (int ai = 0; ai < 6; ++ai)
            jobs.push_back(std::make_shared<varno_cal::ZizedUziAnalogJob>(
                "AI" + std::to_string(ai), descriptor(ChannelType::AI, ai, 32 * ai + 8, 24),
                double(kScale), 0.0, details, results, true));
        jobs.push_back(std::make_shared<varno_cal::ZizedUziCounterJob>(
            "CNT0", descriptor(ChannelType::CNT, 0, 192, 32), results, true));
        jobs.push_back(std::make_shared<varno_cal::ZizedUziDigitalGroupJob>(
            "DI0", descriptor(ChannelType::DISCRET, 0, 224, 8), results, true, 8));
        // One block serves all jobs, and each finds its field by its own bit offset: 192 is the
        // counter in the seventh word and 224 the bits in the eighth.
        const std::vector<char> block = simulatedBlock(first);
        for (const auto& job : jobs)
            job->processSamples(block.data(), kScanSize, kScans);
    }

    // Passes the ideal signal through the same 24-bit encoding as the block, so the expected
    // values include the quantisation the jobs see.
    std::vector<long double> decoded(int ai) const
    {
        std::vector<long double> s;
        for (long n = first; n < first + kScans; ++n)
            s.push_back(encode24(analogSignals()[ai](n)) * kScale);
        return s;
    }

    static long double mean(const std::vector<long double>& s)
    {
        long double sum = 0;
        for (long double x : s)
            sum += x;
        return sum / s.size();
    }

    // Root mean square of the deviations from the mean, divided by the full sample count and not
    // by one less.
    static long double acRms(const std::vector<long double>& s)
    {
        const long double m = mean(s);
        long double sum = 0;
        for (long double x : s)
            sum += (x - m) * (x - m);
        return std::sqrt(sum / s.size());
    }

    // Correlation against the reference's mean-free samples, signed by the
    // reference's central difference, in degrees of the documented divisor.
    long double phase(int ai) const
    {
        // Channel 0 is the reference for every phase, so its own phase is 0.
        const std::vector<long double> ref = decoded(0);
        const std::vector<long double> s = decoded(ai);
        const long double refMean = mean(ref);
        long double corr = 0;
        long double gradient = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            corr += s[i] * (ref[i] - refMean);
            // The central difference needs a neighbour on both sides, so the first and last
            // samples are left out. A leading channel follows the reference's slope and makes the
            // sum positive; a lagging one makes it negative.
            if (i > 0 && i + 1 < s.size())
                gradient += (ref[i + 1] - ref[i - 1]) * s[i];
        }
        long double x = corr / s.size() / (acRms(ref) * acRms(s));
        // Rounding can push the quotient just past 1 or -1 for channels in phase or inverted,
        // where acos would return NaN.
        x = std::fmax(-1.0L, std::fmin(1.0L, x));
        const long double degrees = std::acos(x) / 3.14159265L * 180;
        return gradient < 0 ? -degrees : degrees;
    }

    // The literal texts in the tests depend on this start. It is 56 scans into a 100-scan period,
    // which fixes the trigger position, and it places the counter's wrap 300 scans into the block.
    const long first = 123456;
    MeasDetails details;
    MeasResults results;
    std::vector<std::shared_ptr<ZizedUziMeasurementJob>> jobs;
};

TEST_F(SimulatedSignals, SineWithOffsetGivesItsLevelsAndRms)
{
    const std::vector<long double> s = decoded(0);
    long double min = s[0], max = s[0], square = 0;
    for (long double x : s) {
        min = std::fmin(min, x);
        max = std::fmax(max, x);
        square += x * x;
    }
    EXPECT_EQ(results.getResult("AI0", "MIN"), g(min));
    EXPECT_EQ(results.getResult("AI0", "MAX"), g(max));
    EXPECT_EQ(results.getResult("AI0", "AVG"), g(mean(s)));
    EXPECT_EQ(results.getResult("AI0", "AVG2"), g(mean(s)));
    EXPECT_EQ(results.getResult("AI0", "RMS"), g(std::sqrt(square / s.size())));
    EXPECT_EQ(results.getResult("AI0", "ACRMS"), g(acRms(s)));
    // The literals guard against a shared error in the helpers above: the peak is 0.5 + 2, and the
    // AC part of a sine is its amplitude over the square root of two, 2 / 1.41421.
    EXPECT_EQ(results.getResult("AI0", "MAX"), "2.5");
    EXPECT_EQ(results.getResult("AI0", "ACRMS"), "1.41421");
}

TEST_F(SimulatedSignals, PhaseOfLeadingLaggingAndInvertedChannels)
{
    EXPECT_EQ(results.getResult("AI0", "PHASE"), "0");
    for (int ai : {1, 2, 3})
        EXPECT_EQ(results.getResult("AI" + std::to_string(ai), "PHASE"), g(phase(ai))) << ai;
    EXPECT_EQ(results.getResult("AI1", "PHASE"), "90");
    EXPECT_EQ(results.getResult("AI2", "PHASE"), "-60");
    // Half a turn may come out as 180 or -180, since an inverted channel gives a slope sum near
    // zero. Only the size of the angle is held to a literal.
    EXPECT_NEAR(std::fabs(results["AI3"].PHASE), 180.0, 1e-3);
}

TEST_F(SimulatedSignals, SawtoothPicksAndActualValues)
{
    const std::vector<long double> s = decoded(4);
    // Three picks from 1000 samples are the first, the one at 500 and the last. The first two are
    // both 56 scans into the ramp's period, about 0.6, and the last is 55 scans in, about 0.5.
    EXPECT_EQ(results.getFilterValues("AI4"), g(s[0]) + ";" + g(s[500]) + ";" + g(s[999]));
    EXPECT_EQ(results.getResult("AI4", "ACT"), g(s[999]));
    EXPECT_EQ(results.getResult("AI4", "DIFF"), g(s[0]) + "; " + g(s[999]));
}

TEST_F(SimulatedSignals, PulseGivesTriggerAndFirstDifferences)
{
    const std::vector<long double> s = decoded(5);
    std::size_t i = 0;
    // Finds the first low sample. The block starts at in-period scan 56 and the low stretch at 21,
    // so i is 100 - 56 + 21 = 65.
    while (!(s[i] < 0))
        ++i;
    ASSERT_LT(i, std::size_t(kScans / 2));
    // The text holds the value at the trigger, the last value and the number of scans after the
    // trigger: 1000 - 65 - 1 = 934.
    EXPECT_EQ(results.getResult("AI5", "TRIG"),
              g(s[i]) + ";" + g(s[999]) + ";" + std::to_string(kScans - i - 1));
    EXPECT_EQ(results.getResult("AI5", "DIFF_FIRST"), g(s[0]) + "; " + g(s[999]));
    EXPECT_EQ(results.getResult("AI5", "TRIG"), "-1;1;934");
}

TEST_F(SimulatedSignals, WrappingCounterRampInHex)
{
    const std::string last = (boost::format("%X") % counterWord(first + kScans - 1)).str();
    const std::string firstWord = (boost::format("%X") % counterWord(first)).str();
    EXPECT_EQ(results.getResult("CNT0", "ACT"), last);
    EXPECT_EQ(results.getResult("CNT0", "DIFF"), firstWord + "; " + last);
    // The first word is 300 below the wrap, FFFFFED4. The last scan comes 999 later, 699 past
    // zero, which is 2BB.
    EXPECT_EQ(results.getResult("CNT0", "DIFF"), "FFFFFED4; 2BB");
}

TEST_F(SimulatedSignals, DigitalBitsGiveTheirDutyCycles)
{
    // The single group job, named DI0, fills one record per bit, DI0 to DI7.
    for (int d = 0; d < 8; ++d) {
        const std::string pattern = kPatterns[d];
        long double ones = 0;
        for (long n = first; n < first + kScans; ++n)
            ones += pattern[n % pattern.size()] == '1';
        const long double p = ones / kScans;
        const std::string key = "DI" + std::to_string(d);
        EXPECT_EQ(results.getResult(key, "AVG"), g(p)) << key;
        // Samples of 0 and 1 with mean p have the variance p * (1 - p). For "0111" p is 0.75 and
        // the result is about 0.433; the constant patterns give 0.
        EXPECT_EQ(results.getResult(key, "ACRMS"), g(std::sqrt(p * (1 - p)))) << key;
    }
    EXPECT_EQ(results.getResult("DI0", "AVG"), "0.75");
}

// Two identical boards, one reduced job by job, the other by processBlock.
class BlockAgainstJobByJob : public testing::Test {
protected:
    // 31 bytes, so words of successive scans fall on changing alignments. It hides the 32-byte
    // constant of the same name used by the simulated board.
    static constexpr int kScanSize = 4 * 7 + 3;

    struct Board {
        MeasDetails details;
        MeasResults results;
        std::vector<std::shared_ptr<ZizedUziMeasurementJob>> jobs;
    };

    // Analog channels of 24, 16 and 32 bits (the reference AI0 is not the
    // first job), a counter, digital groups of 8 and 32 bits and one job
    // without a bound sample reader; the scan ends in a partial word.
    static void build(Board& board, int scans, int avgBlockCount)
    {
        // blockSize is the length of one averaging block, not of the whole read: 4100 scans with
        // two averaging blocks give 2050.
        board.details.blockSize = scans / avgBlockCount;
        board.details.avgBlockCount = avgBlockCount;
        board.details.filterSamplesCount = 4;
        board.details.triggerPoint = -0.5;
        board.results.addChannel("AI0");
        auto& jobs = board.jobs;
        const auto analog = [&](int nr, uint32_t bitOffset, uint32_t bits, double scale) {
            jobs.push_back(std::make_shared<varno_cal::ZizedUziAnalogJob>(
                "AI" + std::to_string(nr), descriptor(ChannelType::AI, nr, bitOffset, bits), scale,
                0.25, board.details, board.results, true));
        };
        analog(1, 8, 24, 1e-6);
        analog(0, 32 + 8, 24, 2e-6);
        jobs.push_back(std::make_shared<varno_cal::ZizedUziCounterJob>(
            "CNT0", descriptor(ChannelType::CNT, 0, 64, 32), board.results, true));
        // Eighteen channels share overlapping bytes from bit 96 on, starting at byte offsets 0, 1
        // or 2 and alternating between 24 and 16 bits. Each has its own scale, so a mix-up of
        // channels shows in the results.
        for (int nr = 2; nr < 20; ++nr)
            analog(nr, 96 + 8 * (nr % 3), nr % 2 ? 16 : 24, 1e-4 * nr);
        analog(20, 128, 32, 1e-9);
        // The 20-bit width is the one that cannot be decoded, so both paths have to pass over this
        // job alike.
        analog(21, 128, 20, 1.0);
        jobs.push_back(std::make_shared<varno_cal::ZizedUziDigitalGroupJob>(
            "DI0", descriptor(ChannelType::DISCRET, 0, 160, 8), board.results, true, 8));
        // Bit 224 is byte 28 of a 31-byte scan, so the fourth byte of this field belongs to the
        // next scan, and for the last scan it lies past the end of the data.
        jobs.push_back(std::make_shared<varno_cal::ZizedUziDigitalGroupJob>(
            "DI1", descriptor(ChannelType::DISCRET, 1, 224, 32), board.results, true, 32));
    }

    // A linear congruential generator whose 32-bit wrap is intended. It takes the top byte of the
    // state because the low bits of such a generator repeat after short cycles. Equal seeds give
    // equal blocks, so a failure can be repeated.
    static std::vector<char> block(int scans, uint32_t seed)
    {
        std::vector<char> bytes(static_cast<std::size_t>(scans) * kScanSize);
        uint32_t x = seed;
        for (char& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        return bytes;
    }

    static void expectSameRecords(Board& a, Board& b)
    {
        // DI0 and DI1 come up again in the loop over the bits, which only compares those records
        // twice.
        std::vector<std::string> names{"CNT0", "DI0", "DI1"};
        for (int nr = 0; nr < 22; ++nr)
            names.push_back("AI" + std::to_string(nr));
        for (int bit = 0; bit < 32; ++bit)
            names.push_back("DI" + std::to_string(bit));
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            scan_board::expectSameRecord(a.results[name], b.results[name]);
        }
        EXPECT_EQ(a.results.getRefChannelCorrectedValues(),
                  b.results.getRefChannelCorrectedValues());
        EXPECT_EQ(a.results.getRefChannelDerivedValues(), b.results.getRefChannelDerivedValues());
        EXPECT_EQ(a.details.triggerDoneChannels, b.details.triggerDoneChannels);
    }

    void runSteps(int scans, int avgBlockCount)
    {
        Board byJob;
        Board byBlock;
        build(byJob, scans, avgBlockCount);
        build(byBlock, scans, avgBlockCount);
        // The boards are kept for all three steps, so values carried over from an earlier block
        // are compared as well. Only the data changes, through the seeds 7, 8 and 9.
        for (uint32_t step = 0; step < 3; ++step) {
            const std::vector<char> data = block(scans, 7 + step);
            for (const auto& job : byJob.jobs)
                job->processSamples(data.data(), kScanSize, static_cast<unsigned>(scans));
            varno_cal::processBlock(byBlock.jobs, data.data(), kScanSize,
                                    static_cast<unsigned>(scans));
            expectSameRecords(byJob, byBlock);
        }
    }
};

TEST_F(BlockAgainstJobByJob, StoresTheSameBitsForASmallBlock)
{
    runSteps(7, 1);
}

TEST_F(BlockAgainstJobByJob, StoresTheSameBitsAcrossSeveralDecodingRuns)
{
    // 5003 scans are nine runs of 512 and a rest of 395, so both full runs and a shorter last one
    // are covered.
    runSteps(5003, 1);
}

TEST_F(BlockAgainstJobByJob, StoresTheSameBitsForSeveralBlocksPerRead)
{
    // Each averaging block has 2050 scans, four runs of 512 and two more, so its border does not
    // fall on a multiple of 512.
    runSteps(4100, 2);
}

TEST_F(BlockAgainstJobByJob, StoresTheSameBitsForOneScan)
{
    // With a single scan the first and the last sample are the same, and no sample has a
    // neighbour.
    runSteps(1, 1);
}

using LayoutCase = std::tuple<std::size_t, int, scan_board::Signal, varno_cal::LaneKernel>;

// Every board layout, block sizes around the decoding runs of 512 scans,
// the benchmark's signals and random bytes with calibrated scales, on every
// kernel (those this processor lacks are skipped).
class BlockAgainstJobByJobLayouts : public scan_board::KernelForcedTest<LayoutCase, 3> {};

TEST_P(BlockAgainstJobByJobLayouts, StoresTheSameBits)
{
    // The body uses the first three parts of the parameter; the kernel, the fourth, is left to the
    // fixture base.
    const scan_board::Layout& layout = scan_board::layouts()[std::get<0>(GetParam())];
    const int scans = std::get<1>(GetParam());
    const scan_board::Signal signal = std::get<2>(GetParam());
    const int avg = avgBlockCountFor(scans);
    scan_board::Board byJob(layout, signal, scans / avg, avg);
    scan_board::Board byBlock(layout, signal, scans / avg, avg);
    for (uint32_t step = 0; step < 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The fifth argument moves on by one block per step: for 512 scans it is 1000, 1512 and
        // 2024. The last one changes with each step too.
        stepBoth(byJob, byBlock, signal, scans, 1000 + step * scans, 11 + step);
        expectSameResults(byJob, byBlock);
    }
}

// Joins the parts with underscores, as GoogleTest allows only letters, digits and underscores in
// these names and needs them to be unique.
std::string layoutCaseName(const testing::TestParamInfo<LayoutCase>& info)
{
    return std::string(scan_board::layouts()[std::get<0>(info.param)].name) + "_" +
           std::to_string(std::get<1>(info.param)) + "_" +
           scan_board::signalName(std::get<2>(info.param)) + "_" +
           varno_cal::laneKernelName(std::get<3>(info.param));
}

// Combine forms every combination, which makes 6 * 2 * 3 = 36 cases for each layout. Range leaves
// out its end value, so the index stays within the list.
INSTANTIATE_TEST_SUITE_P(
    EveryLayout, BlockAgainstJobByJobLayouts,
    testing::Combine(testing::Range<std::size_t>(0, scan_board::layouts().size()),
                     testing::Values(1, 2, 511, 512, 513, 10000),
                     testing::Values(scan_board::Signal::Bench, scan_board::Signal::Random),
                     testing::Values(varno_cal::LaneKernel::Base, varno_cal::LaneKernel::Avx2,
                                     varno_cal::LaneKernel::Avx512)),
    layoutCaseName);

// Steps of changing size on the same jobs, up and down, and a new set of
// jobs of another layout on the same results store afterwards: whatever a
// step keeps for the next must follow the block it is given.
TEST(BlockAgainstJobByJobWalk, StepsOfChangingSizeAndLayout)
{
    const auto& all = scan_board::layouts();
    for (const char* name : {"A16C4D4", "A5", "M7C1D4x32"}) {
        SCOPED_TRACE(name);
        std::size_t index = 0;
        // The name must exist in layouts(), as the search runs until it finds it.
        while (std::string(all[index].name) != name)
            ++index;
        for (const scan_board::Signal signal :
             {scan_board::Signal::Bench, scan_board::Signal::Random}) {
            scan_board::Board byJob(all[index], signal, 1, 1);
            scan_board::Board byBlock(all[index], signal, 1, 1);
            uint32_t seed = 3;
            // Large and small sizes alternate, so a step often follows one that was much larger or
            // much smaller, and 10000 returns after short steps.
            for (const int scans : {513, 1, 10000, 2, 512, 4099, 511, 3, 10000}) {
                SCOPED_TRACE(scans);
                const int avg = avgBlockCountFor(scans);
                for (scan_board::Board* board : {&byJob, &byBlock}) {
                    // The jobs are kept, so the block settings are changed in place, on both
                    // boards and before the step that uses them.
                    board->details.blockSize = scans / avg;
                    board->details.avgBlockCount = avg;
                }
                stepBoth(byJob, byBlock, signal, scans, seed * 977, seed);
                ++seed;
                expectSameResults(byJob, byBlock);
            }
        }
    }
}

// Two measurements one after the other in one process, of different
// geometries: the second board's jobs replace the first's.
TEST(BlockAgainstJobByJobWalk, MeasurementsOfDifferentGeometries)
{
    const auto& all = scan_board::layouts();
    const int sizes[] = {10000, 513, 2, 10000, 512};
    for (std::size_t m = 0; m < 2 * all.size(); ++m) {
        const scan_board::Layout& layout = all[(m * 7) % all.size()];
        const int scans = sizes[m % 5];
        SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(scans));
        const int avg = avgBlockCountFor(scans);
        // Both boards are destroyed at the end of each pass, so only what outlives them in the
        // process can carry over to the next layout and size.
        scan_board::Board byJob(layout, scan_board::Signal::Random, scans / avg, avg);
        scan_board::Board byBlock(layout, scan_board::Signal::Random, scans / avg, avg);
        stepBoth(byJob, byBlock, scan_board::Signal::Random, scans, 0, static_cast<uint32_t>(m));
        expectSameResults(byJob, byBlock);
    }
}

TEST(ProcessBlock, HandsTheBlockToJobsItDoesNotDecodeInListOrder)
{
    // A job type of the test's own, which processBlock cannot know how to decode. It notes each
    // call with its arguments and returns no samples.
    struct Recording : ZizedUziMeasurementJob {
        Recording(std::string name, std::vector<std::string>& calls)
            : ZizedUziMeasurementJob(name, SampleDescriptor()), calls(calls)
        {
        }
        std::vector<double> processSamples(const char*, int scanSize, unsigned count) override
        {
            calls.push_back(name + ":" + std::to_string(scanSize) + ":" + std::to_string(count));
            return {};
        }
        // Refers to the list owned by the test, which is declared before the jobs and outlives
        // them; both jobs write to it, so it records their order.
        std::vector<std::string>& calls;
    };
    std::vector<std::string> calls;
    const std::vector<char> data(12);
    // Twelve bytes are three scans of 4. Each job should be called once with the whole block, A
    // before B.
    varno_cal::processBlock({std::make_shared<Recording>("A", calls),
                             std::make_shared<Recording>("B", calls)},
                            data.data(), 4, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"A:4:3", "B:4:3"}));
}

} // namespace
