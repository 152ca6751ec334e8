/*
 * These tests feed hardware-check XML to the result store and then ask for the stored texts. Each
 * call returns the verdict of the board and files the board's Passed text under BrdName and the
 * checks under their Target. Keys are compared without regard to case, and an unknown key answers
 * "empty". The store keeps its entries from call to call until it is cleared.
 */
#include "check_results.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::string board(const std::string& attributes, const std::string& checks = "")
{
    return "<Board " + attributes + ">" + checks + "</Board>";
}

std::string document(const std::string& boards)
{
    return "<?xml version=\"1.0\"?><HardwareCheck>" + boards + "</HardwareCheck>";
}

// The targets are in lower case on purpose, so that lookups by AI0 and ai1 both show that case
// does not matter.
const std::string twoChecks =
    "<Check Target=\"ai0\" Passed=\"False\"/><Check Target=\"ai1\" Passed=\"True\"/>";

TEST(CheckResultsTest, StoresBoardVerdictAndChecksByUpperCaseKey)
{
    // The verdict is true for "na" and for "true" in any case tried here; Yes, 1, N/A and "True "
    // with a trailing blank are false. The text itself is stored as written, also when the verdict
    // is false. Checks are taken from the last child of the root: with two boards, or with text
    // after the board, the checks of the first board are not filed.
    struct Case {
        const char* what;
        std::string xml;
        bool verdict;
        // Lookup key and the text it must return; "empty" means that nothing is stored under the
        // key.
        std::map<std::string, std::string> answers;
    };
    // clang-format off
    const Case cases[] = {
        {"verdict na",
         document(board("BrdName=\"VARNO-8851\" Passed=\"na\"", twoChecks)),
         true,
         {{"BrdName", "na"}, {"AI0", "False"}, {"ai1", "True"}, {"AI2", "empty"}}},
        {"verdict TRUE", document(board("BrdName=\"B\" Passed=\"TRUE\"")), true,
         {{"BRDNAME", "TRUE"}}},
        {"verdict Yes", document(board("BrdName=\"B\" Passed=\"Yes\"", twoChecks)), false,
         {{"BRDNAME", "Yes"}, {"AI0", "False"}}},
        {"verdict 1", document(board("BrdName=\"B\" Passed=\"1\"")), false, {{"brdname", "1"}}},
        {"verdict N/A", document(board("BrdName=\"B\" Passed=\"N/A\"")), false,
         {{"BrdName", "N/A"}}},
        {"verdict with blank", document(board("BrdName=\"B\" Passed=\"True \"")), false,
         {{"BrdName", "True "}}},
        {"two boards: the last one counts",
         document(board("BrdName=\"A\" Passed=\"True\"", twoChecks) +
                  board("BrdName=\"B\" Passed=\"False\"",
                        "<Check Target=\"cnt0\" Passed=\"True\"/>")),
         false,
         {{"BrdName", "False"}, {"CNT0", "True"}, {"AI0", "empty"}}},
        {"checks under a later text node are not read",
         document(board("BrdName=\"B\" Passed=\"True\"", twoChecks) + "trailing"), true,
         {{"BrdName", "True"}, {"AI0", "empty"}}},
        {"check without target", document(board("BrdName=\"B\" Passed=\"True\"",
                                                "<Check Passed=\"False\"/>")),
         true, {{"", "False"}}},
        {"root without boards", document(""), false, {{"BrdName", "empty"}}},
        {"board without BrdName", document(board("Passed=\"True\"", twoChecks)), false,
         {{"BrdName", "empty"}, {"AI0", "empty"}}},
        {"board without Passed", document(board("BrdName=\"B\"", twoChecks)), false,
         {{"BrdName", "empty"}, {"AI0", "empty"}}},
        {"second board malformed: the first one's verdict text stays",
         document(board("BrdName=\"A\" Passed=\"True\"", twoChecks) + board("Passed=\"True\"")),
         false,
         {{"BrdName", "True"}, {"AI0", "empty"}}},
        {"not XML", "Passed=\"True\"", false, {{"BrdName", "empty"}}},
        {"unclosed element", "<HardwareCheck><Board BrdName=\"B\" Passed=\"True\">", false,
         {{"BrdName", "empty"}}},
        {"empty text", "", false, {{"BrdName", "empty"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a store of its own, because entries survive from one call to the next.
        CheckResults results;
        EXPECT_EQ(c.verdict, results.processResults(c.xml));
        for (const auto& [key, value] : c.answers)
            EXPECT_EQ(value, results.getResult(key)) << key;
    }
}

TEST(CheckResultsTest, UnparsableTextLeavesEarlierResults)
{
    CheckResults results;
    // This call has to succeed first, otherwise there would be no entries for the broken text to
    // leave in place.
    ASSERT_TRUE(results.processResults(document(board("BrdName=\"B\" Passed=\"na\"", twoChecks))));
    // The text is parsed before anything is stored, so a parse error returns false and changes no
    // entry.
    EXPECT_FALSE(results.processResults("<HardwareCheck><Board"));
    EXPECT_EQ("na", results.getResult("BrdName"));
    EXPECT_EQ("True", results.getResult("AI1"));
}

TEST(CheckResultsTest, LaterCheckReplacesEarlierEntryAndClearForgetsAll)
{
    CheckResults results;
    results.processResults(document(board("BrdName=\"B\" Passed=\"True\"", twoChecks)));
    // The second document names AI1 only. Its key equals the earlier ai1 and replaces that entry,
    // while ai0 is not touched.
    results.processResults(document(board("BrdName=\"B\" Passed=\"False\"",
                                          "<Check Target=\"AI1\" Passed=\"False\"/>")));
    EXPECT_EQ("False", results.getResult("BrdName"));
    EXPECT_EQ("False", results.getResult("ai1"));
    EXPECT_EQ("False", results.getResult("ai0")) << "entries of earlier checks stay";

    // Clearing is the way to get rid of old checks; a new document does not do it.
    results.clear();
    EXPECT_EQ("empty", results.getResult("BrdName"));
    EXPECT_EQ("empty", results.getResult("AI1"));
}

} // namespace
