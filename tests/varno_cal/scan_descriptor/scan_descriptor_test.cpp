/*
 * Checks how getScanDescriptor turns the driver's XML answer into a list of sample descriptors.
 * The first group runs against the simulator and covers the choice between ScanDescriptor_v2 and
 * the older ScanDescriptor, and the failures that end in an empty list. The second group swaps two
 * entries of the driver's function table for local functions that serve g_document, so that
 * documents of any shape can be fed in. Both groups flatten the result into tuples before
 * comparing it.
 */
#include "varno_scan_descriptor.h"

#include "sim_access_fixture.h"
#include "varno_access.h"
#include "varnoapi_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using acq_common::ChannelType;
using acq_common::SampleDescriptor;

// type, channel number, bit offset, mask, bit size, read index
using Row = std::tuple<int, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t>;

// The read index a descriptor carries until one is assigned. Reading the scan descriptor does not
// assign one, so every expected row holds this value.
constexpr uint32_t kNoIndex = 0xFFFFFFFF;

// Builds an expected row with mask 0, because the XML supplies only the type, number, offset and
// size.
Row row(ChannelType type, uint32_t nr, uint32_t offset, uint32_t size)
{
    return Row{static_cast<int>(type), nr, offset, 0, size, kNoIndex};
}

// Tuples of plain numbers bring their own comparison, and GoogleTest can print them field by field
// when a list differs.
std::vector<Row> rows(const std::vector<SampleDescriptor>& list)
{
    std::vector<Row> out;
    for (const SampleDescriptor& d : list)
        out.emplace_back(static_cast<int>(d.channelType), d.channelNr, d.offset.value,
                         d.dataMask.value, d.dataSize.value, d.boardReadDataIdx.value);
    return out;
}

// Discrete channels 0 and 3 leave a gap on purpose. The number 3 and its bit offset 195, which is
// 192 + 3, can then only come from the document and not from counting entries.
std::string boardWithEveryScanChannel(int resolution)
{
    return "[BoardID0]\n[BoardID0/AcqProp]\nResolutionAI = " + std::to_string(resolution) +
           "\n[BoardID0/AI0]\n[BoardID0/AI1]\n[BoardID0/CNT0]\n[BoardID0/SubCNT0]\n"
           "[BoardID0/BoardCNT0]\n[BoardID0/SubBoardCNT0]\n[BoardID0/Discret0]\n"
           "[BoardID0/Discret3]\n";
}

// The simulator's scan: one 32-bit word per analog channel (a 24-bit sample
// in its upper three bytes), counters each followed by their sub-counter,
// then the discrete bits.
std::vector<Row> everyScanChannel(int resolution)
{
    // With 24 bits the two analog samples start at bits 8 and 40, with 16 bits at 0 and 32. The
    // words themselves stay 32 bits wide, so the counters begin at bit 64 in both cases.
    const uint32_t shift = resolution == 24 ? 8 : 0;
    const auto bits = static_cast<uint32_t>(resolution);
    // clang-format off
    return {
        row(ChannelType::AI, 0, shift, bits),
        row(ChannelType::AI, 1, 32 + shift, bits),
        row(ChannelType::CNT, 0, 64, 32),
        row(ChannelType::SubCNT, 0, 96, 32),
        row(ChannelType::BoardCNT, 0, 128, 32),
        row(ChannelType::SubBoardCNT, 0, 160, 32),
        row(ChannelType::DISCRET, 0, 192, 1),
        row(ChannelType::DISCRET, 3, 195, 1),
    };
    // clang-format on
}

class SimScanDescriptor : public varno_test::SimAccessTest {
protected:
    // The closing quote in the pattern keeps requests for ScanDescriptor_v2 from matching, so only
    // a read of the older item counts.
    bool readVersionOne() const { return session->journalIndex({"item=\"ScanDescriptor\""}) >= 0; }
};

struct VersionCase {
    const char* name;
    int resolution;
    // Null when the simulator should answer without a fault.
    const char* fault;
    bool versionOne;
};

