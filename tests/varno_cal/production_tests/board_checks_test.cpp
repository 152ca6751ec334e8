/*
 * Runs the base connector panel sequence on a simulated board and judges it by its return value,
 * its CAL_LOG lines, the board's EEPROM and the order of its measurement calls. One step table
 * supplies the names from which the expected log lines are built. The fixture starts the simulator
 * first and then registers the sequences on a measurement object, so most tests go through the
 * lookup by name; the last group calls the sequence directly over a recording fake. Faults are set
 * on the running board before the sequence starts. Stop tests pass a callback that watches the log
 * and begins to answer true at a chosen line.
 */
#include "board_checks_fixture.h"
#include "if_internal_test_measurement.h"
#include "log_capture.h"
#include "sim_access_fixture.h"
#include "test_name.h"
#include "zizeduzi_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using varno_test::SimAccessTest;

// The counters follow the connector panel, so only the register and
// counter settings the test writes bring them into their windows.
const char* const kPanelBoard = R"(
[BoardID0]
BlockSize = 100
BlockCount = 20
[BoardID0/AcqProp]
SampleRate = 10000
OperationMode = Master
[BoardID0/AI0]
Value = 1
[BoardID0/CNT0]
Signal = panel
Mode = Count
Source_A = Ext
RepeatLastValue = False
Used = False
[BoardID0/CNT1]
Signal = panel
Mode = Count
Source_A = Ext
RepeatLastValue = False
Used = False
[BoardID0/BoardCNT0]
Signal = panel
Used = False
)";

// The healthy-board test passes this name in lower case, so together the tests require a lookup
// that ignores case.
const char* const kTestName = "VARNO-8851-BASE_BASECP";

// Every step line, in order; the sub-tests that log only when they fail
// are marked.
struct Step {
    // Must equal the text the sequence logs between "Test Panel " and " PASSED" or " FAILED". The
    // fault tables use the same text as their key.
    const char* name;
    bool logsWhenPassed;
};
// The order matters, because the healthy-board test builds its expected log from this table. Two
// entries sum up others: "I2C TESTS" fails with any of the three before it, and "TESTS 02" fails
// with any of [A] to [D].
const Step kSteps[] = {
    {"TEMPERATURE TEST", false}, {"I2C Expander Adjust", false},
    {"EEPROM TEST", false},      {"I2C TESTS", true},
    {"TESTS 02 [A]", false},     {"TESTS 02 [B]", false},
    {"TESTS 02 [C]", false},     {"TESTS 02 [D]", false},
    {"TESTS 02", true},          {"PERIOD TEST 03 A", true},
    {"PERIOD TEST 03 B", true},  {"PERIOD TEST 03 C", true},
    {"IRIG TEST 04", true},      {"TEST 05", true},
    {"IRIG TEST 06 A", true},    {"IRIG TEST 06 B", true},
};

// Keeps the simulator access in the base class and a measurement object on top of it, rebuilt for
// each test.
class BaseConnectorPanelTest : public SimAccessTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside start() only leaves start(); the wrapper makes SetUp return too,
        // so nothing is built on a board that did not start.
        ASSERT_NO_FATAL_FAILURE(start(kPanelBoard));
        // The access object belongs to the fixture, so the shared pointer gets a deleter that does
        // nothing. It does not keep the object alive either.
        const std::shared_ptr<VarnoAccess> shared(&access, [](VarnoAccess*) {});
        measurement = std::make_unique<varno_cal::ZizedUziMeasurement>(shared);
        // Without this registration doInternalTest would have no sequence to find under the test
        // name.
        varno_cal::addInternalTests(*measurement, shared);
    }
    void TearDown() override
    {
        // The measurement points at the base fixture's access object without owning it, so it has
        // to go before the base class tears down.
        measurement.reset();
        SimAccessTest::TearDown();
    }

    // Picks the sequence's own lines out of CAL_LOG: step lines, headline and verdict, and the
    // version line, which must start with its key. Other records, such as the error line of a
    // stopped run, are dropped.
    std::vector<std::string> testLines() const
    {
        std::vector<std::string> out;
        for (const auto& r : log.recordsOf("CAL_LOG"))
            if (r.message.find("Test Panel") != std::string::npos ||
                r.message.find("PRODUCTION TEST") != std::string::npos ||
                r.message.rfind("BaseVersion", 0) == 0)
                out.push_back(r.message);
        return out;
    }

    std::string eeprom() { return varno_test::readEeprom(access); }

    varno_test::LogCapture log;
    std::unique_ptr<varno_cal::ZizedUziMeasurement> measurement;
};

