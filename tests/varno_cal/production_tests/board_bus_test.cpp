/*
 * Checks how BoardBus turns the driver's text replies into numbers, and what it does when a reply
 * gives none. The first suite does one read per row: it prepares the device, plants a fault,
 * reads, and compares status and value. The second runs the EEPROM write-back check with one of
 * its reads disturbed and looks at the memory afterwards, since a misread byte would be written
 * back. Faults are planted after the preparation so that they meet the read under test and not the
 * set-up.
 */
#include "board_bus.h"
#include "board_checks_fixture.h"
#include "board_registers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

namespace {

using varno_test::BoardChecksTest;

// Board 0 behind a connector panel, board 1 a backplane (its address port
// on channel "04000000").
const char* const kPanelAndBackplane = R"(
[BoardID0]
[BoardID1]
Fixture = backplane
)";

// What a read leaves in a value that held this before it.
constexpr int kUntouched = -7;

// Picks the preparation and the BoardBus call; each kind has its own limit or its own way to
// report a refusal.
enum class Read { Byte, Word, Address, Register };

struct ReadRow {
    const char* name;
    Read read;
    // The read item for Byte; ignored otherwise.
    const char* item;
    // Sim fault rule.
    const char* rule;
    // Whether the read must end with a positive status. A negative driver status is a warning and
    // still delivers the value.
    bool refused;
    // The value after the read: kUntouched when refused, except for an
    // address read, which then answers 0.
    int value;
};

// GoogleTest calls this to show a parameter, so a failure names the row.
void PrintTo(const ReadRow& row, std::ostream* os)
{
    *os << row.name;
}

class BusRead : public BoardChecksTest, public testing::WithParamInterface<ReadRow> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kPanelAndBackplane)); }

    BoardBus bus(int board)
    {
        // Single reads do not depend on waiting, so the delay callback does nothing and the table
        // runs quickly.
        return BoardBus(access, board, [](std::uint32_t) {});
    }
};

TEST_P(BusRead, GivesTheReplysFirstNumberOnlyWhenItFitsTheItem)
{
    const ReadRow& row = GetParam();
    // Starts with a value that no row expects from a successful read, so a refused read that still
    // writes its output is noticed.
    int value = kUntouched;
    int status = 0;
    switch (row.read) {
    case Read::Byte: {
        BoardBus panel = bus(0);
        ASSERT_EQ(panel.selectChannel(board_checks::kBoardChannel), 0);
        // The word address is written and ended with a stop, then the read control byte goes out
        // without one, so that the read below continues the same transfer.
        ASSERT_EQ(panel.write("CtrlWordStop", board_checks::kEepromWordAddress), 0);
        ASSERT_EQ(panel.write("CtrlNoStop", board_checks::kEepromRead), 0);
        // Planted last: the rules match the whole I2C target and would otherwise disturb the
        // writes above.
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        status = panel.read(row.item, value);
        break;
    }
    case Read::Word: {
        BoardBus panel = bus(0);
        ASSERT_EQ(panel.selectChannel(board_checks::kBoardChannel), 0);
        // Same order as for the EEPROM: first the register to read, then the read control byte,
        // then the data.
        ASSERT_EQ(panel.write("CtrlByteStop", board_checks::kSensorRegister0), 0);
        ASSERT_EQ(panel.write("CtrlNoStop", board_checks::kSensorRead), 0);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        // A word accepts up to four significant digits: "190" is 0x190 and "19000" is refused. In
        // "19O0" the letter O ends the number, which leaves 0x19.
        status = panel.read("WordStop", value);
        break;
    }
    case Read::Address: {
        // Board 1, because the address port sits on the backplane; its rules therefore name
        // BoardId1.
        BoardBus backplane = bus(1);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        bool refused = false;
        // This read reports a refusal twice, by its status and by the flag, and the two must
        // agree. Its value is 0 in that case and not the old one.
        status = backplane.addressRead(value, refused);
        EXPECT_EQ(refused, row.refused);
        break;
    }
    case Read::Register: {
        BoardBus panel = bus(0);
        // Gives the register a known content first, so the row with a warning can show that the
        // real value came through.
        ASSERT_EQ(panel.writeRegister(board_checks::kBar1Generator0, 0x12345678), 0);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        // Carries the untouched marker into the call, and the result is copied out even after a
        // refusal, so the common check below covers registers too.
        int32_t reg = kUntouched;
        status = panel.readRegister(board_checks::kBar1Generator0, reg);
        value = reg;
        break;
    }
    }
    // The size limit applies to the number and not to the digits: "0085" is a valid byte, while
    // "855" and "0x100" exceed 0xFF and are refused. So are an empty reply, blanks, plain text and
    // "-5".
    if (row.refused)
        EXPECT_GT(status, 0);
    else
        EXPECT_LE(status, 0);
    // Text behind the number is ignored, so "8G" gives 8 and "86 xx xx xx" gives 0x86.
    EXPECT_EQ(value, row.value);
}

