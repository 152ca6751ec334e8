/*
 * Checks the simulated hardware behind board 0: the I2C devices, the BAR1 registers and the fault
 * rules that disturb them. Bus traffic goes through the driver's string calls as single phases,
 * and registers through numeric parameters whose id carries the offset. The base fixture starts a
 * default simulator, and the derived ones start it with another board fixture in the
 * configuration. A bus test has to select a channel before it addresses a device, and it must keep
 * its phases in order, since an open transaction carries over from one call to the next. EEPROM
 * contents outlast a session, so tests that write cells put them back.
 */
#include "sim_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returned when no device answers on the selected channel, be it absent, busy or made to refuse.
constexpr int32_t kNoAck = 1017;
// Returned when a data phase arrives although no transaction is open.
constexpr int32_t kSequence = 1018;
const char* const kBus = "BoardId0/I2C";

// The offset fills the upper 16 bits and the BAR selector the lower ones, so bar1(0x40a4) is
// 0x40A40000 combined with KLPXI_REG_BAR1. An offset above 0xFFFF would lose its top bits.
uint32_t bar1(uint32_t offset)
{
    return (offset << 16) | KLPXI_REG_BAR1;
}

class SimPanel : public SimFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSim()); }

    // Sends one phase of a transaction and returns the raw status, so that tests can also expect a
    // refusal. The ending of the item name, Stop or NoStop, tells whether the transaction closes
    // or stays open for the next phase.
    int32_t phase(const char* item, const char* text)
    {
        return m_lib->KeLoSetParamStruct_str(kBus, item, text);
    }
    // Each successful call takes the next data from the open read transaction, so calling it twice
    // gives two different bytes.
    std::string readPhase(const char* item)
    {
        std::string out;
        EXPECT_EQ(m_lib->getStruct(kBus, item, out), 0) << item;
        return out;
    }
    // Reads the four cells 0x0020 to 0x0023: a write phase sets the cell address, A1 opens the
    // read, and the last byte closes it with a stop. The braced list is evaluated from left to
    // right, which keeps the bytes in address order.
    std::vector<std::string> eepromAt0x20()
    {
        EXPECT_EQ(phase("CtrlWordStop", "A0 0020 xx"), 0);
        EXPECT_EQ(phase("CtrlNoStop", "A1 xx xx xx"), 0);
        return {readPhase("ByteNoStop"), readPhase("ByteNoStop"), readPhase("ByteNoStop"),
                readPhase("ByteStop")};
    }
    void setReg(uint32_t offset, uint32_t value)
    {
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, bar1(offset), static_cast<int32_t>(value)), 0);
    }
    // Registers come back as signed 32-bit values; the cast restores the bit pattern, so that
    // values with the top bit set compare with unsigned constants.
    uint32_t reg(uint32_t offset) { return static_cast<uint32_t>(m_lib->geti32(0, bar1(offset))); }
};

TEST_F(SimPanel, TemperatureSensorAnswersItsWordAfterThePointerWrite)
{
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    // 92 and 93 are the write and read forms of one device address, 0x49 shifted left with the
    // lowest bit as direction. The write sets the pointer to 00, and the read then answers from
    // there.
    ASSERT_EQ(phase("CtrlByteStop", "92 00 xx xx"), 0);
    ASSERT_EQ(phase("CtrlNoStop", "93 xx xx xx"), 0);
    EXPECT_EQ(readPhase("WordStop"), "1900");
}

