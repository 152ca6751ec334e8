/*
 * Drives a serial port object over one side of a pseudo-terminal while a Station plays the other
 * side. The basic fixture builds a pair in SetUp; a test then opens the port by the slave's path
 * and compares its results with what the Station sends, receives or reads back as line settings.
 * The port reports errors on stderr, so calls are bracketed by CaptureStderr and
 * GetCapturedStderr, and one capture has to end before the next begins. Two derived fixtures add
 * another holder of the line and a stream of signals. The last tests check port enumeration and
 * the termios debug helpers without opening a port.
 */
#include "pty_station.h"
#include "sp_serial_port_enum.h"
#include "sp_serial_port_unix.h"
#include "sp_termios_debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sp::ReadResult;
using sp::SerialPortConfig;
using sp::SerialPortUnix;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using varno_test::Station;

// The values are positional: rate, parity, character size, flow control and stop bits, as the
// messages in the refusal test show.
constexpr SerialPortConfig kLine{115200, 0, 8, 0, 0};

// The bytes run 0, 7, 14 and so on modulo 251, so index 36 gives 252 % 251 = 1 and the sequence
// repeats after 251 bytes. Because 251 is prime, a lost or doubled chunk of a power-of-two size
// shifts the values: 4096 % 251 is 80, so the comparison notices it.
std::vector<unsigned char> pattern(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 % 251);
    return bytes;
}

// The fields are compared one by one, since a memcmp would also look at padding and at c_line,
// which is left out here.
bool sameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The cast truncates, so 99.9 ms counts as 99 and a lower bound of 100 fails on a wait that ends
// even slightly early.
long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A pseudo-terminal pair: the port under test opens the slave by its path,
// the test plays the far end on the master and inspects the line's settings
// through its own slave descriptor.
class PtyLine : public testing::Test {
protected:
    void SetUp() override { openPair(); }
    void TearDown() override { closePair(); }

    // Kept apart from SetUp so that a test can rebuild the pair between its cases. The path is
    // fetched again because a new pair may get another name.
    void openPair()
    {
        station.emplace(Station::Line::AsMade);
        path = station->portName();
    }

    void closePair() { station.reset(); }

    // Hangs up the far end but keeps the Station object, so TearDown can still reset it as usual.
    void closeMaster() { station->dropLine(); }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The pointer
    // returned is therefore non-null even when the open failed. The capture has ended by then, so
    // the caller can start its own.
    std::unique_ptr<SerialPortUnix> openedPort(const SerialPortConfig& config = kLine)
    {
        auto port = std::make_unique<SerialPortUnix>(path, config);
        CaptureStderr();
        const bool opened = port->open();
        const std::string errors = GetCapturedStderr();
        EXPECT_TRUE(opened) << errors;
        EXPECT_EQ(errors, "");
        return port;
    }

    // Reads through the Station's side, so it works whether the port under test is open, closed or
    // refused.
    termios lineSettings() const
    {
        termios settings{};
        EXPECT_TRUE(station->lineSettings(settings)) << std::strerror(errno);
        return settings;
    }

    // A failing ASSERT leaves only this helper; the calling test records the failure and runs on.
    void setLineSettings(const termios& settings) const
    {
        ASSERT_TRUE(station->setLineSettings(settings)) << std::strerror(errno);
    }

    // The string is built from a range, not from a C string, so a zero byte in the middle is sent
    // like the others.
    void send(const std::vector<unsigned char>& bytes) const
    {
        ASSERT_TRUE(station->send(std::string(bytes.begin(), bytes.end())));
    }

    // Reads from the far end until `size` bytes came or nothing came for the
    // patience time; `pause` slows the reader down between reads.
    std::vector<unsigned char> receive(std::size_t size,
                                       std::chrono::milliseconds pause = 0ms) const
    {
        std::vector<unsigned char> bytes;
        while (bytes.size() < size) {
            // The 5 s patience starts anew for each chunk, so a slow but steady transfer may take
            // longer in total. A result shorter than `size` means that the line fell silent.
            const std::string chunk = station->receive(size - bytes.size(), 5000ms);
            if (chunk.empty())
                break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            std::this_thread::sleep_for(pause);
        }
        return bytes;
    }

