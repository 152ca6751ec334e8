/*
 * Injects faults into the driver simulator through rule strings and checks that driver calls then
 * fail, warn, stall or answer altered text as the rule says. Tests load a simulator, hand rules to
 * fault(), make ordinary driver calls and compare statuses, values and the listing of pending
 * rules. Those rules are state inside the loaded library: count and skip run down as matching
 * calls arrive, so the order of calls within a test matters.
 */
#include "sim_fixture.h"

#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class SimFaults : public SimFixture {};

TEST_F(SimFaults, StatusFaultsReplaceErrorsAndQualifyWarnings)
{
    struct Case {
        const char* rule;
        uint32_t board;
        // Statuses of three reads of bytes per scan, in turn.
        int32_t statuses[3];
    };
    // A positive code replaces the call's result, a negative one is a warning on a call that still
    // works. count limits how often a rule fires and skip lets matching calls pass first, so
    // skip=1 count=1 gives 0, 9, 0. Without count the rule keeps firing. Keys and names match in
    // either case and 0x2A is 42; a rule for another board or entry point changes nothing.
    const Case cases[] = {
        {"status entry=KeLoGetParam_i32 id=42 code=1003 count=1", 0, {1003, 0, 0}},
        {"status entry=KeLoGetParam_i32 id=42 code=-7 count=2", 0, {-7, -7, 0}},
        {"status entry=KeLoGetParam_i32 id=42 code=9 skip=1 count=1", 0, {0, 9, 0}},
        {"STATUS Entry=KeLoGetParam_i32 ID=0x2A Code=5", 0, {5, 5, 5}},
        {"status entry=KeLoGetParam_i32 board=1 id=42 code=5", 0, {0, 0, 0}},
        {"status entry=KeLoGetParam_i32 board=1 id=42 code=5 count=1", 1, {5, 0, 0}},
        {"status entry=KeLoGetParam_i64 id=42 code=5", 0, {0, 0, 0}},
    };
    // Indexed by board: what id 42 reads on boards 0 and 1 when the value is delivered.
    const int32_t scanBytes[] = {44, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // A fresh simulator per row, because a rule without count would still be active for the
        // next one.
        startSim();
        ASSERT_EQ(fault(c.rule), KLPXI_OK) << m_lib->getStruct("sim", "LastError");
        for (int32_t expected : c.statuses) {
            // -1 matches neither entry of scanBytes, so an untouched output can be told from a
            // delivered one.
            int32_t v = -1;
            EXPECT_EQ(m_lib->KeLoGetParam_i32(c.board, 42, &v), expected);
            // An error leaves the value alone; a warning delivers it.
            EXPECT_EQ(v, expected > 0 ? -1 : scanBytes[c.board]);
        }
        stopSim();
    }
}