TEST_F(BaseConnectorPanelTest, HealthyBoardPassesEveryStepInOrderAndKeepsTheEeprom)
{
    // Read before the run, since the sequence itself works on the EEPROM.
    const std::string before = eeprom();
    ASSERT_EQ(measurement->doInternalTest(0, "varno-8851-base_basecp"), 0);

    std::vector<std::string> expected = {"BaseVersion: ",
                                         "BASE CONNECTOR PANEL PRODUCTION TEST for BoardNr: 0"};
    // Silent steps are left out, so the exact comparison also proves that they wrote nothing. Nine
    // of the sixteen steps log a pass, which with two opening lines and the verdict makes twelve
    // lines.
    for (const Step& s : kSteps)
        if (s.logsWhenPassed)
            expected.push_back(std::string("BrdNr: 0 Test Panel ") + s.name + " PASSED");
    expected.push_back("-----> BASE CONNECTOR PANEL PRODUCTION TEST PASSED: BoardNr: 0");
    EXPECT_EQ(testLines(), expected);
    EXPECT_EQ(eeprom(), before);
}

struct FaultCase {
    const char* rule;
    // Names from kSteps. The check walks kSteps, so a name that is not in that table is never
    // looked up and tests nothing.
    std::set<std::string> failed;
};

class BaseConnectorPanelFault : public BaseConnectorPanelTest,
                                public testing::WithParamInterface<FaultCase> {};

// Checks every step, not just the broken one, so a fault that spills over into another step is
// noticed.
TEST_P(BaseConnectorPanelFault, FailsExactlyItsStepsAndTheVerdict)
{
    ASSERT_NO_FATAL_FAILURE(fault(GetParam().rule));
    EXPECT_EQ(measurement->doInternalTest(0, kTestName), 1);

    const std::vector<std::string> lines = testLines();
    // Compares whole lines, because "TESTS 02" is also the beginning of "TESTS 02 [A]".
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const Step& s : kSteps) {
        const std::string prefix = std::string("BrdNr: 0 Test Panel ") + s.name;
        const bool failed = GetParam().failed.count(s.name) != 0;
        EXPECT_EQ(has(prefix + " FAILED"), failed) << s.name;
        // With a temperature fault, "TEMPERATURE TEST" must have only its FAILED line, "EEPROM
        // TEST" neither line, as it is silent on success, and "PERIOD TEST 03 A" only its PASSED
        // line.
        EXPECT_EQ(has(prefix + " PASSED"), !failed && s.logsWhenPassed) << s.name;
    }
    EXPECT_TRUE(has("-----> BASE CONNECTOR PANEL PRODUCTION TEST FAILED: BoardNr: 0"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BaseConnectorPanelFault,
    testing::Values(
        FaultCase{"temperature board=0 value=0xFFFF", {"TEMPERATURE TEST", "I2C TESTS"}},
        FaultCase{"temperature board=0 value=0", {"TEMPERATURE TEST", "I2C TESTS"}},
        FaultCase{"refuse board=0 device=0x70 register=2", {"I2C Expander Adjust", "I2C TESTS"}},
        // The expander's pins stay inputs, so they cannot drive the lines in [D].
        FaultCase{"refuse board=0 device=0x70 register=3",
                  {"I2C Expander Adjust", "I2C TESTS", "TESTS 02 [D]", "TESTS 02"}},
        FaultCase{"flip board=0 address=0x22 mask=0x10", {"EEPROM TEST", "I2C TESTS"}},
        FaultCase{"absent board=0 device=0xA0", {"EEPROM TEST", "I2C TESTS"}},
        // A reply without a number, or with one too large for the item, is
        // no reading.
        FaultCase{"malformed target=BoardID0/I2C item=ByteNoStop reply=xx count=1",
                  {"EEPROM TEST", "I2C TESTS"}},
        FaultCase{"malformed target=BoardID0/I2C item=WordStop reply=10000 count=1",
                  {"TEMPERATURE TEST", "I2C TESTS"}},
        FaultCase{"ioline board=0 line=0 value=0", {"TESTS 02 [B]", "TESTS 02 [D]", "TESTS 02"}},
        FaultCase{"ioline board=0 line=15 value=1", {"TESTS 02 [A]", "TESTS 02 [B]", "TESTS 02"}},
        FaultCase{"counter board=0 channel=BoardCNT0 value=1600",
                  {"IRIG TEST 04", "IRIG TEST 06 A"}},
        FaultCase{"nolock board=0", {"TEST 05"}}),
    [](const testing::TestParamInfo<FaultCase>& info) {
        // The rule holds spaces and equals signs, which a test name may not contain, so it is
        // converted. Each rule must still give a name of its own.
        return varno_test::testName(info.param.rule);
    });

TEST_F(BaseConnectorPanelTest, EepromBytesWhoseFirstReadFailedAreNotWrittenBack)
{
    const std::string before = eeprom();
    // Set after the first eeprom() call, which reads through the same item and would otherwise use
    // up the single failure. With count=1 it is spent during the run, so the closing eeprom()
    // reads normally.
    ASSERT_NO_FATAL_FAILURE(fault("status entry=KeLoGetParamStruct_str target=BoardId0/I2C "
                                  "item=ByteNoStop code=1005 count=1"));
    EXPECT_EQ(measurement->doInternalTest(0, kTestName), 1);
    const auto lines = testLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "BrdNr: 0 Test Panel EEPROM TEST FAILED"),
              lines.end());
    // The fixture's own EEPROM reads select their address with CtrlWordStop and CtrlNoStop, so
    // they leave no such entry in the journal.
    EXPECT_EQ(journalIndex({"CtrlWordNoStop"}), -1);
    EXPECT_EQ(eeprom(), before);
}

