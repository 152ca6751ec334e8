/*
 * Runs a CalibrationWorker on its own thread, fed by a station or by a fixed script, and compares
 * the replies, the log buffer entries and the CAL_LOG records with exact expectations. The Worker
 * fixture hands the executor and the task to the worker before starting it. Its wait functions
 * then drain the shared log buffer into one list, which the tests compare as a whole once the
 * awaited entry has arrived. Serving tests send lines through the station, script tests let the
 * thread end by itself, and the others cover stop, hang-up, destruction and a run without a task.
 */
#include "calibration_worker.h"
#include "cal_comm_task.h"
#include "cal_script_task.h"
#include "log_capture.h"
#include "pty_station.h"
#include "varno_access.h"
#include "zizeduzi_protocol_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace varno_cal;
using Clock = std::chrono::steady_clock;
using Entry = std::pair<std::string, std::string>;
using Entries = std::vector<Entry>;
using varno_test::Station;

const Entry kStarted{"Status", "VARNO_CAL listener started"};
const Entry kStopped{"Status", "VARNO_CAL listener stopped"};

// Takes the expected text from the driver wrapper itself, so the cases fix the layout of a reply
// and not the driver's wording. The cast passes a negative code on in unsigned form: -1 becomes
// 4294967295.
std::string driverText(std::int32_t code)
{
    return VarnoAccess::toError(static_cast<std::uint32_t>(code));
}

long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Answers by fixed rules: a 32-bit set returns its value as the code, so a
// line chooses its own code; a string get fails as a broken driver would.
class TestExecutor : public IfZizedUziCommandExecutor {
public:
    std::int32_t execCommand(commands::CMD cmd, std::string& answer) override
    {
        // The script end answers -2, and the script tests expect an empty result entry for it. A
        // set can return -2 as well, which must not be taken for the end.
        if (cmd == commands::SCRIPT_END)
            return -2;
        if (cmd == commands::VERSION_API)
            answer = "4.5.6";
        return 0;
    }
    // MS_WAIT arrives here. Code 0 and an untouched answer make up its bare reply "0".
    std::int32_t execCommand1(commands::CMD, std::int32_t, std::string&) override { return 0; }
    std::int32_t execSetIntCommand(commands::CMD, std::int32_t, std::int32_t,
                                   std::int32_t value) override
    {
        return value;
    }
    std::int32_t execSetInt64Command(commands::CMD, std::int32_t, std::int32_t,
                                     std::int64_t) override
    {
        return 0;
    }
    std::int32_t execGetIntCommand(commands::CMD, std::int32_t, std::int32_t,
                                   std::string& answer) override
    {
        // Supplies the last field of the probe's reply in the serving test: board 9, code 0 and
        // this answer give "!09; 0; 7".
        answer = "7";
        return 0;
    }
    std::int32_t execGetInt64Command(commands::CMD, std::int32_t, std::int32_t,
                                     std::string& answer) override
    {
        answer = "7";
        return 0;
    }
    std::int32_t execSetStrCommand(commands::CMD, const std::string&, const std::string&,
                                   const std::string&) override
    {
        return 0;
    }
    std::int32_t execGetStrCommand(commands::CMD, const std::string&, const std::string&,
                                   const std::string&, std::string&) override
    {
        // Reached by a KeLoGetParamStruct_str line, so a script can make execution throw on the
        // worker thread.
        throw std::runtime_error("driver gone");
    }
};

// Passes everything to the real task and notes, at each reply, how many
// log buffer entries and CAL_LOG records existed, which shows what the
// worker recorded before and after replying.
class ReplyProbe : public IfCalTask {
public:
    ReplyProbe(std::shared_ptr<IfCalTask> inner, std::shared_ptr<logging::LogBuffer> buffer,
               const varno_test::LogCapture& log)
        : inner(std::move(inner)), buffer(std::move(buffer)), log(log)
    {
    }

    std::optional<CalCommand> nextCommand() override { return inner->nextCommand(); }
    void setResult(const std::string& reply) override
    {
        // Both notes are taken before the reply is passed on, so they show the state just before
        // it is sent. Calling back() needs at least one CAL_LOG record, which the worker's start
        // message provides.
        entriesAtReply.push_back(buffer->size());
        lastCalLogAtReply.push_back(log.recordsOf("CAL_LOG").back().message);
        inner->setResult(reply);
    }
    void finish() override { inner->finish(); }

