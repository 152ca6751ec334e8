/*
 * Drives VarnoAccess against the simulated driver and judges it by three things: the returned
 * values, the lines logged under CAL_LOG and the driver calls in the session's journal. A typical
 * test loads the library, may add a fault rule so that a chosen driver call fails, makes one call
 * and then searches the journal for the calls it caused and their order. Fault rules travel
 * through the loaded driver, so they can only be set after a load. Two groups stand apart: one
 * swaps the loader's function pointers for its own answers, the other runs with no library at all.
 */
#include "varno_access.h"

#include "log_capture.h"
#include "sim_access_fixture.h"
#include "varno_driver_text.h"
#include "varno_utils.h"
#include "varnoapi_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kEquals = "======================================";
const char* const kMinus = "-------------------------------------";

// Two boards with every description text known; the driver section is
// left to each test (API version 2.4.0 when absent).
const char* const kTwoBoards = R"(
[BoardID0]
BoardName = VARNO-8851
SerialNumber = 88510017
ChassisName = SIM-CHASSIS
ChassisNo = 1
SlotNo = 2
ConPanelSerialNumber = CP88510017
Firmware = 0x02010005

[BoardID0/AcqProp]
OperationMode = Master

[BoardID0/AI3]
Signal = constant

[BoardID1]
BoardName = VARNO-8852
SerialNumber = 88520042
ChassisName = SIM-CHASSIS
ChassisNo = 1
SlotNo = 3
ConPanelSerialNumber = CP88520042
Firmware = 0x02010003
)";

// Keeps just the records of the CAL_LOG logger, so lines from other loggers cannot upset the exact
// lists that the tests compare with.
std::vector<std::string> messages(const varno_test::LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        out.push_back(r.message);
    return out;
}

// The simulator loaded the way the program loads its driver: the local
// backend finds the library next to this test program.
class SimAccess : public varno_test::SimAccessTest {
protected:
    // Hides the fixture's start() so that a plain start() gets the two boards above. An explicit
    // empty string still means no configuration file, and load() keeps the fixture's empty
    // default.
    void start(const std::string& config = kTwoBoards) { SimAccessTest::start(config); }
};

TEST_F(SimAccess, StartUpConfiguresTheDriverBeforeInitThenOpensAllBeforeResettingAll)
{
    ASSERT_NO_FATAL_FAILURE(load(kTwoBoards));
    // The capture begins after the load, so the exact list below covers init() alone.
    varno_test::LogCapture log;

    EXPECT_EQ(access.init(), 0);

    EXPECT_EQ(access.getBoardCount(), 2);
    EXPECT_EQ(messages(log),
              (std::vector<std::string>{kEquals, "API DLL Loaded -> 2.4.0 (simulated board driver)",
                                        "BOARDCOUNT: 2"}));
    // The closing quote after the item name matters: it keeps the search for "Version" from
    // matching the "VersionEx" line.
    const int versionEx = journalIndex({"KeLoGetParamStruct_str ", "item=\"VersionEx\"", "-> 0"});
    const int version = journalIndex({"KeLoGetParamStruct_str ", "item=\"Version\"", "-> 0"});
    const int thread = journalIndex({"KeLoSetParamStruct_str target=\"driver/api/config/thread\" "
                                     "item=\"Enabled\" value=\"true\" -> 0"});
    const int xml = journalIndex({"KeLoSetParamStruct_str target=\"driver/api/config/xml\" "
                                  "item=\"AllowCachedMergeResult\" value=\"false\" -> 0"});
    const int init = journalIndex({"KeLoDriverInit", "-> 0 count=2"});
    const int open = journalIndex({"KeLoSetParam_i32 board=0 id=1104 value=0 -> 0"});
    const int reset = journalIndex({"KeLoSetParam_i32 board=0 id=1106 value=0 -> 0"});
    // A call that was not found has position -1. Once the first position is known to be at least
    // 0, the strictly rising chain also proves that each later call is in the journal.
    EXPECT_GE(versionEx, 0);
    EXPECT_LT(versionEx, version);
    EXPECT_LT(version, thread);
    EXPECT_LT(thread, xml);
    EXPECT_LT(xml, init);
    EXPECT_LT(init, open);
    EXPECT_LT(open, reset);
}

struct VersionCase {
    const char* version;
    bool threadSupport;
};

