/*
 * The tests turn channel results into display text through formatters that look up record members
 * by name in a shared table. The fixture fills that table once; each formatter then receives the
 * record to read at the call. Filters may replace the plain number format, chosen by whether their
 * word occurs in the channel name. Names the table does not know read as 0 instead of failing.
 */
#include "channel_result_formatter.h"
#include "meas_results.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using Filters = std::vector<boost::shared_ptr<Filter>>;
using Pair = std::pair<double, double>;

boost::shared_ptr<Filter> hexFilter(const char* word, const char* format)
{
    return boost::make_shared<FilterT<unsigned int>>(word, format);
}

class FormatterTest : public ::testing::Test {
protected:
    // The table must be filled before a formatter is used, since member names are resolved through
    // it.
    FormatterTest() { createChannelResultWrapper(wrap); }

    uni::StructWrap<ChannelResults, std::string> wrap;
    ChannelResults record;
};

TEST(FilterTest, TurnsTheValueIntoAnUnsignedWord)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The value is cut toward zero to a 64-bit integer, and the low 32 bits are printed. So -3.9
    // becomes -3 and prints as FFFFFFFD, while 4294967297 is 2^32 + 1 and prints as 1.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {255.0, "FF"},
        {3.9, "3"},
        {-1.0, "FFFFFFFF"},
        {-3.9, "FFFFFFFD"},
        {4294967296.0, "0"},
        {4294967297.0, "1"},
        {-9223372036854775808.0, "0"},
        // No 64-bit integer holds these; they keep their general form.
        {9223372036854775808.0, "9.22337E+18"},
        {1e300, "1E+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    const FilterT<unsigned int> filter("CNT", "%X");
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, filter.toString(c.value)) << c.value;
    EXPECT_EQ("00000081", FilterT<unsigned int>("DI", "%08X").toString(129.0));
}

TEST_F(FormatterTest, FirstFilterWhoseWordOccursInTheChannelFormats)
{
    record.ACT = 255;
    // For DI_CNT both words match and the order of the list decides. The match is on any part of
    // the name, which is why DISCRET3 takes the DI filter, and it is case-sensitive, so cnt0 falls
    // back to the plain number.
    const FilteredChannelResultFormatterT<double> diFirst(
        "ACT", wrap, {hexFilter("DI", "%08X"), hexFilter("CNT", "%X")});
    const FilteredChannelResultFormatterT<double> cntFirst(
        "ACT", wrap, {hexFilter("CNT", "%X"), hexFilter("DI", "%08X")});
    // clang-format off
    const struct {
        // This is a reference, so both formatters have to outlive the table of cases.
        const FilteredChannelResultFormatterT<double>& formatter;
        const char* channel;
        const char* expected;
    } cases[] = {
        {diFirst, "DI_CNT", "000000FF"},
        {cntFirst, "DI_CNT", "FF"},
        {diFirst, "SubBoardCNT0", "FF"},
        {diFirst, "DISCRET3", "000000FF"},
        {diFirst, "AI0", "255"},
        {diFirst, "cnt0", "255"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.formatter.formatResult(c.channel, record)) << c.channel;
}

TEST_F(FormatterTest, PairFilterFormatsBothValues)
{
    record.DIFF1_actual = -1;
    record.DIFF2_actual = 26;
    const FilteredChannelResultFormatterPairT<Pair> formatter("DIFF1_actual", "DIFF2_actual", wrap,
                                                              {hexFilter("CNT", "%X")});
    // The filter is applied to each value by itself and the two texts are joined with "; ". 26 is
    // 1A in hexadecimal.
    EXPECT_EQ("FFFFFFFF; 1A", formatter.formatResult("CNT2", record));
    EXPECT_EQ("-1; 26", formatter.formatResult("AI2", record));
}

TEST_F(FormatterTest, MemberMissingFromTheTableReadsZero)
{
    record.MIN = 1;
    EXPECT_EQ("0", ChannelResultFormatterT<double>("NOPE", wrap).formatResult("AI0", record));
    EXPECT_EQ("1; 0",
              ChannelResultFormatterPairT<Pair>("MIN", "NOPE", wrap).formatResult("AI0", record));
}

TEST_F(FormatterTest, MemberListTakesEveryPieceAsAName)
{
    record.MIN = 1;
    record.DIFF_length = 14;
    // Splitting at ';' keeps empty pieces, and each piece yields one value. "MIN;" has two pieces
    // and gives "1;0"; even the empty list is one empty piece. Names are found regardless of case,
    // as "min" shows.
    const struct {
        const char* list;
        const char* expected;
    } cases[] = {
        {"MIN", "1"},
        {"DIFF_length;;NOPE;min", "14;0;0;1"},
        {"MIN;", "1;0"},
        {"", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected,
                  ChannelResultFormatterStringT<double>(c.list, wrap).formatResult("AI0", record))
            << '"' << c.list << '"';
    }
}

TEST_F(FormatterTest, FormatterReadsTheRecordItIsGiven)
{
    ChannelResults other;
    other.MAX = 9;
    record.MAX = 1;
    const ChannelResultFormatterT<double> formatter("MAX", wrap);
    // The table describes members and not one particular record, so the same formatter can serve
    // both.
    EXPECT_EQ("9", formatter.formatResult("AI0", other));
    EXPECT_EQ("1", formatter.formatResult("AI0", record));
}

TEST(CanFrameFormatterTest, PrintsBytesAsTwoUpperCaseHexDigits)
{
    EXPECT_EQ("0A", ChannelResultFormatterCANFD::formatHex(0x0A));
    EXPECT_EQ("FF", ChannelResultFormatterCANFD::formatHex(0xFF));
    EXPECT_EQ("00", ChannelResultFormatterCANFD::formatHex(0));
}

} // namespace