    bool farEndHasData() const { return !station->staysQuiet(50ms); }

    // Bytes travel through the pty asynchronously.
    static void waitForAvailable(const SerialPortUnix& port, std::int32_t count)
    {
        // Gives up silently after 5 s, so a caller that needs the count has to check it
        // afterwards. The -1 of a failing query is also below `count` and is retried until the
        // deadline.
        const auto deadline = Clock::now() + 5s;
        while (port.numBytesAvailable() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }

    // Optional, so that the pair can be destroyed and made again within one test. Ports are locals
    // of the test body and are gone before TearDown resets it.
    std::optional<Station> station;
    std::string path;
};

TEST_F(PtyLine, OpensARawLineAndKeepsTheDevicesOtherSettings)
{
    termios before = lineSettings();
    // Flags that open must clear, such as ICRNL and HUPCL, are set together with flags it must
    // keep, such as ISTRIP and OCRNL. Without this, a check could pass just because the line came
    // up with the wanted value.
    before.c_iflag |= ISTRIP | IXANY | ICRNL | INLCR | IXON;
    before.c_oflag |= OPOST | ONLCR | OCRNL;
    before.c_cflag |= HUPCL | CLOCAL | CREAD | CSTOPB;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_cc[VMIN] = 3;
    setLineSettings(before);
    // Read back because the pty does not have to keep each bit it was given; the later comparison
    // needs what the line really held.
    before = lineSettings();

    auto port = openedPort();
    const termios after = lineSettings();

    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B115200));
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | HUPCL), 0u);
    EXPECT_EQ(after.c_iflag & IGNBRK, static_cast<tcflag_t>(IGNBRK));
    EXPECT_EQ(after.c_iflag & (INLCR | ICRNL | IXON), 0u);
    EXPECT_EQ(after.c_oflag & (OPOST | ONLCR), 0u);
    EXPECT_EQ(after.c_lflag, 0u);
    // VTIME counts tenths of a second, so 5 stands for half a second.
    EXPECT_EQ(after.c_cc[VTIME], 5);

    // The three masks name the bits that open may change. Whatever lies outside them must equal
    // the state before: CLOCAL and CREAD, for instance, are not in setControl and have to survive.
    const tcflag_t setIn = IGNBRK | INLCR | ICRNL | IXON;
    const tcflag_t setOut = OPOST | ONLCR;
    const tcflag_t setControl = CBAUD | CBAUDEX | CIBAUD | CSIZE | PARENB | PARODD | CSTOPB | HUPCL;
    EXPECT_EQ(after.c_iflag & ~setIn, before.c_iflag & ~setIn);
    EXPECT_EQ(after.c_oflag & ~setOut, before.c_oflag & ~setOut);
    EXPECT_EQ(after.c_cflag & ~setControl, before.c_cflag & ~setControl);
    EXPECT_EQ(after.c_cc[VMIN], 3);

    EXPECT_TRUE(port->isOpen());
    EXPECT_STREQ(port->getPortName(), path.c_str());
    EXPECT_EQ(port->getBaudRate(), 115200);
    EXPECT_TRUE(port->close());
    EXPECT_FALSE(port->isOpen());
    // A second close is reported as a failure, not as a harmless repeat.
    EXPECT_FALSE(port->close());
}

