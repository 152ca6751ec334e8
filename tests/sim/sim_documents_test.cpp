/*
 * Checks the texts and XML documents that the library hands out: their lengths, their structure
 * and how they follow the configuration and written items. A typical test starts the simulation,
 * writes items where it needs to, reads a document and passes it to parse for inspection with
 * pugixml. EEPROM data is reachable through both the Struct and the XML calls, so an edit made by
 * one family is read back through the other.
 */
#include "sim_fixture.h"

#include <pugixml.hpp>

#include <cstring>
#include <set>

namespace {

class SimDocuments : public SimFixture {};

// A parse failure is only recorded, and the document is returned all the same. Nodes are handles
// into it, so callers keep the document in a variable as long as they use its nodes.
pugi::xml_document parse(const std::string& text)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str())) << text;
    return doc;
}

TEST_F(SimDocuments, TooSmallBufferIsRefusedWithoutTouchingIt)
{
    startSim();
    const std::string expected = m_lib->getStruct("BoardID0", "BoardProperties");
    uint32_t length = 0;
    ASSERT_EQ(m_lib->KeLoGetParamStruct_strLEN("BoardID0", "BoardProperties", &length), KLPXI_OK);
    ASSERT_EQ(length, expected.size());

    // The reported length excludes the terminating null, so all three sizes fall short of the
    // length + 1 needed; the last lacks just the null. Size 0 goes with a null pointer and must
    // still answer too small, not null pointer.
    for (uint32_t size : {0u, 5u, length}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(length + 1, 'x');
        // Copies the word with its null, so the buffer holds known text followed by x bytes and a
        // partial write shows in the comparison.
        std::memcpy(buffer.data(), "input", 6);
        const std::vector<char> before = buffer;
        EXPECT_EQ(m_lib->KeLoGetParamStruct_str("BoardID0", "BoardProperties",
                                                size ? buffer.data() : nullptr, size),
                  KLPXI_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(buffer, before);
    }
    std::vector<char> buffer(length + 1, 'x');
    ASSERT_EQ(m_lib->KeLoGetParamStruct_str("BoardID0", "BoardProperties", buffer.data(),
                                            length + 1),
              KLPXI_OK);
    // This byte was x before the call. Together with the next check it shows that the text fills
    // the buffer and has no earlier null.
    EXPECT_EQ(buffer.back(), '\0');
    EXPECT_EQ(std::string(buffer.data()), expected);
}

TEST_F(SimDocuments, LengthQueryMatchesTheAnswerOfEveryTextRead)
{
    startSim();
    struct Case {
        bool xml;
        const char* target;
        const char* item;
    };
    const Case cases[] = {
        {false, "BoardID0", "ScanDescriptor"},
        {false, "BoardID1", "ScanDescriptor_v2"},
        {false, "BoardID0", "HardwareCheck"},
        {false, "BoardID1/AI0", "OffsetCompensationMeasurement"},
        {false, "BoardID0", "ConEEProm"},
        {false, "BoardID0/AI0", "scalevalue"},
        {false, "driver/api", "VersionEx"},
        {false, "BoardID0/CAN1", "used"},
        {true, "BoardID0", "BaseEEprom"},
        {true, "BoardId1/boardproperties", "ChannelProperties"},
        {true, "BoardId0/boardproperties", "SystemInfo/ChassisName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.item);
        uint32_t length = 0;
        // The two length functions share one signature, so the table can choose between them; the
        // text read below must follow the same choice.
        const auto len = c.xml ? m_lib->KeLoGetParamXML_strLEN : m_lib->KeLoGetParamStruct_strLEN;
        ASSERT_EQ(len(c.target, c.item, &length), KLPXI_OK);
        const std::string text =
            c.xml ? m_lib->getXml(c.target, c.item) : m_lib->getStruct(c.target, c.item);
        EXPECT_EQ(text.size(), length);
        // Without this, a length of 0 and an empty answer would agree and pass.
        EXPECT_FALSE(text.empty());
    }
}

TEST_F(SimDocuments, ScanDescriptorsAgreeWithTheBytesPerScan)
{
    startSim();
    for (uint32_t board = 0; board < 2; ++board) {
        SCOPED_TRACE(board);
        const int32_t scanBytes = m_lib->geti32(board, 42);
        const std::string target = "BoardID" + std::to_string(board);
        const auto v1 = parse(m_lib->getStruct(target, "ScanDescriptor"));
        const auto v2 = parse(m_lib->getStruct(target, "ScanDescriptor_v2"));
        // The program finds the description from the root element.
        const pugi::xml_node root1 = v1.document_element();
        const pugi::xml_node root2 = v2.document_element();
        EXPECT_EQ(root1.select_node("*/ScanDescription").node().attribute("version").as_uint(), 1u);
        EXPECT_EQ(root2.select_node("*/ScanDescription").node().attribute("version").as_uint(), 2u);

        std::set<uint32_t> bitsUsed;
        // The last two stars stand for a group and a sample in it. The lists are paired by index
        // below, so both versions must give their samples in the same order.
        const auto samples1 = root1.select_nodes("*/ScanDescription/*/*");
        const auto samples2 = root2.select_nodes("*/ScanDescription/*/*");
        ASSERT_EQ(samples1.size(), samples2.size());
        ASSERT_FALSE(samples2.empty());
        for (std::size_t i = 0; i < samples2.size(); ++i) {
            const pugi::xml_node s1 = samples1[i].node();
            const pugi::xml_node s2 = samples2[i].node();
            const uint32_t offset = s2.attribute("offset").as_uint();
            const uint32_t size = s2.attribute("size").as_uint();
            ASSERT_GT(size, 0u);
            // Offsets and sizes are in bits: a scan of 4 bytes has 32, so a sample of 24 bits at
            // offset 8 just fits.
            EXPECT_LE(offset + size, static_cast<uint32_t>(scanBytes) * 8);
            // The second member is false for a bit already in the set, which exposes overlapping
            // samples. Gaps between samples are not checked.
            for (uint32_t b = offset; b < offset + size; ++b)
                EXPECT_TRUE(bitsUsed.insert(b).second) << "bit " << b << " used twice";
            // The version 1 descriptor gives a 24-bit analog sample the offset
            // of its word; the reader adds 8.
            const bool analog24 =
                std::strcmp(s2.parent().attribute("type").value(), "Analog") == 0 && size == 24;
            // A 24-bit analog sample at offset 32 in version 1 must be at 40 in version 2, where
            // it fills bits 40 to 63.
            EXPECT_EQ(s1.attribute("offset").as_uint() + (analog24 ? 8 : 0), offset);
        }
    }
}

TEST_F(SimDocuments, BoardPropertiesFollowTheChannelItems)
{
    startSim();
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/CAN1", "used", "True"), KLPXI_OK);
    const auto doc = parse(m_lib->getStruct("BoardID0", "BoardProperties"));
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "BoardProperties");
    EXPECT_STREQ(root.attribute("Name").value(), "VARNO-8851");
    EXPECT_STREQ(root.select_node("BoardInfo/SerialNumber").node().text().get(), "88510017");

    struct Case {
        const char* element;
        const char* attribute;
        const char* value;
    };
    // Groups hold eight discrete channels: 7 / 8 is 0 and gives DI0, 8 / 8 is 1 and gives DI1.
    const Case cases[] = {
        {"Discret0", "DiGroup", "DI0"}, {"Discret7", "DiGroup", "DI0"},
        {"Discret8", "DiGroup", "DI1"}, {"CAN0", "used", "True"},
        {"CAN1", "used", "True"},       {"AI0", "scalevalue", "1.1920928955078125e-06"},
        {"AI3", "scaleoffset", "0"},
    };
    // pugixml yields an empty text for a missing element or attribute, so an absent one fails the
    // comparison instead of crashing.
    for (const Case& c : cases)
        EXPECT_STREQ(
            root.child("ChannelProperties").child(c.element).attribute(c.attribute).value(),
            c.value)
            << c.element;
    // The prefix would match CANFD elements too, so a total of 2 leaves room for CAN0 and CAN1
    // only.
    EXPECT_EQ(
        doc.select_nodes("BoardProperties/ChannelProperties/*[starts-with(local-name(), 'CAN')]")
            .size(),
        2u);
}

TEST_F(SimDocuments, DiGroupsFalseLeavesDiscreteChannelsWithoutGroup)
{
    startSim(R"(
[BoardID0]
DiGroups = False
[BoardID0/Discret0]
[BoardID0/Discret9]
[BoardID1]
[BoardID1/Discret0]
)");
    const auto without = parse(m_lib->getStruct("BoardID0", "BoardProperties"));
    const pugi::xml_node channels0 = without.document_element().child("ChannelProperties");
    // Shows that channel elements exist, so the count of 0 below cannot come from an empty
    // document.
    ASSERT_TRUE(channels0.child("Discret9"));
    EXPECT_EQ(without.select_nodes("//*[@DiGroup]").size(), 0u);

    const auto with = parse(m_lib->getStruct("BoardID1", "BoardProperties"));
    EXPECT_STREQ(with.select_node("//Discret0").node().attribute("DiGroup").value(), "DI0")
        << "the switch is per board";
}

TEST_F(SimDocuments, HardwareCheckReportsTheConfiguredVerdicts)
{
    startSim();
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID1", "HardwareCheck", "all"), KLPXI_OK);
    struct Case {
        const char* target;
        const char* boardPassed;
        std::size_t checks;
        const char* firstTarget;
        const char* firstPassed;
    };
    // The board verdict covers only the checks in the answer: BoardID1 includes the failing AI0,
    // yet asking for ai1 alone passes. The target may be in lower case, and the answer still names
    // AI1.
    const Case cases[] = {
        {"BoardID0", "True", 22, "AI0", "True"},
        {"BoardID1", "False", 5, "AI0", "False"},
        {"BoardID1/AI0", "False", 1, "AI0", "False"},
        {"BoardID1/ai1", "True", 1, "AI1", "True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto doc = parse(m_lib->getStruct(c.target, "HardwareCheck"));
        const pugi::xml_node board = doc.document_element().first_child();
        EXPECT_STREQ(board.attribute("Passed").value(), c.boardPassed);
        EXPECT_FALSE(board.attribute("BrdName").empty());
        const auto checks = board.select_nodes("Check");
        ASSERT_EQ(checks.size(), c.checks);
        EXPECT_STREQ(checks[0].node().attribute("Target").value(), c.firstTarget);
        EXPECT_STREQ(checks[0].node().attribute("Passed").value(), c.firstPassed);
    }
}

TEST_F(SimDocuments, OffsetCompensationPassesOnlyWithinTheLimit)
{
    startSim(R"(
[BoardID0]
OffsetCompensationLimit = 0.01
[BoardID0/AI0]
OffsetCompensation = 0.005
[BoardID0/AI1]
OffsetCompensation = -0.02
)");
    struct Case {
        const char* target;
        const char* values;
        const char* passed;
    };
    // The limit of 0.01 applies to the magnitude: 0.005 passes, while -0.02 fails although it is
    // the smaller number. For the whole board one failing channel is enough, and the values are
    // joined with a semicolon.
    const Case cases[] = {
        {"BoardID0", "AI0=0.005;AI1=-0.02", "False"},
        {"BoardID0/AI0", "AI0=0.005", "True"},
        {"BoardID0/AI1", "AI1=-0.02", "False"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(m_lib->KeLoSetParamStruct_str(c.target, "OffsetCompensationMeasurement", ""),
                  KLPXI_OK);
        const auto doc = parse(m_lib->getStruct(c.target, "OffsetCompensationMeasurement"));
        EXPECT_STREQ(doc.select_node("//OffsetCompensation").node().text().get(), c.values);
        EXPECT_STREQ(doc.select_node("//Check").node().attribute("Passed").value(), c.passed);
    }
}

TEST_F(SimDocuments, EepromDocumentsCanBeEditedAndReplaced)
{
    startSim();
    ASSERT_EQ(m_lib->KeLoSetParamXML_str("BoardId0/BaseEEPROM/CalData/AI0", "ScaleValue", "0.5"),
              KLPXI_OK);
    // The path may be split between target and item at another place and written in another letter
    // case and still reach the same element.
    EXPECT_EQ(m_lib->getXml("BoardId0/baseeeprom/caldata", "ai0/scalevalue"), "0.5");
    // The edit must also show in the whole document read by the Struct call. XPath is
    // case-sensitive, so the names below follow the document's own spelling.
    const auto doc = parse(m_lib->getStruct("BoardID0", "BaseEEprom"));
    EXPECT_STREQ(doc.select_node("BaseEEprom/CalData/AI0/ScaleValue").node().text().get(), "0.5");

    // Rows run in order on the same documents. A path not found inside a known document is an
    // unknown item, while an unknown document is an unknown target. A replacement must be
    // well-formed and keep the root name. The one valid replacement comes last, and its serial
    // number is read back after the loop.
    struct Case {
        const char* what;
        bool xml;
        const char* target;
        const char* item;
        const char* value;
        int32_t status;
    };
    // clang-format off
    const Case cases[] = {
        {"element with children takes no text", true, "BoardId0/BaseEEPROM", "CalData", "1", KLPXI_ERR_INVALID_VALUE},
        {"missing element", true, "BoardId0/BaseEEPROM", "CalData/AI9", "1", KLPXI_ERR_UNKNOWN_ITEM},
        {"unknown document", true, "BoardId0/FlashROM", "Data", "1", KLPXI_ERR_UNKNOWN_TARGET},
        {"board properties are read-only", true, "BoardId0/BoardProperties", "SystemInfo/SlotNo", "9", KLPXI_ERR_READ_ONLY},
        {"replacement with another root", false, "BoardID0", "ConEEProm", "<BaseEEprom/>", KLPXI_ERR_XML},
        {"replacement that is no XML", false, "BoardID0", "ConEEProm", "<ConEEProm>", KLPXI_ERR_XML},
        {"replacement", false, "BoardID0", "ConEEProm",
         "<ConEEProm Name=\"NEW\"><BoardInfo><SerialNumber>S1</SerialNumber></BoardInfo></ConEEProm>", KLPXI_OK},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto set = c.xml ? m_lib->KeLoSetParamXML_str : m_lib->KeLoSetParamStruct_str;
        EXPECT_EQ(set(c.target, c.item, c.value), c.status);
    }
    EXPECT_EQ(m_lib->getXml("BoardId0/ConEEPROM/BoardInfo", "SerialNumber"), "S1");
}

} // namespace
