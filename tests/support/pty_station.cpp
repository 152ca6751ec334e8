/*
 * Plays the station at the master end of a pseudo-terminal, with the serial code on the slave end.
 * Requests go out through send(), which copes with a full non-blocking line; replies come back
 * through poll and read, byte by byte or in chunks. ask() joins the two, and the methods that wait
 * for valid results repeat it. Timeouts and failed writes come back from ask() as marker text in
 * the reply, so a test's comparison shows them.
 */
#include "pty_station.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace varno_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr sp::SerialPortConfig kStationLine{115200, 0, 8, 0, 0};

// A start's status when no results came within its wait.
constexpr const char* kLateStart = "KLPXI_UNKNOWN_STATUS: warning -1";
// Any result key answers kNotValid until the measured board delivers,
// whatever board its target names.
constexpr const char* kResultQuery = "KeLoGetParamStruct_str;BoardID0/AI0;AVG";

// The size check comes first because the subtraction would wrap for a text shorter than the
// ending.
bool endsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

Station::Station(Line line)
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    m_name = name;
    // The station never blocks on a read or a write it did not mean to
    // wait for; send() and the readers wait through poll with their patience.
    const int flags = fcntl(m_master, F_GETFL);
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("fcntl: ") + std::strerror(errno));
    // cfmakeraw turns off echo, line buffering and CR/NL translation, so a request ending in CR
    // reaches the program unchanged and is not echoed back as if it were a reply.
    if (line == Line::Raw) {
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
    }
}

Station::~Station()
{
    // The port is closed while the master is still open, so it does not meet a hang-up on its way
    // out.
    m_port.reset();
    dropLine();
    if (m_slave >= 0)
        ::close(m_slave);
}

std::shared_ptr<sp::SerialPortUnix> Station::port()
{
    if (!m_port) {
        auto port = std::make_shared<sp::SerialPortUnix>(m_name, kStationLine);
        if (!port->open())
            throw std::runtime_error("cannot open " + m_name);
        m_port = std::move(port);
    }
    return m_port;
}

std::string Station::ask(const std::string& line, std::chrono::milliseconds patience) const
{
    if (!send(line + "\r"))
        return "<write failed>";
    return readLine(patience);
}

std::string Station::askUntilValid(const std::string& line,
                                   std::chrono::milliseconds patience) const
{
    // The deadline is checked only between asks; one under way may use its own default patience. A
    // "<no reply>" or "<write failed>" text lacks kNotValid and so ends the loop too.
    const auto end = Clock::now() + patience;
    std::string reply = ask(line);
    while (reply.find(kNotValid) != std::string::npos && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply = ask(line);
    }
    return reply;
}

std::string Station::startUntilValid(const std::string& line,
                                     std::chrono::milliseconds patience) const
{
    const std::string reply = ask(line);
    // For "!01; KLPXI_UNKNOWN_STATUS: warning -1", status is 3 and the comparison starts at 5.
    // Once results arrive, the first five characters, "!01; ", are kept and "0" is appended,
    // giving "!01; 0".
    const std::size_t status = reply.find("; ");
    if (status == std::string::npos ||
        reply.compare(status + 2, std::string::npos, kLateStart) != 0)
        return reply;
    const std::string results = askUntilValid(kResultQuery, patience);
    if (results.rfind("!00; 0", 0) != 0)
        return reply + ", then results answering " + results;
    return reply.substr(0, status + 2) + "0";
}

bool Station::send(const std::string& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The line is full: wait up to 50 ms for room, then retry from done, so bytes already
        // taken are not sent twice.
        if (n < 0 && errno == EAGAIN) {
            pollfd room{m_master, POLLOUT, 0};
            poll(&room, 1, 50);
            continue;
        }
        return false;
    }
    return true;
}

long Station::offer(const std::string& bytes) const
{
    const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return static_cast<long>(n);
}

std::string Station::readLine(std::chrono::milliseconds patience) const
{
    std::string reply = readUntil("\r", patience);
    // A complete reply ends in the CR removed here; the timeout text has none at its end and must
    // stay whole.
    if (reply.rfind("<no reply>", 0) != 0)
        reply.pop_back();
    return reply;
}

std::string Station::readUntil(const std::string& ending, std::chrono::milliseconds patience) const
{
    std::string reply;
    const auto end = Clock::now() + patience;
    while (Clock::now() < end) {
        pollfd fd{m_master, POLLIN, 0};
        // Short waits bring the loop back to its deadline check at least every 50 ms or so on a
        // silent line.
        if (poll(&fd, 1, 50) <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(m_master, &c, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n != 1)
            break;
        reply += c;
        if (endsWith(reply, ending))
            return reply;
    }
    return "<no reply> " + reply;
}

std::string Station::receive(std::size_t most, std::chrono::milliseconds patience) const
{
    char chunk[512];
    for (;;) {
        pollfd ready{m_master, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(patience.count())) <= 0)
            return std::string();
        const ssize_t n = ::read(m_master, chunk, std::min(sizeof chunk, most));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return std::string();
        return std::string(chunk, static_cast<std::size_t>(n));
    }
}

std::string Station::unasked(std::chrono::milliseconds wait) const
{
    std::string text;
    pollfd fd{m_master, POLLIN, 0};
    // The wait starts afresh after each chunk, so the call lasts as long as the gaps stay shorter
    // than `wait`.
    while (poll(&fd, 1, static_cast<int>(wait.count())) > 0) {
        char buffer[256];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool Station::staysQuiet(std::chrono::milliseconds wait) const
{
    pollfd ready{m_master, POLLIN, 0};
    // Only a timeout gives 0; a poll error or a hang-up also counts as not quiet.
    return poll(&ready, 1, static_cast<int>(wait.count())) == 0;
}

bool Station::hangUp() const
{
    // Linux grants this request only with CAP_SYS_ADMIN, so false can mean a missing privilege.
    return ioctl(m_slave, TIOCVHANGUP) == 0;
}

void Station::dropLine()
{
    if (m_master >= 0)
        ::close(m_master);
    // Makes a second call, such as the destructor's, do nothing. poll ignores a negative
    // descriptor, so later reads just run out their wait, while send() returns false.
    m_master = -1;
}

bool Station::lineSettings(termios& settings) const
{
    return tcgetattr(m_slave, &settings) == 0;
}

bool Station::setLineSettings(const termios& settings) const
{
    return tcsetattr(m_slave, TCSANOW, &settings) == 0;
}

} // namespace varno_test
