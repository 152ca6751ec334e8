/*
 * Checks the driver's parameter interface on two simulated boards: numeric ids through the 32-bit
 * and 64-bit calls, and text items addressed by target and item name. Tables of cases run against
 * one started simulator per test, so values set by one row are still there for the next. Accepted
 * values are read back, while refused calls must give the exact status and leave the old value
 * alone. Further tests cover the states a board passes through, from init and open to reset, close
 * and de-init, and the texts for status codes.
 */
#include "sim_fixture.h"

#include <limits>

namespace {

// These three commands are sent to board 0 but act on all boards: opening through board 0 lets
// board 1 answer too.
constexpr uint32_t kOpenAll = 1104;
constexpr uint32_t kCloseAll = 1105;
constexpr uint32_t kResetAll = 1106;

class SimParams : public SimFixture {};

TEST_F(SimParams, NumericParametersReadBackWhatWasSet)
{
    startSim();
    struct Case {
        uint32_t board;
        uint32_t id;
        int64_t value;
    };
    // A register id holds the offset in its upper 16 bits and the BAR selector below, so offset 8
    // of BAR0 is 0x00080501. The value -1 checks the sign: the 64-bit read must give -1 and not
    // 0xFFFFFFFF.
    const Case cases[] = {
        {0, 258, 2500},                  // block size
        {1, 263, 12},                    // block count
        {0, 513, -7},                    // internal reference value
        {1, 1074, 0x7FFFFFFF},           // a command that is only kept
        {0, (8u << 16) | 0x501, 0x1234}, // register of BAR0
        {1, (0x100u << 16) | 0x503, -1}, // register of BAR2, all bits set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board << " id 0x" << std::hex << c.id);
        ASSERT_EQ(m_lib->KeLoSetParam_i32(c.board, c.id, static_cast<int32_t>(c.value)), KLPXI_OK);
        EXPECT_EQ(m_lib->geti32(c.board, c.id), c.value);
        EXPECT_EQ(m_lib->geti64(c.board, c.id), c.value);
        // Writing one less than before shows that the 64-bit call really stored something; the
        // same value would also pass if it did nothing.
        ASSERT_EQ(m_lib->KeLoSetParam_i64(c.board, c.id, c.value - 1), KLPXI_OK);
        EXPECT_EQ(m_lib->geti64(c.board, c.id), c.value - 1);
    }
    // Each board keeps its own values.
    EXPECT_EQ(m_lib->geti32(1, 258), 1000);
}

TEST_F(SimParams, RefusesBadNumericAccessWithoutTouchingTheValue)
{
    startSim();
    // Rows with set false only read, and their value is not used. Board 0xFFFFFFFF would be -1 as
    // a signed number and pass a check against the upper limit alone. Offset 2 fails because
    // registers lie on multiples of 4.
    struct Case {
        const char* what;
        bool set;
        uint32_t board;
        uint32_t id;
        int64_t value;
        int32_t status;
    };
    // clang-format off
    const Case cases[] = {
        {"board beyond the count", false, 2, 258, 0, KLPXI_ERR_INVALID_BOARD},
        {"largest board number", true, 0xFFFFFFFFu, 258, 5, KLPXI_ERR_INVALID_BOARD},
        {"unknown id", false, 0, 9999, 0, KLPXI_ERR_UNKNOWN_ID},
        {"program's own pseudo-command", true, 0, 0xA000, 0, KLPXI_ERR_UNKNOWN_ID},
        {"register offset not on a word", false, 0, (2u << 16) | 0x501, 0, KLPXI_ERR_UNKNOWN_ID},
        {"bytes per scan is read-only", true, 0, 42, 8, KLPXI_ERR_READ_ONLY},
        {"firmware register is read-only", true, 0, KLPXI_REG_FIRMWARE_VERSION, 1, KLPXI_ERR_READ_ONLY},
        {"block size below 1", true, 0, 258, 0, KLPXI_ERR_INVALID_VALUE},
        {"block count below 2", true, 1, 263, 1, KLPXI_ERR_INVALID_VALUE},
        {"register value beyond 32 bits", true, 0, (4u << 16) | 0x501, 1LL << 33, KLPXI_ERR_INVALID_VALUE},
        {"buffer address through the 32-bit call", false, 0, 32, 0, KLPXI_ERR_NEEDS_64BIT},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.set) {
            // The 64-bit call carries 1LL << 33 unchanged to the range check; the 32-bit call
            // would cut it to 0 before the driver saw it.
            EXPECT_EQ(m_lib->KeLoSetParam_i64(c.board, c.id, c.value), c.status);
        } else {
            // The marker shows that a refused read does not write to the output, not even a zero.
            int32_t v = 4711;
            EXPECT_EQ(m_lib->KeLoGetParam_i32(c.board, c.id, &v), c.status);
            EXPECT_EQ(v, 4711);
        }
    }
    // Both are still the defaults, so the refused block size of 0 and block count of 1 were not
    // stored.
    EXPECT_EQ(m_lib->geti32(0, 258), 1000);
    EXPECT_EQ(m_lib->geti32(1, 263), 64);
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, 258, nullptr), KLPXI_ERR_NULL_POINTER);
}

