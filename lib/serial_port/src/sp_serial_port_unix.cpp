#include "sp_serial_port_unix.h"

#include "sp_termios_debug.h"

#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace sp {

namespace {

using Clock = std::chrono::steady_clock;

// How long a full output queue may stay full before a write gives up; a
// line that takes no byte for this long is stuck, not slow.
constexpr std::chrono::milliseconds kWriteStallLimit(2000);

void reportSystemError(const std::string& text, int error)
{
    errno = error;
    std::perror(text.c_str());
}

void reportPlain(const std::string& text)
{
    std::cerr << text << std::endl;
}

speed_t speedCode(std::uint32_t baudRate)
{
    switch (baudRate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// "process <pid> (<name>)" for the holder of a flock on the file, from
// /proc/locks; empty when no holder can be seen there.
std::string lockHolder(const struct stat& file)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:18:3 0 EOF"; a waiter has "->"
        // in place of the kind.
        std::istringstream fields(line);
        std::string id, kind, advisory, access, where;
        long pid = 0;
        if (!(fields >> id >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK" ||
            pid <= 0)
            continue;
        unsigned int devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3 ||
            devMajor != major(file.st_dev) || devMinor != minor(file.st_dev) ||
            inode != file.st_ino)
            continue;
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
        return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
    }
    return std::string();
}

std::string inUse(const struct stat& file)
{
    const std::string holder = lockHolder(file);
    return "in use by " + (holder.empty() ? std::string("another program") : holder);
}

// Exclusive mode outlives the descriptor that set it for as long as any
// other descriptor keeps the tty open, and a pseudo-terminal's other end
// always does: a program that crashed would lock the next one out.
bool isPtySlave(const struct stat& file)
{
    const unsigned int deviceMajor = major(file.st_rdev);
    return S_ISCHR(file.st_mode) && deviceMajor >= UNIX98_PTY_SLAVE_MAJOR &&
           deviceMajor < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

// Milliseconds left until the deadline, rounded up so that a wait never
// ends before it.
int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

} // namespace

SerialPortUnix::SerialPortUnix(const std::string& portName, const SerialPortConfig& config)
    : portName(portName), config(config), fd(-1)
{
}

SerialPortUnix::~SerialPortUnix()
{
    releaseLine();
}

std::string SerialPortUnix::prefixed(const std::string& text) const
{
    return portName + ": " + text;
}

bool SerialPortUnix::failOpenWithError(const char* text)
{
    const int error = errno;
    openError = std::string(text) + ": " + std::strerror(error);
    reportSystemError(prefixed(text), error);
    return discardDescriptor();
}

bool SerialPortUnix::failOpenPlain(const std::string& text)
{
    openError = text;
    reportPlain(prefixed(text));
    return discardDescriptor();
}

bool SerialPortUnix::discardDescriptor()
{
    releaseLine();
    return false;
}

int SerialPortUnix::releaseLine()
{
    if (fd < 0)
        return 0;
    if (exclusive)
        ioctl(fd, TIOCNXCL);
    exclusive = false;
    // The flock goes with the descriptor.
    const int rc = ::close(fd);
    fd = -1;
    return rc;
}

bool SerialPortUnix::claimLine()
{
    // Two programs reading one line each take some of its bytes and answer
    // lines they never saw whole. flock ties the claim to this descriptor,
    // so the kernel frees the line when it is closed, by a crash too.
    struct stat device {};
    if (fstat(fd, &device) != 0)
        return failOpenWithError("cannot lock");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return failOpenPlain(inUse(device));
        return failOpenWithError("cannot lock");
    }
    // flock binds only programs that ask for it; a real tty in exclusive
    // mode refuses further opens to every program without privileges.
    if (!isPtySlave(device) && ioctl(fd, TIOCEXCL) == 0)
        exclusive = true;
    return true;
}

const std::string& SerialPortUnix::lastOpenError() const
{
    return openError;
}

const char* SerialPortUnix::getPortName() const
{
    return portName.c_str();
}

bool SerialPortUnix::open()
{
    // Closed first: this descriptor's claim would refuse the new one.
    releaseLine();
    openError.clear();
    // Not inherited: a child started by the program must not keep the line.
    fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat device {};
        // A tty in exclusive mode refuses with EBUSY.
        if (error == EBUSY && ::stat(portName.c_str(), &device) == 0)
            return failOpenPlain(inUse(device));
        errno = error;
        return failOpenWithError("cannot open");
    }
    // Before any setting: the line's holder keeps its settings.
    if (!claimLine())
        return false;

    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return failOpenWithError("cannot get settings");

    const speed_t speed = speedCode(config.baudRate);
    if (speed == B0)
        return failOpenPlain("baud rate " + std::to_string(config.baudRate) + " not supported");
    if (cfsetspeed(&settings, speed) != 0)
        return failOpenWithError("cannot set speed");

    switch (config.parity) {
    case 0:
        settings.c_cflag &= ~PARENB;
        break;
    case 1:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        settings.c_cflag |= PARENB;
        settings.c_cflag &= ~PARODD;
        break;
    default:
        break;
    }

    if (config.characterSize != 8)
        return failOpenPlain("character size " + std::to_string(config.characterSize) +
                             " not supported");
    if (config.flowControl != 0)
        return failOpenPlain("flow control not supported");

    switch (config.stopBits) {
    case 0:
        settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8;
        settings.c_cflag &= ~CSTOPB;
        break;
    case 2:
        settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8;
        settings.c_cflag |= CSTOPB;
        break;
    default:
        return failOpenPlain("stop bits other than 1 not supported");
    }

    // Raw line; VMIN, CREAD, CLOCAL and the rest stay as the device has them.
    settings.c_cflag &= ~HUPCL;
    settings.c_iflag |= IGNBRK;
    settings.c_iflag &= ~(INLCR | ICRNL | IXON);
    settings.c_oflag &= ~(OPOST | ONLCR);
    settings.c_lflag = 0;
    settings.c_cc[VTIME] = 5;

    int rc;
    do
        rc = tcsetattr(fd, TCSADRAIN, &settings);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return failOpenWithError("apply settings");

    // Replies must leave at once, not when the driver's latency timer fires.
    // Devices without serial ioctls (ENOTTY) keep their latency.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &serial) != 0 && errno != ENOTTY)
            return failOpenWithError("TIOCSSERIAL (low-latency)");
    } else if (errno != ENOTTY) {
        return failOpenWithError("TIOCGSERIAL (low-latency)");
    }
    return true;
}