    // Written on the worker thread, read after it was joined.
    std::vector<std::size_t> entriesAtReply;
    std::vector<std::string> lastCalLogAtReply;

private:
    std::shared_ptr<IfCalTask> inner;
    std::shared_ptr<logging::LogBuffer> buffer;
    // A reference, so the capture must live until the worker thread has made its last reply.
    const varno_test::LogCapture& log;
};

class Worker : public testing::Test {
protected:
    // Executor and task are set before the thread starts, since the run uses both from then on.
    // The executor is a plain pointer to a fixture member, while the task is shared, so a test can
    // keep its own handle and read it afterwards.
    void start(std::shared_ptr<IfCalTask> task)
    {
        worker->setExecutor(&executor);
        worker->setTask(std::move(task));
        worker->start();
    }

    void serve() { start(std::make_shared<CalCommTask>(station.port())); }

    // Sends the lines through the real parser, so a script is written just as it would arrive from
    // the station. All parsing is done on the test's thread before the worker starts.
    void runScript(const std::vector<std::string>& lines)
    {
        const ZizedUziProtocolParser parser;
        std::vector<CalCommand> script;
        for (const auto& line : lines)
            script.push_back(parser.parseCommand(line));
        start(std::make_shared<CalScriptTask>(script));
    }

    // Drains the buffer until the entries seen so far satisfy `done`.
    bool waitForEntries(const std::function<bool(const Entries&)>& done,
                        std::chrono::milliseconds patience = 10s)
    {
        // Each round drains first, checks next and looks at the deadline last, so entries that
        // arrive during the final sleep still count. Drained entries stay in seen, which lets
        // later waits find earlier entries and keeps the order across several waits.
        const auto deadline = Clock::now() + patience;
        for (;;) {
            while (!buffer->empty()) {
                const auto entry = buffer->pop();
                seen.emplace_back(entry->prefix(), entry->message());
            }
            if (done(seen))
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Searches everything seen so far, so an entry that an earlier wait drained is found at once.
    bool waitForEntry(const Entry& entry)
    {
        return waitForEntries([&](const Entries& e) {
            return std::find(e.begin(), e.end(), entry) != e.end();
        });
    }

    // Waits for the thread state first and for the closing entry after it. When this returns true,
    // seen holds the run up to its last entry and can be compared as a whole. False means that the
    // thread did not end within ten seconds or that the closing entry did not come.
    bool waitUntilEnded()
    {
        const auto deadline = Clock::now() + 10s;
        while (worker->getState() != uni::Thread::Stopped && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return worker->getState() == uni::Thread::Stopped && waitForEntry(kStopped);
    }

    // Declared before the worker, so they outlive its thread.
    Station station;
    std::shared_ptr<logging::LogBuffer> buffer = std::make_shared<logging::LogBuffer>();
    TestExecutor executor;
    std::unique_ptr<CalibrationWorker> worker = std::make_unique<CalibrationWorker>(buffer);
    // Filled and read on the test's thread alone, so it needs no lock.
    Entries seen;
};

// The input may hold several lines with their line endings. The reply is the exact text expected
// back, empty if nothing is answered, and the entries leave out the start entry, which the test
// adds itself.
struct LineCase {
    const char* name;
    std::string input;
    std::string reply;
    Entries entries;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the fields,
// one of which can be almost 200,000 characters long.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class WorkerServing : public Worker, public testing::WithParamInterface<LineCase> {};

// Every case is followed by a get that is always answered, so that "no
// reply" is seen as the get's reply coming first.
TEST_P(WorkerServing, AnswersAndRecordsEachLine)
{
    const std::string probe = "KeLoGetParam_i32;9;CMD_ACQ_STATE";
    const std::string probeReply = "!09; 0; 7";
    serve();
    EXPECT_TRUE(station.send(GetParam().input + probe + "\r"));

    // Equality covers everything received up to the probe's reply. For a comment the expected text
    // is "!09; 0; 7\r" alone, so an unwanted reply before it would fail the case.
    EXPECT_EQ(station.readUntil(probeReply + "\r"), GetParam().reply + probeReply + "\r");
    // The reply leaves before its result is recorded, so the last entry has to be waited for.
    // Comparing right after the read could miss it.
    ASSERT_TRUE(waitForEntry({"CAL Result", probeReply}));
    Entries expected{kStarted};
    expected.insert(expected.end(), GetParam().entries.begin(), GetParam().entries.end());
    expected.push_back({"CAL Command", probe});
    expected.push_back({"CAL Result", probeReply});
    EXPECT_EQ(seen, expected);
}

// Holds 196608 characters. The cut to kMaxLineLength shows in the recorded command only while that
// limit is below this length.
const std::string kOverlong(3 * 64 * 1024, 'x');

// A line that is no command is recorded as "Error" with code -1, whereas a driver's -2 is still a
// "CAL Result". Board numbers come from the line, as in "!03" for board 3, and a line without a
// board is answered under "!00".
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerServing,
    testing::Values(
        LineCase{"Command",
                 "VersionAPI\r",
                 "!00; 0; 4.5.6\r",
                 {{"CAL Command", "VersionAPI"}, {"CAL Result", "!00; 0; 4.5.6"}}},
        LineCase{"WaitIsAnsweredWithoutPrefix",
                 "MS_WAIT 5\r",
                 "0\r",
                 {{"CAL Command", "MS_WAIT 5"}, {"CAL Result", "0"}}},
        LineCase{"CommentIsRecordedNotAnswered", "// note\r", "", {{"CAL Comment", "// note"}}},
        LineCase{"EmptyAndBlankLinesAreIgnored", "\r\n  \t\n", "", {}},
        LineCase{"LineThatIsNoCommandGetsMinusOne",
                 "VersionAPI x\r",
                 "!00; " + driverText(-1) + "\r",
                 {{"CAL Command", "VersionAPI x"}, {"Error", "!00; " + driverText(-1)}}},
        LineCase{"DriverWarningMinusTwoIsAnsweredAndServingGoesOn",
                 "KeLoSetParam_i32;3;CMD_BUFFER_BLOCK_SIZE;-2\r",
                 "!03; " + driverText(-2) + "\r",
                 {{"CAL Command", "KeLoSetParam_i32;3;CMD_BUFFER_BLOCK_SIZE;-2"},
                  {"CAL Result", "!03; " + driverText(-2)}}},
        LineCase{"OverlongLineIsAnsweredOnceWithMinusOne",
                 kOverlong + "\r",
                 "!00; " + driverText(-1) + "\r",
                 {{"CAL Command", kOverlong.substr(0, CalCommTask::kMaxLineLength)},
                  {"Error", "!00; " + driverText(-1)}}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(Worker, RecordsTheCommandThenRepliesThenRecordsTheResult)
{
    const varno_test::LogCapture log;
    auto probe =
        std::make_shared<ReplyProbe>(std::make_shared<CalCommTask>(station.port()), buffer, log);
    start(probe);
    EXPECT_TRUE(station.send("VersionAPI\r"));
    EXPECT_EQ(station.readUntil("\r"), "!00; 0; 4.5.6\r");
    // A stop is seen only between commands, so the pass finishes first. The
    // buffer is left alone until then: the probe counts its entries.
    worker->stop();

    ASSERT_TRUE(waitForEntry(kStopped));
    EXPECT_EQ(
        seen,
        (Entries{
            kStarted, {"CAL Command", "VersionAPI"}, {"CAL Result", "!00; 0; 4.5.6"}, kStopped}));
    // Two entries existed at the reply, the start and the command. The result was therefore not in
    // the buffer yet, although its CAL_LOG record was already written.
    EXPECT_EQ(probe->entriesAtReply, (std::vector<std::size_t>{2}));
    EXPECT_EQ(probe->lastCalLogAtReply, (std::vector<std::string>{"!00; 0; 4.5.6; VersionAPI"}));

    std::vector<std::string> calLog;
    for (const auto& record : log.recordsOf("CAL_LOG")) {
        EXPECT_EQ(record.severity, UniLogSeverityLevel::INFO);
        calLog.push_back(record.message);
    }
    // CAL_LOG joins the command's line to the result, while the buffer entry holds the result
    // alone.
    EXPECT_EQ(calLog, (std::vector<std::string>{"VARNO_CAL listener started", "VersionAPI",
                                                "!00; 0; 4.5.6; VersionAPI",
                                                "VARNO_CAL listener stopped"}));
}

TEST_F(Worker, ScriptRunsToItsEndAndTheThreadEndsByItself)
{
    runScript({"KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;0"});
    ASSERT_TRUE(waitUntilEnded());
    // The last two entries with empty text belong to the SCRIPT_END that the task hands out after
    // the script: both its line and its reply are empty.
    EXPECT_EQ(seen, (Entries{kStarted,
                             {"CAL Command", "KeLoSetParam_i32;0;CMD_BUFFER_BLOCK_SIZE;0"},
                             {"CAL Result", "!00; 0"},
                             {"CAL Command", ""},
                             {"CAL Result", ""},
                             kStopped}));
}

TEST_F(Worker, DriverWarningMinusTwoInAScriptDoesNotEndIt)
{
    // The first line returns its value -2 as the code, the same number the script end gives. The
    // entries for VersionAPI show that the code alone does not end a run.
    runScript({"KeLoSetParam_i32;1;CMD_BUFFER_BLOCK_SIZE;-2", "VersionAPI"});
    ASSERT_TRUE(waitUntilEnded());
    EXPECT_EQ(seen, (Entries{kStarted,
                             {"CAL Command", "KeLoSetParam_i32;1;CMD_BUFFER_BLOCK_SIZE;-2"},
                             {"CAL Result", "!01; " + driverText(-2)},
                             {"CAL Command", "VersionAPI"},
                             {"CAL Result", "!00; 0; 4.5.6"},
                             {"CAL Command", ""},
                             {"CAL Result", ""},
                             kStopped}));
}

TEST_F(Worker, ExceptionWhileExecutingEndsTheRunWithoutAReply)
{
    runScript({"KeLoGetParamStruct_str;BoardID0;Name", "VersionAPI"});
    ASSERT_TRUE(waitUntilEnded());
    // The line that threw has no "CAL Command" entry, and VersionAPI after it is not run.
    EXPECT_EQ(seen, (Entries{kStarted, {"Status", "Unknown task error"}, kStopped}));
}

TEST_F(Worker, StopOnAQuietLineEndsTheRunWithinAboutOnePointTwoSeconds)
{
    serve();
    ASSERT_TRUE(waitForEntry(kStarted));
    // Gives the worker time to settle into its wait for input, so that the stop meets a quiet line
    // and not the start of the run.
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    worker->stop();
    // A quiet line's wait of 1.2 s at most, and room for a loaded
    // machine's pauses; a worker deaf to the stop would serve on.
    EXPECT_LT(msSince(start), 5000);
    // No wait comes before this check, so the port must already be closed when stop() returns.
    EXPECT_FALSE(station.port()->isOpen());
    ASSERT_TRUE(waitForEntry(kStopped));
    EXPECT_EQ(seen, (Entries{kStarted, kStopped}));
}

TEST_F(Worker, PeerHangUpEndsTheRunWithACommunicationException)
{
    serve();
    ASSERT_TRUE(waitForEntry(kStarted));
    station.dropLine();
    // Nothing calls stop() here; the dropped line alone must bring the thread to its end.
    ASSERT_TRUE(waitUntilEnded());
    EXPECT_EQ(seen, (Entries{kStarted, {"Status", "communication exception"}, kStopped}));
    EXPECT_FALSE(station.port()->isOpen());
}

TEST_F(Worker, DestroyingARunningWorkerStopsItFirst)
{
    serve();
    ASSERT_TRUE(waitForEntry(kStarted));
    // The fixture shares the buffer with the worker, so the closing entry can still be read after
    // the worker is gone. The wait below goes by that entry because there is no worker left to ask
    // for its state.
    worker.reset();
    EXPECT_FALSE(station.port()->isOpen());
    ASSERT_TRUE(waitForEntry(kStopped));
}

TEST_F(Worker, RunWithoutATaskEndsWithAStatusEntry)
{
    // The fixture's start() is bypassed because it would set a task. The run must end with the
    // same status text as one in which execution throws.
    worker->setExecutor(&executor);
    worker->start();
    ASSERT_TRUE(waitUntilEnded());
    EXPECT_EQ(seen, (Entries{kStarted, {"Status", "Unknown task error"}, kStopped}));
}

} // namespace