TEST_F(SimParams, BoardsAnswerOnlyWhileInitialisedAndOpen)
{
    // With false as the second argument the driver is initialised but its boards stay closed, so
    // the open command can be tested by itself.
    startSim("", false);
    int32_t v = 0;
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, 258, &v), KLPXI_ERR_BOARD_NOT_OPEN);
    // Reset needs open boards, so it is refused here and accepted once the open command has gone
    // through.
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, kResetAll, 0), KLPXI_ERR_BOARD_NOT_OPEN);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, kOpenAll, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, kResetAll, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoGetParam_i32(1, 258, &v), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, kCloseAll, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoGetParam_i32(1, 37, &v), KLPXI_ERR_BOARD_NOT_OPEN);

    ASSERT_EQ(m_lib->KeLoDriverDeInit(), KLPXI_OK);
    // The status differs from that of a closed board: after de-init even the open command is
    // refused, and only a new init helps.
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, 258, &v), KLPXI_ERR_NOT_INITIALISED);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, kOpenAll, 0), KLPXI_ERR_NOT_INITIALISED);
    std::string text;
    EXPECT_EQ(m_lib->getStruct("BoardID0", "boardname", text), KLPXI_ERR_NOT_INITIALISED);
    // The driver-wide items answer before init: the program reads the
    // version and writes its configuration first.
    EXPECT_EQ(m_lib->getStruct("driver/api", "Version"), "2.4.0");
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("driver/api/config/thread", "Enabled", "true"),
              KLPXI_OK);
}

TEST_F(SimParams, ResetRestoresDefaultsAndStopsTheAcquisition)
{
    startSim();
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 258, 50), KLPXI_OK);
    // A register is changed as well as a parameter, to show that the reset covers both kinds of
    // storage.
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, (8u << 16) | 0x502, 99), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), KLPXI_OK);
    // Parameter 50 reads 1 while the board acquires. Without this check, the 0 after the reset
    // would also fit an acquisition that never started.
    EXPECT_EQ(m_lib->geti32(0, 50), 1);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kResetAll, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->geti32(0, 50), 0);
    EXPECT_EQ(m_lib->geti32(0, 258), 1000);
    EXPECT_EQ(m_lib->geti32(0, (8u << 16) | 0x502), 0);
    // The reset clears written registers to 0 but must leave the firmware version readable.
    EXPECT_EQ(m_lib->geti32(0, KLPXI_REG_FIRMWARE_VERSION), 0x02010005);
}

TEST_F(SimParams, StringItemsRoundTripWithoutRegardToCase)
{
    startSim();
    // Each row sets with one spelling and reads with another or the same one. The expected text is
    // a separate field because some items are normalised: slave comes back as Slave and 2.5e4 as
    // 25000, while TRUE for a CAN port is kept as written.
    struct Case {
        const char* setTarget;
        const char* setItem;
        const char* value;
        const char* getTarget;
        const char* getItem;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"BoardID0/AI3", "scalevalue", "0.002", "boardid0/ai3", "SCALEVALUE", "0.002"},
        {"BoardID1/AI0", "scaleoffset", "-0.5", "BoardId1/AI0", "scaleoffset", "-0.5"},
        {"BoardID0/CAN1", "used", "TRUE", "BoardID0/can1", "Used", "TRUE"},
        {"BoardID0/AcqProp", "OperationMode", "slave", "BoardID0/ACQPROP", "operationmode", "Slave"},
        {"BoardID1/AcqProp", "SampleRate", "2.5e4", "BoardID1/AcqProp", "SampleRate", "25000"},
        {"BoardID0/AcqProp", "ExtClk", "True", "BoardID0/AcqProp", "extclk", "True"},
        {"driver/api/config/thread", "Enabled", "true", "DRIVER/API/CONFIG/THREAD", "enabled", "true"},
        {"driver/api/config/xml", "AllowCachedMergeResult", "false", "driver/api/config/xml", "allowcachedmergeresult", "false"},
        {"varnoetapi/config", "Network/IPV4/LocalIP", "10.1.2.3", "VarnoEtApi/Config", "network/ipv4/localip", "10.1.2.3"},
        {"varnoetapi/config", "Network/IPV4/NetMask", "255.255.0.0", "varnoetapi/config", "Network/IPV4/NetMask", "255.255.0.0"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setTarget) + " " + c.setItem);
        ASSERT_EQ(m_lib->KeLoSetParamStruct_str(c.setTarget, c.setItem, c.value), KLPXI_OK);
        EXPECT_EQ(m_lib->getStruct(c.getTarget, c.getItem), c.expected);
    }
}