TEST_F(SimFaults, AnErrorFaultKeepsTheCallFromTakingEffect)
{
    startSim();
    // The rule spells target and item in lower case and the call in mixed case, so the match has
    // to ignore case.
    ASSERT_EQ(fault("status entry=KeLoSetParamStruct_str target=boardid0/acqprop "
                    "item=samplerate code=1234 count=1"),
              KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AcqProp", "SampleRate", "2000"), 1234);
    // The failed write left the old 10000 in place; the same write succeeds once count=1 is spent.
    EXPECT_EQ(m_lib->getStruct("BoardID0/AcqProp", "SampleRate"), "10000");
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AcqProp", "SampleRate", "2000"), KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("BoardID0/AcqProp", "SampleRate"), "2000");
}

TEST_F(SimFaults, RefusedReadDoesNotUseUpAFault)
{
    startSim();
    ASSERT_EQ(fault("status entry=KeLoGetParamStruct_str item=BoardProperties code=-3 count=1"),
              KLPXI_OK);
    char small[4] = "in";
    // Four bytes cannot hold the document, and this refusal comes ahead of the fault, so count=1
    // is still unspent afterwards.
    EXPECT_EQ(m_lib->KeLoGetParamStruct_str("BoardID0", "BoardProperties", small, 4),
              KLPXI_ERR_BUFFER_TOO_SMALL);
    std::string text;
    // getStruct retries with a larger buffer when its first one is refused, so -3 arrives with the
    // read that delivers the text.
    EXPECT_EQ(m_lib->getStruct("BoardID0", "BoardProperties", text), -3);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(m_lib->getStruct("BoardID0", "BoardProperties", text), KLPXI_OK);
}

TEST_F(SimFaults, MalformedFaultCutsTheNextDocumentInHalf)
{
    startSim();
    const std::string whole = m_lib->getStruct("BoardID0", "ScanDescriptor_v2");
    ASSERT_EQ(fault("malformed target=BoardID0 item=scandescriptor_v2 count=1"), KLPXI_OK);
    uint32_t length = 0;
    // The length query already answers for the cut document but does not spend the rule; otherwise
    // the read below would return the whole text.
    ASSERT_EQ(m_lib->KeLoGetParamStruct_strLEN("BoardID0", "ScanDescriptor_v2", &length), KLPXI_OK);
    EXPECT_EQ(length, whole.size() / 2);
    // Other documents are untouched.
    EXPECT_TRUE(
        pugi::xml_document().load_string(m_lib->getStruct("BoardID0", "ScanDescriptor").c_str()));

    const std::string cut = m_lib->getStruct("BoardID0", "ScanDescriptor_v2");
    // Integer division: a document of 101 characters would be cut to its first 50.
    EXPECT_EQ(cut, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(pugi::xml_document().load_string(cut.c_str()));
    EXPECT_EQ(m_lib->getStruct("BoardID0", "ScanDescriptor_v2"), whole);
}

TEST_F(SimFaults, MalformedFaultWithAReplyAnswersItsTextInstead)
{
    startSim();
    const std::string whole = m_lib->getStruct("BoardID0", "ScanDescriptor_v2");
    // Two rules for different items are pending together. Each is spent by a read of its own item,
    // and the listing joins them in the order they were set.
    ASSERT_EQ(fault("malformed target=BoardID0 item=ScanDescriptor_v2 reply=8G count=1"), KLPXI_OK);
    ASSERT_EQ(fault("malformed target=BoardID0 item=ScanDescriptor reply= count=1"), KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"),
              "malformed target=BoardID0 item=ScanDescriptor_v2 reply=8G count=1; "
              "malformed target=BoardID0 item=ScanDescriptor reply= count=1");
    uint32_t length = 0;
    ASSERT_EQ(m_lib->KeLoGetParamStruct_strLEN("BoardID0", "ScanDescriptor_v2", &length), KLPXI_OK);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(m_lib->getStruct("BoardID0", "ScanDescriptor_v2"), "8G");
    EXPECT_EQ(m_lib->getStruct("BoardID0", "ScanDescriptor"), "");
    EXPECT_EQ(m_lib->getStruct("BoardID0", "ScanDescriptor_v2"), whole);
    // reply belongs to malformed rules; a status rule that carries it is refused.
    EXPECT_EQ(fault("status entry=KeLoDriverInit code=5 reply=x"), KLPXI_ERR_INVALID_VALUE);
}

TEST_F(SimFaults, MalformedReplyWritesAnyByteAsAnEscape)
{
    startSim();
    // %20 is a space, %3b a semicolon, %25 a percent sign and %7e a tilde. Characters outside an
    // escape stand for themselves.
    ASSERT_EQ(fault("malformed target=BoardID0 item=ScanDescriptor reply=%2085%20xx%3b%25%7e"),
              KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("BoardID0", "ScanDescriptor"), " 85 xx;%~");
    // Listed as a rule that reads back as the same fault.
    const std::string listed = "malformed target=BoardID0 item=ScanDescriptor "
                               "reply=%2085%20xx%3B%25~";
    // Space, semicolon and percent sign stay escaped, since they would split a rule, a list of
    // rules or an escape. The tilde needs none, and hex digits come back in upper case.
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"), listed);
    // The rule has no count and is still active, so it is cleared before its listed form is tried
    // alone.
    ASSERT_EQ(fault("clear"), KLPXI_OK);
    ASSERT_EQ(fault(listed), KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("BoardID0", "ScanDescriptor"), " 85 xx;%~");
    // An escape needs two hex digits: here none follow, one follows, or the first is not a hex
    // digit.
    for (const char* rule : {"malformed reply=%", "malformed reply=8%2", "malformed reply=%g0"}) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(fault(rule), KLPXI_ERR_INVALID_VALUE);
    }
}

TEST_F(SimFaults, OverflowFaultHitsTheNextAvailableReadOfARunningBoard)
{
    startSim();
    ASSERT_EQ(fault("overflow board=1"), KLPXI_OK);
    int32_t v = 0;
    // Board 1 is not started yet, so this read succeeds and leaves the fault pending.
    EXPECT_EQ(m_lib->KeLoGetParam_i32(1, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(1, 4, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoGetParam_i32(1, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_ERR_BUFFER_OVERFLOW);
    // The overflow lasts: further reads fail too until the board is restarted.
    EXPECT_EQ(m_lib->KeLoGetParam_i32(1, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_ERR_BUFFER_OVERFLOW);
    // The program's recovery: stop, start.
    ASSERT_EQ(m_lib->KeLoSetParam_i32(1, 5, 0), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(1, 4, 0), KLPXI_OK);
    // The restart ended the overflow, and the rule does not fire a second time.
    EXPECT_EQ(m_lib->KeLoGetParam_i32(1, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_OK);
    EXPECT_EQ(fault("overflow board=2"), KLPXI_ERR_INVALID_BOARD);
}

TEST_F(SimFaults, DelayFaultHoldsBackTheMatchingCallWhileOthersGoOn)
{
    startSim();
    // skip=1 lets the first start through undelayed. The stop after it has id 5 and does not
    // match, so the second start is the one held for 2000 ms.
    ASSERT_EQ(fault("delay entry=KeLoSetParam_i32 board=0 id=4 ms=2000 count=1 skip=1"), KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"),
              "delay entry=KeLoSetParam_i32 board=0 id=4 ms=2000 count=1 skip=1");
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 5, 0), KLPXI_OK);

    std::atomic<bool> returned{false};
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration took{};
    // Keep the checks non-fatal from here to join: an ASSERT would leave the test while the thread
    // is joinable, and destroying it in that state terminates the process.
    std::thread late([&] {
        EXPECT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), KLPXI_OK);
        took = std::chrono::steady_clock::now() - began;
        returned = true;
    });
    // The fault is used up once the call waits; until it runs, the board
    // answers other calls and has not started.
    while (m_lib->getStruct("sim", "Fault") != "" &&
           std::chrono::steady_clock::now() - began < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int32_t state = -1;
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, KLPXI_CMD_ACQ_STATE, &state), KLPXI_OK);
    // Taken before join, after which the flag is set in any case. Had the waiting call held the
    // driver's lock, the state read above would have blocked until the start was done.
    const bool returnedEarly = returned;
    late.join();
    EXPECT_FALSE(returnedEarly) << "the delayed call held the driver's lock";
    EXPECT_EQ(state, 0);
    // took is not atomic; join orders the thread's write before this read. The clock began before
    // the thread was created, so the interval covers the whole delay.
    EXPECT_GE(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, KLPXI_CMD_ACQ_STATE, &state), KLPXI_OK);
    EXPECT_EQ(state, 1);
}

