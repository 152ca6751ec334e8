/*
 * Checks the exact texts that two exception classes and an error logger produce. Rows of a table
 * go through the static toString and, where an object is built too, through the constructor, so
 * both ways to a message must agree. The getters must hand back the arguments as given, not pieces
 * of the finished text. The tests share no state, so their order does not matter.
 */
#include "uni_file_access_exception.h"
#include "uni_log_struct_wrap_error.h"
#include "uni_parsing_exception.h"

#include <gtest/gtest.h>

namespace {

using FileError = uni::FileAccessException::ErrorType;

TEST(FileAccessExceptionText, NamesEachKindAndCallsAnyOtherValueUnspecified)
{
    // Kinds are given as int and cast, which lets the table reach 7 and -1, values outside the run
    // from 0 to 6. Both must get the same text as 6, so an unknown value ends in the fallback text
    // and not in an empty string.
    const std::pair<int, const char*> cases[] = {
        {0, "Invalid path"},
        {1, "File not found"},
        {2, "File not accessible"},
        {3, "Insufficient permissions"},
        {4, "Error reading from file"},
        {5, "Error writing to file"},
        {6, "Unspecified file error"},
        {7, "Unspecified file error"},
        {-1, "Unspecified file error"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(uni::FileAccessException::toString(static_cast<FileError>(value)), text) << value;
}

TEST(FileAccessExceptionText, MessageQuotesFileAndAppendsDetailsOnlyWhenPresent)
{
    struct Case {
        int error;
        const char* file;
        const char* details;
        const char* message;
    };
    // The quotes stay even around an empty name, so kind 4 with no file ends in a pair of quotes,
    // while the parentheses vanish together with empty details.
    const Case cases[] = {
        {1, "/tmp/x.xml", "", "File not found: '/tmp/x.xml'"},
        {1, "/tmp/x.xml", "no such file", "File not found: '/tmp/x.xml' (no such file)"},
        {4, "", "", "Error reading from file: ''"},
        {-3, "a b", "c", "Unspecified file error: 'a b' (c)"},
    };
    for (const auto& c : cases) {
        const auto error = static_cast<FileError>(c.error);
        EXPECT_EQ(uni::FileAccessException::toString(error, c.file, c.details), c.message);
        const uni::FileAccessException e(error, c.file, c.details);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.getError(), error);
        EXPECT_EQ(e.getFilename(), c.file);
        EXPECT_EQ(e.getDetails(), c.details);
    }
}

TEST(FileAccessExceptionText, ConstructorWithoutDetailsHasNoParenthesis)
{
    const uni::FileAccessException e(uni::FileAccessException::WRITE_ERROR, "out.xml");
    EXPECT_STREQ(e.what(), "Error writing to file: 'out.xml'");
    EXPECT_EQ(e.getDetails(), "");
}

TEST(FileAccessExceptionText, ErrorStringIsTheKindAloneWhateverTheFile)
{
    const uni::FileAccessException e(uni::FileAccessException::INSUFFICIENT_PERMISSIONS,
                                     "/root/secret", "denied");
    EXPECT_EQ(e.getErrorString(), "Insufficient permissions");
}

TEST(ParsingExceptionText, GivesOnlyTheKnownPartsOfThePlace)
{
    // Only -1 means unknown for line and column: 0 and -5 are printed as given. Each part drops
    // out on its own, so column 12 without a line still reads "at column 12", and the colon
    // appears only when there are details.
    struct Case {
        const char* file;
        const char* details;
        int line;
        int column;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"a.xml", "unexpected end", 3, 7, "Parsing error in a.xml at line 3 column 7: unexpected end"},
        {"", "bad token", -1, 12, "Parsing error at column 12: bad token"},
        {"", "", -1, -1, "Parsing error"},
        {"", "x", 0, -1, "Parsing error at line 0: x"},
        {"b.xml", "", -1, -1, "Parsing error in b.xml"},
        {"", "", -5, -1, "Parsing error at line -5"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(uni::ParsingException::toString(c.file, c.details, c.line, c.column), c.message);
        const uni::ParsingException e(c.file, c.details, c.line, c.column);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.getFilename(), c.file);
        EXPECT_EQ(e.getDetails(), c.details);
        EXPECT_EQ(e.getLine(), c.line);
        EXPECT_EQ(e.getColumn(), c.column);
    }
}

TEST(ParsingExceptionText, ShortConstructorsLeaveFileEmptyAndPlaceUnknown)
{
    const uni::ParsingException detailsOnly("bad token");
    EXPECT_STREQ(detailsOnly.what(), "Parsing error: bad token");
    EXPECT_EQ(detailsOnly.getLine(), -1);
    EXPECT_EQ(detailsOnly.getColumn(), -1);

    const uni::ParsingException withPlace("bad token", 2, 9);
    EXPECT_STREQ(withPlace.what(), "Parsing error at line 2 column 9: bad token");
    EXPECT_EQ(withPlace.getFilename(), "");
}

TEST(LogStructWrapError, PrintsTheTextVerbatimOnStandardOutput)
{
    testing::internal::CaptureStdout();
    // The percent signs have to come out untouched: used as a printf format, this text would make
    // %s and %d fetch arguments that were not passed.
    uni::LogStructWrapError("100%s of %d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Conversion error: 100%s of %d\n");
}

} // namespace
