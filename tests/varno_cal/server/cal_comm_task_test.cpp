/*
 * Tests CalCommTask over a pseudo-terminal, with Station playing the remote end of the line. Bytes
 * sent by the station come back from nextCommand() as a classified line, or as nothing after a
 * time-out, and setResult() sends a reply the other way. The tests fix how lines end, how long the
 * task waits, how overlong lines are cut and how replies are framed. The last ones cover hang-up,
 * a stop request and the closing of the port.
 */
#include "cal_comm_task.h"
#include "cal_task_error.h"
#include "log_capture.h"
#include "pty_station.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using varno_cal::CalCommTask;
using varno_cal::CalCommand;
using varno_test::Station;

// These have to match the numbers that which() reports for the kinds of parsed command.
constexpr int kNoCommand = 0;
constexpr int kComment = 2;
constexpr int kUnknownCommand = 3;
constexpr int kSimpleCommand = 4;

// Uses the steady clock, so a change of the system time cannot distort a measured wait.
long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class CommTaskOnLine : public testing::Test {
protected:
    // Sends from another thread, since the task reads on this one and a
    // long line does not fit the pseudo-terminal's buffer.
    void sendInBackground(std::string bytes, std::chrono::milliseconds delay = 0ms)
    {
        // The bytes are moved into the lambda because the thread runs on after this function has
        // returned. The lambda also uses the station, so the thread must end before the fixture
        // does.
        sender = std::thread([this, bytes = std::move(bytes), delay] {
            std::this_thread::sleep_for(delay);
            EXPECT_TRUE(station.send(bytes));
        });
    }

    void TearDown() override
    {
        // Destroying a thread that is still joinable would terminate the program. Tests that
        // started no sender, or joined it themselves, skip this.
        if (sender.joinable())
            sender.join();
    }

    Station station;
    // Declared after the station because its initializer asks the station for the port, and
    // members are built in order of declaration.
    CalCommTask task{station.port()};
    std::thread sender;
};

struct Received {
    int kind;
    std::string line;
    // Needed by EXPECT_EQ to compare whole lists of received commands.
    bool operator==(const Received& other) const
    {
        return kind == other.kind && line == other.line;
    }
};

void PrintTo(const Received& r, std::ostream* os)
{
    *os << "{kind " << r.kind << ", \"" << r.line << "\"}";
}

struct LineEndCase {
    const char* name;
    std::string bytes;
    std::vector<Received> commands;
};