TEST_F(SimFaults, BoardCountFaultChangesWhatInitReports)
{
    struct Case {
        int32_t value;
        int32_t usable;
    };
    // The usable boards are the magnitude of value, capped at the two the simulator has: -1 gives
    // 1 and 5 gives 2. The count itself is reported unchanged, even when negative or too large.
    const Case cases[] = {{-2, 2}, {0, 0}, {1, 1}, {-1, 1}, {5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // startSim already runs one init without the fault; the second init below is the one that
        // decides which boards exist.
        startSim("", false);
        ASSERT_EQ(fault("boardcount value=" + std::to_string(c.value)), KLPXI_OK);
        int32_t count = 99;
        ASSERT_EQ(m_lib->KeLoDriverInit(&count), KLPXI_OK);
        EXPECT_EQ(count, c.value);
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1104, 0), KLPXI_OK);
        // Board 2 is tried as well, to show that value=5 adds no third board.
        for (int32_t b = 0; b < 3; ++b) {
            int32_t v = 0;
            EXPECT_EQ(m_lib->KeLoGetParam_i32(static_cast<uint32_t>(b), 42, &v),
                      b < c.usable ? KLPXI_OK : KLPXI_ERR_INVALID_BOARD)
                << "board " << b;
        }
        stopSim();
    }
}

