#include "varno_utils.h"

#include "sim_session.h"
#include "varno_access.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

struct IntCase {
    const char* text;
    int hex;
    int dec;
};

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
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(utils::HexStr2Int(c.text), c.value);
    }
}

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

TEST(TextToNumber, DoublesReadTheNumberAtTheStart)
{
    const DoubleCase cases[] = {
        {"1.25e-3", 0.00125}, {" 2.5V", 2.5}, {"abc", 0.0}, {"", 0.0},
        {"-4", -4.0},         {"1E3x", 1000.0}, {".5", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_DOUBLE_EQ(utils::DblStr2Dbl(c.text), c.value);
    }
}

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
        EXPECT_EQ(utils::HexStr2Int(c.text), c.value);
    }
}

TEST(CheckError, SuccessIsZeroWithoutAskingTheDriver)
{
    varno_test::SimSession session;
    VarnoAccess access;
    access.configureBackend(VarnoType::Local);
    EXPECT_STREQ(utils::CheckError(0), "0");
    ASSERT_EQ(access.load(), 6);

    EXPECT_STREQ(utils::CheckError(0), "0");

    EXPECT_EQ(session.journalIndex({"KeLoErrorConstantToString"}), -1);
    EXPECT_STRNE(utils::CheckError(1010), "0");
    EXPECT_GE(session.journalIndex({"KeLoErrorConstantToString status=1010"}), 0);
    access.deinit();
}

TEST(CheckError, WithoutALibraryNoFailureReadsAsSuccess)
{
    VarnoAccess access;
    access.configureBackend(VarnoType::Local);

    EXPECT_STREQ(utils::CheckError(1010), "Api not loaded");
    EXPECT_STREQ(utils::CheckError(-1), "Api not loaded");
}

} // namespace
