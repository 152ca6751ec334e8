/*
 * Pins down the behaviour of SampleDescriptor: construction, setters, the validity check, merging,
 * the width in bytes and the text it dumps. Several tests compare the dumped text, because it
 * shows all six fields at once and so also reveals a field that changed by mistake. A change to
 * the dump format therefore breaks tests that are about something else.
 */
#include "sample_descriptor.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using acq_common::ChannelType;
using acq_common::SampleDescriptor;
using Offset = SampleDescriptor::DataBitOffset;
using Mask = SampleDescriptor::DataBitMask;
using Size = SampleDescriptor::DataBitSize;
using Index = SampleDescriptor::BoardReadDataIndex;

std::string dumped(const SampleDescriptor& d)
{
    std::ostringstream out;
    d.dump(out);
    return out.str();
}

// An index that was not given reads 4294967295, which is 0xFFFFFFFF, so that it cannot be mistaken
// for index 0. The mask is dumped in hexadecimal without a prefix, the other fields in decimal.
TEST(SampleDescriptor, ConstructorsLeaveTheReadIndexUnsetUnlessGiven)
{
    EXPECT_EQ(dumped(SampleDescriptor()),
              "ChannelType = 0, ChannelNr = 0, Offset = 0, DataSize = 0, "
              "BoardReadDataIdx = 4294967295, DataMask = 0\n");
    EXPECT_EQ(dumped(SampleDescriptor(ChannelType::SubBoardCNT)),
              "ChannelType = 5, ChannelNr = 0, Offset = 0, DataSize = 0, "
              "BoardReadDataIdx = 4294967295, DataMask = 0\n");
    EXPECT_EQ(dumped(SampleDescriptor(ChannelType::CNT, 2, Offset(64), Mask(0xFF), Size(32))),
              "ChannelType = 1, ChannelNr = 2, Offset = 64, DataSize = 32, "
              "BoardReadDataIdx = 4294967295, DataMask = ff\n");
    EXPECT_EQ(dumped(SampleDescriptor(ChannelType::DISCRET, 1, Offset(8), Mask(0xABCDEF0123ULL),
                                      Size(8), Index(3))),
              "ChannelType = 3, ChannelNr = 1, Offset = 8, DataSize = 8, "
              "BoardReadDataIdx = 3, DataMask = abcdef0123\n");
}

TEST(SampleDescriptor, SettersChangeOnlyTheirField)
{
    // The six fields start with the different values 0 to 5, so a setter that writes to the wrong
    // field shows in the dump. Type 0 and mask 3 have no setter call here and must survive.
    SampleDescriptor d(ChannelType::AI, 1, Offset(2), Mask(3), Size(4), Index(5));

    d.setChannelNr(10);
    d.setOffset(Offset(20));
    d.setDataSize(Size(30));
    d.setBoardReadDataIndex(Index(40));

    EXPECT_EQ(dumped(d), "ChannelType = 0, ChannelNr = 10, Offset = 20, DataSize = 30, "
                         "BoardReadDataIdx = 40, DataMask = 3\n");
}

TEST(SampleDescriptor, DumpWritesDecimalAndLowerCaseMaskWhateverTheStreamWasSetTo)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;

    SampleDescriptor(ChannelType::CNT, 12, Offset(16), Mask(0xAB), Size(10)).dump(out);
    // The number comes out as 255 and not as FF: after a dump the stream stands at decimal, and a
    // caller who had chosen hexadecimal has to choose it again.
    out << 255;

    EXPECT_EQ(out.str(), "ChannelType = 1, ChannelNr = 12, Offset = 16, DataSize = 10, "
                         "BoardReadDataIdx = 4294967295, DataMask = ab\n255");
}

struct CheckCase {
    const char* name;
    SampleDescriptor descriptor;
    bool valid;
};

// A descriptor fresh from the scan descriptor has a width but mask 0, so it fails the check until
// a mask is assigned. Type numbers are accepted up to 9, and 10 is the first one refused.
TEST(SampleDescriptor, CheckWantsAKnownTypeAMaskAndAWidth)
{
    // clang-format off
    const CheckCase cases[] = {
        {"as the scan descriptor gives it", {ChannelType::AI, 0, Offset(8), Mask(0), Size(24)}, false},
        {"mask and width", {ChannelType::DISCRET, 0, Offset(0), Mask(1), Size(1)}, true},
        {"no width", {ChannelType::DISCRET, 0, Offset(0), Mask(1), Size(0)}, false},
        {"type 9", {static_cast<ChannelType>(9), 0, Offset(0), Mask(1), Size(1)}, true},
        {"type 10", {static_cast<ChannelType>(10), 0, Offset(0), Mask(1), Size(1)}, false},
        {"negative type", {static_cast<ChannelType>(-1), 0, Offset(0), Mask(1), Size(1)}, true},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.descriptor.check(), c.valid) << c.name;
}

TEST(SampleDescriptor, MergeGathersMasksAndTakesTheOthersTypeAndTheGivenPlace)
{
    // The group starts as a default descriptor and takes its type from the first one merged into
    // it.
    SampleDescriptor group;
    const SampleDescriptor bit0(ChannelType::DISCRET, 0, Offset(192), Mask(1), Size(1));
    const SampleDescriptor bit3(ChannelType::DISCRET, 3, Offset(195), Mask(8), Size(1));

    EXPECT_TRUE(group.mergeSampleDescriptor(bit0, 0, Offset(192), 1));
    EXPECT_EQ(dumped(group), "ChannelType = 3, ChannelNr = 0, Offset = 192, DataSize = 1, "
                             "BoardReadDataIdx = 0, DataMask = 1\n");
    // The masks are combined bit by bit: 1 and 8 give 9. The width of 8 comes from the argument
    // and not from the merged descriptor, whose own width is 1.
    EXPECT_TRUE(group.mergeSampleDescriptor(bit3, 0, Offset(192), 8));
    EXPECT_EQ(group.dataMask.value, 9u);
    EXPECT_EQ(group.dataSize.value, 8u);

    SampleDescriptor empty;
    // Neither side brings a mask here, so the merge answers false although a type and a width of 8
    // are given.
    EXPECT_FALSE(empty.mergeSampleDescriptor(SampleDescriptor(ChannelType::DISCRET), 0, Offset(0),
                                             8));
}

// Widths are rounded up to whole bytes: 9 bits need 2 bytes, 1 bit needs 1, and 0 bits need none.
TEST(SampleDescriptor, WidthInWholeBytes)
{
    EXPECT_EQ(Size(24).getBytes(), 3u);
    EXPECT_EQ(Size(1).getBytes(), 1u);
    EXPECT_EQ(Size(0).getBytes(), 0u);
    EXPECT_EQ(Size(9).getBytes(), 2u);
    EXPECT_EQ(Size(32).getBytes(), 4u);
}

TEST(ChannelType, WritesAsSignedNumber)
{
    // The value -3 shows that the number is written with its sign and that values without an
    // enumerator are written too.
    std::ostringstream out;
    out << ChannelType::SubBoardCNT << ' ' << static_cast<ChannelType>(-3);
    EXPECT_EQ(out.str(), "5 -3");
}

} // namespace
