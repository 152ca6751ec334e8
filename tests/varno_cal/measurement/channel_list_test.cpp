/*
 * These tests fix how a channel list keeps one count per channel type and one usage value per
 * channel, and how the two depend on each other. A count has to be set before usage values of that
 * type can be stored; a value outside the count is dropped, and reading it gives 0. Channel types
 * are plain numbers here, so that values outside the enum can be tried too.
 */
#include "channel_list.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Type = ChannelList::ChannelType;
using Used = ChannelList::EChannelTypes;

Type type(int t)
{
    return static_cast<Type>(t);
}

Used used(int u)
{
    return static_cast<Used>(u);
}

TEST(ChannelListTest, NewListHasNoChannels)
{
    const ChannelList list;
    EXPECT_EQ(0, list.getNumAllChannels());
    for (int t = -1; t <= 7; ++t) {
        EXPECT_EQ(0, list.getNumChannel(type(t)));
        // Index 0 also reads as 0, because a type without a count has no valid index at all.
        for (int index : {-1, 0, 1})
            EXPECT_EQ(used(0), list.getChannelUsed(type(t), index));
    }
}

TEST(ChannelListTest, KeepsUsageValuesWithinTheCountOfTheType)
{
    ChannelList list;
    list.setNumChannel(type(3), 4);
    list.setNumChannel(type(0), 2);
    list.setChannelUsed(type(3), 2, used(7));
    // With a count of 4 the valid indexes are 0 to 3, so 4 is the first one refused.
    list.setChannelUsed(type(3), 4, used(9));
    list.setChannelUsed(type(3), -1, used(9));

    EXPECT_EQ(used(7), list.getChannelUsed(type(3), 2));
    EXPECT_EQ(used(0), list.getChannelUsed(type(3), 4));
    EXPECT_EQ(used(0), list.getChannelUsed(type(3), -1));
    EXPECT_EQ(4, list.getNumChannel(type(3)));
    EXPECT_EQ(6, list.getNumAllChannels());

    // Setting a count starts the type's usage values afresh, even when the count is unchanged.
    list.setNumChannel(type(3), 4);
    EXPECT_EQ(used(0), list.getChannelUsed(type(3), 2));
}

TEST(ChannelListTest, ClearDropsCountsAndTypesBeyondTheKnownOnes)
{
    ChannelList list;
    list.setNumChannel(type(2), 3);
    list.setNumChannel(type(9), 1);
    list.setChannelUsed(type(2), 0, used(1));
    list.clear();
    EXPECT_EQ(0, list.getNumAllChannels());
    EXPECT_EQ(0, list.getNumChannel(type(2)));
    EXPECT_EQ(used(0), list.getChannelUsed(type(2), 0));
    list.setChannelUsed(type(9), 0, used(1));
    EXPECT_EQ(used(0), list.getChannelUsed(type(9), 0));
}

TEST(ChannelListTest, NegativeCountIsStoredAndThenRefused)
{
    ChannelList list;
    list.setNumChannel(type(1), 2);
    list.setChannelUsed(type(1), 1, used(3));
    try {
        // The count is stored before the vector is sized. As a size, -4 becomes a huge unsigned
        // number, so the vector throws, and the earlier usage values survive.
        list.setNumChannel(type(1), -4);
        FAIL() << "expected std::length_error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ("cannot create std::vector larger than max_size()", e.what());
    }
    EXPECT_EQ(-4, list.getNumChannel(type(1)));
    EXPECT_EQ(used(3), list.getChannelUsed(type(1), 1));
}

} // namespace
