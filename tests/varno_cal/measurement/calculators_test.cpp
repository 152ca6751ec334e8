/*
 * Checks the calculators on sample vectors small enough to work out by hand, then the parsing of
 * channel names and the limits of the measurement settings. A calculator is built on a channel
 * name and a MeasResults, is called with the samples, and leaves its values in that channel's
 * record, which the tests read as numbers or as text. Order matters for the phase: it needs the AC
 * RMS of the channel and the vectors left by the reference channel. The special samples also
 * depend on MeasDetails, which holds both their settings and the list of channels whose first
 * values are done.
 */
#include "calculon.h"
#include "calculon_avg_rms.h"
#include "calculon_cnt.h"
#include "calculon_di.h"
#include "calculon_min_max.h"
#include "calculon_phase.h"
#include "calculon_special_samples.h"
#include "meas_details.h"
#include "meas_results.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using varno_cal::getChannelID;

// NaN compares unequal even to itself, so results are tested with isnan and not with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each sample equals its own index, so an expected value also tells which position was picked.
std::vector<double> ramp(int n)
{
    std::vector<double> s;
    for (int i = 0; i < n; ++i)
        s.push_back(i);
    return s;
}

TEST(CalculonMinMax, WritesExtremesOrZeroForNoSamples)
{
    struct Case {
        std::vector<double> samples;
        double min;
        double max;
    };
    // No samples give zeros and not infinities or NaN. A NaN after the first sample is passed
    // over, leaving 1 and 3 as the extremes.
    const Case cases[] = {
        {{}, 0.0, 0.0},
        {{3, -2, 5}, -2.0, 5.0},
        {{1, kNaN, 3}, 1.0, 3.0},
    };
    for (const auto& c : cases) {
        MeasResults results;
        varno_cal::CalculonMinMax{"AI0", results}(c.samples);
        EXPECT_EQ(results["AI0"].MIN, c.min);
        EXPECT_EQ(results["AI0"].MAX, c.max);
    }
}

TEST(CalculonMinMax, NaNFirstSampleStaysTheResult)
{
    // Ordered comparisons with NaN are false, so neither 1 nor 2 replaces a NaN that was taken as
    // the starting extreme.
    MeasResults results;
    varno_cal::CalculonMinMax{"AI0", results}({kNaN, 1, 2});
    EXPECT_TRUE(std::isnan(results["AI0"].MIN));
    EXPECT_TRUE(std::isnan(results["AI0"].MAX));
}