TEST_F(SimPanel, PhasesOutOfOrderOrToAbsentDevicesAreRefused)
{
    struct Case {
        const char* channel;
        const char* item;
        const char* text;
        int32_t status;
    };
    // The rows run in order on one session, and the first holds only while no channel has been
    // selected. A null channel keeps the present one; a null item means that the channel selection
    // itself is under test. The three refused rows before the accepted 70 0100 have a read address
    // in a write phase, a word of one byte, and a doubled space.
    const Case cases[] = {
        {nullptr, "CtrlByteStop", "92 00 xx xx", kNoAck},    // no channel selected yet
        {"04000000", "CtrlByteStop", "92 00 xx xx", kNoAck}, // sensor not on that channel
        {"08000000", "CtrlByteStop", "94 00 xx xx", kNoAck}, // nobody at 0x4A
        {"08000000", "ByteStop", "12 xx xx xx", kSequence},  // no transaction open
        {"08000000", "CtrlByteStop", "93 00 xx xx", KLPXI_ERR_INVALID_VALUE},
        {"08000000", "CtrlWordStop", "70 01 xx xx", KLPXI_ERR_INVALID_VALUE},
        {"08000000", "CtrlWordStop", "70 0100  xx", KLPXI_ERR_INVALID_VALUE},
        {"08000000", "CtrlWordStop", "70 0100 xx", 0},
        {"02000000", nullptr, nullptr, KLPXI_ERR_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item ? c.item : "I2CCHANNEL") + " " + (c.text ? c.text : ""));
        if (!c.item) {
            EXPECT_EQ(phase("I2CCHANNEL", c.channel), c.status);
            continue;
        }
        if (c.channel) {
            ASSERT_EQ(phase("I2CCHANNEL", c.channel), 0);
        }
        EXPECT_EQ(phase(c.item, c.text), c.status);
    }
    // The last accepted transaction ended with a stop, so this read finds none open. It must fail
    // without writing to the caller's string.
    std::string reply = "untouched";
    EXPECT_EQ(m_lib->getStruct(kBus, "ByteStop", reply), kSequence);
    EXPECT_EQ(reply, "untouched");
}

TEST_F(SimPanel, EepromWritesCommitAtStopAndSurviveDeInitAndUnload)
{
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    EXPECT_EQ(eepromAt0x20(), (std::vector<std::string>{"85", "84", "87", "86"}));

    // The write cycle keeps the EEPROM off the bus for 5 ms. A probe that
    // surely fell within it goes unanswered; a loaded machine may take
    // longer between two calls, so the write is repeated until one does.
    bool probedInTime = false;
    for (int attempt = 0; attempt < 20 && !probedInTime; ++attempt) {
        ASSERT_EQ(phase("CtrlWordNoStop", "A0 0021 xx"), 0);
        // The clock is read before the write and again after the probe, so the measured time is
        // never shorter than the real gap. Less than 5 ms therefore proves that the probe fell
        // within the write cycle.
        const auto beforeWrite = std::chrono::steady_clock::now();
        ASSERT_EQ(phase("ByteStop", "3C xx xx xx"), 0);
        const int32_t probe = phase("CtrlWordStop", "A0 0020 xx");
        probedInTime =
            std::chrono::steady_clock::now() - beforeWrite < std::chrono::milliseconds(5);
        if (probedInTime) {
            EXPECT_EQ(probe, kNoAck);
        } else {
            EXPECT_TRUE(probe == kNoAck || probe == 0) << probe;
        }
        // 10 ms outlast the 5 ms write cycle, so the next attempt or the read after the loop finds
        // the EEPROM answering again.
        usleep(10000);
    }
    EXPECT_TRUE(probedInTime) << "no probe within the write cycle in 20 tries";
    EXPECT_EQ(eepromAt0x20(), (std::vector<std::string>{"85", "3C", "87", "86"}));

    stopSim();
    ASSERT_NO_FATAL_FAILURE(startSim());
    // The selected channel belongs to the session and has to be set again, unlike the cell
    // contents.
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    EXPECT_EQ(eepromAt0x20(), (std::vector<std::string>{"85", "3C", "87", "86"}));
    // 3C would outlive this test as well, and other reads of cell 0x0021 expect 84.
    ASSERT_EQ(phase("CtrlWordNoStop", "A0 0021 xx"), 0);
    ASSERT_EQ(phase("ByteStop", "84 xx xx xx"), 0) << "restores the cell";
}