TEST_F(SimAccess, ThreadSupportIsSwitchedOnFromApiVersion24OnlyAndSilently)
{
    // The minor number must be compared as a number: 2.10 counts as newer than 2.4, although it is
    // smaller both as text and as a decimal fraction. A version without a minor part ("12") or
    // without digits ("x.y") leaves thread support off, and init() still succeeds.
    const VersionCase cases[] = {
        {"2.4.0", true}, {"2.3.9", false}, {"3.0", true},
        {"2.10", true},  {"12", false},    {"x.y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_NO_FATAL_FAILURE(
            load(std::string("[driver]\nApiVersion = ") + c.version + "\n[BoardID0]\n"));
        varno_test::LogCapture log;

        EXPECT_EQ(access.init(), 0);

        // The result of the call is not part of the search, so for an older version the driver
        // must not even be asked. The exact log below shows that the decision leaves no message
        // either way.
        EXPECT_EQ(journalIndex({"target=\"driver/api/config/thread\"", "value=\"true\""}) >= 0,
                  c.threadSupport);
        const int xml = journalIndex({"item=\"AllowCachedMergeResult\" value=\"false\" -> 0"});
        EXPECT_GE(xml, 0);
        // This also fails when the driver init is missing, because its position would be -1 and
        // xml is at least 0.
        EXPECT_LT(xml, journalIndex({"KeLoDriverInit"}));
        EXPECT_EQ(messages(log),
                  (std::vector<std::string>{kEquals,
                                            std::string("API DLL Loaded -> ") + c.version +
                                                " (simulated board driver)",
                                            "BOARDCOUNT: 1"}));
        // Unloads while this round's session still exists. The next load() deletes the session,
        // folder included, before it touches the driver.
        access.deinit();
    }
}

struct BoardCountCase {
    const char* reported;
    int count;
    const char* line;
    bool opensBoards;
};

TEST_F(SimAccess, BoardCountIsTheAbsoluteValueAndNoBoardsMeansNoOpenNoReset)
{
    // Both rounds describe the same two boards, so the count comes from the fault rule alone: -2
    // is taken as 2 boards, and 0 is a successful start that ends after its log line.
    const BoardCountCase cases[] = {
        {"-2", 2, "BOARDCOUNT: 2", true},
        {"0", 0, "No Boards found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        ASSERT_NO_FATAL_FAILURE(load(std::string("[driver]\nFault = boardcount value=") +
                                     c.reported + "\n" + kTwoBoards));
        varno_test::LogCapture log;

        EXPECT_EQ(access.init(), 0);

        EXPECT_EQ(access.getBoardCount(), c.count);
        EXPECT_EQ(messages(log).back(), c.line);
        // Ids 1104 and 1106 are the open and reset calls. With no boards neither may appear in the
        // journal.
        EXPECT_EQ(journalIndex({"id=1104"}) >= 0, c.opensBoards);
        EXPECT_EQ(journalIndex({"id=1106"}) >= 0, c.opensBoards);
        access.deinit();
    }
}

TEST_F(SimAccess, FailedOpenIsLoggedAndTheResetStillRunsAndDecidesTheResult)
{
    ASSERT_NO_FATAL_FAILURE(load(kTwoBoards));
    // The rule is set between load() and init(), which is why start() is not used here. It names
    // only the open call, so the 1010 that the reset returns is the simulator's own answer.
    fault("status entry=KeLoSetParam_i32 id=1104 code=1010 count=1");
    varno_test::LogCapture log;

    const int status = access.init();

    // Boards that were never opened cannot be reset either.
    EXPECT_EQ(status, 1010);
    const std::string text = VarnoAccess::toError(1010);
    // Guards the comparisons below: if the driver gave no text, both sides could hold the same
    // fallback and still agree.
    EXPECT_NE(text, "Api not loaded");
    const auto lines = messages(log);
    // The first three lines are the usual start-up lines (separator, API version, board count), so
    // the two failures land at index 3 and 4. The assertion stops the test before a shorter list
    // is indexed.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "BoardOpen Return: " + text);
    EXPECT_EQ(lines[4], "BoardReset Return: " + text);
    EXPECT_GE(journalIndex({"id=1106", "-> 1010"}), 0);
}

// One way to end up without a driver after a good start; leave brings the access object into that
// state.
struct DriverGone {
    const char* story;
    std::function<void(VarnoAccess&)> leave;
};

