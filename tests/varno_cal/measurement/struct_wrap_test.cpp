/*
 * Checks named access to the numeric fields of a ChannelResults record through uni::StructWrap:
 * lookup, reading, writing and text output. The fixture registers the fields and points
 * wrap.current at its own record, so a test can change the record directly and look through the
 * wrapper, or the reverse. Conversions drop the fraction first and then require the value to fit.
 * A refused conversion makes GetParam return false and print to stdout, while Get and Set on a
 * member accessor throw a boost::numeric exception; the target keeps its value either way.
 */
#include "meas_results.h"
#include "uni_struct_member.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using ResultWrap = uni::StructWrap<ChannelResults, std::string>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// GoogleTest builds a new fixture for each test, so changed values, registrations and a moved
// current pointer do not carry over.
class StructWrapTest : public ::testing::Test {
protected:
    StructWrapTest()
    {
        createChannelResultWrapper(wrap);
        wrap.current = &record;
    }

    // Lookup here ignores letter case too: the write test asks for "diff_length" and gets
    // DIFF_length.
    uni::StructMemberBase& accessor(const std::string& name) { return *wrap.members.at(name); }

    ResultWrap wrap;
    ChannelResults record;
};

// Outcome of reading the member ACT as T through GetParam.
struct Read {
    bool ok;
    // Widened to one type so that each readActAs<T> has the same signature and fits the function
    // pointer in the case table. After a failed read it is just the 42 put there beforehand.
    long double value;
    std::string report;
};

template <class T>
Read readActAs(ResultWrap& wrap)
{
    const T untouched = T(42);
    T value = untouched;
    ::testing::internal::CaptureStdout();
    const bool ok = wrap.GetParam("ACT", value);
    // The capture ends before the check below, so that a failure message of the test itself cannot
    // land in the report.
    const std::string report = ::testing::internal::GetCapturedStdout();
    if (!ok) {
        EXPECT_EQ(untouched, value) << "a failed read must not write the value";
    }
    return {ok, static_cast<long double>(value), report};
}

TEST_F(StructWrapTest, RegistersTheResultMembersInTableOrder)
{
    const std::vector<std::string> expected{
        "MIN",         "MAX",         "ACT",           "AVG",           "AVG2",
        "RMS",         "ACRMS",       "PHASE",         "DIFF1_actual",  "DIFF2_actual",
        "DIFF1_first", "DIFF2_first", "DIFF1_trigger", "DIFF2_trigger", "DIFF_length"};
    EXPECT_EQ(expected, wrap.memberNames);
    // Equal sizes guard against a name that is listed without an entry in the lookup container.
    EXPECT_EQ(expected.size(), wrap.members.size());
}

TEST_F(StructWrapTest, FindsMemberWhateverTheLetterCase)
{
    record.ACRMS = 2.5;
    for (const char* name : {"ACRMS", "acrms", "AcRmS"}) {
        // Starts from 0.0 for each spelling; otherwise a lookup that wrote nothing could pass on
        // the 2.5 left by the one before.
        double value = 0.0;
        EXPECT_TRUE(wrap.GetParam(name, value)) << name;
        EXPECT_EQ(2.5, value) << name;
    }
}

// "DIFF1" begins three registered names and "DIFF1_actualX" extends one; neither may match, and
// 7.0 must survive both calls.
TEST_F(StructWrapTest, NameDoesNotFindALongerNameItBegins)
{
    record.DIFF1_actual = 3.0;
    double value = 7.0;
    EXPECT_FALSE(wrap.GetParam("DIFF1", value));
    EXPECT_EQ(7.0, value);
    EXPECT_FALSE(wrap.GetParam("DIFF1_actualX", value));
    EXPECT_EQ(7.0, value);
}

// An unknown name gives false silently, unlike a refused conversion, which also prints its reason.
TEST_F(StructWrapTest, UnknownNameIsNotReported)
{
    double value = 7.0;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(wrap.GetParam("NOPE", value));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(7.0, value);
}

