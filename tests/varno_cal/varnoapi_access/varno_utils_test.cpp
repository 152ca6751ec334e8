/*
 * Pins down how the utils functions turn text into numbers and back, and how a driver status
 * becomes text. Most tests walk a table of literals and compare each result with an expected
 * value, so a new edge case is one more row. The hexadecimal, decimal and floating-point readers
 * differ in what they do with signs, blanks, trailing text and overflow, and the tables put those
 * differences next to each other. The CheckError tests depend on process-wide loader state
 * instead: what they expect changes once a library is loaded, so the order of their steps matters.
 */
#include "varno_utils.h"

#include "sim_session.h"
#include "varno_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// One text goes through both HexStr2Int and IntStr2Int, because the same characters can mean
// different numbers: "12 34" is 18 in hexadecimal and 12 in decimal.
struct IntCase {
    const char* text;
    int hex;
    int dec;
};

// A sign is no digit here, so "-1" reads as 0 and not as a negative number. One 0x prefix is
// skipped at most: in "0x0x5" the digit 0 is read and the second x ends the number. Of the twelve
// digits in "1234567890AB" the last eight remain, giving 0x567890AB.
TEST(TextToNumber, HexadecimalReadsDigitsOnlyAndKeepsTheLow32Bits)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"-1", 0},
        {"+1F", 0},
        {" -0x10", 0},
        {"1234567890AB", 0x567890AB},
        {"0x", 0},
        {"0xg", 0},
        {"0x0x5", 0},
        {"\t0x7fffffff;", 0x7FFFFFFF},
        {"00000000012", 0x12},
    };
    for (const auto& c : cases) {
        // The quotes keep an empty text or one with blanks visible in a failure message.
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(utils::HexStr2Int(c.text), c.value);
    }
}

