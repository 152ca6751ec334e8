#include "board_bus.h"
#include "board_checks_fixture.h"
#include "board_registers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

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

enum class Read { Byte, Word, Address, Register };

struct ReadRow {
    const char* name;
    Read read;
    // The read item for Byte; ignored otherwise.
    const char* item;
    // Sim fault rule.
    const char* rule;
    bool refused;
    // The value after the read: kUntouched when refused, except for an
    // address read, which then answers 0.
    int value;
};

void PrintTo(const ReadRow& row, std::ostream* os)
{
    *os << row.name;
}

class BusRead : public BoardChecksTest, public testing::WithParamInterface<ReadRow> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kPanelAndBackplane)); }

    BoardBus bus(int board)
    {
        return BoardBus(access, board, [](std::uint32_t) {});
    }
};

TEST_P(BusRead, GivesAValueOnlyForAReplyOfExactlyItsForm)
{
    const ReadRow& row = GetParam();
    int value = kUntouched;
    int status = 0;
    switch (row.read) {
    case Read::Byte: {
        BoardBus panel = bus(0);
        ASSERT_EQ(panel.selectChannel(board_checks::kBoardChannel), 0);
        ASSERT_EQ(panel.write("CtrlWordStop", board_checks::kEepromWordAddress), 0);
        ASSERT_EQ(panel.write("CtrlNoStop", board_checks::kEepromRead), 0);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        status = panel.read(row.item, value);
        break;
    }
    case Read::Word: {
        BoardBus panel = bus(0);
        ASSERT_EQ(panel.selectChannel(board_checks::kBoardChannel), 0);
        ASSERT_EQ(panel.write("CtrlByteStop", board_checks::kSensorRegister0), 0);
        ASSERT_EQ(panel.write("CtrlNoStop", board_checks::kSensorRead), 0);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        status = panel.read("WordStop", value);
        break;
    }
    case Read::Address: {
        BoardBus backplane = bus(1);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        bool refused = false;
        status = backplane.addressRead(value, refused);
        EXPECT_EQ(refused, row.refused);
        break;
    }
    case Read::Register: {
        BoardBus panel = bus(0);
        ASSERT_EQ(panel.writeRegister(board_checks::kBar1Generator0, 0x12345678), 0);
        ASSERT_NO_FATAL_FAILURE(fault(row.rule));
        int32_t reg = kUntouched;
        status = panel.readRegister(board_checks::kBar1Generator0, reg);
        value = reg;
        break;
    }
    }
    if (row.refused)
        EXPECT_GT(status, 0);
    else
        EXPECT_LE(status, 0);
    EXPECT_EQ(value, row.value);
}