void PrintTo(const LineEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineEnds : public CommTaskOnLine, public testing::WithParamInterface<LineEndCase> {};

// Either line-end character ends a line by itself. In "VersionAPI\r\n" the carriage return
// completes the command, and the line feed then completes a second, empty line, which is reported
// as kNoCommand.
TEST_P(LineEnds, EndALineAtOnceAndAreNotPartOfIt)
{
    // Created before anything is sent, so it catches the log records of every command read below.
    const varno_test::LogCapture log;
    EXPECT_TRUE(station.send(GetParam().bytes));
    std::vector<Received> received;
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < GetParam().commands.size(); ++i) {
        const auto start = Clock::now();
        const auto command = task.nextCommand();
        ASSERT_TRUE(command) << "command " << i;
        // The limit lies below the 1.2 seconds after which a quiet line is given up, so a command
        // that was only returned on a time-out would fail here.
        EXPECT_LT(msSince(start), 1000) << "command " << i << " waited for time-outs";
        received.push_back({command->command.which(), command->line});
        logged.push_back(command->line);
    }
    EXPECT_EQ(received, GetParam().commands);

    std::vector<std::string> calLog;
    for (const auto& record : log.recordsOf("CAL_LOG")) {
        EXPECT_EQ(record.severity, UniLogSeverityLevel::INFO);
        calLog.push_back(record.message);
    }
    // Each line returned is logged once and in order, including comments and the empty line.
    EXPECT_EQ(calLog, logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    testing::Values(LineEndCase{"CarriageReturn", "VersionAPI\r", {{kSimpleCommand, "VersionAPI"}}},
                    LineEndCase{"LineFeed", "VersionAPI\n", {{kSimpleCommand, "VersionAPI"}}},
                    LineEndCase{"CarriageReturnLineFeedGivesAnEmptyLineAfter",
                                "VersionAPI\r\n",
                                {{kSimpleCommand, "VersionAPI"}, {kNoCommand, ""}}},
                    LineEndCase{"TwoLinesInOneBurst",
                                "// note\rVersionCALSERVER\n",
                                {{kComment, "// note"}, {kSimpleCommand, "VersionCALSERVER"}}}),
    [](const testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

TEST_F(CommTaskOnLine, QuietLineReturnsNothingAfterAboutOnePointTwoSeconds)
{
    const auto start = Clock::now();
    EXPECT_FALSE(task.nextCommand());
    // The lower bound sits just under the nominal wait, while the upper one is generous so that a
    // busy machine does not fail the test.
    EXPECT_GE(msSince(start), 1150);
    EXPECT_LT(msSince(start), 3000);
}

TEST_F(CommTaskOnLine, PauseInsideALineLongerThanAQuietLineKeepsTheLineWhole)
{
    EXPECT_TRUE(station.send("Version"));
    // The pause of 1.5 seconds is longer than the wait on a quiet line but shorter than the 2.2
    // seconds after which a partial line is dropped. Once a byte has arrived, the longer limit
    // applies.
    sendInBackground("API\r", 1500ms);
    const auto command = task.nextCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->line, "VersionAPI");
    EXPECT_EQ(command->command.which(), kSimpleCommand);
}

TEST_F(CommTaskOnLine, PartialLineIsDroppedAfterAboutTwoPointTwoSecondsOfSilence)
{
    EXPECT_TRUE(station.send("Vers"));
    const auto start = Clock::now();
    EXPECT_FALSE(task.nextCommand());
    EXPECT_GE(msSince(start), 2150);
    EXPECT_LT(msSince(start), 4000);

    // The dropped "Vers" must not come back, so the remaining bytes form a line of their own
    // instead of completing VersionAPI.
    EXPECT_TRUE(station.send("ionAPI\r"));
    const auto command = task.nextCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->line, "ionAPI");
}

struct LengthCase {
    const char* name;
    // Counts the two slashes but not the line end, and has to be at least 2.
    std::size_t bytesBeforeLineEnd;
    int kind;
};

void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineLength : public CommTaskOnLine, public testing::WithParamInterface<LengthCase> {};

// A comment keeps every byte, so a line that was cut shows as a refused line.
TEST_P(LineLength, IsCappedAndAnOverlongLineBecomesOneRefusedLine)
{
    const std::size_t size = GetParam().bytesBeforeLineEnd;
    const std::string line = "//" + std::string(size - 2, 'a');
    sendInBackground(line + "\rVersionAPI\r");

    const auto first = task.nextCommand();
    ASSERT_TRUE(first);
    // The cut line still begins with two slashes, yet it must come back as an unknown command and
    // not as a comment. Only its first kMaxLineLength bytes are kept.
    EXPECT_EQ(first->command.which(), GetParam().kind);
    EXPECT_EQ(first->line, line.substr(0, CalCommTask::kMaxLineLength));

    // Receiving VersionAPI next shows that the surplus bytes were discarded up to the line end and
    // did not turn into another line.
    const auto second = task.nextCommand();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->line, "VersionAPI");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineLength,
    testing::Values(LengthCase{"AtTheCap", CalCommTask::kMaxLineLength, kComment},
                    LengthCase{"OneByteOver", CalCommTask::kMaxLineLength + 1, kUnknownCommand},
                    LengthCase{"FarOver", 3 * CalCommTask::kMaxLineLength, kUnknownCommand}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

struct FramingCase {
    const char* name;
    std::string reply;
    // Empty when nothing at all may reach the station.
    std::string sent;
};

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyFraming : public CommTaskOnLine, public testing::WithParamInterface<FramingCase> {};

TEST_P(ReplyFraming, EndsWithCarriageReturnUnlessItHasALineEnd)
{
    task.setResult(GetParam().reply);
    if (!GetParam().sent.empty()) {
        EXPECT_EQ(station.readUntil(GetParam().sent), GetParam().sent);
    }
    // Catches surplus bytes after the expected reply, such as a second carriage return.
    EXPECT_TRUE(station.staysQuiet(150ms));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFraming,
    testing::Values(FramingCase{"Zero", "0", "0\r"},
                    FramingCase{"ResponseLine", "!03; 0; 1", "!03; 0; 1\r"},
                    FramingCase{"EndsWithLineFeed", "x\n", "x\n"},
                    FramingCase{"EndsWithCarriageReturn", "x\r", "x\r"},
                    FramingCase{"EndsWithBoth", "x\r\n", "x\r\n"},
                    FramingCase{"EmptyIsNotSent", "", ""}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CommTaskOnLine, PeerHangUpIsACommunicationException)
{
    station.dropLine();
    try {
        task.nextCommand();
        // Reached only if nextCommand() returns normally, which would otherwise pass unnoticed.
        FAIL() << "no exception";
    } catch (const varno_cal::CalTaskError& e) {
        EXPECT_STREQ(e.what(), "communication exception");
    }
}

TEST_F(CommTaskOnLine, StopRequestEndsTheWaitWhileALineKeepsGrowing)
{
    std::atomic<bool> stop{false};
    // A second task on the same port, this one with a stop callback. The fixture's own task stays
    // idle, so the two do not compete for bytes.
    CalCommTask stoppable(station.port(), [&stop] { return stop.load(); });
    // Bytes every 10 ms and never a line end, until the wait has ended or
    // for 30 s: without the stop the wait would last as long as the sender.
    std::atomic<bool> ended{false};
    // Still true when the wait returns if the sender had not finished, which proves that the stop
    // ended the wait and not the end of the bytes.
    std::atomic<bool> sending{true};
    sender = std::thread([this, &ended, &sending] {
        const auto until = Clock::now() + 30s;
        while (!ended && Clock::now() < until) {
            EXPECT_TRUE(station.send("x"));
            std::this_thread::sleep_for(10ms);
        }
        sending = false;
    });
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto start = Clock::now();
    EXPECT_FALSE(stoppable.nextCommand().has_value());
    EXPECT_TRUE(sending) << "the wait lasted as long as the sender";
    EXPECT_LT(msSince(start), 10000);
    // Lets the sender leave its loop at once, since the join below could otherwise last until its
    // 30 seconds are over.
    ended = true;
    // Joined here and not left to TearDown, because both threads refer to local variables of this
    // test.
    sender.join();
    stopper.join();
}

TEST_F(CommTaskOnLine, FinishClosesThePortAndLeavesATaskThatSendsNothing)
{
    // A copy of the shared port is kept so that its state can still be queried after the task has
    // let go of it.
    const auto port = station.port();
    task.finish();
    EXPECT_FALSE(port->isOpen());
    // A reply after finish() is dropped without an exception, whereas asking for another command
    // throws.
    task.setResult("0");
    EXPECT_THROW(task.nextCommand(), varno_cal::CalTaskError);
}

TEST(CommTaskLifetime, DestroyingAnUnfinishedTaskClosesThePort)
{
    Station station;
    const auto port = station.port();
    {
        // The inner scope ends the task's life without a call to finish(), so closing the port is
        // left to its destructor.
        CalCommTask task(port);
    }
    EXPECT_FALSE(port->isOpen());
}

} // namespace