TEST_F(SimPanel, TooSmallBufferNeverRepeatsTheBusRead)
{
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    ASSERT_EQ(phase("CtrlWordStop", "A0 0020 xx"), 0);
    ASSERT_EQ(phase("CtrlNoStop", "A1 xx xx xx"), 0);
    // One byte cannot hold the two digits and the terminator, so the call fails after the bus byte
    // has been fetched. That byte is kept: the length query and the larger buffer still see 85,
    // and only the next read moves on to 84.
    char small[1] = {'?'};
    EXPECT_EQ(m_lib->KeLoGetParamStruct_str(kBus, "ByteNoStop", small, sizeof small),
              KLPXI_ERR_BUFFER_TOO_SMALL);
    uint32_t length = 0;
    EXPECT_EQ(m_lib->KeLoGetParamStruct_strLEN(kBus, "ByteNoStop", &length), 0);
    EXPECT_EQ(length, 2u);
    char buffer[8] = {};
    EXPECT_EQ(m_lib->KeLoGetParamStruct_str(kBus, "ByteNoStop", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "85");
    EXPECT_EQ(readPhase("ByteStop"), "84");
}

TEST_F(SimPanel, PanelLinesFollowBoardOutputsAndExpander)
{
    // 0x40a4 enables the outputs bit by bit, and 0x40ac shows the driven lines in both of its
    // bytes. With 0xFF enabled, 0x55 reads 0x5555; with 0x0F only the low half remains, 0x0505.
    setReg(0x40a4, 0xFF);
    setReg(0x40ac, 0x55);
    EXPECT_EQ(reg(0x40ac), 0x5555u);
    setReg(0x40a4, 0x0F);
    EXPECT_EQ(reg(0x40ac), 0x0505u) << "disabled outputs do not drive";
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    ASSERT_EQ(phase("CtrlWordStop", "70 01F0 xx"), 0);
    EXPECT_EQ(reg(0x40ac), 0x0505u) << "expander pins are inputs after power-on";
    // Clearing register 03 turns the expander pins into outputs, and the F0 stored earlier in
    // register 01 reaches the lines: 0x05 combined with 0xF0 gives 0xF5 in both bytes.
    ASSERT_EQ(phase("CtrlWordStop", "70 0300 xx"), 0);
    EXPECT_EQ(reg(0x40ac), 0xF5F5u);
    ASSERT_EQ(fault("ioline board=0 line=9 value=0"), 0);
    ASSERT_EQ(fault("ioline board=0 line=1 value=1"), 0);
    EXPECT_EQ(reg(0x40ac), 0xF5F7u);
}

TEST_F(SimPanel, TimingLockComesOnceTheIrigSourceIsSelected)
{
    setReg(0xbc, 0x00081102);
    EXPECT_EQ(reg(0xbc), 0x00081102u);
    // Selecting the source changes only bits 16 to 19 of the reading, from 8 to 5. The nolock rule
    // brings back the value that was written, although the source stays selected.
    setReg(0x44, 0xB6000000);
    EXPECT_EQ(reg(0xbc), 0x00051102u);
    ASSERT_EQ(fault("nolock board=0"), 0);
    EXPECT_EQ(reg(0xbc), 0x00081102u);
}

TEST_F(SimPanel, HardwareFaultsChangeOnlyTheirDevice)
{
    ASSERT_EQ(fault("temperature board=0 value=0xFFFF"), 0);
    // The rule names one register, so a write to register 01 of the same device still passes below
    // and only the one to register 02 is refused.
    ASSERT_EQ(fault("refuse board=0 device=0x70 register=2"), 0);
    ASSERT_EQ(fault("absent board=0 device=0x40"), 0);
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    ASSERT_EQ(phase("CtrlByteStop", "92 00 xx xx"), 0);
    ASSERT_EQ(phase("CtrlNoStop", "93 xx xx xx"), 0);
    EXPECT_EQ(readPhase("WordStop"), "FFFF");
    EXPECT_EQ(phase("CtrlWordStop", "70 0100 xx"), 0);
    EXPECT_EQ(phase("CtrlWordStop", "70 0200 xx"), kNoAck);
    EXPECT_EQ(phase("CtrlWordStop", "40 0603 xx"), kNoAck);
    EXPECT_NE(m_lib->getStruct("sim", "Fault").find("absent board=0 device=0x40"),
              std::string::npos);
    ASSERT_EQ(fault("clear"), 0);
    EXPECT_EQ(phase("CtrlWordStop", "40 0603 xx"), 0);
}

TEST_F(SimPanel, UnreadablePanelFaultsAreRefused)
{
    // Each rule breaks one condition, such as a line or pin past the last one, a missing value, an
    // empty mask, an offset that is not on a word, a board that does not exist or a key the rule
    // does not take.
    for (const char* rule :
         {"ioline board=0 line=16 value=0", "temperature board=0",
          "flip board=0 address=0x20 mask=0", "nolock board=0 line=1", "nolock board=7",
          "trigger board=0 line=8 value=0", "stuck board=0 offset=0x41 mask=1 value=1",
          "pin board=0 device=0x40 pin=16 value=0", "pin board=0 device=0x40 pin=1 value=2",
          "auxopen board=0 line=1"}) {
        SCOPED_TRACE(rule);
        EXPECT_NE(fault(rule), 0);
    }
}

TEST_F(SimPanel, IdentityRegisterAnswersTheVariantAndStuckBitsWinOverStorage)
{
    // SetUp has already started a default session, which must end before another configuration can
    // apply.
    stopSim();
    ASSERT_NO_FATAL_FAILURE(startSim("[BoardID0]\nFixture = hvboard\nVariant = 6\n"));
    // Bits 16 to 23 always show the variant: 0x12345678 is written, and 34 reads back as 06.
    setReg(0x00, 0x12345678);
    EXPECT_EQ(reg(0x00), 0x12065678u);
    setReg(0x60, 0x04804040);
    // Bits inside the mask come from the rule and the others from storage, so 0x04804040 reads as
    // 0x7F804040.
    ASSERT_EQ(fault("stuck board=0 offset=0x60 mask=0xFF000000 value=0x7F000000"), 0);
    EXPECT_EQ(reg(0x60), 0x7F804040u);
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    EXPECT_EQ(phase("CtrlWordStop", "40 0603 xx"), kNoAck) << "no expander on this fixture";
}

TEST_F(SimPanel, ConfiguredPanelFaultsApplyFromInit)
{
    stopSim();
    ASSERT_NO_FATAL_FAILURE(startSim("[driver]\nFault = flip board=0 address=0x22 mask=0x01\n"
                                     "[BoardID0]\n"));
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    ASSERT_EQ(phase("CtrlWordNoStop", "A0 0022 xx"), 0);
    // With bit 0 flipped, the 87 written here reads back as 86 at index 2, which is cell 0x0022.
    ASSERT_EQ(phase("ByteStop", "87 xx xx xx"), 0);
    usleep(10000);
    EXPECT_EQ(eepromAt0x20()[2], "86");
    ASSERT_EQ(fault("clear"), 0);
    // Writes the cell once more with no flip in force, because the EEPROM test expects 87 there.
    ASSERT_EQ(phase("CtrlWordNoStop", "A0 0022 xx"), 0);
    ASSERT_EQ(phase("ByteStop", "87 xx xx xx"), 0);
}

class SimCounterBoard : public SimPanel {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startSim("[BoardID0]\nFixture = counterboard\n"));
    }
};