TEST_F(SimParams, StringAccessIsRefusedWhereItCannotApply)
{
    startSim();
    struct Case {
        const char* target;
        const char* item;
        const char* value;
        int32_t status;
    };
    // The status tells how far the lookup got. BoardID2 is a well-formed name with a number past
    // the last board, BoardIDx is no board name at all, and AI0 with the item gain fails only at
    // the item.
    const Case cases[] = {
        {"driver/api", "Version", "9.9", KLPXI_ERR_READ_ONLY},
        {"BoardID0", "boardname", "other", KLPXI_ERR_READ_ONLY},
        {"BoardID0", "BoardProperties", "<BoardProperties/>", KLPXI_ERR_READ_ONLY},
        {"BoardID0/AcqProp", "ResolutionAI", "16", KLPXI_ERR_READ_ONLY},
        {"BoardID0/AcqProp", "Gain", "1", KLPXI_ERR_UNKNOWN_ITEM},
        {"BoardID0/AcqProp", "SampleRate", "fast", KLPXI_ERR_INVALID_VALUE},
        {"BoardID0/AcqProp", "SampleRate", "0", KLPXI_ERR_INVALID_VALUE},
        {"BoardID0/AcqProp", "OperationMode", "Boss", KLPXI_ERR_INVALID_VALUE},
        {"BoardID0/AI9", "scalevalue", "1", KLPXI_ERR_UNKNOWN_TARGET},
        {"BoardID0/AI0", "gain", "1", KLPXI_ERR_UNKNOWN_ITEM},
        {"BoardID0/AI0/x", "scalevalue", "1", KLPXI_ERR_UNKNOWN_TARGET},
        {"BoardID2", "boardname", "x", KLPXI_ERR_INVALID_BOARD},
        {"BoardIDx", "boardname", "x", KLPXI_ERR_UNKNOWN_TARGET},
        {"nowhere", "item", "x", KLPXI_ERR_UNKNOWN_TARGET},
        {"driver/api/config/thread", "Disabled", "x", KLPXI_ERR_UNKNOWN_ITEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.item);
        // The status of this read is ignored on purpose, since unknown targets cannot be read
        // either. Their text then stays empty before and after, and the comparison still holds.
        const std::string before = [&] {
            std::string s;
            m_lib->getStruct(c.target, c.item, s);
            return s;
        }();
        EXPECT_EQ(m_lib->KeLoSetParamStruct_str(c.target, c.item, c.value), c.status);
        std::string after;
        m_lib->getStruct(c.target, c.item, after);
        EXPECT_EQ(after, before);
    }
    // A null item has its own status and is not treated as an unknown item.
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0", nullptr, "x"), KLPXI_ERR_NULL_POINTER);
}

TEST_F(SimParams, SampleRateAboveTheBoardLimitIsAdjustedWithAWarning)
{
    startSim();
    // The value is not refused: 50000000 is cut to the limit of 100000 and stored, and the warning
    // tells the caller that the rate differs from the request. A rate of 0, by contrast, is an
    // error and changes nothing.
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AcqProp", "SampleRate", "50000000"),
              KLPXI_WARN_VALUE_ADJUSTED);
    EXPECT_EQ(m_lib->getStruct("BoardID0/AcqProp", "SampleRate"), "100000");
}