// A reload that finds no library must not keep the boards of the driver
// that was unloaded, nor pass for a driver without boards.
TEST_F(SimAccess, InitWithoutLibraryFailsAndLeavesNoBoards)
{
    const DriverGone cases[] = {
        {"unloaded", [](VarnoAccess& a) { a.deinit(); }},
        {"backend chosen anew, never loaded",
         [](VarnoAccess& a) { a.configureBackend(VarnoType::Local); }},
        {"library not found",
         [](VarnoAccess& a) {
             // Choosing a backend unloads the current driver, and the load by name then goes
             // straight to the loader, past the access object. Capturing stderr keeps anything
             // printed there out of the test output.
             a.configureBackend(VarnoType::Network);
             testing::internal::CaptureStderr();
             KeLoPxiLoadByName("libklpxi_varno_missing.so");
             testing::internal::GetCapturedStderr();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        ASSERT_NO_FATAL_FAILURE(start(kTwoBoards));
        // Makes sure there are boards to forget; otherwise the zero below would prove nothing.
        ASSERT_EQ(access.getBoardCount(), 2);
        c.leave(access);
        varno_test::LogCapture log;

        EXPECT_EQ(access.init(), VarnoAccess::STATUS_API_NOT_LOADED);

        EXPECT_EQ(access.getBoardCount(), 0);
        // Not even the separator line that opens a normal start is logged, so the caller learns of
        // the failure from the status alone.
        EXPECT_TRUE(messages(log).empty());
        EXPECT_EQ(VarnoAccess::toError(VarnoAccess::STATUS_API_NOT_LOADED), "Api not loaded");
        access.configureBackend(VarnoType::Local);
    }
}

TEST_F(SimAccess, LogInfoDescribesEveryBoardInSixExactLines)
{
    ASSERT_NO_FATAL_FAILURE(start());
    varno_test::LogCapture log;

    access.logInfo();

    // The firmware number is logged in decimal: 0x02010005 is 33554432 + 65536 + 5 = 33619973, and
    // the second board ends in 3 instead of 5. The second board has no OperationMode in its
    // configuration, so "Slave" is what the simulator reports by itself. Boards are parted by the
    // minus line, and the last one is closed by the equals line instead.
    EXPECT_EQ(messages(log), (std::vector<std::string>{
                                 "BOARD[0] VARNO-8851",
                                 "FW Version: 33619973",
                                 "Mode:       Master",
                                 "SerialNr:   88510017",
                                 "SlotNr:     2",
                                 kMinus,
                                 "BOARD[1] VARNO-8852",
                                 "FW Version: 33619971",
                                 "Mode:       Slave",
                                 "SerialNr:   88520042",
                                 "SlotNr:     3",
                                 kEquals,
                             }));
}

TEST_F(SimAccess, BoardDataHoldsTheSixTextsOfTheBoard)
{
    ASSERT_NO_FATAL_FAILURE(start());
    BOARD_DATA data;

    EXPECT_EQ(access.getBoardData(&data, 1), 0);

    EXPECT_EQ(data.boardName, "VARNO-8852");
    EXPECT_EQ(data.serialNumber, "88520042");
    EXPECT_EQ(data.slotNumber, "3");
    EXPECT_EQ(data.conPanelSerialNumber, "CP88520042");
    EXPECT_EQ(data.chassisName, "SIM-CHASSIS");
    EXPECT_EQ(data.chassisNumber, "1");
    // The journal search is case-sensitive, so this pins the spelling "BoardId1" of the XML
    // targets; the string calls tested further down use "BoardID".
    EXPECT_GE(journalIndex({"KeLoGetParamXML_str target=\"BoardId1/boardproperties\" "
                            "item=\"SystemInfo/SlotNo\""}),
              0);
    EXPECT_GE(journalIndex({"KeLoGetParamXML_str target=\"BoardId1/ConEEPROM/BoardInfo\" "
                            "item=\"SerialNumber\""}),
              0);
}

TEST_F(SimAccess, BoardDataKeepsAFieldWhoseReadWarnsOrFailsAndFillsTheRest)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // -1001 is a warning and 1007 an error, and getBoardData treats them alike: the field is not
    // overwritten, yet the call returns 0. This is stricter than getParamStruct_Str, which does
    // hand over the text that comes with a warning.
    for (const int code : {-1001, 1007}) {
        SCOPED_TRACE(code);
        fault("status entry=KeLoGetParamStruct_str item=serialnumber count=1 code=" +
              std::to_string(code));
        // A new object each round, so values filled in by the first round cannot make the second
        // one pass.
        BOARD_DATA data;
        data.serialNumber = "kept";

        EXPECT_EQ(access.getBoardData(&data, 0), 0);

        EXPECT_EQ(data.serialNumber, "kept");
        EXPECT_EQ(data.boardName, "VARNO-8851");
        EXPECT_EQ(data.chassisName, "SIM-CHASSIS");
        EXPECT_EQ(data.chassisNumber, "1");
        EXPECT_EQ(data.slotNumber, "2");
        EXPECT_EQ(data.conPanelSerialNumber, "CP88510017");
    }
}

TEST_F(SimAccess, VersionsAreReadFromTheDriverWideTargets)
{
    ASSERT_NO_FATAL_FAILURE(start("[driver]\nApiVersion = 2.7.1\nSysVersion = 1.9.0\n"));
    std::string api;
    std::string sys;

    EXPECT_EQ(access.getAPIVersion(api), 0);
    EXPECT_EQ(access.getDriverVersion(sys), 0);

    EXPECT_EQ(api, "2.7.1");
    EXPECT_EQ(sys, "1.9.0");
    // The lower-case item name tells these reads apart from the "Version" read that init() has
    // already put in the journal.
    EXPECT_GE(journalIndex({"target=\"driver/api\" item=\"version\""}), 0);
    EXPECT_GE(journalIndex({"target=\"driver/sys\" item=\"version\""}), 0);
}

// One set-up run: the block size that must follow from the rate the driver reports back, and the
// fault, null for none, that spoils this read.
struct SetupCase {
    const char* name;
    std::string config;
    // Empty when the set-up must leave the block size alone.
    std::string blockSizeLine;
    const char* readBackFault;
};

TEST_F(SimAccess, SetupUsesTheReadBackSampleRateForTenMillisecondBlocks)
{
    // The block size is the read-back rate times 0.01 s: 50000000 gives 500000 samples. Without
    // MaxSampleRate the driver lowers the requested rate, and the expected 1000 samples correspond
    // to 100000. When the rate cannot be read, no block size is written, but the rest of the
    // set-up still runs.
    const SetupCase cases[] = {
        {"rate taken", "[BoardID0]\nMaxSampleRate = 50000000\n", "id=258 value=500000 -> 0",
         nullptr},
        {"rate adjusted by the driver", "[BoardID0]\n", "id=258 value=1000 -> 0", nullptr},
        {"rate unreadable", "[BoardID0]\n", "",
         "status entry=KeLoGetParamStruct_str target=BoardID0/AcqProp item=SampleRate "
         "code=1007 count=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.config));
        // Set after start(), so no read during start-up can use up the rule's single hit.
        if (c.readBackFault)
            fault(c.readBackFault);

        const int status = access.setupBoards();

        const char* const writes[] = {
            "item=\"SampleRate\" value=\"50000000\"", "item=\"SampleRateDivider\" value=\"1\"",
            "item=\"OperationMode\" value=\"Slave\"", "item=\"ExtTrigger\" value=\"False\"",
            "item=\"ExtClk\" value=\"False\""};
        // Each write must come later in the journal than the one before. A missing write has
        // position -1, which is never greater than previous, so it fails as well.
        int previous = -1;
        for (const char* w : writes) {
            const int at = journalIndex({"KeLoSetParamStruct_str target=\"BoardID0/AcqProp\"", w});
            EXPECT_GT(at, previous) << w;
            previous = at;
        }
        if (c.blockSizeLine.empty())
            EXPECT_EQ(journalIndex({"id=258"}), -1);
        else
            EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=0 " + c.blockSizeLine}), 0);
        EXPECT_GE(journalIndex({"KeLoSetParam_i32 board=0 id=263 value=200 -> 0"}), 0);
        // The update call must be made exactly once, and its status is what setupBoards() returns.
        // In the last case the failed rate read therefore does not decide the result.
        const auto update = session->journalLines({"KeLoSetParam_i32 board=0 id=16 value=0 -> "});
        ASSERT_EQ(update.size(), 1u);
        EXPECT_EQ(update[0], "KeLoSetParam_i32 board=0 id=16 value=0 -> " + std::to_string(status));
        access.deinit();
    }
}

TEST_F(SimAccess, SetupOfNoBoardsTouchesNothing)
{
    // Board 0 is configured and only the count is forced to 0, so a set-up that ignored the count
    // would have a board to write to and would show in the journal.
    ASSERT_NO_FATAL_FAILURE(start("[BoardID0]\n[driver]\nFault = boardcount value=0\n"));

    EXPECT_EQ(access.setupBoards(), 0);

    // The whole journal is searched, start-up included: with no boards, init() makes no such call
    // either.
    EXPECT_EQ(journalIndex({"KeLoSetParam_i32"}), -1);
    EXPECT_EQ(journalIndex({"AcqProp"}), -1);
}

TEST_F(SimAccess, StringReadGrowsTheBufferWhenTheDriverAsksForIt)
{
    // Chosen to be larger than the buffer of the first read. The driver then refuses with 230001,
    // the reader asks for the length, 150000, and reads again with one byte more for the closing
    // NUL, 150001.
    const std::string serial(150000, '7');
    ASSERT_NO_FATAL_FAILURE(start("[BoardID0]\nSerialNumber = " + serial + "\n"));
    std::string text;

    EXPECT_EQ(access.getParamStruct_Str("BoardID0", "serialnumber", text), 0);

    EXPECT_EQ(text, serial);
    const auto reads = session->journalLines({"item=\"serialnumber\""});
    // The item text also matches the length query, so three lines mean one refused read, one query
    // and one repeat.
    ASSERT_EQ(reads.size(), 3u);
    // The space after the name excludes the length query, whose name begins with the same text.
    EXPECT_NE(reads[0].find("KeLoGetParamStruct_str "), std::string::npos);
    EXPECT_NE(reads[0].find("-> 230001"), std::string::npos);
    EXPECT_EQ(reads[1], "KeLoGetParamStruct_strLEN target=\"BoardID0\" item=\"serialnumber\" -> 0");
    EXPECT_EQ(reads[2],
              "KeLoGetParamStruct_str target=\"BoardID0\" item=\"serialnumber\" size=150001 -> 0");
}

TEST_F(SimAccess, XmlReadThatDoesNotFitIsNeitherMeasuredNorRepeated)
{
    // 110000 characters and a NUL do not fit in the fixed 102400 bytes of the XML read. Unlike the
    // string read above, it passes the refusal on after one call and leaves the caller's text
    // alone.
    const std::string serial(110000, '5');
    ASSERT_NO_FATAL_FAILURE(start("[BoardID0]\nConPanelSerialNumber = " + serial + "\n"));
    std::string text = "before";

    EXPECT_EQ(access.getParamXML_Str("BoardID0/ConEEPROM/BoardInfo", "SerialNumber", text), 230001);

    EXPECT_EQ(text, "before");
    const auto reads = session->journalLines({"item=\"SerialNumber\""});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], "KeLoGetParamXML_str target=\"BoardID0/ConEEPROM/BoardInfo\" "
                        "item=\"SerialNumber\" size=102400 -> 230001");
}