// The two readers treat overflow differently. Hexadecimal drops the high bits, so "1FFFFFFFF"
// becomes 0xFFFFFFFF, which is -1 as an int. Decimal stops at the largest unsigned value:
// "4294967296" is 2^32 and gives -1, where dropping high bits would give 0. Values from 2^31
// upwards come back negative, as "2147483648" does with the smallest int.
TEST(TextToNumber, IntegersReadTheNumberAtTheStartAsUnsigned32Bit)
{
    const IntCase cases[] = {
        {"0x1F", 31, 0},
        {"0X1f", 31, 0},
        {"1f", 31, 1},
        {"FFFFFFFF", -1, 0},
        {"ffffffff", -1, 0},
        {"1FFFFFFFF", -1, 1},
        {"4294967296", static_cast<int>(0x94967296u), -1},
        {"4294967295", static_cast<int>(0x94967295u), -1},
        {"2147483648", 0x47483648, std::numeric_limits<int>::min()},
        {"xyz", 0, 0},
        {"", 0, 0},
        {"12 34", 18, 12},
        {"  7a", 122, 7},
        {"42V", 66, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(utils::HexStr2Int(c.text), c.hex);
        EXPECT_EQ(utils::IntStr2Int(c.text), c.dec);
    }
}

struct DoubleCase {
    const char* text;
    double value;
};

// Reading stops at the first character that cannot continue the number, so "1E3x" is 1000. A text
// without a number gives 0.0, which the caller cannot tell from a real zero.
TEST(TextToNumber, DoublesReadTheNumberAtTheStart)
{
    const DoubleCase cases[] = {
        {"1.25e-3", 0.00125}, {" 2.5V", 2.5},   {"abc", 0.0}, {"", 0.0},
        {"-4", -4.0},         {"1E3x", 1000.0}, {".5", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Allows a difference of a few units in the last place, so the test does not depend on
        // exact rounding.
        EXPECT_DOUBLE_EQ(utils::DblStr2Dbl(c.text), c.value);
    }
}

// The optional keeps "0" apart from "abc", which DblStr2Dbl both turns into 0.0.
struct FiniteCase {
    const char* text;
    // Nothing for a text that makes no value.
    std::optional<double> value;
};

// A scale the driver answers makes a value only as a finite number; what
// follows the number is left as DblStr2Dbl leaves it.
TEST(TextToNumber, FiniteDoublesAreTheNumberAtTheStartAndNothingElse)
{
    // The words for infinity and not-a-number are refused although common parsers accept them, and
    // so is 1e999, which is too large for a double. Trailing text is still allowed, as " 2.5V"
    // shows.
    const FiniteCase cases[] = {
        {"2.384185791015625e-06", 2.384185791015625e-06},
        {" 2.5V", 2.5},
        {"-4", -4.0},
        {"0", 0.0},
        {"1E3x", 1000.0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"-", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Comparing optionals uses plain equality, so unlike the DblStr2Dbl test there is no
        // tolerance.
        EXPECT_EQ(utils::DblStr2FiniteDbl(c.text), c.value);
    }
}

// Each row is checked in both directions, so the text must be exactly what Int2HexStr writes and
// must also read back to the same value.
struct HexTextCase {
    int value;
    const char* text;
};

TEST(NumberToText, HexadecimalIsLowerCaseWithoutPrefixAndTwosComplement)
{
    const HexTextCase cases[] = {
        {0, "0"}, {31, "1f"}, {0x7FFFFFFF, "7fffffff"}, {-1, "ffffffff"}, {-16, "fffffff0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utils::Int2HexStr(c.value), c.text);
        // Negative values survive the round trip because HexStr2Int reads all 32 bits and returns
        // them as an int: -16 becomes "fffffff0" and then -16 again.
        EXPECT_EQ(utils::HexStr2Int(c.text), c.value);
    }
}

// The value is compared on failure too: it is 0 when the text is not a number and the nearer bound
// when the number is out of range.
struct DecimalCase {
    const char* text;
    utils::DecimalRules rules;
    utils::DecimalStatus status;
    std::int64_t value;
};

constexpr utils::DecimalRules kStrict{};
// The first flag admits a leading sign; blanks and trailing text are still refused.
constexpr utils::DecimalRules kSigned{true, false, false};
// The other two flags together admit leading blanks and text after the number. A blank between
// sign and digits stays an error, as " - 5" shows.
constexpr utils::DecimalRules kLenient{true, true, true};
// The bounds are held as 64-bit values to match the parameters of DecStr2Int, which also takes
// wider ranges.
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kRead = utils::DecimalStatus::Read;
constexpr auto kNone = utils::DecimalStatus::NotANumber;
constexpr auto kRange = utils::DecimalStatus::OutOfRange;

// Read here within the int32 range.
class DecimalText : public testing::TestWithParam<DecimalCase> {};

// Status and value are checked together. "2147483648" is one above kMax, so it must report
// OutOfRange and carry kMax, and "-2147483649" likewise carries kMin. In the table the literal
// "\xa0" "5" is written in two pieces because the 5 would otherwise be taken as part of the hex
// escape.
TEST_P(DecimalText, AcceptsOnlyWhatItsRulesAllowWithinTheRange)
{
    const DecimalCase& c = GetParam();
    const utils::DecimalValue got = utils::DecStr2Int(c.text, kMin, kMax, c.rules);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.value, c.value);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, DecimalText,
    testing::Values(
        DecimalCase{"0", kStrict, kRead, 0}, DecimalCase{"007", kStrict, kRead, 7},
        DecimalCase{"2147483647", kStrict, kRead, kMax},
        DecimalCase{"2147483648", kStrict, kRange, kMax},
        DecimalCase{"99999999999999999999999", kStrict, kRange, kMax},
        DecimalCase{"", kStrict, kNone, 0}, DecimalCase{"+5", kStrict, kNone, 0},
        DecimalCase{"-5", kStrict, kNone, 0}, DecimalCase{" 5", kStrict, kNone, 0},
        DecimalCase{"5 ", kStrict, kNone, 0}, DecimalCase{"5x", kStrict, kNone, 0},
        DecimalCase{"0x10", kStrict, kNone, 0}, DecimalCase{"1e3", kStrict, kNone, 0},
        DecimalCase{"\xd9\xa3", kStrict, kNone, 0},
        // Trailing text outweighs an out-of-range number.
        DecimalCase{"99999999999999999999999x", kStrict, kNone, 0},
        DecimalCase{"+5", kSigned, kRead, 5}, DecimalCase{"-0", kSigned, kRead, 0},
        DecimalCase{"-2147483648", kSigned, kRead, kMin},
        DecimalCase{"-2147483649", kSigned, kRange, kMin},
        DecimalCase{"-99999999999999999999999", kSigned, kRange, kMin},
        DecimalCase{"+", kSigned, kNone, 0}, DecimalCase{"-", kSigned, kNone, 0},
        DecimalCase{"+-5", kSigned, kNone, 0}, DecimalCase{"- 5", kSigned, kNone, 0},
        DecimalCase{" -5", kSigned, kNone, 0},
        DecimalCase{" \t\n\v\f\r-12abc", kLenient, kRead, -12},
        DecimalCase{"42 43", kLenient, kRead, 42}, DecimalCase{"  ", kLenient, kNone, 0},
        DecimalCase{"abc", kLenient, kNone, 0}, DecimalCase{" - 5", kLenient, kNone, 0},
        DecimalCase{"\xa0" "5", kLenient, kNone, 0},
        DecimalCase{"9999999999 rest", kLenient, kRange, kMax},
        DecimalCase{"-9999999999;", kLenient, kRange, kMin}));
// clang-format on

TEST(DecimalTextBounds, TheBoundsOfTheCallerDecideTheRange)
{
    // Does not fit an int32, so this row shows that the range comes from the arguments and not
    // from a built-in limit.
    constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
    // clang-format off
    const struct {
        const char* text;
        std::int64_t min;
        std::int64_t max;
        utils::DecimalStatus status;
        std::int64_t value;
    } cases[] = {
        {"4294967295", 0, kU32, kRead, kU32},
        {"4294967296", 0, kU32, kRange, kU32},
        {"-1", 0, kU32, kRange, 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), kRead, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), kRange, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), kRead, std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), kRange, std::numeric_limits<std::int64_t>::min()},
        {"5", 10, 20, kRange, 10},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Signs are allowed so that "-1" against a minimum of 0 is a number out of range, clamped
        // to 0, and not a malformed text. The rows at the int64 limits go one past each end, where
        // the reader must notice the overflow while it is still collecting digits.
        const utils::DecimalValue got = utils::DecStr2Int(c.text, c.min, c.max, kSigned);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.value, c.value);
    }
}