TEST_F(StructWrapTest, RefusesANameRegisteredInOtherLetterCase)
{
    record.DIFF1_actual = 3.0;
    ::testing::internal::CaptureStdout();
    // Offers MIN under the colliding name on purpose: had it replaced the first entry, the read
    // below would give MIN instead of 3.0.
    EXPECT_FALSE(wrap.AddStructMember("diff1_ACTUAL", &ChannelResults::MIN));
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("Inserting diff1_ACTUAL failed!"));
    EXPECT_EQ(15u, wrap.memberNames.size());
    double value = 0.0;
    EXPECT_TRUE(wrap.GetParam("diff1_actual", value));
    EXPECT_EQ(3.0, value) << "the first registration stays";
}

// 4294967295 is the 32-bit unsigned maximum; a detour through a signed int would turn it into -1,
// while double holds it exactly.
TEST_F(StructWrapTest, ReadsTheUnsignedMemberExactlyAsDouble)
{
    record.DIFF_length = 4294967295u;
    double value = 0.0;
    EXPECT_TRUE(wrap.GetParam("DIFF_length", value));
    EXPECT_EQ(4294967295.0, value);
}

TEST_F(StructWrapTest, ReadsRangeCheckedAndReportsOverflow)
{
    const std::string negative = "bad numeric conversion: negative overflow";
    const std::string positive = "bad numeric conversion: positive overflow";
    // Not a substring of the two texts above, as a direction word stands before "overflow" there,
    // so the search tells NaN from a directed overflow.
    const std::string overflow = "bad numeric conversion: overflow";
    struct Case {
        const char* type;
        double member;
        Read (*read)(ResultWrap&);
        bool ok;
        // Compared only when ok is true; refused rows carry a filler 0. The float row expects
        // 0.1f, since the result has float's rounding of 0.1.
        long double expected;
        std::string report;
    };
    // Truncation comes first, so 255.9 fits unsigned char as 255 and -0.5 as 0, but -1.0 is
    // refused. For long, -9223372036854775808.0 is refused although a 64-bit long holds it: the
    // bound one lower rounds to that same double. For bool, anything but zero reads as true, NaN
    // included.
    const Case cases[] = {
        {"unsigned char", 300.0, readActAs<unsigned char>, false, 0, positive},
        {"unsigned char", 255.9, readActAs<unsigned char>, true, 255, ""},
        {"unsigned char", -0.5, readActAs<unsigned char>, true, 0, ""},
        {"unsigned char", -1.0, readActAs<unsigned char>, false, 0, negative},
        {"signed char", -128.9, readActAs<signed char>, true, -128, ""},
        {"signed char", -129.0, readActAs<signed char>, false, 0, negative},
        {"short", 32768.0, readActAs<short>, false, 0, positive},
        {"int", 2147483647.9, readActAs<int>, true, 2147483647, ""},
        {"int", 2147483648.0, readActAs<int>, false, 0, positive},
        {"int", -2147483648.9, readActAs<int>, true, -2147483648.0L, ""},
        {"unsigned int", 4294967296.0, readActAs<unsigned int>, false, 0, positive},
        {"long", -9223372036854775808.0, readActAs<long>, false, 0, negative},
        {"long long", inf, readActAs<long long>, false, 0, positive},
        {"unsigned long long", 18446744073709551616.0, readActAs<unsigned long long>, false, 0,
         positive},
        {"float", 1e39, readActAs<float>, false, 0, positive},
        {"float", 0.1, readActAs<float>, true, 0.1f, ""},
        {"long double", 1e300, readActAs<long double>, true, 1e300, ""},
        // NaN fits no integer; the conversion is refused, never performed.
        {"int", nan, readActAs<int>, false, 0, overflow},
        {"unsigned char", nan, readActAs<unsigned char>, false, 0, overflow},
        {"bool", nan, readActAs<bool>, true, 1, ""},
        {"bool", 0.0, readActAs<bool>, true, 0, ""},
        {"bool", -0.25, readActAs<bool>, true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " from " + std::to_string(c.member));
        record.ACT = c.member;
        const Read read = c.read(wrap);
        EXPECT_EQ(c.ok, read.ok);
        if (c.ok) {
            EXPECT_EQ(c.expected, read.value);
            EXPECT_EQ("", read.report);
        } else {
            EXPECT_NE(std::string::npos, read.report.find(c.report)) << read.report;
        }
    }
}