// A group stuck low shows only where the selected input would light it; the
// steps without a test level read 0 there with or without the fault.
TEST_F(SimCounterBoard, OpenCounterGroupShowsOnlyWhereItsInputIsLit)
{
    struct Case {
        const char* outputs;
        uint32_t reads40b0;
        uint32_t readsWithGroupOpen;
    };
    // The fault holds the bits of 0x0F00 at 0, so only F7FD, which lights that group, reads
    // differently with it. F7FE and F7FB light other groups and keep 0xF000 and 0x00F0.
    const Case cases[] = {
        {"F7FE xx xx", 0xF000, 0xF000}, {"03FE xx xx", 0, 0},           {"F7FD xx xx", 0x0F00, 0},
        {"03FD xx xx", 0, 0},           {"F7FB xx xx", 0x00F0, 0x00F0}, {"F7EF xx xx", 0, 0},
    };
    ASSERT_EQ(phase("I2CCHANNEL", "08000000"), 0);
    ASSERT_EQ(phase("CtrlByteNoStop", "40 06 xx xx"), 0);
    ASSERT_EQ(phase("WordStop", "03C0 xx xx"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        ASSERT_EQ(phase("CtrlByteNoStop", "40 02 xx xx"), 0);
        ASSERT_EQ(phase("WordStop", c.outputs), 0);
        EXPECT_EQ(reg(0x40b0), c.reads40b0);
        ASSERT_EQ(fault("stuck board=0 offset=0x40b0 mask=0x0F00 value=0"), 0);
        EXPECT_EQ(reg(0x40b0), c.readsWithGroupOpen);
        // The next row takes its first reading without a fault, so the rule must not stay in
        // force.
        ASSERT_EQ(fault("clear"), 0);
    }
}

const char* const kBackplane = "[BoardID0]\nFixture = backplane\n"
                               "[BoardID0/BoardCNT0]\nSource_A = Ext\nMode = Count\nUsed = False\n";

class SimBackplane : public SimPanel {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startSim(kBackplane)); }

    // Command 3 also puts the expanders back. The trigger-line row that writes only 78 01FF
    // depends on this, as a 60 left in device 92 by the row before would change its result.
    void reset() { ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 3, 0), 0); }
    void counter(const char* item, const char* value)
    {
        ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/BoardCNT0", item, value), 0);
    }
    // Writes in list order, so a later entry for the same offset replaces an earlier one. It stops
    // at the first failure.
    void writeAll(const std::vector<std::pair<uint32_t, uint32_t>>& writes)
    {
        for (const auto& [offset, value] : writes)
            ASSERT_NO_FATAL_FAILURE(setReg(offset, value));
    }
};

