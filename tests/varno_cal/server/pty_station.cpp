/*
 * Creates a pseudo-terminal pair and plays the station on the master end, while the code under
 * test uses the slave end through an opened serial port. Sending loops until all bytes are taken,
 * and receiving waits with poll before each read. Hanging up closes the master, after which
 * nothing more can be sent or received.
 */
#include "pty_station.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varno_test {

namespace {

constexpr sp::SerialPortConfig kLine{115200, 0, 8, 0, 0};

} // namespace

PtyStation::PtyStation()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    // Opened before any byte is sent, so that no byte meets the line in
    // canonical mode.
    m_port = std::make_shared<sp::SerialPortUnix>(name, kLine);
    if (!m_port->open())
        throw std::runtime_error(std::string("cannot open ") + name);
}

PtyStation::~PtyStation()
{
    hangUp();
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyStation::send(const std::string& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        // A signal came before any byte was taken, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

std::string PtyStation::receiveUntil(const std::string& ending,
                                     std::chrono::milliseconds patience) const
{
    std::string bytes;
    char chunk[512];
    // The size is tested first because the subtraction in compare would wrap round while fewer
    // bytes than the ending are held. The patience starts anew with each chunk.
    while (bytes.size() < ending.size() ||
           bytes.compare(bytes.size() - ending.size(), ending.size(), ending) != 0) {
        pollfd ready{m_master, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(patience.count())) <= 0)
            break;
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

bool PtyStation::staysQuiet(std::chrono::milliseconds wait) const
{
    pollfd ready{m_master, POLLIN, 0};
    // Only a timeout counts as quiet, since a hang-up or an error makes poll return something
    // other than 0.
    return poll(&ready, 1, static_cast<int>(wait.count())) == 0;
}

void PtyStation::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Lets the destructor call this again after a test has hung up, without closing the descriptor
    // twice.
    m_master = -1;
}

} // namespace varno_test