// One pattern of refusals with the status the caller must see; delivered tells whether the
// driver's text arrives or the old text stays.
struct BufferFaultCase {
    const char* name;
    const char* fault;
    int status;
    bool delivered;
};

TEST_F(SimAccess, StringReadRetriesAfterBufferTooSmallButNotForever)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // With count=1 the first read is refused, one length query follows and the second read
    // succeeds. A rule without a count stays in force, so the reader must give up after
    // kMaxLengthQueries queries and return 230001.
    const BufferFaultCase cases[] = {
        {"one refusal", "status entry=KeLoGetParamStruct_str item=SampleRate code=230001 count=1",
         0, true},
        {"endless refusals", "status entry=KeLoGetParamStruct_str item=SampleRate code=230001",
         230001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rules outlive a round, so the earlier ones are removed first.
        fault("clear");
        fault(c.fault);
        // The journal grows over the whole session, so the queries of this round are counted as a
        // difference.
        const std::size_t queriesBefore =
            session->journalLines({"KeLoGetParamStruct_strLEN", "item=\"SampleRate\""}).size();
        std::string text = "previous";

        EXPECT_EQ(access.getParamStruct_Str("BoardID0/AcqProp", "SampleRate", text), c.status);

        EXPECT_EQ(text, c.delivered ? "10000" : "previous");
        const std::size_t queries =
            session->journalLines({"KeLoGetParamStruct_strLEN", "item=\"SampleRate\""}).size() -
            queriesBefore;
        EXPECT_EQ(queries,
                  c.delivered ? 1u : static_cast<std::size_t>(varno_api::kMaxLengthQueries));
    }
}