// The EEPROM at 0x0020 reads 85 84 87 86, the sensor 1900, the backplane's
// address port FF. A fault without a reply cuts the simulator's reply in
// half, which leaves its first digit.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, BusRead,
    testing::Values(
        ReadRow{"ByteAsAnswered", Read::Byte, "ByteNoStop", "clear", false, 0x85},
        ReadRow{"ByteInLowerCase", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=a5", false, 0xA5},
        ReadRow{"ByteOfTheLowerCaseItem", Read::Byte, "byteStop",
                "malformed target=BoardId0/I2C reply=3C", false, 0x3C},
        ReadRow{"ByteTruncated", Read::Byte, "ByteNoStop", "malformed target=BoardId0/I2C", false, 0x8},
        ReadRow{"ByteEmpty", Read::Byte, "ByteStop", "malformed target=BoardId0/I2C reply=", true, kUntouched},
        ReadRow{"ByteOfBlanks", Read::Byte, "ByteStop", "malformed target=BoardId0/I2C reply=%20%20",
                true, kUntouched},
        ReadRow{"ByteNoNumber", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=xx", true, kUntouched},
        ReadRow{"ByteTooLarge", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=855", true, kUntouched},
        ReadRow{"ByteTooLargeWithPrefix", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=0x100", true, kUntouched},
        // The low bits of a long number would fit.
        ReadRow{"ByteTooLargeBeyond32Bits", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=100000085", true, kUntouched},
        ReadRow{"ByteAsAWord", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=0085", false, 0x85},
        ReadRow{"ByteOfThreeDigits", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=085", false, 0x85},
        ReadRow{"ByteFollowedByText", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=8G", false, 0x8},
        ReadRow{"ByteWithPrefix", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=0x85", false, 0x85},
        ReadRow{"ByteWithUpperCasePrefix", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=0X86", false, 0x86},
        ReadRow{"ByteAfterBlanks", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=%20%0985", false, 0x85},
        ReadRow{"ByteWithUnusedSlots", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=86%20xx%20xx%20xx", false, 0x86},
        ReadRow{"ByteWithSign", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=-5", true, kUntouched},
        ReadRow{"ByteRefusedByTheDriver", Read::Byte, "ByteNoStop",
                "status entry=KeLoGetParamStruct_str item=ByteNoStop code=1017", true, kUntouched},
        ReadRow{"ByteWithAWarning", Read::Byte, "ByteNoStop",
                "status entry=KeLoGetParamStruct_str item=ByteNoStop code=-3", false, 0x85},
        ReadRow{"WordAsAnswered", Read::Word, "", "clear", false, 0x1900},
        ReadRow{"WordTruncated", Read::Word, "", "malformed target=BoardId0/I2C", false, 0x19},
        ReadRow{"WordOfThreeDigits", Read::Word, "", "malformed target=BoardId0/I2C reply=190",
                false, 0x190},
        ReadRow{"WordTooLarge", Read::Word, "", "malformed target=BoardId0/I2C reply=19000", true,
                kUntouched},
        ReadRow{"WordNoNumber", Read::Word, "", "malformed target=BoardId0/I2C reply=xxxx", true,
                kUntouched},
        ReadRow{"WordFollowedByText", Read::Word, "", "malformed target=BoardId0/I2C reply=19O0",
                false, 0x19},
        ReadRow{"WordWithPrefixAndSlots", Read::Word, "",
                "malformed target=BoardId0/I2C reply=0x1900%20xx%20xx", false, 0x1900},
        ReadRow{"WordOfAnyCase", Read::Word, "", "malformed target=BoardId0/I2C reply=aBcD", false,
                0xABCD},
        ReadRow{"WordRefusedByTheDriver", Read::Word, "",
                "status entry=KeLoGetParamStruct_str item=WordStop code=1018", true, kUntouched},
        ReadRow{"AddressAsAnswered", Read::Address, "", "clear", false, 0xFF},
        ReadRow{"AddressTruncated", Read::Address, "", "malformed target=BoardId1/I2C", false, 0xF},
        ReadRow{"AddressTooLarge", Read::Address, "", "malformed target=BoardId1/I2C reply=FFF",
                true, 0},
        ReadRow{"AddressAsAWord", Read::Address, "", "malformed target=BoardId1/I2C reply=001F",
                false, 0x1F},
        ReadRow{"AddressFollowedByText", Read::Address, "", "malformed target=BoardId1/I2C reply=1Z",
                false, 0x1},
        ReadRow{"AddressNoNumber", Read::Address, "", "malformed target=BoardId1/I2C reply=Z",
                true, 0},
        ReadRow{"RegisterAsAnswered", Read::Register, "", "clear", false, 0x12345678},
        ReadRow{"RegisterRefusedByTheDriver", Read::Register, "",
                "status entry=KeLoGetParam_i32 board=0 id=0x00200502 code=1003", true, kUntouched},
        ReadRow{"RegisterWithAWarning", Read::Register, "",
                "status entry=KeLoGetParam_i32 board=0 id=0x00200502 code=-3", false, 0x12345678}),
    varno_test::rowName<ReadRow>);
// clang-format on

// A fault on one of the four EEPROM reads of the first pass.
struct EepromRow {
    // Says which of the four bytes is disturbed and how.
    const char* name;
    // The first three bytes are read with ByteNoStop and the last with ByteStop, so skip=1 on
    // ByteNoStop means the second byte. count=1 leaves the later reads alone.
    const char* rule;
    // True also for rows in which a wrong but readable byte is written back; the after field then
    // holds the damage.
    bool passes;
    // The EEPROM at 0x0020 afterwards: nullptr when as before.
    const char* after = nullptr;
};

void PrintTo(const EepromRow& row, std::ostream* os)
{
    *os << row.name;
}

class EepromBlock : public BoardChecksTest, public testing::WithParamInterface<EepromRow> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kPanelAndBackplane)); }
};

// A reply's first number is the byte, whatever the driver writes around
// it; a reply that gives no byte fails the check before anything is
// written back.
TEST_P(EepromBlock, WritesBackTheFirstNumberOfEachReplyOrNothing)
{
    const EepromRow& row = GetParam();
    const std::string before = eeprom();
    // The table's replies and the restore below are built on these four bytes, so a different
    // start would make the rows meaningless.
    ASSERT_EQ(before, "85 84 87 86 ");
    // This check writes to the EEPROM, so unlike in the single reads the requested delays are
    // really waited for.
    BoardBus bus(access, 0, [](std::uint32_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    });
    ASSERT_EQ(bus.selectChannel(board_checks::kBoardChannel), 0);
    ASSERT_NO_FATAL_FAILURE(fault(row.rule));

    EXPECT_EQ(bus.eepromWriteBackCheck(), row.passes);
    // CtrlWordNoStop opens a write to the EEPROM, so its absence from the journal proves that a
    // failed row wrote nothing back. This must be tested before the restore below, which uses the
    // same item.
    EXPECT_EQ(journalIndex({"CtrlWordNoStop"}) >= 0, row.passes);
    // A first reply of "85" cut to "8" is taken as 0x08 and written back, which leaves "08 84 87
    // 86 ".
    EXPECT_EQ(eeprom(), row.after ? row.after : before);

    // The EEPROM outlives the driver: the next test finds it as it was.
    ASSERT_NO_FATAL_FAILURE(fault("clear"));
    // Writes the address and the four bytes as one transfer: the items without a stop keep it open
    // and the last byte closes it.
    ASSERT_EQ(bus.write("CtrlWordNoStop", board_checks::kEepromWordAddress), 0);
    for (const char* byte : {"85", "84", "87"})
        ASSERT_EQ(bus.write("ByteNoStop", std::string(byte) + " xx xx xx"), 0);
    ASSERT_EQ(bus.write("ByteStop", "86 xx xx xx"), 0);
    // An EEPROM stores the data after the stop and needs a moment for it, so the read back waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Confirms the restore here, so that a failed one shows up in this test and not as a wrong
    // start in the next.
    EXPECT_EQ(eeprom(), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, EepromBlock,
    testing::Values(
        EepromRow{"FirstByteEmpty",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply= count=1", false},
        EepromRow{"SecondByteTooLarge",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=845 skip=1 count=1", false},
        EepromRow{"ThirdByteNoNumber",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=xx skip=2 count=1", false},
        EepromRow{"LastByteTooLargeAsAWord",
                  "malformed target=BoardId0/I2C item=ByteStop reply=0186 count=1", false},
        EepromRow{"FirstByteRefusedByTheDriver",
                  "status entry=KeLoGetParamStruct_str item=ByteNoStop code=1017 count=1", false},
        EepromRow{"FirstByteWithPrefix",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=0x85 count=1", true},
        EepromRow{"SecondByteAfterABlank",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=%2084 skip=1 count=1", true},
        EepromRow{"ThirdByteWithUnusedSlots",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=87%20xx%20xx%20xx skip=2 "
                  "count=1", true},
        EepromRow{"LastByteAsAWord",
                  "malformed target=BoardId0/I2C item=ByteStop reply=0086 count=1", true},
        EepromRow{"LastByteWithUpperCasePrefix",
                  "malformed target=BoardId0/I2C item=ByteStop reply=0X86 count=1", true},
        // A cut reply whose digit is left reads as a byte the driver wrote.
        EepromRow{"FirstByteTruncated", "malformed target=BoardId0/I2C item=ByteNoStop count=1",
                  true, "08 84 87 86 "},
        EepromRow{"LastByteTruncated", "malformed target=BoardId0/I2C item=ByteStop count=1",
                  true, "85 84 87 08 "},
        EepromRow{"ThirdByteFollowedByText",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=8X skip=2 count=1", true,
                  "85 84 08 86 "}),
    varno_test::rowName<EepromRow>);
// clang-format on

} // namespace