TEST_F(SimFaults, InitFailureLeavesNoBoardsUntilTheFaultIsCleared)
{
    startSim("", false);
    ASSERT_EQ(fault("status entry=KeLoDriverInit code=1014"), KLPXI_OK);
    // Starts at 2 so that the 0 below must come from the failed init, which also withdraws the
    // boards that the init inside startSim had set up.
    int32_t count = 2;
    EXPECT_EQ(m_lib->KeLoDriverInit(&count), KLPXI_ERR_INIT_FAILED);
    EXPECT_EQ(count, 0);
    int32_t v = 0;
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, 42, &v), KLPXI_ERR_NOT_INITIALISED);
    ASSERT_EQ(fault("clear"), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoDriverInit(&count), KLPXI_OK);
    EXPECT_EQ(count, 2);
}

TEST_F(SimFaults, FaultsFromTheConfigurationApplyFromInit)
{
    // The variable is set before the library is loaded, so the first init already meets the rules.
    // Repeated Fault keys add up instead of replacing one another.
    m_configEnv = std::make_unique<ScopedEnv>("VARNO_SIM_CONFIG", m_dir.write("faults.ini", R"(
[driver]
Fault = boardcount value=-1
Fault = status entry=KeLoSetParam_i32 id=1106 code=-11 count=1
Fault = overflow board=0
[BoardID0]
)"));
    m_lib = std::make_unique<SimLibrary>(KLPXI_SIM_LIBRARY);
    int32_t count = 0;
    ASSERT_EQ(m_lib->KeLoDriverInit(&count), KLPXI_OK) << m_lib->getStruct("sim", "LastError");
    EXPECT_EQ(count, -1);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1104, 0), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), KLPXI_OK);
    int32_t v = 0;
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_ERR_BUFFER_OVERFLOW);
    // A warning fault lets the reset happen, which ends the overflow.
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, 1106, 0), -11);
    EXPECT_EQ(m_lib->KeLoGetParam_i32(0, KLPXI_ID_SCANS_AVAILABLE, &v), KLPXI_OK);
    // count=1 was spent by the reset above, so this one reports plain success.
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, 1106, 0), KLPXI_OK);
}

TEST_F(SimFaults, UnreadableFaultRulesAreRefused)
{
    startSim();
    // The rows cover unknown kinds and entries, a code that is no number, a zero code, count or
    // ms, a key without a value, required keys left out, and keys of another kind, such as value
    // on status. delay also refuses KeLoGetParamStruct_str as its entry.
    const char* rules[] = {
        "",
        "explode",
        "status code=5",
        "status entry=KeLoNothing code=5",
        "status entry=KeLoDriverInit code=0",
        "status entry=KeLoDriverInit code=five",
        "status entry=KeLoDriverInit code=5 count=0",
        "status entry=KeLoDriverInit code=5 value=3",
        "status entry=KeLoDriverInit code=5 board",
        "overflow",
        "overflow board=-1",
        "boardcount",
        "malformed code=3",
        "delay ms=5",
        "delay entry=KeLoGetParamStruct_str ms=5",
        "delay entry=KeLoGetParam_i32",
        "delay entry=KeLoGetParam_i32 ms=0",
        "delay entry=KeLoGetParam_i32 ms=5 code=3",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(fault(rule), KLPXI_ERR_INVALID_VALUE);
        EXPECT_NE(m_lib->getStruct("sim", "LastError").find("fault '"), std::string::npos);
    }
    // A refused rule leaves nothing behind in the list.
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"), "");
}

TEST_F(SimFaults, ActiveFaultsAreListedAndTheSimTargetStaysReachable)
{
    startSim();
    ASSERT_EQ(fault("status entry=KeLoSetParamStruct_str code=77"), KLPXI_OK);
    // This rule is itself set through KeLoSetParamStruct_str, the entry the first rule makes fail
    // with 77. Calls aimed at target sim are exempt; otherwise neither this rule nor clear could
    // get through.
    ASSERT_EQ(fault("malformed item=HardwareCheck count=2 skip=1"), KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"), "status entry=KeLoSetParamStruct_str code=77; "
                                                "malformed item=HardwareCheck count=2 skip=1");
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AI0", "scalevalue", "1"), 77);
    EXPECT_EQ(fault("clear"), KLPXI_OK);
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"), "");
    EXPECT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AI0", "scalevalue", "1"), KLPXI_OK);
}

} // namespace