TEST_F(StructWrapTest, WritesByNameRangeCheckedAndKeepTheMemberOnOverflow)
{
    uni::StructMemberBase& length = accessor("diff_length");
    record.DIFF_length = 77;
    EXPECT_THROW(length.Set(-1), boost::numeric::negative_overflow);
    EXPECT_THROW(length.Set(4294967296L), boost::numeric::positive_overflow);
    EXPECT_THROW(length.Set(4294967296.0), boost::numeric::positive_overflow);
    EXPECT_THROW(length.Set(-1.0), boost::numeric::negative_overflow);
    EXPECT_THROW(length.Set(nan), boost::numeric::bad_numeric_cast);
    EXPECT_EQ(77u, record.DIFF_length);

    // Truncates to 4294967295, the largest value that fits; 4294967296.0 was refused above.
    length.Set(4294967295.9);
    EXPECT_EQ(4294967295u, record.DIFF_length);
    length.Set(-0.9);
    EXPECT_EQ(0u, record.DIFF_length);
    length.Set(true);
    EXPECT_EQ(1u, record.DIFF_length);
    length.Set(5ull);
    EXPECT_EQ(5u, record.DIFF_length);

    uni::StructMemberBase& phase = accessor("PHASE");
    record.PHASE = 1.0;
    // Needs a long double with a wider exponent range than double, whose maximum is about 1.8e308.
    EXPECT_THROW(phase.Set(1e400L), boost::numeric::positive_overflow);
    EXPECT_THROW(phase.Set(-1e400L), boost::numeric::negative_overflow);
    EXPECT_EQ(1.0, record.PHASE);
    phase.Set(-3);
    EXPECT_EQ(-3.0, record.PHASE);
}

TEST_F(StructWrapTest, ReadsTheUnsignedMemberIntoNarrowTypesRangeChecked)
{
    uni::StructMemberBase& length = accessor("DIFF_length");
    record.DIFF_length = 128;
    signed char narrow = 0;
    // 128 is one above the signed char maximum, and below 2147483648 is one above that of int;
    // each then fits the next type tried.
    EXPECT_THROW(length.Get(narrow), boost::numeric::positive_overflow);
    unsigned char byte = 0;
    length.Get(byte);
    EXPECT_EQ(128, byte);
    record.DIFF_length = 2147483648u;
    int value = 0;
    EXPECT_THROW(length.Get(value), boost::numeric::positive_overflow);
    long wide = 0;
    length.Get(wide);
    EXPECT_EQ(2147483648L, wide);
}

TEST_F(StructWrapTest, GivesTheMemberAsText)
{
    record.DIFF_length = 189;
    record.MIN = -2.5;
    EXPECT_EQ("189", accessor("DIFF_length").GetString());
    EXPECT_EQ("-2.5", accessor("MIN").GetString());
}

// The accessors follow current at the time of each call, not the record set at registration: after
// the switch, reads and writes reach other, and record.MAX stays 1.0.
TEST_F(StructWrapTest, AccessesTheRecordThatCurrentPointsTo)
{
    ChannelResults other;
    other.MAX = 9.0;
    record.MAX = 1.0;
    double value = 0.0;
    wrap.current = &other;
    EXPECT_TRUE(wrap.GetParam("MAX", value));
    EXPECT_EQ(9.0, value);
    accessor("MAX").Set(4.0);
    EXPECT_EQ(4.0, other.MAX);
    EXPECT_EQ(1.0, record.MAX);
}

} // namespace