TEST_F(PtyLine, AppliesEverySupportedRateWithItsParityAndStopBits)
{
    // A pty drops PARENB, so the parity choice shows in PARODD alone.
    struct Case {
        std::uint32_t rate;
        std::int32_t parity;
        std::int32_t stopBits;
        speed_t speed;
        bool oddBefore;
        bool oddAfter;
        bool twoStopBits;
    };
    // Parity 1 sets PARODD, 2 clears it, and 0 and 7 leave it as found. The rows for 1 and 2
    // therefore start from the opposite state, and the others appear with both starting states, so
    // that a missing change and a stray one both show.
    const Case cases[] = {
        {9600, 0, 0, B9600, true, true, false},
        {19200, 1, 0, B19200, false, true, false},
        {38400, 2, 2, B38400, true, false, true},
        {57600, 7, 0, B57600, true, true, false}, // unknown parity: the device's
        {19200, 7, 0, B19200, false, false, false},
        {115200, 0, 2, B115200, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // A new pair for each row keeps settings from leaking: the two stop bits of the 38400 row
        // would otherwise still be on the line for the next one. The previous row's port has
        // already been destroyed at the end of the loop body.
        closePair();
        openPair();
        termios initial = lineSettings();
        initial.c_cflag = c.oddBefore ? initial.c_cflag | PARODD : initial.c_cflag & ~PARODD;
        setLineSettings(initial);

        auto port = openedPort({c.rate, c.parity, 8, 0, c.stopBits});
        const termios applied = lineSettings();
        EXPECT_EQ(cfgetispeed(&applied), c.speed);
        EXPECT_EQ(cfgetospeed(&applied), c.speed);
        EXPECT_EQ((applied.c_cflag & PARODD) != 0, c.oddAfter);
        EXPECT_EQ((applied.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(port->getBaudRate(), static_cast<std::int32_t>(c.rate));
    }
}

TEST_F(PtyLine, RefusesUnsupportedSettingsLeavingLineAndPortUntouched)
{
    struct Case {
        const char* device; // null: the pty
        SerialPortConfig config;
        std::string message;
    };
    // Each pty row departs from a supported setting in one field, so the message tells which check
    // refused it. The last field is a code and not a count: 0 gives one stop bit and 2 gives two
    // in the rate test, while 1 is refused here.
    const Case cases[] = {
        {nullptr, {4800, 0, 8, 0, 0}, "baud rate 4800 not supported"},
        {nullptr, {230400, 0, 8, 0, 0}, "baud rate 230400 not supported"},
        {nullptr, {0, 0, 8, 0, 0}, "baud rate 0 not supported"},
        {nullptr, {115200, 0, 7, 0, 0}, "character size 7 not supported"},
        {nullptr, {115200, 0, 8, 1, 0}, "flow control not supported"},
        {nullptr, {115200, 0, 8, 0, 1}, "stop bits other than 1 not supported"},
        {"/dev/varno-no-such-line", kLine, "cannot open: No such file or directory"},
    };
    // Taken once before the loop, so a change made by one row also shows in the rows after it.
    const termios before = lineSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string device = c.device ? c.device : path;
        SerialPortUnix port(device, c.config);
        CaptureStderr();
        EXPECT_FALSE(port.open());
        // The device path belongs to the printed line only; lastOpenError holds the bare reason.
        EXPECT_EQ(GetCapturedStderr(), device + ": " + c.message + "\n");
        EXPECT_EQ(port.lastOpenError(), c.message);
        EXPECT_FALSE(port.isOpen());
        EXPECT_TRUE(sameSettings(lineSettings(), before));
    }
}

TEST_F(PtyLine, ReadTimesOutAfterTheTimeWhenNothingArrives)
{
    auto port = openedPort();
    for (unsigned int timeoutMs : {0u, 80u}) {
        SCOPED_TRACE(timeoutMs);
        unsigned char byte = 0;
        // Both fields start with marker values. A time-out has to set the status but leave
        // bytesRead alone, which is why 12345 is expected back.
        ReadResult result{7, 12345};
        const auto start = Clock::now();
        CaptureStderr();
        EXPECT_FALSE(port->read(&byte, 1, timeoutMs, &result));
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_GE(msSince(start), static_cast<long>(timeoutMs));
        EXPECT_EQ(result.status, ReadResult::Timeout);
        EXPECT_EQ(result.bytesRead, 12345u);
    }
}

TEST_F(PtyLine, DeliversEveryByteUnchangedAndEchoesNothing)
{
    auto port = openedPort();
    // Line ends, flow-control characters and the eighth bit pass as data.
    const std::vector<unsigned char> sent = {'a', '\r', 'b', '\n', 0x11, 0x13, 0x00, 0xff, 0x03};
    send(sent);
    // All nine bytes must be in before the first read, so that taking four leaves exactly five to
    // count.
    waitForAvailable(*port, static_cast<std::int32_t>(sent.size()));
    EXPECT_EQ(port->numBytesAvailable(), static_cast<std::int32_t>(sent.size()));

    std::vector<unsigned char> got(64);
    ReadResult result{};
    ASSERT_TRUE(port->read(got.data(), 4, 1000, &result));
    EXPECT_EQ(result.status, ReadResult::Data);
    EXPECT_EQ(result.bytesRead, 4u);
    EXPECT_EQ(port->numBytesAvailable(), static_cast<std::int32_t>(sent.size() - 4));

    // Asks for 60 bytes while five are waiting: the read has to return what is there and not hold
    // out for a full buffer.
    ASSERT_TRUE(port->read(got.data() + 4, got.size() - 4, 1000, &result));
    EXPECT_EQ(result.bytesRead, sent.size() - 4);
    got.resize(sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(farEndHasData());
}

TEST_F(PtyLine, LargeWriteToASlowReaderArrivesWhole)
{
    auto port = openedPort();
    // 64 KiB is more than the pty queues at once, so the write has to wait for the reader several
    // times.
    const auto sent = pattern(64 * 1024);
    std::vector<unsigned char> received;
    // Starts late and reads slowly, so the output queue fills up again and again.
    std::thread reader([&] {
        std::this_thread::sleep_for(100ms);
        received = receive(sent.size(), 1ms);
    });
    // write gets a mutable copy, and `sent` stays as the reference for the comparison.
    auto data = sent;
    CaptureStderr();
    const bool written = port->write(data.data(), data.size(), 0, 0);
    const std::string errors = GetCapturedStderr();
    // The thread assigns `received` without a lock, so the join has to come before the vector is
    // read here.
    reader.join();
    EXPECT_TRUE(written) << errors;
    EXPECT_EQ(errors, "");
    // A difference in length is reported as two numbers, which the plain true-or-false comparison
    // below cannot show.
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST_F(PtyLine, WriteGivesUpWhenTheQueueStaysFull)
{
    auto port = openedPort();
    auto data = pattern(64 * 1024);
    const auto start = Clock::now();
    CaptureStderr();
    // Nobody reads the far end here, so the queue fills and stays full. The bounds below demand
    // that write keeps trying for at least 1.9 s and still returns within 10 s.
    EXPECT_FALSE(port->write(data.data(), data.size(), 0, 0));
    EXPECT_EQ(GetCapturedStderr(), path + ": write: Resource temporarily unavailable\n");
    EXPECT_GE(msSince(start), 1900);
    EXPECT_LT(msSince(start), 10000);
    // What was written before the stall stays sent.
    EXPECT_FALSE(receive(1).empty());
}

TEST_F(PtyLine, PartialWriteTakesWhatTheLineTakesWithinItsTimeThenTheRest)
{
    auto port = openedPort();
    const auto sent = pattern(64 * 1024);
    const auto start = Clock::now();
    // No reader runs yet, so this call fills the queue, waits out its 100 ms and returns the count
    // it placed.
    const std::int64_t first = port->writeSome(sent.data(), sent.size(), 100);
    EXPECT_GE(msSince(start), 100);
    EXPECT_LT(msSince(start), 2000);
    // A result of -1 would turn into a huge offset in the cast to size_t, so the test stops before
    // using it.
    ASSERT_GT(first, 0);
    ASSERT_LT(static_cast<std::size_t>(first), sent.size());
    std::vector<unsigned char> received;
    std::thread reader([&] { received = receive(sent.size()); });
    std::size_t done = static_cast<std::size_t>(first);
    while (done < sent.size()) {
        const std::int64_t count = port->writeSome(sent.data() + done, sent.size() - done, 100);
        // Zero is allowed: it means that the queue took nothing within the 100 ms, and the loop
        // tries again. A negative count is a failure.
        ASSERT_GE(count, 0);
        done += static_cast<std::size_t>(count);
    }
    reader.join();
    EXPECT_TRUE(received == sent);
}

TEST_F(PtyLine, PartialWriteToAHungUpLineFails)
{
    auto port = openedPort();
    closeMaster();
    const auto data = pattern(16);
    CaptureStderr();
    // After the hang-up the call returns -1, which keeps a dead line apart from the 0 of a line
    // that is merely full.
    EXPECT_EQ(port->writeSome(data.data(), data.size(), 100), -1);
    EXPECT_EQ(GetCapturedStderr(), path + ": write: Input/output error\n");
}

TEST_F(PtyLine, PeerHangUpIsAReadError)
{
    auto port = openedPort();
    closeMaster();
    unsigned char byte = 0;
    ReadResult result{};
    const auto start = Clock::now();
    CaptureStderr();
    // The hang-up ends the read long before its time-out, which is far above
    // any pause of a loaded machine.
    EXPECT_FALSE(port->read(&byte, 1, 10000, &result));
    // A hung-up terminal can end a read with zero bytes or with EIO. The port words the two
    // differently, but both have to come out as Error.
    EXPECT_THAT(GetCapturedStderr(),
                testing::AnyOf(path + ": what? read returns 0 on a serial line?\n",
                               path + ": read: Input/output error\n"));
    EXPECT_EQ(result.status, ReadResult::Error);
    EXPECT_LT(msSince(start), 10000);
}

TEST_F(PtyLine, GetBaudRateOfAnotherSpeedIsZero)
{
    auto port = openedPort();
    termios settings = lineSettings();
    // B4800 is a valid termios speed outside the port's own list. It is set from the Station's
    // side, behind the open port's back.
    cfsetspeed(&settings, B4800);
    setLineSettings(settings);
    CaptureStderr();
    // Zero means a speed the port does not know; a query that fails gives -1, as the closed-port
    // test shows. The message carries the termios code, hence to_string(B4800) and not "4800".
    EXPECT_EQ(port->getBaudRate(), 0);
    EXPECT_EQ(GetCapturedStderr(),
              path + ": termios speed " + std::to_string(B4800) + " not supported\n");
}

TEST_F(PtyLine, ClosedPortFailsEveryOperationWithItsMessage)
{
    struct Case {
        const char* operation;
        // Returns true when the operation failed in the expected way, so one check serves
        // operations with different failure values.
        std::function<bool(SerialPortUnix&)> fails;
        std::string message; // after the device path, unless it starts with "ioctl"
    };
    const Case cases[] = {
        {"numBytesAvailable", [](SerialPortUnix& p) { return p.numBytesAvailable() == -1; },
         "ioctl(FIONREAD): Bad file descriptor\n"},
        {"getBaudRate", [](SerialPortUnix& p) { return p.getBaudRate() == -1; },
         "GetBaudRate: tcgetattr: Bad file descriptor\n"},
        {"read",
         [](SerialPortUnix& p) {
             unsigned char byte = 0;
             ReadResult result{};
             return !p.read(&byte, 1, 10, &result) && result.status == ReadResult::Error;
         },
         "select: Bad file descriptor\n"},
        {"write",
         [](SerialPortUnix& p) {
             unsigned char byte = 'x';
             return !p.write(&byte, 1, 0, 0);
         },
         "write: Bad file descriptor\n"},
        {"close", [](SerialPortUnix& p) { return !p.close(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // This port is not opened, so the calls that reach the system report a bad descriptor.
        // close prints nothing.
        SerialPortUnix port(path, kLine);
        CaptureStderr();
        EXPECT_TRUE(c.fails(port));
        // rfind with position 0 tests for a prefix. The ioctl message comes without the device
        // path, and an empty entry expects silence, so neither gets the path put in front.
        const std::string expected = c.message.empty() || c.message.rfind("ioctl", 0) == 0
                                         ? c.message
                                         : path + ": " + c.message;
        EXPECT_EQ(GetCapturedStderr(), expected);
    }
}

// The count includes "." and ".." and the descriptor opendir itself uses. That surplus is the same
// in each call, so only differences between two results mean anything.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

TEST_F(PtyLine, DestroyingAnOpenPortReleasesItsDescriptor)
{
    const std::size_t before = openDescriptors();
    auto port = openedPort();
    EXPECT_EQ(openDescriptors(), before + 1);
    port.reset();
    EXPECT_EQ(openDescriptors(), before);
}

// Has to be called while the process is alive, since its /proc entry goes with it and the name
// would come back empty. getline drops the newline that ends the entry.
std::string processName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Who holds the line and how it lets go of it.
struct HolderCase {
    const char* name;
    enum { Close, Destroy, CloseWhileItsChildRuns, Crash } letGo;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const HolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeldLine : public PtyLine, public testing::WithParamInterface<HolderCase> {
protected:
    void TearDown() override
    {
        // The check for a positive pid matters: kill with -1 would signal every process this user
        // may signal. waitpid then reaps the child so that no zombie is left.
        for (const pid_t pid : {holderProcess, holderChild})
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        PtyLine::TearDown();
    }

    // The line opened in a child process that then waits to be killed.
    void holdInAnotherProcess()
    {
        // The child reports through the pipe once its open has returned, so the parent goes on
        // only when the line is really held.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holderProcess = fork();
        ASSERT_GE(holderProcess, 0);
        // The child stays in this branch until it is killed and so does not run the rest of the
        // test a second time. SIGKILL skips the port's destructor, which makes this the crash
        // case.
        if (holderProcess == 0) {
            SerialPortUnix port(path, kLine);
            const char opened = port.open() ? '1' : '0';
            if (::write(ready[1], &opened, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        ::close(ready[1]);
        // With the parent's own write end closed, the read below meets end of file instead of
        // blocking for good if the child dies before it reports.
        char opened = 0;
        ASSERT_EQ(::read(ready[0], &opened, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(opened, '1');
    }

    pid_t holderProcess = -1;
    pid_t holderChild = -1;
};

TEST_P(HeldLine, IsRefusedToASecondPortAsInUseUntilItsHolderLetsGo)
{
    const HolderCase& c = GetParam();
    std::unique_ptr<SerialPortUnix> holder;
    // In the cases without a child holder, the holder is this very process, and the refusal has to
    // name it all the same.
    pid_t holderPid = getpid();
    if (c.letGo == HolderCase::Crash) {
        // An ASSERT inside the helper leaves only the helper; this wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(holdInAnotherProcess());
        holderPid = holderProcess;
    } else {
        holder = openedPort();
    }
    if (c.letGo == HolderCase::CloseWhileItsChildRuns) {
        // A program started while the line is open, as a desktop helper is.
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "300";
        char* argv[] = {sleepPath, seconds, nullptr};
        // A spawned program inherits descriptors that are not close-on-exec. It sleeps for 300 s,
        // far beyond the test, yet the line has to be free as soon as the holder closes it.
        ASSERT_EQ(posix_spawn(&holderChild, sleepPath, nullptr, nullptr, argv, environ), 0);
    }
    const std::string inUse =
        "in use by process " + std::to_string(holderPid) + " (" + processName(holderPid) + ")";

    // Another rate: the holder's settings must stay as they are.
    SerialPortUnix second(path, {9600, 0, 8, 0, 0});
    CaptureStderr();
    EXPECT_FALSE(second.open());
    EXPECT_EQ(GetCapturedStderr(), path + ": " + inUse + "\n");
    EXPECT_EQ(second.lastOpenError(), inUse);
    EXPECT_FALSE(second.isOpen());
    termios settings = lineSettings();
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));

    switch (c.letGo) {
    case HolderCase::Close:
    case HolderCase::CloseWhileItsChildRuns:
        EXPECT_TRUE(holder->close());
        break;
    case HolderCase::Destroy:
        holder.reset();
        break;
    case HolderCase::Crash:
        ASSERT_EQ(kill(holderProcess, SIGKILL), 0);
        // Waiting makes sure that the process is gone, and its descriptors with it, before the
        // line is tried again. The pid is then cleared so that TearDown does not signal a number
        // the system may have reused.
        ASSERT_EQ(waitpid(holderProcess, nullptr, 0), holderProcess);
        holderProcess = -1;
        break;
    }
    CaptureStderr();
    // The port object that was refused is used again: the earlier failure must not stick, and
    // lastOpenError has to be empty after the success.
    EXPECT_TRUE(second.open());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(second.lastOpenError(), "");
    settings = lineSettings();
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
}

INSTANTIATE_TEST_SUITE_P(Table, HeldLine,
                         testing::Values(HolderCase{"Closed", HolderCase::Close},
                                         HolderCase{"Destroyed", HolderCase::Destroy},
                                         HolderCase{"ClosedWhileAProgramItStartedRuns",
                                                    HolderCase::CloseWhileItsChildRuns},
                                         HolderCase{"HolderProcessKilled", HolderCase::Crash}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyLine, OpeningAgainKeepsTheLineForTheSamePort)
{
    auto port = openedPort();
    CaptureStderr();
    // The port must not take itself for another holder. The second port below then shows that
    // opening again did not give up the hold.
    EXPECT_TRUE(port->open());
    EXPECT_EQ(GetCapturedStderr(), "");
    SerialPortUnix second(path, kLine);
    CaptureStderr();
    EXPECT_FALSE(second.open());
    EXPECT_NE(GetCapturedStderr().find(": in use by process "), std::string::npos);
}

// Atomic because the handler runs on the worker thread while the test thread resets and reads the
// count.
std::atomic<int> signalsSeen{0};

// A real handler is needed: an ignored signal would not interrupt a blocking call.
void countSignal(int)
{
    signalsSeen.fetch_add(1);
}

// Delivers SIGUSR1, without SA_RESTART, to the thread that runs an
// operation, for as long as the operation lasts.
class SignalledLine : public PtyLine {
protected:
    void SetUp() override
    {
        PtyLine::SetUp();
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
        signalsSeen = 0;
    }

    void TearDown() override
    {
        // SIGUSR1 ends a process by default, so the old action comes back only here, after the
        // test body has joined its worker.
        sigaction(SIGUSR1, &previous, nullptr);
        PtyLine::TearDown();
    }

    // The operation runs on its own thread because pthread_kill aims at one thread. The join comes
    // after the loop, so the handle stays valid for the last signal, and the final check proves
    // that the operation really was disturbed.
    void underSignals(const std::function<void()>& operation)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            operation();
            done = true;
        });
        while (!done) {
            pthread_kill(worker.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(2ms);
        }
        worker.join();
        EXPECT_GT(signalsSeen.load(), 0);
    }

    struct sigaction previous {};
};

TEST_F(SignalledLine, ReadWaitOutlastsSignalsUntilItsTimeOut)
{
    auto port = openedPort();
    underSignals([&] {
        unsigned char byte = 0;
        ReadResult result{};
        const auto start = Clock::now();
        CaptureStderr();
        // Signals come about every 2 ms for as long as the read lasts. A wait that began its full
        // 150 ms again after each of them would not end, and one that gave up on the first would
        // end too early.
        EXPECT_FALSE(port->read(&byte, 1, 150, &result));
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(result.status, ReadResult::Timeout);
        EXPECT_GE(msSince(start), 150);
    });
}

TEST_F(SignalledLine, ReadWaitOutlastsSignalsUntilDataArrives)
{
    auto port = openedPort();
    // The byte arrives after 100 ms, when the wait has already been interrupted many times.
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        send({'x'});
    });
    underSignals([&] {
        unsigned char byte = 0;
        ReadResult result{};
        CaptureStderr();
        EXPECT_TRUE(port->read(&byte, 1, 5000, &result));
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(result.status, ReadResult::Data);
        EXPECT_EQ(byte, 'x');
    });
    sender.join();
}

TEST_F(SignalledLine, WriteIntoAFullQueueOutlastsSignals)
{
    auto port = openedPort();
    const auto sent = pattern(64 * 1024);
    std::vector<unsigned char> received;
    std::thread reader([&] {
        std::this_thread::sleep_for(100ms);
        received = receive(sent.size(), 1ms);
    });
    // Signals go to the writing thread alone; the reader drains the line undisturbed.
    underSignals([&] {
        auto data = sent;
        CaptureStderr();
        EXPECT_TRUE(port->write(data.data(), data.size(), 0, 0));
        EXPECT_EQ(GetCapturedStderr(), "");
    });
    reader.join();
    EXPECT_TRUE(received == sent);
}

TEST_F(PtyLine, EnumerationListsNoPseudoTerminal)
{
    // Whatever this machine has (possibly nothing), the call must cope with it.
    const auto names = sp::SerialPortEnum::GetPortNames();
    std::vector<std::string> direct;
    sp::udevEnumerateSerialPorts(direct);
    // The list is compared in order, so GetPortNames has to return exactly what the udev
    // enumeration yields.
    EXPECT_EQ(direct, names);
    for (const auto& name : names) {
        EXPECT_EQ(name.rfind("/dev/", 0), 0u) << name;
        EXPECT_NE(name, path);
        EXPECT_EQ(name.rfind("/dev/pts/", 0), std::string::npos) << name;
    }
    // Puts the list into the test report, where it shows what the machine offered.
    RecordProperty("ports", testing::PrintToString(names));
}

TEST(TermiosDebug, BaudrateOfTheFiveSpeedCodesElseZero)
{
    // The B constants are termios codes, not rates. The last three are valid codes outside the
    // supported five and map to 0.
    const std::pair<int, int> cases[] = {
        {B9600, 9600},     {B19200, 19200}, {B38400, 38400}, {B57600, 57600},
        {B115200, 115200}, {B4800, 0},      {B230400, 0},    {B0, 0},
    };
    for (const auto& [speed, rate] : cases)
        EXPECT_EQ(sp::dbg_baudrate(speed), rate) << speed;
}

TEST(TermiosDebug, PrintsSetFlagsControlCharactersAndSpeeds)
{
    // Starting from zero, flags that are not set print nothing, so c_oflag and c_lflag appear as
    // bare headings.
    termios settings{};
    settings.c_iflag = IGNBRK;
    settings.c_cflag = CS8 | CREAD;
    settings.c_cc[VTIME] = 5;
    // 0x1f is expected as "1f", which shows that control characters are printed in hexadecimal;
    // the 5 of VTIME would look the same in decimal.
    settings.c_cc[VMIN] = 0x1f;
    cfsetspeed(&settings, B115200);
    testing::internal::CaptureStdout();
    sp::dbg_termios(settings);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::StartsWith("c_iflag:\nIGNBRK Ignore break condition.\nc_oflag:\n"
                                         "c_cflag:\nCS8 Character size 8 bits.\n"
                                         "CREAD Enable receiver.\nc_lflag:\nc_cc:\nVINTR\t:0\n"));
    EXPECT_THAT(out, testing::HasSubstr("VTIME\t:5\nVMIN\t:1f\n"));
    EXPECT_THAT(out, testing::EndsWith("VEOL2\t:0\ncfgetispeed: " + std::to_string(B115200) +
                                       "\ncfgetospeed: " + std::to_string(B115200) + "\n"));
}

} // namespace