TEST(CalculonAvgRms, WritesMeansRmsAndAcRms)
{
    MeasResults results;
    varno_cal::CalculonAvgRms{"AI0", results}({1, 2, 3, 4});
    const ChannelResults& r = results["AI0"];
    EXPECT_EQ(r.AVG, 2.5);
    EXPECT_EQ(r.AVG2, 2.5);
    // The deviations from 2.5 are -1.5, -0.5, 0.5 and 1.5. Their squares add up to 5, and 5 / 4 =
    // 1.25, so the divisor is the number of samples and not one less. For the RMS, (1 + 4 + 9 +
    // 16) / 4 = 7.5.
    EXPECT_DOUBLE_EQ(r.ACRMS, std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(r.RMS, std::sqrt(7.5));
}

TEST(CalculonAvgRms, NoSamplesGiveNaNExceptTheRunningMean)
{
    MeasResults results;
    varno_cal::CalculonAvgRms{"AI0", results}({});
    const ChannelResults& r = results["AI0"];
    // Without samples AVG stays at zero, while the other three come out as NaN; a caller cannot
    // tell an empty read from a zero mean by AVG alone.
    EXPECT_EQ(r.AVG, 0.0);
    EXPECT_TRUE(std::isnan(r.AVG2));
    EXPECT_TRUE(std::isnan(r.RMS));
    EXPECT_TRUE(std::isnan(r.ACRMS));
}

TEST(CalculonCNT, WritesLastAndFirstSamples)
{
    MeasResults results;
    varno_cal::CalculonCNT cnt{"CNT0", results};
    cnt({7, 8, 9});
    EXPECT_EQ(results["CNT0"].ACT, 9.0);
    EXPECT_EQ(results["CNT0"].DIFF1_actual, 7.0);
    EXPECT_EQ(results["CNT0"].DIFF2_actual, 9.0);
    // An empty call must leave the last count in place and not reset it to zero.
    cnt({});
    EXPECT_EQ(results["CNT0"].ACT, 9.0);
}

// Reference AI0 and a second channel AI1, each reduced by AvgRms and Phase
// as their jobs do.
class CalculonPhaseTest : public testing::Test {
protected:
    CalculonPhaseTest()
    {
        results.addChannel("AI0");
        results.addChannel("AI1");
    }

    // AvgRms has to run first, because Phase divides by the ACRMS that it writes.
    void analog(const std::string& name, const std::vector<double>& s)
    {
        varno_cal::CalculonAvgRms{name, results}(s);
        varno_cal::CalculonPhase{name, results}(s);
    }

    MeasResults results;
    // The mean is 0 and the AC RMS is 1, so the correlation of the wave with itself is exactly 1.
    const std::vector<double> wave{1, -1, 1, -1, 1, -1, 1, -1};
};

TEST_F(CalculonPhaseTest, ReferenceWritesZeroAndRebuildsItsVectors)
{
    // A value other than zero is planted so that a written zero can be told from a record left
    // alone.
    results["AI0"].PHASE = 5;
    analog("AI0", {1, 2, 4, 9});
    EXPECT_EQ(results["AI0"].PHASE, 0.0);
    // The mean of 1, 2, 4, 9 is 4, which is subtracted from each sample. The derived values are
    // next minus previous sample, 4 - 1 = 3 and 9 - 2 = 7, with zero at both ends, where a
    // neighbour is missing.
    EXPECT_EQ(results.getRefChannelCorrectedValues(), (std::vector<double>{-3, -2, 0, 5}));
    EXPECT_EQ(results.getRefChannelDerivedValues(), (std::vector<double>{0, 3, 7, 0}));
}

TEST_F(CalculonPhaseTest, ChannelKeepsItsPhaseWithoutReferenceVectors)
{
    // AI0 has not been reduced in this test, so there is nothing to correlate with and the planted
    // phase must survive.
    results["AI1"].PHASE = 12.5;
    analog("AI1", wave);
    EXPECT_EQ(results["AI1"].PHASE, 12.5);
}

TEST_F(CalculonPhaseTest, IdenticalSignalIsInPhaseAndInvertedIsOpposite)
{
    analog("AI0", wave);
    analog("AI1", wave);
    EXPECT_EQ(results["AI1"].PHASE, 0.0);
    std::vector<double> inverted;
    for (double x : wave)
        inverted.push_back(-x);
    analog("AI1", inverted);
    // The correlation is -1, a half turn. The expected number is 180 * pi / 3.14159265, so the
    // conversion to degrees with pi rounded to eight decimals is part of the result. The absolute
    // value leaves the sign open.
    EXPECT_DOUBLE_EQ(std::fabs(results["AI1"].PHASE), 180.00000020567998);
}

TEST_F(CalculonPhaseTest, ReferenceVectorsOfAnotherLengthAreNotRead)
{
    // The reference has 8 samples; a channel of 12 and one of 3 are tried, so a mismatch in either
    // direction must leave the phase alone.
    analog("AI0", wave);
    results["AI1"].PHASE = 7;
    analog("AI1", {0, 1, 0, -1, 0, 1, 0, -1, 0, 1, 0, -1});
    EXPECT_EQ(results["AI1"].PHASE, 7.0);
    analog("AI1", {0, 1, 0});
    EXPECT_EQ(results["AI1"].PHASE, 7.0);
}

// x = correlation / (ACRMS ref * ACRMS channel) = 1 / (1 * a);
// outside (-1, 1) x is truncated to an int32, NaN and overflow to INT32_MIN.
TEST_F(CalculonPhaseTest, CorrelationOutsideTheOpenUnitRangeIsTruncated)
{
    struct Case {
        double channelAcRms;
        double phase; // NaN: acos out of its domain
    };
    // The rows give x = 1.0000001, cut to 1 with acos 0; x = -1.3, cut to -1, a half turn; and x =
    // 2.5, cut to 2, where acos is NaN. An AC RMS of 0 makes x infinite and 1e-300 makes it 1e300,
    // and both end at INT32_MIN, again outside the domain of acos.
    const double r = 1.0;
    // clang-format off
    const Case cases[] = {
        {r / 1.0000001, 0.0},
        {-r / 1.3, 180.00000020567998},
        {r / 2.5, kNaN},
        {0.0, kNaN},
        {1e-300, kNaN},
        {-1e-300, kNaN},
    };
    // clang-format on
    analog("AI0", wave);
    for (const auto& c : cases) {
        // Set by hand, with Phase run alone, because AvgRms would overwrite it with 1, the true AC
        // RMS of the wave.
        results["AI1"].ACRMS = c.channelAcRms;
        varno_cal::CalculonPhase{"AI1", results}(wave);
        const double phase = std::fabs(results["AI1"].PHASE);
        if (std::isnan(c.phase))
            EXPECT_TRUE(std::isnan(phase)) << c.channelAcRms;
        else
            EXPECT_DOUBLE_EQ(phase, c.phase) << c.channelAcRms;
    }
}

TEST_F(CalculonPhaseTest, NaNCorrelationGivesNaNPhase)
{
    analog("AI0", wave);
    results["AI1"].ACRMS = kNaN;
    varno_cal::CalculonPhase{"AI1", results}(wave);
    EXPECT_TRUE(std::isnan(results["AI1"].PHASE));
}

// Details and results live as long as one test, so successive calls of run act like successive
// reads of one measurement.
class SpecialSamplesTest : public testing::Test {
protected:
    void run(const std::vector<double>& s)
    {
        varno_cal::CalculonSpecialSamples{"AI0", details, results}(s);
    }

    MeasDetails details;
    MeasResults results;
};

TEST_F(SpecialSamplesTest, PicksEvenlySpacedSamplesOfTheLastBlock)
{
    struct Case {
        int points;
        int avgBlocks;
        std::string filt;
    };
    // The first and last sample of the block are among the picks. Three points put the middle one
    // at 49.5, which comes out as 50. With three blocks of 100, the picks start at 2 * 100 = 200,
    // so the earlier blocks are not used.
    const Case cases[] = {
        {2, 1, "0;99"},
        {3, 1, "0;50;99"},
        {4, 1, "0;33;66;99"},
        {2, 3, "200;299"},
    };
    for (const auto& c : cases) {
        details.blockSize = 100;
        details.filterSamplesCount = c.points;
        details.avgBlockCount = c.avgBlocks;
        run(ramp(100 * c.avgBlocks));
        EXPECT_EQ(results.getFilterValues("AI0"), c.filt) << c.points;
    }
}

TEST_F(SpecialSamplesTest, FewerThanTwoPointsKeepThePreviousPicks)
{
    details.filterSamplesCount = 2;
    run(ramp(100));
    // One point leaves the picks of the ramp untouched, but the rest of the calculation still
    // runs: ACT takes the new value 5.
    details.filterSamplesCount = 1;
    run(std::vector<double>(100, 5.0));
    EXPECT_EQ(results.getFilterValues("AI0"), "0;99");
    EXPECT_EQ(results["AI0"].ACT, 5.0);
}

TEST_F(SpecialSamplesTest, FirstValuesAreTakenOncePerRun)
{
    run(ramp(100));
    std::vector<double> later(100, 7.0);
    later[0] = 3;
    run(later);
    // The reference follows the live record, so the check after the third run sees what that run
    // wrote.
    const ChannelResults& r = results["AI0"];
    EXPECT_EQ(r.DIFF1_first, 0.0);
    EXPECT_EQ(r.DIFF2_first, 99.0);
    EXPECT_EQ(r.DIFF1_actual, 3.0);
    EXPECT_EQ(r.DIFF2_actual, 7.0);
    // Taking the channel off this list is what makes the next read store first values again, here
    // 3 in place of 0.
    details.firstDoneChannels.clear();
    run(later);
    EXPECT_EQ(r.DIFF1_first, 3.0);
}

// All samples are 1 except a single -1 at position `at` of the last block. There must be at least
// one block and `at` must lie in 0 to 99, or the write falls outside the vector.
std::vector<double> pulse(int blocks, int at)
{
    std::vector<double> s(100 * blocks, 1.0);
    s[100 * (blocks - 1) + at] = -1.0;
    return s;
}

TEST_F(SpecialSamplesTest, TriggerInTheFirstHalfOfTheLastBlockIsTaken)
{
    details.triggerPoint = 0.0;
    run(pulse(1, 49));
    // The last field is the distance from the trigger to the end of the read: 99 - 49 = 50.
    EXPECT_EQ(results.getResult("AI0", "TRIG"), "-1;1;50");
}

TEST_F(SpecialSamplesTest, TriggerInTheSecondHalfIsLookedForAgainNextRead)
{
    // Position 50 is the first one of the second half, so no length is stored and the search stays
    // open. The next read finds position 10, giving 99 - 10 = 89. The third would give 99, but a
    // trigger once found is kept.
    run(pulse(1, 50));
    EXPECT_EQ(results["AI0"].DIFF_length, 0u);
    run(pulse(1, 10));
    EXPECT_EQ(results["AI0"].DIFF_length, 89u);
    run(pulse(1, 0));
    EXPECT_EQ(results["AI0"].DIFF_length, 89u);
}

TEST_F(SpecialSamplesTest, TriggerLengthCountsFromTheEndOfTheWholeRead)
{
    details.avgBlockCount = 2;
    run(pulse(2, 10));
    // The length is the last index of the read minus the position within the last block: 199 - 10
    // = 189.
    EXPECT_EQ(results["AI0"].DIFF_length, 189u);
}

TEST_F(SpecialSamplesTest, ReadShorterThanTheSettingsWritesNothing)
{
    // Three blocks of 100 samples are expected and only 100 arrive. The channel must also stay off
    // the first-values list, so that a later full read can still supply them.
    details.avgBlockCount = 3;
    run(ramp(100));
    EXPECT_EQ(results["AI0"].ACT, 0.0);
    EXPECT_TRUE(details.firstDoneChannels.empty());
    EXPECT_EQ(results.getFilterValues("AI0"), "No result");
}

TEST(CalculonDI, EveryBitOfTheGroupGetsMeanAndAcRms)
{
    MeasResults results;
    varno_cal::CalculonDI{"DI1", results, 8}(std::vector<double>(10, 0x81));
    EXPECT_EQ(results["DI1"].ACT, 129.0);
    for (int bit = 8; bit < 16; ++bit) {
        const ChannelResults& r = results["DI" + std::to_string(bit)];
        EXPECT_EQ(r.AVG, bit == 8 || bit == 15 ? 1.0 : 0.0) << bit;
        EXPECT_EQ(r.ACRMS, 0.0) << bit;
    }
}

TEST(CalculonDI, HalfDutyBitHasAcRmsOfOneHalf)
{
    MeasResults results;
    // Bit 31 is set in half of the words: the mean is 0.5 and the AC RMS is sqrt(0.5 - 0.25) =
    // 0.5. The word 0x80000000 is above the int32 maximum, so this also checks that the top bit
    // survives the conversion from double.
    varno_cal::CalculonDI{"DI0", results, 32}({0x80000000, 0, 0x80000000, 0});
    EXPECT_EQ(results["DI31"].AVG, 0.5);
    EXPECT_EQ(results["DI31"].ACRMS, 0.5);
    EXPECT_EQ(results["DI0"].ACT, 0.0);
}

TEST(CalculonDI, NoSamplesGiveNaNAcRms)
{
    MeasResults results;
    varno_cal::CalculonDI{"DI0", results, 8}({});
    EXPECT_TRUE(std::isnan(results["DI3"].ACRMS));
}

TEST(CalculonDI, WordsWithoutAnIntegerValueCountAsZero)
{
    MeasResults results;
    // NaN and both huge values count as zero words but stay in the divisor: bit 0 is set in one of
    // four, giving 0.25.
    varno_cal::CalculonDI{"DI0", results, 8}({kNaN, 1e300, -1e300, 1});
    EXPECT_EQ(results["DI0"].AVG, 0.25);
}

// Bits of the group's word that are no line of the board are not measured:
// they get no record.
TEST(CalculonDI, OnlyTheGroupsLinesGetBitRecords)
{
    MeasResults results;
    // The mask 0x07 keeps bits 0 to 2, which are DI8 to DI10. It limits only the bit records: ACT
    // of the group still shows the whole word, FF.
    varno_cal::CalculonDI{"DI1", results, 8, 0x07}(std::vector<double>(10, 0xFF));
    for (int bit = 8; bit < 16; ++bit) {
        const std::string name = "DI" + std::to_string(bit);
        const bool line = bit < 11;
        EXPECT_EQ(results.getResult(name, "AVG"), line ? "1" : "No result") << name;
        EXPECT_EQ(results.getResult(name, "ACRMS"), line ? "0" : "No result") << name;
    }
    EXPECT_EQ(results.getResult("DI1", "ACT"), "000000FF");
}

// Collects the keys that give any text but "No result". Filter values have their own getter, so
// FILT is asked for separately.
std::set<std::string> answeredKeys(MeasResults& results, const std::string& channel)
{
    std::set<std::string> answered;
    for (const char* key : {"ACT", "DIFF", "MIN", "MAX", "AVG", "AVG2", "RMS", "ACRMS", "PHASE",
                            "DIFF_FIRST", "TRIG", "LASTFRAME", "FILT"}) {
        const std::string text = std::string(key) == "FILT" ? results.getFilterValues(channel)
                                                            : results.getResult(channel, key);
        if (text != "No result")
            answered.insert(key);
    }
    return answered;
}

// Each calculator makes the keys it computes answer, and only those: every
// other key of its channel answers "No result", not the zero of the record.
TEST(Calculators, ChannelAnswersExactlyTheKeysItsCalculatorsCompute)
{
    struct Case {
        const char* name;
        std::function<void(MeasResults&, MeasDetails&)> run;
        const char* channel;
        std::set<std::string> answered;
    };
    // Ten samples match the block size of 10 and one block set in the loop below, so a case gets a
    // full read unless it changes the settings.
    const std::vector<double> samples(10, 3.0);
    const Case cases[] = {
        {"analog",
         [&](MeasResults& r, MeasDetails& d) {
             r.addChannel("AI0");
             varno_cal::CalculonMinMax{"AI0", r}(samples);
             varno_cal::CalculonAvgRms{"AI0", r}(samples);
             varno_cal::CalculonPhase{"AI0", r}(samples);
             varno_cal::CalculonSpecialSamples{"AI0", d, r}(samples);
         },
         "AI0",
         {"ACT", "DIFF", "MIN", "MAX", "AVG", "AVG2", "RMS", "ACRMS", "PHASE", "DIFF_FIRST", "TRIG",
          "FILT"}},
        {"analog whose phase has no reference vectors",
         [&](MeasResults& r, MeasDetails&) {
             r.addChannel("AI0");
             varno_cal::CalculonPhase{"AI1", r}(samples);
         },
         "AI1",
         {}},
        {"analog whose read the settings do not fit",
         [&](MeasResults& r, MeasDetails& d) {
             d.blockSize = 100;
             varno_cal::CalculonSpecialSamples{"AI0", d, r}(samples);
         },
         "AI0",
         {}},
        {"counter",
         [&](MeasResults& r, MeasDetails&) {
             varno_cal::CalculonCNT{"CNT0", r}(samples);
         },
         "CNT0",
         {"ACT", "DIFF"}},
        {"counter without samples",
         [&](MeasResults& r, MeasDetails&) {
             varno_cal::CalculonCNT{"CNT0", r}({});
         },
         "CNT0",
         {}},
        {"group and bit",
         [&](MeasResults& r, MeasDetails&) {
             varno_cal::CalculonDI{"DI0", r, 8}(samples);
         },
         "DI0",
         {"ACT", "AVG", "ACRMS"}},
        {"bit alone",
         [&](MeasResults& r, MeasDetails&) {
             varno_cal::CalculonDI{"DI0", r, 8}(samples);
         },
         "DI7",
         {"AVG", "ACRMS"}},
        {"group without samples",
         [&](MeasResults& r, MeasDetails&) {
             varno_cal::CalculonDI{"DI0", r, 8}({});
         },
         "DI0",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both objects are new for each case, so keys answered in one case cannot show up in the
        // next.
        MeasResults results;
        MeasDetails details;
        details.blockSize = 10;
        details.avgBlockCount = 1;
        details.filterSamplesCount = 2;
        // Runs after the settings are filled in, so that a case can override them, as the one with
        // a block size of 100 does.
        c.run(results, details);
        EXPECT_EQ(answeredKeys(results, c.channel), c.answered);
    }
}

TEST(GetChannelID, ReadsTheNumberAtTheEndOfTheName)
{
    // A name without digits, or an empty one, gives -1 and no exception. Letters before the number
    // do not matter.
    const std::pair<const char*, int> cases[] = {
        {"DI3", 3}, {"Discret12", 12}, {"AI", -1}, {"", -1}, {"SubBoardCNT3", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(getChannelID(c.first), c.second) << c.first;
}

TEST(GetChannelID, RefusesARestThatIsNotANumber)
{
    // The number runs from the first digit to the end of the name, so "1B" and "1 " are refused,
    // and 99999999999 is refused because it does not fit an int.
    for (const char* name : {"A1B", "DI99999999999", "DI1 "})
        EXPECT_THROW(getChannelID(name), boost::bad_lexical_cast) << name;
}

TEST(CalculonDI, GroupNameWithoutANumberAtItsEndIsRefused)
{
    MeasResults results;
    // The name is parsed on construction, before any samples. The extra parentheses keep the macro
    // from splitting its argument at the commas inside the braces.
    EXPECT_THROW((varno_cal::CalculonDI{"DI1x", results, 8}), boost::bad_lexical_cast);
}

TEST(MeasDetails, StartsWithTheDocumentedDefaults)
{
    const MeasDetails d;
    EXPECT_EQ(d.blockSize, 100);
    EXPECT_EQ(d.blockCount, 64);
    EXPECT_EQ(d.startSkipBase, 1000);
    EXPECT_EQ(d.filterSamplesCount, 2);
    EXPECT_EQ(d.sampleBytes, 4);
    EXPECT_EQ(d.avgBlockCount, 1);
    EXPECT_EQ(d.scanSize, 0);
    EXPECT_FALSE(d.boardProperties.document_element());
}

struct GeometryCase {
    const char* what;
    int32_t blockSize;
    int32_t scanSize;
    int32_t avgBlockCount;
    int32_t filterPoints;
    bool fits;
};

TEST(MeasDetails, SettingsAreCheckedAgainstTheGeometryTheyAreUsedWith)
{
    // Of 64 blocks at least one must stay free, so 63 fit and 64 do not. A read takes blockSize *
    // scanSize * avgBlockCount bytes: 1000000 * 1000 * 2 = 2000000000 is below the int32 maximum
    // of 2147483647, and three blocks are above it. The largest blocks give about 9.2e18, which a
    // product in 32 bits could wrap into something that seems to fit.
    const GeometryCase cases[] = {
        {"one block", 1000, 44, 1, 2, true},
        {"one block of the ring left free", 1000, 44, 63, 2, true},
        {"no block left free", 1000, 44, 64, 2, false},
        {"read just fits 32 bits", 1000000, 1000, 2, 2, true},
        {"read beyond 32 bits", 1000000, 1000, 3, 2, false},
        {"read of the largest blocks", 0x7FFFFFFF, 0x7FFFFFFF, 2, 2, false},
        {"filter points fill the block", 100, 4, 1, 100, true},
        {"filter points beyond the block", 100, 4, 1, 101, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MeasDetails d;
        d.blockSize = c.blockSize;
        d.scanSize = c.scanSize;
        d.blockCount = 64;
        // Accepted whatever the geometry: it is checked when used.
        ASSERT_TRUE(d.setAvgBlockCount(c.avgBlockCount));
        ASSERT_TRUE(d.setFilterSamplesCount(c.filterPoints));
        EXPECT_EQ(d.geometryMismatch().empty(), c.fits) << d.geometryMismatch();
    }
}

TEST(MeasDetails, RefusesValuesNoGeometryCanUseAtOnce)
{
    MeasDetails d;
    // Values other than the defaults 1 and 2, so that the checks at the end can tell a kept value
    // from a reset one.
    d.avgBlockCount = 5;
    d.filterSamplesCount = 3;
    for (const int32_t count :
         {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        EXPECT_FALSE(d.setAvgBlockCount(count)) << count;
    }
    for (const int32_t count :
         {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        EXPECT_FALSE(d.setFilterSamplesCount(count)) << count;
    }
    EXPECT_EQ(d.avgBlockCount, 5);
    EXPECT_EQ(d.filterSamplesCount, 3);
    // Zero is allowed for filter points but refused for averaged blocks, since a read needs at
    // least one block.
    EXPECT_TRUE(d.setFilterSamplesCount(0));
}

} // namespace