// Unlike HexStr2Int this reader does not drop high bits: "100000085" has 0x85 in its low 32 bits
// but is refused for a byte. The size of the value counts and not the number of digits, so
// "000000000000085" passes. The limit itself is allowed. In "0xg" the zero counts as the number,
// so the answer is 0 and not empty.
TEST(FirstHex, ReadsTheNumberAtTheStartInAnyFormButOnlyUpToTheLimit)
{
    constexpr std::uint32_t kByte = 0xFF;
    constexpr std::uint32_t kWord = 0xFFFF;
    constexpr std::uint32_t kAll = 0xFFFFFFFF;
    const struct {
        const char* text;
        std::uint32_t max;
        // Empty both when the text does not start with a number and when the number exceeds max;
        // the caller cannot tell the two apart.
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"85", kByte, 0x85},
        {"a5", kByte, 0xA5},
        {"00", kByte, 0},
        {"aBcD", kWord, 0xABCD},
        {"FFFFFFFF", kAll, 0xFFFFFFFF},
        {"8", kByte, 0x8},
        {"0085", kByte, 0x85},
        {"000000000000085", kByte, 0x85},
        {"085", kByte, 0x85},
        {"0x85", kByte, 0x85},
        {"0X86", kByte, 0x86},
        {" 85", kByte, 0x85},
        {"\t\r\n 85", kByte, 0x85},
        {"85 ", kByte, 0x85},
        {"85 xx xx xx", kByte, 0x85},
        {"8G", kByte, 0x8},
        {"19O0", kWord, 0x19},
        {"0x", kByte, 0},
        {"0xg", kByte, 0},
        {"", kByte, std::nullopt},
        {"   ", kByte, std::nullopt},
        {"xx", kByte, std::nullopt},
        {"x85", kByte, std::nullopt},
        {"-5", kByte, std::nullopt},
        {"+5", kByte, std::nullopt},
        // A no-break space is no blank of the C locale.
        {"\u00a085", kByte, std::nullopt},
        {"100", kByte, std::nullopt},
        {"0x100", kByte, std::nullopt},
        {"1900", kByte, std::nullopt},
        {"10000", kWord, std::nullopt},
        {"123456789", kAll, std::nullopt},
        // Its low 32 bits would fit a byte.
        {"100000085", kByte, std::nullopt},
    };
    for (const auto& c : cases) {
        // The limit is part of the trace because it decides the result as much as the text does.
        // It prints in decimal, so 0xFF shows as 255.
        SCOPED_TRACE(std::string("'") + c.text + "' up to " + std::to_string(c.max));
        EXPECT_EQ(utils::FirstHex2Int(c.text, c.max), c.value);
    }
}

TEST(CheckError, SuccessIsZeroWithoutAskingTheDriver)
{
    // Declared before the access object, so it is destroyed after it.
    varno_test::SimSession session;
    VarnoAccess access;
    access.configureBackend(VarnoType::Local);
    EXPECT_STREQ(utils::CheckError(0), "0");
    // An assertion, because the checks below are meaningless unless the library is loaded.
    ASSERT_EQ(access.load(), 6);

    EXPECT_STREQ(utils::CheckError(0), "0");

    // Must come before the call with 1010, which is the one expected to put this function into the
    // journal.
    EXPECT_EQ(session.journalIndex({"KeLoErrorConstantToString"}), -1);
    EXPECT_STRNE(utils::CheckError(1010), "0");
    EXPECT_GE(session.journalIndex({"KeLoErrorConstantToString status=1010"}), 0);
    access.deinit();
}

// With nothing loaded there is no driver to ask, so a fixed text stands in. What matters is that
// it differs from "0", the text for success, for positive and negative statuses alike.
TEST(CheckError, WithoutALibraryNoFailureReadsAsSuccess)
{
    VarnoAccess access;
    access.configureBackend(VarnoType::Local);

    EXPECT_STREQ(utils::CheckError(1010), "Api not loaded");
    EXPECT_STREQ(utils::CheckError(-1), "Api not loaded");
}

} // namespace