TEST_F(SimBackplane, TriggerLinesReachTheBackplaneOnlyOnTheSetUpsExpanderValues)
{
    // The reading holds three bytes with one bit per line. 0xAA has bits 0, 2, 4 and 6 clear, the
    // lines pulled low, so 0xAAAAAA means that the pattern arrives and 0xFFFFFF that no line is
    // low. The values of the two expanders count together: 60 in device 92 passes with 00 in
    // device 78 but not with FF.
    struct Case {
        std::vector<const char*> writes;
        uint32_t lineState;
    };
    // 0x30 = 0x34 = 0x60206020 pull T0, T2, T4 and T6 low.
    const Case cases[] = {
        {{}, 0xAAAAAA},
        {{"92 0170 xx", "78 0100 xx"}, 0xAAAAAA},
        {{"92 0170 xx", "78 01FF xx"}, 0xAAAAAA},
        {{"92 0160 xx", "78 0100 xx"}, 0xAAAAAA},
        {{"78 01FF xx"}, 0xAAAAAA},
        {{"92 0160 xx", "78 01FF xx"}, 0xFFFFFF},
        {{"92 0171 xx", "78 0100 xx"}, 0xFFFFFF},
        {{"92 01FF xx"}, 0xFFFFFF},
        {{"92 0170 xx", "78 01FE xx"}, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const char* w : c.writes)
            trace += std::string(w) + "; ";
        SCOPED_TRACE(trace);
        ASSERT_NO_FATAL_FAILURE(reset());
        ASSERT_NO_FATAL_FAILURE(writeAll({{0x30, 0x60206020}, {0x34, 0x60206020}}));
        ASSERT_EQ(phase("I2CCHANNEL", "04000000"), 0);
        for (const char* w : c.writes)
            ASSERT_EQ(phase("CtrlWordStop", w), 0);
        EXPECT_EQ(reg(0x1c), c.lineState);
    }
    ASSERT_NO_FATAL_FAILURE(reset());
    ASSERT_NO_FATAL_FAILURE(writeAll({{0x30, 0x60206020}, {0x34, 0x60206020}}));
    ASSERT_EQ(phase("I2CCHANNEL", "04000000"), 0);
    ASSERT_EQ(phase("CtrlWordStop", "78 01FF xx"), 0);
    // 78 01FF alone lets the pattern through, as the table shows. Holding pin 3 low turns the FF
    // into F7, which no longer does.
    ASSERT_EQ(fault("pin board=0 device=0x78 pin=3 value=0"), 0);
    EXPECT_EQ(reg(0x1c), 0xFFFFFFu) << "a shorted pin shows its level";
}

