/*
 * Checks how a target such as "BoardID3/AI0" is split into a board number and a channel name,
 * running a table of spellings through both functions. A second test sets the signed board number
 * against the unsigned one used for response lines.
 */
#include "target_path.h"
#include "response_visitor.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct TargetCase {
    const char* target;
    std::optional<int> board;
    const char* channel;
};

// A missing or malformed number, as in "BoardID2x", means board 0, while one outside the range of
// int gives no board. Repeated slashes count as one.
const TargetCase kTargets[] = {
    {"BoardID3/AI0", 3, "AI0"},
    {"boardid12", 12, ""},
    {"BoardId5/boardproperties", 5, "boardproperties"},
    {"BOARDID", 0, ""},
    {"/AI0", 0, "AI0"},
    {"//AI0//", 0, "AI0"},
    {"BoardID0//AI3/x", 0, "AI3"},
    {"driver/api", 0, "api"},
    {"Board7", 7, ""},
    {"AI0", 0, ""},
    {"BoardID-3", -3, ""},
    {"BoardID+4/CNT1", 4, "CNT1"},
    {"BoardID2x", 0, ""},
    {"BoardID 2", 0, ""},
    {"BoardID+", 0, ""},
    {"BoardID-2147483648", -2147483648, ""},
    // Numbers no board can have are no board, not board 0.
    {"BoardID2147483648", std::nullopt, ""},
    {"BoardID4294967295/AI0", std::nullopt, "AI0"},
    {"BoardID-2147483649", std::nullopt, ""},
    {"BoardID99999999999999999999", std::nullopt, ""},
    {"", 0, ""},
};

TEST(TargetPath, BoardNumberAcceptsASignAndChannelIsTheSecondPart)
{
    for (const auto& c : kTargets) {
        EXPECT_EQ(getBoardIdFromTarget(c.target), c.board) << c.target;
        EXPECT_EQ(getChannelNameFromTarget(c.target), c.channel) << c.target;
    }
}

TEST(TargetPath, ResponseLineKeepsItsOwnUnsignedReading)
{
    // The response line accepts no sign: -3 and +4 both become 0 there.
    EXPECT_EQ(getBoardIdFromTarget("BoardID-3"), -3);
    EXPECT_EQ(varno_cal::ResponseVisitor::getBoardIdFromTarget("BoardID-3"), 0u);
    EXPECT_EQ(getBoardIdFromTarget("BoardID+4"), 4);
    EXPECT_EQ(varno_cal::ResponseVisitor::getBoardIdFromTarget("BoardID+4"), 0u);
}

} // namespace