// One status forced on a string or XML read, and the text the caller must hold afterwards.
struct StatusCase {
    const char* name;
    bool xml;
    int code;
    const char* expected;
};

TEST_F(SimAccess, WarningsKeepTheAnswerAndErrorsLeaveTheTextAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The sign decides: with the negative warning the answer is handed over, with the positive
    // error the old text stays. The status reaches the caller unchanged in both cases. "10000" is
    // the simulator's sample rate when none is configured, and "2" is the slot of board 0.
    const StatusCase cases[] = {
        {"string warning", false, -1001, "10000"},
        {"string error", false, 1007, "previous"},
        {"xml warning", true, -1001, "2"},
        {"xml error", true, 1007, "previous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* entry = c.xml ? "KeLoGetParamXML_str" : "KeLoGetParamStruct_str";
        fault(std::string("status entry=") + entry + " count=1 code=" + std::to_string(c.code));
        std::string text = "previous";

        const int status =
            c.xml ? access.getParamXML_Str("BoardID0/boardproperties", "SystemInfo/SlotNo", text)
                  : access.getParamStruct_Str("BoardID0/AcqProp", "SampleRate", text);

        EXPECT_EQ(status, c.code);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(SimAccess, BoardStringReadThatFailsLeavesAnEmptyResult)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string result = "previous";

    EXPECT_EQ(access.getBoardString(0, "AcqProp", "NoSuchItem", result), 1007);

    // getParamStruct_Str leaves the caller's text alone on an error, but getBoardString empties
    // it. A caller cannot keep a default value in result across a failed read, except when no
    // library is loaded: then the text stays, as the last test shows.
    EXPECT_EQ(result, "");
}

// One call through a board or channel helper, and the target and item it must produce in the
// journal.
struct TargetCase {
    const char* name;
    std::function<int(VarnoAccess&, std::string&)> call;
    const char* journal;
};

TEST_F(SimAccess, TargetsAreBuiltFromBoardSubPathAndChannel)
{
    // Board, sub-path and channel are joined as plain text. A null or empty sub-path adds no
    // slash, and the channel number directly follows the type word: "AI" and 3 give
    // "BoardID0/AI3". With an empty type word the slash goes too, which gives "BoardID03".
    ASSERT_NO_FATAL_FAILURE(start());
    // clang-format off
    const TargetCase cases[] = {
        {"board with sub-path",
         [](VarnoAccess& a, std::string& s) { return a.getBoardString(1, "AcqProp", "SampleRate", s); },
         "KeLoGetParamStruct_str target=\"BoardID1/AcqProp\" item=\"SampleRate\""},
        {"null sub-path",
         [](VarnoAccess& a, std::string& s) { return a.getBoardString(0, nullptr, "boardname", s); },
         "KeLoGetParamStruct_str target=\"BoardID0\" item=\"boardname\""},
        {"empty sub-path",
         [](VarnoAccess& a, std::string& s) { return a.getBoardString(1, "", "chassisno", s); },
         "KeLoGetParamStruct_str target=\"BoardID1\" item=\"chassisno\""},
        {"board write",
         [](VarnoAccess& a, std::string&) { return a.setBoardString(1, "AcqProp", "ExtClk", "False"); },
         "KeLoSetParamStruct_str target=\"BoardID1/AcqProp\" item=\"ExtClk\" value=\"False\""},
        {"channel write",
         [](VarnoAccess& a, std::string&) { return a.setChannelString(0, "AI", 3, "scaleoffset", "0.5"); },
         "KeLoSetParamStruct_str target=\"BoardID0/AI3\" item=\"scaleoffset\" value=\"0.5\""},
        {"channel read",
         [](VarnoAccess& a, std::string& s) { return a.getChannelString(0, "AI", 3, "scalevalue", s); },
         "KeLoGetParamStruct_str target=\"BoardID0/AI3\" item=\"scalevalue\""},
        {"channel without type word",
         [](VarnoAccess& a, std::string& s) { return a.getChannelString(0, "", 3, "x", s); },
         "KeLoGetParamStruct_str target=\"BoardID03\" item=\"x\""},
        {"xml read",
         [](VarnoAccess& a, std::string& s) {
             return a.getBoardStringXML(0, "boardproperties", "SystemInfo/SlotNo", s);
         },
         "KeLoGetParamXML_str target=\"BoardID0/boardproperties\" item=\"SystemInfo/SlotNo\""},
        {"xml write",
         [](VarnoAccess& a, std::string&) {
             return a.setBoardStringXML(0, "ConEEPROM/BoardInfo", "SerialNumber", "CP1");
         },
         "KeLoSetParamXML_str target=\"BoardID0/ConEEPROM/BoardInfo\" item=\"SerialNumber\" "
         "value=\"CP1\""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        const int status = c.call(access, text);
        // The driver may refuse some of these made-up items. What counts is that the call was made
        // with this target and that its status came back to the caller.
        EXPECT_GE(journalIndex({c.journal, "-> " + std::to_string(status)}), 0);
    }
    // The loop looks only at the journal, so this checks that the driver's answer also reaches the
    // caller's string.
    std::string rate;
    access.getBoardString(1, "AcqProp", "SampleRate", rate);
    EXPECT_EQ(rate, "10000");
}

TEST_F(SimAccess, NumericCallsPassValuesAndStatusesThrough)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int32_t firmware = 0;
    int64_t blockSize = 0;

    EXPECT_EQ(access.getParam_i32(0, 0x40502, firmware), 0);
    EXPECT_EQ(access.setParam_i64(1, 258, 4000), 0);
    EXPECT_EQ(access.getParam_i64(1, 258, blockSize), 0);
    // Only boards 0 and 1 exist. The refusal of board 7 comes back as the return value, not as an
    // exception.
    EXPECT_EQ(access.setParam_i32(7, 258, 1), 1002);

    EXPECT_EQ(firmware, 0x02010005);
    EXPECT_EQ(blockSize, 4000);
}

TEST_F(SimAccess, CanReadHandsOverAtMostTheFramesAskedFor)
{
    ASSERT_NO_FATAL_FAILURE(start(std::string()));
    ASSERT_EQ(access.setParam_i32(0, 4, 0), 0);
    BOARD_CAN_FD_FRAME_NG frames[8];
    // A value that no read here can produce, so the checks prove that count was written.
    std::size_t count = 99;

    // Room for one frame is announced although the array holds eight, so exactly one frame must
    // come back.
    EXPECT_EQ(access.readCANNg(0, frames, 1, count), 0);

    ASSERT_EQ(count, 1u);
    EXPECT_EQ(frames[0].messageId, 0x18FF0001u);
    EXPECT_EQ(frames[0].dataLength, 8u);
    EXPECT_EQ(frames[0].data[3], 0x04);
    EXPECT_EQ(access.readCANNg(0, frames, 8, count), 0);
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 8u);
    BOARD_CAN_FD_FRAME other[1];
    count = 99;
    // A failed driver read sets count to 0. Without a library count is left untouched, so callers
    // must look at the status first.
    EXPECT_EQ(access.readCANEx(0, other, 1, count), 1009);
    EXPECT_EQ(count, 0u);
}

TEST_F(SimAccess, ChoosingTheBackendAgainClosesTheBoardsAndUnloadsButKeepsTheBackend)
{
    ASSERT_NO_FATAL_FAILURE(start());

    access.configureBackend(VarnoType::Local);

    // Naming the same backend again is not a no-op: the driver is unloaded, and the error texts
    // fall back to the fixed one.
    EXPECT_EQ(varno_api::LoadedRevision, 0);
    EXPECT_LT(journalIndex({"KeLoSetParam_i32 board=0 id=1105 value=0 -> 0"}),
              journalIndex({"KeLoDriverDeInit"}));
    EXPECT_EQ(VarnoAccess::toError(1007), "Api not loaded");
    // Loads without another configureBackend(), which shows that the choice survived the unload.
    EXPECT_EQ(access.load(), 6);

    access.configureBackend(VarnoType::None);

    EXPECT_EQ(access.getBackendType(), VarnoType::None);
    EXPECT_EQ(varno_api::LoadedRevision, 0);
    // Choosing None unloads too, but a later load() still finds the library.
    EXPECT_EQ(access.load(), 6);
    // The library was loaded but init() was not called. deinit() answers -1 and unloads all the
    // same, so this status does not mean that the library is still there.
    EXPECT_EQ(access.deinit(), -1);
    EXPECT_EQ(varno_api::LoadedRevision, 0);
}

TEST_F(SimAccess, ErrorTextsComeFromTheLoadedDriver)
{
    // No init() is needed: the texts are available as soon as the library is loaded, through
    // toError() and utils::CheckError() alike.
    ASSERT_NO_FATAL_FAILURE(load());

    const std::string text = VarnoAccess::toError(1007);

    EXPECT_NE(text, "");
    EXPECT_NE(text, "Api not loaded");
    EXPECT_STREQ(utils::CheckError(1007), text.c_str());
    EXPECT_GE(journalIndex({"KeLoErrorConstantToString status=1007"}), 0);
}

TEST_F(SimAccess, RevisionOneLibraryRefusesOnlyTheEntriesItLacks)
{
    // Built by hand because the fixture's load() insists on revision 6. The backend is chosen
    // first, since choosing it unloads whatever is loaded. access.load() then keeps the library
    // that was loaded by name and reports its revision, 1.
    session = std::make_unique<varno_test::SimSession>(kTwoBoards);
    access.configureBackend(VarnoType::Local);
    testing::internal::CaptureStderr();
    ASSERT_EQ(KeLoPxiLoadByName(VARNO_SIM_REV1), 1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(access.load(), 1);
    ASSERT_EQ(access.init(), 0);
    uint32_t length = 77;
    std::size_t count = 77;
    BOARD_CAN_FD_FRAME_NG frames[1];
    std::string slot;

    EXPECT_EQ(access.getParamXML_StrLen("BoardID0/boardproperties", "SystemInfo/SlotNo", length),
              VarnoAccess::STATUS_API_NOT_LOADED);
    EXPECT_EQ(access.readCANNg(0, frames, 1, count), VarnoAccess::STATUS_API_NOT_LOADED);

    // An entry the library lacks is refused before any driver call, so the outputs keep their 77
    // and the journal has no trace of it. The plain XML read exists in revision 1 and works as
    // usual.
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(journalIndex({"KeLoGetParamXML_strLEN"}), -1);
    EXPECT_EQ(journalIndex({"KeLoReadCANNg"}), -1);
    EXPECT_EQ(access.getParamXML_Str("BoardID0/boardproperties", "SystemInfo/SlotNo", slot), 0);
    EXPECT_EQ(slot, "2");
}

// Answers that fill the whole buffer and carry no NUL; the sizes the
// driver was handed are kept to compare with what the reader made of them.
std::string g_unterminated;
// Size passed to the latest faked read; the tests compare the length of the text with it.
uint32_t g_lastSize = 0;

int32_t unterminatedText(const char*, const char*, char* buffer, uint32_t size)
{
    g_lastSize = size;
    // Refuses a small buffer as the real driver does, so the reader goes through its length query
    // and repeat.
    if (size < g_unterminated.size())
        return KLPXI_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, g_unterminated.data(), g_unterminated.size());
    // Fills the rest with spaces, so that no leftover zero byte can end the text by chance.
    std::memset(buffer + g_unterminated.size(), ' ', size - g_unterminated.size());
    return 0;
}

// Claims one byte less than it writes, as a driver that forgets its NUL.
int32_t unterminatedLength(const char*, const char*, uint32_t* length)
{
    *length = static_cast<uint32_t>(g_unterminated.size() - 1);
    return 0;
}

int32_t unterminatedXml(const char*, const char*, char* buffer, uint32_t size)
{
    g_lastSize = size;
    std::memset(buffer, 'x', size);
    return 0;
}

// Puts the answers above in place of three driver entries. The access object calls through the
// loader's global pointers, so replacing them after the load is enough, and the rest of the
// library stays real.
class UnterminatedAnswer : public SimAccess {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(load());
        m_struct = varno_api::KeLoGetParamStruct_str;
        m_length = varno_api::KeLoGetParamStruct_strLEN;
        m_xml = varno_api::KeLoGetParamXML_str;
        varno_api::KeLoGetParamStruct_str = unterminatedText;
        varno_api::KeLoGetParamStruct_strLEN = unterminatedLength;
        varno_api::KeLoGetParamXML_str = unterminatedXml;
    }

    void TearDown() override
    {
        // The pointers go back before the base class unloads the library. This also runs when
        // SetUp() stopped at a failed load; the saved pointers are then still null.
        varno_api::KeLoGetParamStruct_str = m_struct;
        varno_api::KeLoGetParamStruct_strLEN = m_length;
        varno_api::KeLoGetParamXML_str = m_xml;
        SimAccess::TearDown();
    }

private:
    decltype(varno_api::KeLoGetParamStruct_str) m_struct = nullptr;
    decltype(varno_api::KeLoGetParamStruct_strLEN) m_length = nullptr;
    decltype(varno_api::KeLoGetParamXML_str) m_xml = nullptr;
};