TEST_F(SimBackplane, TriggerEventCountingStartsOnlyOnADynamicSetUp)
{
    using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
    const Writes timing = {
        {0x20, 0x93000007}, {0x28, 0x00000004}, {0x60, 0x04804040}, {0x64, 0x00002019}};
    // This set and the next use different registers, so writing one does not undo the other, and
    // the row with both really has both in place.
    const Writes dt1 = {{0x44, 0xB0AA0000}, {0x38, 0xAAAAAAAA}, {0x3C, 0x00AAAAAA}};
    const Writes dt2 = {{0x30, 0xB0B0B0B0}, {0x34, 0xA3A2A1A0}};
    // Applied after dt2, it swaps the parts of 0x30 and 0x34 and changes the selection in 0x60
    // from 80 to 88. The refused row uses 89 instead.
    const Writes moved = {{0x30, 0x00A6A5A4}, {0x34, 0xB0B0B0B0}, {0x60, 0x04884040}};
    struct Case {
        const char* name;
        std::vector<Writes> writes;
        bool counting;
        int32_t status;
    };
    // clang-format off
    const Case cases[] = {
        {"DT1", {timing, dt1}, true, 0},
        {"DT2", {timing, dt2}, true, 0},
        {"DT2 with its pattern moved", {timing, dt2, moved}, true, 0},
        {"nothing set up, not counting", {}, false, 0},
        {"nothing set up", {}, true, KLPXI_ERR_INVALID_VALUE},
        {"DT1 and DT2 lines at once", {timing, dt1, dt2}, true, KLPXI_ERR_INVALID_VALUE},
        {"DT1, 0x38 one bit off", {timing, dt1, {{0x38, 0xAAAAAAAB}}}, true,
         KLPXI_ERR_INVALID_VALUE},
        {"DT2, generator one bit off", {timing, dt2, {{0x20, 0x93000006}}}, true,
         KLPXI_ERR_INVALID_VALUE},
        {"DT2, no such selection", {timing, dt2, {{0x60, 0x04894040}}}, true,
         KLPXI_ERR_INVALID_VALUE},
        {"DT2, 0x34 one bit off, not counting", {timing, dt2, {{0x34, 0xA3A2A1A1}}}, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reset());
        ASSERT_NO_FATAL_FAILURE(counter("Source_A", "Acq_Clk"));
        ASSERT_NO_FATAL_FAILURE(counter("Mode", "Events"));
        ASSERT_NO_FATAL_FAILURE(counter("Used", c.counting ? "True" : "False"));
        for (const Writes& w : c.writes)
            ASSERT_NO_FATAL_FAILURE(writeAll(w));
        // The set-up is judged at the start and only if the counter is used: a pattern that is one
        // bit off is refused while counting, but starts normally otherwise.
        EXPECT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), c.status);
        EXPECT_EQ(m_lib->geti32(0, 50), c.status == 0 ? 1 : 0) << "acquiring";
        // The stop must succeed even where the start was refused, and it leaves the board idle for
        // the next reset.
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 5, 0), 0);
    }
}

} // namespace