// The EEPROM at 0x0020 reads 85 84 87 86, the sensor 1900, the backplane's
// address port FF.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, BusRead,
    testing::Values(
        ReadRow{"ByteAsAnswered", Read::Byte, "ByteNoStop", "clear", false, 0x85},
        ReadRow{"ByteInLowerCase", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=a5", false, 0xA5},
        ReadRow{"ByteOfTheLowerCaseItem", Read::Byte, "byteStop",
                "malformed target=BoardId0/I2C reply=3C", false, 0x3C},
        ReadRow{"ByteTruncated", Read::Byte, "ByteNoStop", "malformed target=BoardId0/I2C", true, kUntouched},
        ReadRow{"ByteEmpty", Read::Byte, "ByteStop", "malformed target=BoardId0/I2C reply=", true, kUntouched},
        ReadRow{"ByteOverlong", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=855", true, kUntouched},
        ReadRow{"ByteAsAWord", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=0085", true, kUntouched},
        ReadRow{"ByteNotHex", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=8G", true, kUntouched},
        ReadRow{"ByteWithPrefix", Read::Byte, "ByteNoStop",
                "malformed target=BoardId0/I2C reply=0x85", true, kUntouched},
        ReadRow{"ByteWithSign", Read::Byte, "ByteStop",
                "malformed target=BoardId0/I2C reply=-5", true, kUntouched},
        ReadRow{"ByteRefusedByTheDriver", Read::Byte, "ByteNoStop",
                "status entry=KeLoGetParamStruct_str item=ByteNoStop code=1017", true, kUntouched},
        ReadRow{"ByteWithAWarning", Read::Byte, "ByteNoStop",
                "status entry=KeLoGetParamStruct_str item=ByteNoStop code=-3", false, 0x85},
        ReadRow{"WordAsAnswered", Read::Word, "", "clear", false, 0x1900},
        ReadRow{"WordTruncated", Read::Word, "", "malformed target=BoardId0/I2C", true, kUntouched},
        ReadRow{"WordOfThreeDigits", Read::Word, "", "malformed target=BoardId0/I2C reply=190",
                true, kUntouched},
        ReadRow{"WordOverlong", Read::Word, "", "malformed target=BoardId0/I2C reply=19000", true,
                kUntouched},
        ReadRow{"WordNotHex", Read::Word, "", "malformed target=BoardId0/I2C reply=19O0", true, kUntouched},
        ReadRow{"WordOfAnyCase", Read::Word, "", "malformed target=BoardId0/I2C reply=aBcD", false,
                0xABCD},
        ReadRow{"AddressAsAnswered", Read::Address, "", "clear", false, 0xFF},
        ReadRow{"AddressTruncated", Read::Address, "", "malformed target=BoardId1/I2C", true, 0},
        ReadRow{"AddressOverlong", Read::Address, "", "malformed target=BoardId1/I2C reply=FFF",
                true, 0},
        ReadRow{"AddressAsAWord", Read::Address, "", "malformed target=BoardId1/I2C reply=001F",
                true, 0},
        ReadRow{"AddressNotHex", Read::Address, "", "malformed target=BoardId1/I2C reply=1Z", true,
                0},
        ReadRow{"RegisterAsAnswered", Read::Register, "", "clear", false, 0x12345678},
        ReadRow{"RegisterRefusedByTheDriver", Read::Register, "",
                "status entry=KeLoGetParam_i32 board=0 id=0x00200502 code=1003", true, kUntouched},
        ReadRow{"RegisterWithAWarning", Read::Register, "",
                "status entry=KeLoGetParam_i32 board=0 id=0x00200502 code=-3", false, 0x12345678}),
    varno_test::rowName<ReadRow>);
// clang-format on

// A fault on one of the four EEPROM reads of the first pass.
struct EepromRow {
    const char* name;
    const char* rule;
};

void PrintTo(const EepromRow& row, std::ostream* os)
{
    *os << row.name;
}

class EepromBlock : public BoardChecksTest, public testing::WithParamInterface<EepromRow> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startBoards(kPanelAndBackplane)); }
};

TEST_P(EepromBlock, WithOneReplyOfTheWrongFormFailsAndWritesNothingBack)
{
    const std::string before = eeprom();
    BoardBus bus(access, 0, [](std::uint32_t) {});
    ASSERT_EQ(bus.selectChannel(board_checks::kBoardChannel), 0);
    ASSERT_NO_FATAL_FAILURE(fault(GetParam().rule));

    EXPECT_FALSE(bus.eepromWriteBackCheck());
    EXPECT_EQ(journalIndex({"CtrlWordNoStop"}), -1);
    EXPECT_EQ(eeprom(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EepromBlock,
    testing::Values(
        EepromRow{"FirstByteTruncated", "malformed target=BoardId0/I2C item=ByteNoStop count=1"},
        EepromRow{"LastByteTruncated", "malformed target=BoardId0/I2C item=ByteStop count=1"},
        EepromRow{"SecondByteOverlong",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=845 skip=1 count=1"},
        EepromRow{"ThirdByteNotHex",
                  "malformed target=BoardId0/I2C item=ByteNoStop reply=8X skip=2 count=1"},
        EepromRow{"LastByteAsAWord",
                  "malformed target=BoardId0/I2C item=ByteStop reply=0086 count=1"}),
    varno_test::rowName<EepromRow>);

} // namespace