TEST_F(UnterminatedAnswer, StringReadEndsAtTheBufferEnd)
{
    // If the first buffer is too small, the length query reports 4999, one byte short. Adding one
    // for the NUL gives a buffer of exactly 5000, which the text fills to its last byte.
    g_unterminated = std::string(5000, 'a');
    std::string text;

    EXPECT_EQ(access.getParamStruct_Str("BoardID0", "serialnumber", text), 0);

    // Without a NUL, the size of the buffer is the only limit. A reader that searched on for the
    // end would run past it.
    EXPECT_EQ(text.size(), g_lastSize);
    EXPECT_EQ(text.compare(0, g_unterminated.size(), g_unterminated), 0);
    // Anything behind the 5000 letters must be the padding. If the buffer was exactly full, the
    // search starts at the end and finds nothing.
    EXPECT_EQ(text.find_first_not_of(' ', g_unterminated.size()), std::string::npos);
}

TEST_F(UnterminatedAnswer, XmlReadEndsAtTheBufferEnd)
{
    std::string text;

    EXPECT_EQ(access.getParamXML_Str("BoardID0/boardproperties", "SystemInfo/SlotNo", text), 0);

    // The XML read uses one fixed size, so the whole buffer of 102400 characters becomes the text.
    EXPECT_EQ(g_lastSize, 102400u);
    EXPECT_EQ(text, std::string(102400, 'x'));
}