// A stop asked for once the test has logged `after`: the test ends as failed
// at its next wait or measurement start (or the next acquisition try of one
// under way), without the steps after it.
struct StopCase {
    const char* name;
    // Sim fault rule; empty for none.
    const char* fault;
    // Empty: asked for from the start.
    const char* after;
    // The first step that must not have run.
    const char* notRun;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class BaseConnectorPanelStop : public BaseConnectorPanelTest,
                               public testing::WithParamInterface<StopCase> {};

// The callback both triggers the stop and takes its time, so the delay is measured from the first
// moment the sequence could have seen the request.
TEST_P(BaseConnectorPanelStop, EndsTheTestAsFailedWithinASliceOfTheStop)
{
    using Clock = std::chrono::steady_clock;
    const StopCase& c = GetParam();
    if (*c.fault != '\0') {
        ASSERT_NO_FATAL_FAILURE(fault(c.fault));
    }
    const std::string after = std::string("BrdNr: 0 Test Panel ") + c.after;
    std::optional<Clock::time_point> askedAt;
    // Once the time is set the answer stays true and the log is no longer searched, so later calls
    // cannot move the start of the measured delay.
    auto stopRequested = [&] {
        if (!askedAt) {
            const auto lines = testLines();
            // An empty `after` leaves only the bare prefix, which equals no logged line, so that
            // case is tested separately.
            if (*c.after == '\0' || std::find(lines.begin(), lines.end(), after) != lines.end())
                askedAt = Clock::now();
        }
        return askedAt.has_value();
    };

    EXPECT_EQ(measurement->doInternalTest(0, kTestName, stopRequested), 1);

    // If the awaited line never came, no stop was asked for and the time below must not be
    // dereferenced.
    ASSERT_TRUE(askedAt.has_value());
    // Well within the 5 s the stop cuts short, and above any pause of a
    // loaded machine.
    EXPECT_LT(Clock::now() - *askedAt, std::chrono::seconds(3));
    const auto messages = testLines();
    const std::string notRun = std::string("BrdNr: 0 Test Panel ") + c.notRun;
    // Matching the beginning of the line rules out both PASSED and FAILED for the step. The arrow
    // sets the verdict apart from the headline, which is logged before the stop and is allowed.
    for (const std::string& line : messages) {
        EXPECT_EQ(line.rfind(notRun, 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("-----> BASE CONNECTOR PANEL PRODUCTION TEST", 0), std::string::npos);
    }
    std::vector<std::string> all;
    for (const auto& r : log.recordsOf("CAL_LOG"))
        all.push_back(r.message);
    // Searched in the full log, because testLines() filters this message out.
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "ERROR: internal test on board 0 ended as failed: a stop was requested"),
              all.end());
    // The stop belonged to that run: the next test runs to its verdict.
    if (*c.fault == '\0') {
        // Only for rows without a fault: the simulated fault would still be in force and the board
        // could not pass.
        EXPECT_EQ(measurement->doInternalTest(0, kTestName), 0);
    }
}