// An error on version 2 makes the reader fall back to version 1, while a warning such as -1001
// still counts as an answer and causes no second read. Either way the resulting list must be the
// same, including the analog offsets.
TEST_F(SimScanDescriptor, BothVersionsGiveTheSameChannelsInDocumentOrder)
{
    const VersionCase cases[] = {
        {"version 2, 24 bits", 24, nullptr, false},
        {"version 1, 24 bits", 24,
         "status entry=KeLoGetParamStruct_str item=ScanDescriptor_v2 code=1007", true},
        {"version 2, 16 bits", 16, nullptr, false},
        {"version 1, 16 bits", 16,
         "status entry=KeLoGetParamStruct_str item=ScanDescriptor_v2 code=1007", true},
        {"warning on version 2", 24,
         "status entry=KeLoGetParamStruct_str item=ScanDescriptor_v2 code=-1001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own start, because the resolution is part of the board
        // configuration. The journal check relies on it as well: the third case expects no version
        // 1 read although the second case made one.
        ASSERT_NO_FATAL_FAILURE(start(boardWithEveryScanChannel(c.resolution)));
        if (c.fault)
            fault(c.fault);

        EXPECT_EQ(rows(varno_api::getScanDescriptor(0)), everyScanChannel(c.resolution));

        EXPECT_EQ(readVersionOne(), c.versionOne);
        // Closes the driver so that the next case can start it again with another configuration.
        access.deinit();
    }
}

struct FailureCase {
    const char* name;
    // All of these rules are planted together before the single read.
    std::vector<const char*> faults;
};

// A version 2 document that arrives cut short gives an empty list, with no fallback to version 1,
// which would have been readable. In the last case each text read is refused just once, so a
// repeat could succeed, but the failing length query prevents it.
TEST_F(SimScanDescriptor, UnreadableDescriptorGivesAnEmptyList)
{
    const FailureCase cases[] = {
        {"neither version",
         {"status entry=KeLoGetParamStruct_str item=ScanDescriptor_v2 code=1007",
          "status entry=KeLoGetParamStruct_str item=ScanDescriptor code=1009"}},
        {"cut short", {"malformed item=ScanDescriptor_v2"}},
        {"length query fails",
         {"status entry=KeLoGetParamStruct_strLEN code=1001",
          "status entry=KeLoGetParamStruct_str item=ScanDescriptor_v2 code=230001 count=1",
          "status entry=KeLoGetParamStruct_str item=ScanDescriptor code=230001 count=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(boardWithEveryScanChannel(24)));
        for (const char* f : c.faults)
            fault(f);

        EXPECT_TRUE(varno_api::getScanDescriptor(0).empty());
        access.deinit();
    }
}

TEST_F(SimScanDescriptor, BoardWithoutDescriptorGivesAnEmptyList)
{
    ASSERT_NO_FATAL_FAILURE(start(boardWithEveryScanChannel(24)));

    // Only board 0 is configured, so the driver has no descriptor to give for board 5.
    EXPECT_TRUE(varno_api::getScanDescriptor(5).empty());
}

TEST(ScanDescriptorWithoutLibrary, GivesAnEmptyList)
{
    VarnoAccess access;
    // The backend is chosen but load() is not called, so the reader has to cope without a loaded
    // driver.
    access.configureBackend(VarnoType::Local);

    EXPECT_TRUE(varno_api::getScanDescriptor(0).empty());
}

// Documents the simulator cannot produce, served in its place through the
// driver's entry-point table with the driver's string protocol.
std::string g_document;
// When false, the served text carries no NUL and the rest of the buffer is filled with blanks.
bool g_terminated = true;

// Takes the place of the driver's text query. Any item other than ScanDescriptor_v2 is unknown to
// it, so a fallback to version 1 finds nothing and cannot hide a problem with the served document.
int32_t servedText(const char*, const char* item, char* buffer, uint32_t size)
{
    if (std::strcmp(item, "ScanDescriptor_v2") != 0)
        return KLPXI_ERR_UNKNOWN_ITEM;
    // A document of 100 characters needs 101 bytes with its NUL and 100 without. The size is
    // checked before anything is copied, so a short buffer stays untouched.
    const std::size_t needed = g_document.size() + (g_terminated ? 1 : 0);
    if (size < needed)
        return KLPXI_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, g_document.data(), g_document.size());
    if (g_terminated)
        buffer[g_document.size()] = '\0';
    else
        std::memset(buffer + g_document.size(), ' ', size - g_document.size());
    return KLPXI_OK;
}

// Reports the length without the NUL. For the unterminated answer it reports one less than the
// document, so that a reader who adds a byte for the NUL gets a buffer that the text fills
// exactly: 100 characters are reported as 99. This needs a document that is not empty, since 0 - 1
// would wrap around.
int32_t servedLength(const char*, const char*, uint32_t* length)
{
    *length = static_cast<uint32_t>(g_document.size() - (g_terminated ? 0 : 1));
    return KLPXI_OK;
}

class ServedScanDescriptor : public SimScanDescriptor {
protected:
    void SetUp() override
    {
        session = std::make_unique<varno_test::SimSession>();
        access.configureBackend(VarnoType::Local);
        ASSERT_EQ(access.load(), 6);
        // The driver's own entries are saved after load() and before they are replaced, since
        // TearDown puts back exactly these values.
        m_get = varno_api::KeLoGetParamStruct_str;
        m_length = varno_api::KeLoGetParamStruct_strLEN;
        varno_api::KeLoGetParamStruct_str = servedText;
        varno_api::KeLoGetParamStruct_strLEN = servedLength;
        // The flag is a global that outlives the fixture, so it is reset here in case an earlier
        // test cleared it.
        g_terminated = true;
    }

    void TearDown() override
    {
        // The table is process-wide, so the driver's entries go back before the base class shuts
        // down. Otherwise later tests would still reach the local functions.
        varno_api::KeLoGetParamStruct_str = m_get;
        varno_api::KeLoGetParamStruct_strLEN = m_length;
        SimScanDescriptor::TearDown();
    }

private:
    decltype(varno_api::KeLoGetParamStruct_str) m_get = nullptr;
    decltype(varno_api::KeLoGetParamStruct_strLEN) m_length = nullptr;
};

// The version is passed as a complete attribute with its leading blank, which lets a case leave it
// out altogether by passing an empty string.
std::string descriptor(const std::string& version, const std::string& channels)
{
    return "<ScanDescriptor>\n  <Board Index=\"0\">\n    <ScanDescription" + version + ">\n" +
           channels + "    </ScanDescription>\n  </Board>\n</ScanDescriptor>\n";
}

// Two entries in one analog channel, of which the last one, at offset 16 with 24 bits, is the one
// that ends up in the list.
const char* const kAnalogTwoEntries =
    "<Channel type=\"Analog\" index=\"2\"><Sample offset=\"0\" size=\"16\"/>"
    "<Sample offset=\"16\" size=\"24\"/></Channel>";

struct DocumentCase {
    const char* name;
    std::string document;
    // An empty list means that the document as a whole gave nothing, as with a wrong root, a
    // missing Board level, stray text or broken XML. An unreadable number drops only its own
    // channel: " 3", "-1", "0x10" and 4294967296 are refused, while 4294967295 is the largest
    // value accepted. An index attribute that is absent reads as 0, but one that is present and
    // empty is refused.
    std::vector<Row> expected;
};

// Version 1 gives a 24-bit analog sample by its 32-bit word, so 8 is added to reach the upper
// three bytes: offset 16 becomes 24. Version 2, a missing version and an unreadable one leave it
// at 16, and 16-bit samples do not move at all. In a counter, the first entry with the matching
// sub-channel word switches to the sub-counter, and later entries stay there. A sub-channel word
// that belongs to the other counter kind is ignored, so its entry goes to the counter itself.
TEST_F(ServedScanDescriptor, DocumentsAreReadAsTheirStructureSays)
{
    // clang-format off
    const DocumentCase cases[] = {
        {"24-bit analog in version 1 moves to its sample", descriptor(" version=\"1\"", kAnalogTwoEntries),
         {row(ChannelType::AI, 2, 24, 24)}},
        {"24-bit analog in version 2 stays", descriptor(" version=\"2\"", kAnalogTwoEntries),
         {row(ChannelType::AI, 2, 16, 24)}},
        {"missing version is 0", descriptor("", kAnalogTwoEntries), {row(ChannelType::AI, 2, 16, 24)}},
        {"16-bit analog in version 1 stays",
         descriptor(" version=\"1\"",
                    "<Channel type=\"Analog\" index=\"1\"><Sample offset=\"32\" size=\"16\"/></Channel>"),
         {row(ChannelType::AI, 1, 32, 16)}},
        {"analog without entries", descriptor("", "<Channel type=\"Analog\" index=\"4\"/>"),
         {row(ChannelType::AI, 4, 0, 0)}},
        {"counter entries after the sub-channel stay sub-counters",
         descriptor("", "<Channel type=\"Counter\" index=\"1\"><Sample offset=\"64\" size=\"32\"/>"
                        "<Sample subchannel=\"Counter/Sub\" offset=\"96\" size=\"32\"/>"
                        "<Sample offset=\"128\" size=\"32\"/></Channel>"),
         {row(ChannelType::CNT, 1, 64, 32), row(ChannelType::SubCNT, 1, 96, 32),
          row(ChannelType::SubCNT, 1, 128, 32)}},
        {"board counter takes only its own sub-channel word",
         descriptor("", "<Channel type=\"BoardCounter\" index=\"0\">"
                        "<Sample subchannel=\"Counter/Sub\" offset=\"0\" size=\"32\"/>"
                        "<Sample subchannel=\"BoardCounter/Sub\" offset=\"32\" size=\"32\"/>"
                        "</Channel>"),
         {row(ChannelType::BoardCNT, 0, 0, 32), row(ChannelType::SubBoardCNT, 0, 32, 32)}},
        {"counter ignores the board counter's sub-channel word",
         descriptor("", "<Channel type=\"Counter\" index=\"3\">"
                        "<Sample subchannel=\"BoardCounter/Sub\" offset=\"8\" size=\"32\"/></Channel>"),
         {row(ChannelType::CNT, 3, 8, 32)}},
        {"discrete keeps its last entry",
         descriptor(" version=\"1\"", "<Channel type=\"Discret\" index=\"5\"><Sample offset=\"1\" size=\"1\"/>"
                                      "<Sample offset=\"197\" size=\"1\"/></Channel>"),
         {row(ChannelType::DISCRET, 5, 197, 1)}},
        {"unknown type words are skipped",
         descriptor("", "<Channel type=\"analog\" index=\"0\"><Sample offset=\"0\" size=\"16\"/></Channel>"
                        "<Channel index=\"1\"/><Channel type=\"CAN\" index=\"0\"/>"
                        "<Channel type=\"Discret\"><Sample offset=\"7\" size=\"1\"/></Channel>"),
         {row(ChannelType::DISCRET, 0, 7, 1)}},
        {"root of another name", "<Descriptor><Board><ScanDescription/></Board></Descriptor>", {}},
        {"scan description directly under the root",
         "<ScanDescriptor><ScanDescription><Channel type=\"Analog\" index=\"0\"/></ScanDescription>"
         "</ScanDescriptor>",
         {}},
        {"text among the channels",
         descriptor("", "<Channel type=\"Analog\" index=\"0\"/>stray<Channel type=\"Analog\" index=\"1\"/>"),
         {}},
        // A number that cannot be read costs its own channel only.
        {"offset that is not a number",
         descriptor("", "<Channel type=\"Analog\" index=\"0\"><Sample offset=\"x\" size=\"16\"/></Channel>"
                        "<Channel type=\"Analog\" index=\"1\"><Sample offset=\"16\" size=\"16\"/></Channel>"),
         {row(ChannelType::AI, 1, 16, 16)}},
        {"empty, blank, signed, prefixed and too large numbers",
         descriptor("", "<Channel type=\"Analog\" index=\"\"/>"
                        "<Channel type=\"Discret\" index=\" 3\"/>"
                        "<Channel type=\"Counter\" index=\"2\"><Sample offset=\"-1\" size=\"32\"/></Channel>"
                        "<Channel type=\"BoardCounter\" index=\"0\"><Sample offset=\"0x10\" size=\"32\"/></Channel>"
                        "<Channel type=\"Analog\" index=\"4294967296\"/>"
                        "<Channel type=\"Analog\" index=\"4294967295\"><Sample offset=\"8\" size=\"16\"/></Channel>"),
         {row(ChannelType::AI, 4294967295u, 8, 16)}},
        {"bad index on a skipped channel type",
         descriptor("", "<Channel type=\"CAN\" index=\"x\"/>"
                        "<Channel type=\"Analog\" index=\"2\"><Sample offset=\"0\" size=\"16\"/></Channel>"),
         {row(ChannelType::AI, 2, 0, 16)}},
        {"unreadable version reads as 0", descriptor(" version=\"v1\"", kAnalogTwoEntries),
         {row(ChannelType::AI, 2, 16, 24)}},
        {"not XML", "<ScanDescriptor><Board>", {}},
        {"empty answer", "", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the call, because servedText and servedLength read the global at the moment
        // the reader asks.
        g_document = c.document;

        EXPECT_EQ(rows(varno_api::getScanDescriptor(0)), c.expected);
    }
}

// The reader has to stop at the end of its own buffer here. The result equals that of the
// terminated document, with offset 16 moved to 24, so blanks behind the XML do no harm.
TEST_F(ServedScanDescriptor, AnswerWithoutItsNulIsReadUpToTheBufferEnd)
{
    g_document = descriptor(" version=\"1\"", kAnalogTwoEntries);
    g_terminated = false;

    EXPECT_EQ(rows(varno_api::getScanDescriptor(0)),
              (std::vector<Row>{row(ChannelType::AI, 2, 24, 24)}));
}

} // namespace
