/*
 * Owns one socket descriptor and keeps both ends' addresses in sockaddr_storage, in network byte
 * order. m_version picks the family when an address is written; the getters copy the bytes back
 * out as text or as a host-order port. The address and time-out setters just record values, and
 * opening and transferring data are left to subclasses. A handle of -1 means none is held, which
 * closing, destruction and transfer all rely on.
 */
#include "uni_socket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <boost/thread/mutex.hpp>

#include <cstring>

namespace uni {

// Zeroed storage lets the getters run before an address is set: they give port 0 and 0.0.0.0.
Socket::Socket(IPVersion version, unsigned int flags) : m_flags(flags), m_version(version)
{
    std::memset(&m_local, 0, sizeof(m_local));
    std::memset(&m_remote, 0, sizeof(m_remote));
    // boost::mutex throws boost::thread_resource_error when it cannot be made.
    if (flags & OwnsMutex)
        m_mutex = std::make_unique<boost::mutex>();
}

// Closes the handle directly, since a call to the virtual closeSocket would no longer reach a
// subclass's override from here.
Socket::~Socket()
{
    if (m_handle != -1)
        ::close(m_handle);
}

void Socket::closeSocket()
{
    if (m_handle != -1) {
        ::close(m_handle);
        // Makes a second call and the destructor do nothing; by then the system may have reused
        // the old number for another file.
        m_handle = -1;
    }
}

// Answers at once without looking at the socket or the time-out; a subclass that needs a real
// check must override it.
bool Socket::canSend(timeval)
{
    return true;
}

void Socket::setLocal(const std::string& address, unsigned int port)
{
    setAddress(m_local, address, port);
}

void Socket::setRemote(const std::string& address, unsigned int port)
{
    setAddress(m_remote, address, port);
}

std::uint16_t Socket::localPort() const
{
    return portOf(m_local);
}

std::uint16_t Socket::remotePort() const
{
    return portOf(m_remote);
}

std::string Socket::localAddress() const
{
    return addressText(m_local);
}

std::string Socket::remoteAddress() const
{
    return addressText(m_remote);
}

void Socket::setReceiveTimeout(unsigned int milliseconds)
{
    m_receiveTimeout = milliseconds;
}

void Socket::setSendTimeout(unsigned int milliseconds)
{
    m_sendTimeout = milliseconds;
}

// A transfer to itself would end by dropping its own handle, hence the early return. If both sides
// hold the same handle it stays open, as it is the one being taken over. The mutex stays with its
// object, while the context pointer is copied and then held by both.
void Socket::transferHandle(Socket& other)
{
    if (&other == this)
        return;
    // Overwriting an open handle would leak its descriptor.
    if (m_handle != -1 && m_handle != other.m_handle)
        ::close(m_handle);
    m_handle = other.m_handle;
    m_version = other.m_version;
    m_local = other.m_local;
    m_remote = other.m_remote;
    m_state = other.m_state;
    m_lastError = other.m_lastError;
    m_connected = other.m_connected;
    m_flags = other.m_flags;
    m_receiveTimeout = other.m_receiveTimeout;
    m_sendTimeout = other.m_sendTimeout;
    m_context = other.m_context;
    // Leaves a single owner; otherwise both destructors would close the same descriptor.
    other.m_handle = -1;
}

std::uint32_t Socket::convertIPv4Address(const std::string& address)
{
    return inet_addr(address.c_str());
}

// A failed parse gives the same result as the address "::".
in6_addr Socket::convertIPv6Address(const std::string& address)
{
    in6_addr result{};
    if (inet_pton(AF_INET6, address.c_str(), &result) != 1)
        result = in6_addr{};
    return result;
}

// Takes network byte order: on a little-endian machine 0x0100007F gives 127.0.0.1.
std::string Socket::convertIPv4Address(unsigned int address)
{
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &value, text, sizeof(text)))
        return std::string();
    return text;
}

std::string Socket::convertIPv6Address(const in6_addr& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &address, text, sizeof(text)))
        return std::string();
    return text;
}

std::string Socket::toString(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof(v4));
        return convertIPv4Address(v4.sin_addr.s_addr);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof(v6));
        return convertIPv6Address(v6.sin6_addr);
    }
    return std::string();
}

unsigned int Socket::convertHost2Net(unsigned int value)
{
    return htonl(value);
}

unsigned int Socket::convertNet2Host(unsigned int value)
{
    return ntohl(value);
}

void Socket::setAddress(sockaddr_storage& target, const std::string& address,
                        unsigned int port) const
{
    // Keeps the low 16 bits, so port 65537 is stored as 1.
    const auto networkPort = htons(static_cast<std::uint16_t>(port & 0xFFFFu));
    if (m_version == IPv4) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = networkPort;
        v4.sin_addr.s_addr = convertIPv4Address(address);
        // The whole storage is cleared first, so nothing of an earlier, longer address stays
        // behind this one.
        std::memset(&target, 0, sizeof(target));
        std::memcpy(&target, &v4, sizeof(v4));
    } else if (m_version == IPv6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = networkPort;
        v6.sin6_addr = convertIPv6Address(address);
        std::memset(&target, 0, sizeof(target));
        std::memcpy(&target, &v6, sizeof(v6));
    }
}

// An IPv6 socket with no address set yet still has family 0 and takes the IPv4 path, which gives
// 0.0.0.0.
std::string Socket::addressText(const sockaddr_storage& stored) const
{
    if (m_version == IPv6 && stored.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &stored, sizeof(v6));
        return convertIPv6Address(v6.sin6_addr);
    }
    sockaddr_in v4;
    std::memcpy(&v4, &stored, sizeof(v4));
    return convertIPv4Address(v4.sin_addr.s_addr);
}

std::uint16_t Socket::portOf(const sockaddr_storage& stored)
{
    // The port lies at the same place in both address families.
    sockaddr_in v4;
    std::memcpy(&v4, &stored, sizeof(v4));
    return ntohs(v4.sin_port);
}

} // namespace uni