TEST(VarnoAccessWithoutLibrary, EveryCallAnswersWithoutADriverAndChangesNothing)
{
    // The session exists only so that the journal can be shown to stay empty. No fixture is used
    // here, as that would load the library.
    varno_test::SimSession session;
    VarnoAccess access;
    access.configureBackend(VarnoType::Local);
    // Loader state is global to the process, so this confirms that no earlier test left a library
    // loaded.
    ASSERT_EQ(varno_api::LoadedRevision, 0);
    varno_test::LogCapture log;
    // The calls below share these variables. One check after the loop is enough to show that none
    // of them wrote to its output.
    std::string text = "kept";
    int32_t v32 = 7;
    int64_t v64 = 7;
    uint32_t length = 7;
    std::size_t count = 7;
    BOARD_CAN_FD_FRAME_NG ng[1];
    BOARD_CAN_FD_FRAME fd[1];
    BOARD_CAN_FD_RAW_FRAME raw[1];
    // clang-format off
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"setParam_i32", [&] { return access.setParam_i32(0, 16, 0); }},
        {"getParam_i32", [&] { return access.getParam_i32(0, 16, v32); }},
        {"setParam_i64", [&] { return access.setParam_i64(0, 16, 0); }},
        {"getParam_i64", [&] { return access.getParam_i64(0, 16, v64); }},
        {"setParamStruct_Str", [&] { return access.setParamStruct_Str("t", "i", "v"); }},
        {"getParamStruct_Str", [&] { return access.getParamStruct_Str("t", "i", text); }},
        {"getParamStruct_StrLen", [&] { return access.getParamStruct_StrLen("t", "i", length); }},
        {"setParamXML_Str", [&] { return access.setParamXML_Str("t", "i", "v"); }},
        {"getParamXML_Str", [&] { return access.getParamXML_Str("t", "i", text); }},
        {"getParamXML_StrLen", [&] { return access.getParamXML_StrLen("t", "i", length); }},
        {"getBoardString", [&] { return access.getBoardString(0, "AcqProp", "i", text); }},
        {"getBoardString input", [&] { return access.getBoardString(0, "AcqProp", "i", "in", text); }},
        {"setBoardString", [&] { return access.setBoardString(0, "AcqProp", "i", "v"); }},
        {"getBoardStringXML", [&] { return access.getBoardStringXML(0, "x", "i", text); }},
        {"setBoardStringXML", [&] { return access.setBoardStringXML(0, "x", "i", "v"); }},
        {"setChannelString", [&] { return access.setChannelString(0, "AI", 0, "i", "v"); }},
        {"getChannelString", [&] { return access.getChannelString(0, "AI", 0, "i", text); }},
        {"readCANRawFrameEx", [&] { return access.readCANRawFrameEx(0, raw, 1, count); }},
        {"readCANEx", [&] { return access.readCANEx(0, fd, 1, count); }},
        {"readCANNg", [&] { return access.readCANNg(0, ng, 1, count); }},
        {"getAPIVersion", [&] { return access.getAPIVersion(text); }},
        {"getDriverVersion", [&] { return access.getDriverVersion(text); }},
    };
    // clang-format on
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), VarnoAccess::STATUS_API_NOT_LOADED) << name;

    EXPECT_EQ(text, "kept");
    EXPECT_EQ(v32, 7);
    EXPECT_EQ(v64, 7);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(VarnoAccess::toError(1007), "Api not loaded");
    EXPECT_STREQ(utils::CheckError(1007), "Api not loaded");
    EXPECT_EQ(access.init(), VarnoAccess::STATUS_API_NOT_LOADED);
    EXPECT_EQ(access.getBoardCount(), 0);
    BOARD_DATA data;
    data.boardName = "kept";
    // Unlike the single reads, getBoardData() returns 0 even without a driver and leaves the
    // fields as they were. Its status cannot be used to detect a missing library.
    EXPECT_EQ(access.getBoardData(&data, 0), 0);
    EXPECT_EQ(data.boardName, "kept");
    EXPECT_TRUE(messages(log).empty());
    EXPECT_EQ(access.deinit(), -1);
    // No driver call was made, so there is no journal file, and journal() answers with an empty
    // list for it.
    EXPECT_TRUE(session.journal().empty());
}

} // namespace