TEST_F(SimParams, BoardDescriptionsAndVersionsAnswerTheConfiguredTexts)
{
    startSim();
    EXPECT_EQ(m_boardCount, 2);
    struct Case {
        // Chooses between the two ways of reading: true asks through getXml, where the item can be
        // a path such as SystemInfo/SlotNo, and false through getStruct.
        bool xml;
        const char* target;
        const char* item;
        const char* expected;
    };
    const Case cases[] = {
        {false, "BoardId0", "boardname", "VARNO-8851"},
        {false, "BoardId0", "serialnumber", "88510017"},
        {false, "BoardId1", "chassisname", "SIM-CHASSIS"},
        {false, "BoardId1", "chassisno", "1"},
        {true, "BoardId0/boardproperties", "SystemInfo/SlotNo", "2"},
        {true, "BoardId1/boardproperties", "SystemInfo/SlotNo", "3"},
        {true, "BoardId0/ConEEPROM/BoardInfo", "SerialNumber", "CP88510017"},
        {true, "BoardId1/BaseEEPROM", "BoardInfo/BoardName", "VARNO-8852"},
        {false, "BoardID0/AcqProp", "OperationMode", "Master"},
        {false, "BoardID1/AcqProp", "OperationMode", "Slave"},
        {false, "BoardID1/AcqProp", "ResolutionAI", "16"},
        {false, "driver/api", "Version", "2.4.0"},
        {false, "driver/api", "version", "2.4.0"},
        {false, "driver/api", "VersionEx", "2.4.0 (simulated board driver)"},
        {false, "driver/sys", "version", "1.8.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.item);
        EXPECT_EQ(c.xml ? m_lib->getXml(c.target, c.item) : m_lib->getStruct(c.target, c.item),
                  c.expected);
    }
    // The version belongs to the board: board 1 ends in 03, while board 0 reads 0x02010005 in the
    // reset test.
    EXPECT_EQ(m_lib->geti32(1, KLPXI_REG_FIRMWARE_VERSION), 0x02010003);
}

TEST_F(SimParams, ErrorTextsNameKnownStatusesAndNumberOthers)
{
    startSim();
    // Known statuses give their name and a description. Others are numbered, and the sign picks
    // the word: 515 is an error and -1 a warning. The smallest int32_t is included because it has
    // no positive counterpart, so code that negated it before printing would overflow.
    struct Case {
        int32_t status;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {KLPXI_OK, "KLPXI_OK: success"},
        {KLPXI_ERR_BUFFER_OVERFLOW, "KLPXI_ERR_BUFFER_OVERFLOW: acquisition buffer overflow"},
        {KLPXI_ERR_BUFFER_TOO_SMALL, "KLPXI_ERR_BUFFER_TOO_SMALL: buffer too small"},
        {KLPXI_ERR_NOT_SUPPORTED, "KLPXI_ERR_NOT_SUPPORTED: function not supported"},
        {KLPXI_WARN_VALUE_ADJUSTED, "KLPXI_WARN_VALUE_ADJUSTED: value adjusted to the board's limits"},
        {515, "KLPXI_UNKNOWN_STATUS: error 515"},
        {-1, "KLPXI_UNKNOWN_STATUS: warning -1"},
        {std::numeric_limits<int32_t>::min(), "KLPXI_UNKNOWN_STATUS: warning -2147483648"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_STREQ(m_lib->KeLoErrorConstantToString(c.status), c.expected);
    // The text of an unknown status stays where it was.
    EXPECT_EQ(m_lib->KeLoErrorConstantToString(515), m_lib->KeLoErrorConstantToString(515));
}

TEST_F(SimParams, EntryPointsTheSystemNeverCallsAnswerNotSupported)
{
    // The boards are open and the arguments are valid, so the status can only come from the entry
    // points themselves. The plain string call, for instance, does answer boardname on the same
    // target.
    startSim();
    BOARD_CAN_FD_FRAME frames[2];
    int32_t count = 0;
    uint32_t length = 0;
    char buffer[8] = {};
    EXPECT_EQ(m_lib->KeLoOpenCAN(0, 0), KLPXI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(m_lib->KeLoStartDmaUart(0, 1), KLPXI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(m_lib->KeLoReadCANEx(0, frames, 2, &count), KLPXI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(m_lib->KeLoWriteCANEx(0, 0, frames, 1, &count), KLPXI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(m_lib->KeLoGetParamStructEx_str("BoardID0", "boardname", buffer, 8, &length),
              KLPXI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(m_lib->KeLoFreeFramesCAN(0, 0, &count), KLPXI_ERR_NOT_SUPPORTED);
}

} // namespace