// In the last two rows `after` and `notRun` are neighbours in kSteps, so the stop falls inside the
// step that must leave no line.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseConnectorPanelStop,
    testing::Values(StopCase{"FromTheStartEndsAtTheEepromWait", "", "", "I2C TESTS"},
                    // The board counter stays out of its window: the tries take 5 s.
                    StopCase{"DuringAMeasurementThatNeverPasses",
                             "counter board=0 channel=BoardCNT0 value=1600",
                             "PERIOD TEST 03 C PASSED", "IRIG TEST 04"},
                    // The lock never comes: the poll takes 6 s.
                    StopCase{"DuringTheLockPoll", "nolock board=0", "IRIG TEST 04 PASSED",
                             "TEST 05"}),
    [](const auto& info) { return std::string(info.param.name); });

// Stands in for the controller behind the production test's interface:
// records the set-ups and starts the test asks for and fails the starts of
// one mode; waits only sleep.
class RecordingMeasurement : public varno_cal::IfInternalTestMeasurement {
public:
    explicit RecordingMeasurement(int failingMode) : failingMode(failingMode) {}

    int Measurement_Setup(int board) override
    {
        calls.push_back("set-up " + std::to_string(board));
        return 0;
    }
    // Recorded although no call is expected: an entry from here would break the comparison of the
    // call list.
    int DataAcquisition_TRIGLINES(int board, double*) override
    {
        calls.push_back("trigger lines " + std::to_string(board));
        return 1;
    }
    // The call is recorded before it fails, so the list is the same whether or not the start
    // succeeds.
    int startMeasurement(MeasurementMode mode) override
    {
        calls.push_back("start " + std::to_string(mode));
        return mode == failingMode ? 1 : 0;
    }
    void testWait(std::uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // The sequence starts modes 1 to 4, so 0 matches none of them.
    const int failingMode;
    // One list for all kinds of call, so that the order between set-ups and starts can be checked.
    std::vector<std::string> calls;
};

struct FakeMeasurementCase {
    const char* name;
    // 0: every start passes.
    int failingMode;
    std::set<std::string> failed;
};

void PrintTo(const FakeMeasurementCase& c, std::ostream* out)
{
    *out << c.name;
}

class BaseConnectorPanelOverAFake : public BaseConnectorPanelTest,
                                    public testing::WithParamInterface<FakeMeasurementCase> {};

TEST_P(BaseConnectorPanelOverAFake, SetsUpBeforeEachStartAndFailsTheStepsOfAFailedStart)
{
    const FakeMeasurementCase& c = GetParam();
    // Declared before the checks object, which holds a plain pointer to it, and therefore
    // destroyed after it.
    RecordingMeasurement fake(c.failingMode);
    BoardChecks checks(std::shared_ptr<VarnoAccess>(&access, [](VarnoAccess*) {}), &fake);

    EXPECT_EQ(checks.VARNO_8851_BASE_BASECP_TEST(0), c.failed.empty() ? 0 : 1);

    // Six pairs: mode 1 for PERIOD TEST 03 A, B and C, mode 2 for IRIG TEST 04, modes 3 and 4 for
    // 06 A and 06 B. The same list holds for every row, so a failed start is neither repeated nor
    // allowed to cut the sequence short.
    const std::vector<std::string> expected = {"set-up 0", "start 1", "set-up 0", "start 1",
                                               "set-up 0", "start 1", "set-up 0", "start 2",
                                               "set-up 0", "start 3", "set-up 0", "start 4"};
    EXPECT_EQ(fake.calls, expected);
    const std::vector<std::string> lines = testLines();
    for (const Step& s : kSteps) {
        const std::string prefix = std::string("BrdNr: 0 Test Panel ") + s.name;
        const bool failed = c.failed.count(s.name) != 0;
        // Counted rather than searched, so a step that reports its failure twice is caught as
        // well.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), prefix + " FAILED"), failed ? 1 : 0)
            << s.name;
    }
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("-----> BASE CONNECTOR PANEL PRODUCTION TEST ") +
                                (c.failed.empty() ? "PASSED" : "FAILED") + ": BoardNr: 0");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BaseConnectorPanelOverAFake,
    testing::Values(
        FakeMeasurementCase{"EveryStartPasses", 0, {}},
        FakeMeasurementCase{
            "PeriodStartsFail", 1, {"PERIOD TEST 03 A", "PERIOD TEST 03 B", "PERIOD TEST 03 C"}},
        FakeMeasurementCase{"IrigStartOf04Fails", 2, {"IRIG TEST 04"}},
        FakeMeasurementCase{"IrigStartOf06AFails", 3, {"IRIG TEST 06 A"}},
        FakeMeasurementCase{"IrigStartOf06BFails", 4, {"IRIG TEST 06 B"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
