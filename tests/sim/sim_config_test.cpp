/*
 * Checks how the simulation reads its configuration: which values boards and channels get, which
 * texts are refused and with what message. The path of the file goes into VARNO_SIM_CONFIG before
 * the library is loaded and KeLoDriverInit is called; startSim serves the accepted texts, initWith
 * those whose failing status is wanted. After a refusal the library still answers the sim item
 * LastError, which is searched for the expected words. Loops that init repeatedly call stopSim at
 * the end of a pass, so that the next text meets a new start.
 */
#include "sim_fixture.h"

namespace {

class SimConfig : public SimFixture {
protected:
    // Inits with the configuration text; returns the status.
    int32_t initWith(const std::string& text, int32_t& count)
    {
        // The variable is set before the library object exists. Both are kept in fixture members,
        // so the caller can still query m_lib after the return.
        m_configEnv = std::make_unique<ScopedEnv>("VARNO_SIM_CONFIG", m_dir.write("c.ini", text));
        m_lib = std::make_unique<SimLibrary>(KLPXI_SIM_LIBRARY);
        // A value no test expects, so a later check for 0 proves that the init call wrote the
        // count.
        count = 99;
        return m_lib->KeLoDriverInit(&count);
    }
};

TEST_F(SimConfig, BoardsComeFromTheFileNamedByTheEnvironment)
{
    // Section names are matched without regard to letter case, so [boardid1] is board 1. It has no
    // keys and therefore shows the defaults, while BoardID2 overrides them.
    startSim(R"(
# three boards; the first two only by name
[driver]
ApiVersion = 3.0.1
ApiVersionEx = 3.0.1 build 77
SysVersion = 9.9
[BoardID0]
BoardName = ALPHA
[boardid1]
[BoardID2]
BoardName = GAMMA
SerialNumber = G-1
SlotNo = 11
Firmware = 255
[BoardID2/AcqProp]
OperationMode = master
Filter = Bessel
[BoardID2/AI7]
Signal = sine
range = 10
)");
    EXPECT_EQ(m_boardCount, 3);
    struct Case {
        const char* target;
        const char* item;
        const char* expected;
    };
    // Rows for BoardId1 expect defaults, such as SIM1001 and slot 3. OperationMode defaults to
    // Master on board 0 and Slave on board 1, while the configured master of board 2 comes back in
    // its own lower case.
    const Case cases[] = {
        {"BoardId0", "boardname", "ALPHA"},
        {"BoardId1", "boardname", "VARNO-SIM"},
        {"BoardId1", "serialnumber", "SIM1001"},
        {"BoardId1", "slotno", "3"},
        {"BoardId2", "serialnumber", "G-1"},
        {"BoardId2", "slotno", "11"},
        {"BoardID0/AcqProp", "OperationMode", "Master"},
        {"BoardID1/AcqProp", "OperationMode", "Slave"},
        {"BoardID2/AcqProp", "OperationMode", "master"},
        {"BoardID2/AcqProp", "Filter", "Bessel"},
        {"BoardID2/AI7", "Range", "10"},
        {"driver/api", "Version", "3.0.1"},
        {"driver/api", "VersionEx", "3.0.1 build 77"},
        {"driver/sys", "Version", "9.9"},
        {"sim", "Config", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.item);
        // The path of the temporary directory is known only at run time, so the empty text in the
        // sim row is replaced here.
        const std::string expected =
            std::string(c.target) == "sim" ? m_dir.path() + "/sim.ini" : c.expected;
        EXPECT_EQ(m_lib->getStruct(c.target, c.item), expected);
    }
    EXPECT_EQ(m_lib->geti32(2, KLPXI_REG_FIRMWARE_VERSION), 255);
    // Board 1 has no channel section, yet its scan is 4 bytes long rather than 0.
    EXPECT_EQ(m_lib->geti32(1, KLPXI_ID_SCAN_BYTES), 4);
}

TEST_F(SimConfig, VersionsOfTheFileAnswerBeforeTheFirstInit)
{
    m_configEnv = std::make_unique<ScopedEnv>(
        "VARNO_SIM_CONFIG", m_dir.write("v.ini", "[driver]\nApiVersion = 2.3.9\n"));
    m_lib = std::make_unique<SimLibrary>(KLPXI_SIM_LIBRARY);
    // The query comes before KeLoDriverInit, so the library must have read the file already to
    // answer it.
    EXPECT_EQ(m_lib->getStruct("driver/api", "Version"), "2.3.9");
    int32_t count = 5;
    EXPECT_EQ(m_lib->KeLoDriverInit(&count), KLPXI_OK);
    // A text with only a [driver] section is valid: init succeeds and replaces the 5 by zero
    // boards.
    EXPECT_EQ(count, 0);
}

TEST_F(SimConfig, UnusableConfigurationsFailInitAndSayWhy)
{
    // The reason is only a part of the message, and lines count from 1. Some rows fail on the text
    // as a whole: [BoardID1] alone is refused because numbering must begin at BoardID0, AI00
    // repeats AI0 because both numbers are 0, and SubCNT1 needs its CNT1. SampleRate 200000 fails
    // against the default MaxSampleRate, since the text sets none.
    struct Case {
        const char* text;
        const char* reason;
    };
    // clang-format off
    const Case cases[] = {
        {"[BoardID0\n", "line 1: section header without ']'"},
        {"key = 1\n", "line 1: key outside any section"},
        {"[BoardID0]\njust words\n", "line 2: expected 'key = value'"},
        {"[BoardID0]\n[boardid0]\n", "repeats line 1"},
        {"[Boards]\n", "[Boards] line 1: unknown section"},
        {"[BoardID1]\n", "[BoardID0] is missing"},
        {"[BoardID0]\nColour = red\n", "unknown key Colour"},
        {"[BoardID0/AcqProp]\nSampleRate = 1\nsamplerate = 2\n[BoardID0]\n", "line 3: key samplerate given twice"},
        {"[BoardID0]\nBlockCount = 1\n", "BlockCount at least 2"},
        {"[BoardID0]\n[BoardID0/AcqProp]\nSampleRate = 200000\n", "at most MaxSampleRate"},
        {"[BoardID0]\n[BoardID0/AcqProp]\nResolutionAI = 12\n", "ResolutionAI must be 16, 24 or 32"},
        {"[BoardID0]\n[BoardID0/AI0]\nSignal = sin\n", "constant, sine, ramp or square"},
        {"[BoardID0]\n[BoardID0/AI0]\nSignal = sine\nDuty = 0.5\n", "key Duty does not apply here"},
        {"[BoardID0]\n[BoardID0/AI0]\nSignal = square\nDuty = 2\n", "Duty must lie between 0 and 1"},
        {"[BoardID0]\n[BoardID0/AI0]\nSignal = sine\nPeriod = 0\n", "Period must be above 0"},
        {"[BoardID0]\n[BoardID0/AI0]\nAmplitude = x\n", "key Amplitude does not apply here"},
        {"[BoardID0]\n[BoardID0/AI0]\nValue = x\n", "Value is not a number"},
        {"[BoardID0]\n[BoardID0/AI0]\nscalevalue = 0\n", "scalevalue must be a number other than 0"},
        {"[BoardID0]\n[BoardID0/AI0]\nmy item = 1\n", "item names are letters"},
        {"[BoardID0]\n[BoardID0/AI0]\n[BoardID0/AI00]\n", "[BoardID0/AI0] is given twice"},
        {"[BoardID0]\n[BoardID0/SubCNT1]\n", "[BoardID0/SubCNT1] needs [BoardID0/CNT1]"},
        {"[BoardID0]\n[BoardID0/CNT0]\nSignal = sine\n", "Signal of a counter is constant, ramp or panel"},
        {"[BoardID0]\n[BoardID0/Discret0]\nPattern = 012\n", "Pattern is a sequence of 0 and 1"},
        {"[BoardID0]\nDiGroups = no\n", "DiGroups is True or False"},
        {"[BoardID0]\nFixture = bench\n", "Fixture is panel, baseboard, counterboard, hvboard or backplane"},
        {"[BoardID0]\nVariant = 256\n", "Variant must be from 0 to 255"},
        {"[BoardID0]\n[BoardID0/CAN0]\nFrame = 0x1 0.1 00 01 02 03 04 05 06 07 08\n", "at most 8 data bytes"},
        {"[BoardID0]\n[BoardID0/CAN0]\nFrame = 0x1\n", "Frame is '<id> <period in s> <data bytes in hex>'"},
        {"[BoardID0]\n[BoardID0/CAN0]\nFrame = 0x1 0.1 ABC\n", "frame data must be hexadecimal bytes"},
        {"[BoardID0]\n[BoardID0/Widget0]\n", "unknown channel"},
        {"[BoardID0]\n[BoardID1/AI0]\n", "no [BoardID1] section"},
        {"[driver]\nFault = explode\n", "unknown fault kind"},
        {"[driver]\nFault = status entry=KeLoDriverInit code=5 board\n", "expected key=value, got 'board'"},
        {"[driver]\nFault = nolock board\n", "expected key=value, got 'board'"},
        {"[driver]\nFault = overflow board=3\n", "no such board"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t count = 0;
        // Googletest allows one stderr capture at a time, so it must be ended within the same
        // pass.
        testing::internal::CaptureStderr();
        EXPECT_EQ(initWith(c.text, count), KLPXI_ERR_CONFIG);
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count, 0);
        // The library still answers this query after the failed init, and the same reason must
        // appear here and on stderr.
        const std::string error = m_lib->getStruct("sim", "LastError");
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(stderrText.find(c.reason), std::string::npos) << stderrText;
        int32_t v = 0;
        // Board calls must be refused after a failed init, even for a text whose [BoardID0]
        // section is itself valid.
        EXPECT_EQ(m_lib->KeLoGetParam_i32(0, 42, &v), KLPXI_ERR_NOT_INITIALISED);
        stopSim();
    }
}

// Each row is a channel section at line 2; its Signal line (if any) is
// line 3 and the key line follows.
TEST_F(SimConfig, ChannelKeysOutsideTheirSignalAndItemsAreRefusedOnTheirLine)
{
    struct Case {
        const char* channel;
        const char* signal;
        const char* key;
        const char* error;
    };
    const Case cases[] = {
        {"AI0", "sine", "Amplitud = 5", "[BoardID0/AI0] line 4: unknown key Amplitud"},
        {"AI0", "sine", "Duty = 0.5", "[BoardID0/AI0] line 4: key Duty does not apply here"},
        {"AI0", "square", "Dutty = 0.5", "[BoardID0/AI0] line 4: unknown key Dutty"},
        {"AI0", "square", "Duty = 2", "[BoardID0/AI0] line 4: Duty must lie between 0 and 1"},
        {"AI0", "ramp", "Period = -1", "[BoardID0/AI0] line 4: Period must be above 0"},
        {"AI0", "constant", "Vlaue = 1", "[BoardID0/AI0] line 4: unknown key Vlaue"},
        {"AI0", "constant", "Used = True", "[BoardID0/AI0] line 4: unknown key Used"},
        {"AI0", "sin", "Amplitude = 5",
         "[BoardID0/AI0] line 3: Signal of an analog channel is constant, sine, ramp or square"},
        {"CNT0", "ramp", "Stepp = 2", "[BoardID0/CNT0] line 4: unknown key Stepp"},
        {"CNT0", "ramp", "scalevalue = 2", "[BoardID0/CNT0] line 4: unknown key scalevalue"},
        {"CNT0", "sine", "Used = True",
         "[BoardID0/CNT0] line 3: Signal of a counter is constant, ramp or panel"},
        {"BoardCNT0", "panel", "Source = Ext", "[BoardID0/BoardCNT0] line 4: unknown key Source"},
        {"Discret0", nullptr, "Patern = 01", "[BoardID0/Discret0] line 3: unknown key Patern"},
        {"Discret0", nullptr, "Hold = 0", "[BoardID0/Discret0] line 3: Hold must be at least 1"},
        {"Discret0", nullptr, "Pattern = 2", "[BoardID0/Discret0] line 3: Pattern is a sequence"},
        {"CAN0", nullptr, "Frames = 0x1 0.1", "[BoardID0/CAN0] line 3: unknown key Frames"},
        {"CANFD0", nullptr, "Mode = Count", "[BoardID0/CANFD0] line 3: unknown key Mode"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[BoardID0]\n[BoardID0/") + c.channel + "]\n";
        if (c.signal)
            text += std::string("Signal = ") + c.signal + "\n";
        text += std::string(c.key) + "\n";
        SCOPED_TRACE(text);
        int32_t count = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(initWith(text, count), KLPXI_ERR_CONFIG);
        // The text is dropped, but the call is needed to end the capture.
        testing::internal::GetCapturedStderr();
        const std::string error = m_lib->getStruct("sim", "LastError");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        stopSim();
    }
}

// Items a channel of each kind may be given, letter case aside.
TEST_F(SimConfig, ChannelItemsOfTheirKindAreAccepted)
{
    startSim(R"(
[BoardID0]
[BoardID0/AI0]
Signal = sine
SCALEVALUE = 0.5
scaleoffset = 1
Range = 10
[BoardID0/CNT0]
Signal = panel
Mode = Count
Source_A = Ext
RepeatLastValue = False
Used = False
ReTrigger = 0.0
Threshold = 0.0
[BoardID0/SubBoardCNT0]
Used = True
[BoardID0/BoardCNT0]
Mode = Events
[BoardID0/CANFD0]
used = False
)");
    ASSERT_EQ(m_boardCount, 1);
    struct Case {
        const char* target;
        const char* item;
        const char* expected;
    };
    // Answers are compared as text: Threshold must come back as 0.0, not 0, and the value given as
    // SCALEVALUE is found under scalevalue.
    const Case cases[] = {
        {"BoardID0/AI0", "scalevalue", "0.5"},    {"BoardID0/AI0", "scaleoffset", "1"},
        {"BoardID0/AI0", "Range", "10"},          {"BoardID0/CNT0", "Mode", "Count"},
        {"BoardID0/CNT0", "Threshold", "0.0"},    {"BoardID0/SubBoardCNT0", "Used", "True"},
        {"BoardID0/BoardCNT0", "Mode", "Events"}, {"BoardID0/CANFD0", "used", "False"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.item);
        EXPECT_EQ(m_lib->getStruct(c.target, c.item), c.expected);
    }
}

TEST_F(SimConfig, MissingConfigurationFileFailsInit)
{
    m_configEnv = std::make_unique<ScopedEnv>("VARNO_SIM_CONFIG", m_dir.path() + "/none.ini");
    m_lib = std::make_unique<SimLibrary>(KLPXI_SIM_LIBRARY);
    int32_t count = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_lib->KeLoDriverInit(&count), KLPXI_ERR_CONFIG);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("none.ini: cannot be read"),
              std::string::npos);
    EXPECT_EQ(count, 0);
    // This getStruct overload returns the status and puts the text in version. The version query,
    // which answers before init when the file is good, fails here with the configuration error.
    std::string version;
    EXPECT_EQ(m_lib->getStruct("driver/api", "Version", version), KLPXI_ERR_CONFIG);
}

} // namespace