bool SerialPortUnix::isOpen() const
{
    return fd >= 0;
}

bool SerialPortUnix::close()
{
    if (fd < 0)
        return false;
    return releaseLine() == 0;
}

std::int32_t SerialPortUnix::numBytesAvailable() const
{
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) {
        const int error = errno;
        reportSystemError("ioctl(FIONREAD)", error);
        return -1;
    }
    return available;
}

bool SerialPortUnix::read(unsigned char* buffer, std::size_t size, unsigned int timeoutMs,
                          ReadResult* result)
{
    const auto finish = [result](ReadResult::Status status, std::uint64_t bytes = 0) {
        if (result) {
            result->status = status;
            if (status == ReadResult::Data)
                result->bytesRead = bytes;
        }
        return status == ReadResult::Data;
    };

    if (fd < 0) {
        // poll would take a closed port for a quiet one.
        reportSystemError(prefixed("select"), EBADF);
        return finish(ReadResult::Error);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // poll, unlike select, takes descriptors of any number.
        pollfd ready{fd, POLLIN, 0};
        const int waited = poll(&ready, 1, msUntil(deadline));
        const int waitError = waited < 0 ? errno : EBADF;
        if (waited < 0 && waitError == EINTR)
            continue;
        if (waited < 0 || (ready.revents & POLLNVAL)) {
            reportSystemError(prefixed("select"), waitError);
            return finish(ReadResult::Error);
        }
        if (waited == 0)
            return finish(ReadResult::Timeout);

        const ssize_t count = ::read(fd, buffer, size);
        const int error = errno;
        if (count < 0 && error == EINTR)
            continue;
        if (count < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            // Readiness without data: keep waiting for what is left of the time.
            if (Clock::now() >= deadline)
                return finish(ReadResult::Timeout);
            continue;
        }
        if (count < 0) {
            reportSystemError(prefixed("read"), error);
            return finish(ReadResult::Error);
        }
        if (count == 0) {
            reportPlain(prefixed("what? read returns 0 on a serial line?"));
            return finish(ReadResult::Error);
        }
        return finish(ReadResult::Data, static_cast<std::uint64_t>(count));
    }
}

int SerialPortUnix::waitWritable(Clock::time_point deadline)
{
    for (;;) {
        pollfd ready{fd, POLLOUT, 0};
        const int waited = poll(&ready, 1, msUntil(deadline));
        const int error = errno;
        if (waited < 0 && error == EINTR)
            continue;
        if (waited < 0) {
            reportSystemError(prefixed("write"), error);
            return -1;
        }
        // Errors and hang-ups are left to the next write to report.
        return waited == 0 ? 0 : 1;
    }
}

SerialPortUnix::WriteStop SerialPortUnix::writeRun(const unsigned char* data, std::size_t size,
                                                   std::size_t& done)
{
    while (done < size) {
        const ssize_t count = ::write(fd, data + done, size - done);
        const int error = errno;
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && error == EINTR)
            continue;
        return {count, error};
    }
    return {1, 0};
}

bool SerialPortUnix::write(unsigned char* data, std::size_t size, unsigned int, unsigned int)
{
    std::size_t done = 0;
    for (;;) {
        const WriteStop stop = writeRun(data, size, done);
        if (stop.count > 0)
            return true;
        if (stop.count == 0) {
            reportSystemError(prefixed("what? write returns 0?"), stop.error);
            return false;
        }
        // A full output queue is normal at the line's pace; only a queue
        // that stays full is a failure.
        if (stop.error == EAGAIN || stop.error == EWOULDBLOCK) {
            const int ready = waitWritable(Clock::now() + kWriteStallLimit);
            if (ready == 0)
                reportSystemError(prefixed("write"), EAGAIN);
            if (ready <= 0)
                return false;
            continue;
        }
        reportSystemError(prefixed("write"), stop.error);
        return false;
    }
}

std::int64_t SerialPortUnix::writeSome(const unsigned char* data, std::size_t size,
                                       unsigned int timeoutMs)
{
    if (fd < 0) {
        reportSystemError(prefixed("write"), EBADF);
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    for (;;) {
        const WriteStop stop = writeRun(data, size, done);
        if (stop.count > 0)
            break;
        if (stop.count < 0 && stop.error != EAGAIN && stop.error != EWOULDBLOCK) {
            reportSystemError(prefixed("write"), stop.error);
            return -1;
        }
        const int ready = waitWritable(deadline);
        if (ready < 0)
            return -1;
        if (ready == 0)
            break;
    }
    return static_cast<std::int64_t>(done);
}

std::int32_t SerialPortUnix::getBaudRate() const
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        const int error = errno;
        reportSystemError(prefixed("GetBaudRate: tcgetattr"), error);
        return -1;
    }
    const speed_t speed = cfgetospeed(&settings);
    const std::int32_t rate = dbg_baudrate(static_cast<int>(speed));
    if (rate == 0)
        reportPlain(prefixed("termios speed " + std::to_string(speed) + " not supported"));
    return rate;
}

} // namespace sp
