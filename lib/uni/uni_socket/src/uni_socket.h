#pragma once

#include "uni_non_copyable.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace boost {
class mutex;
}

namespace uni {

enum IPVersion {
    IPv4 = 0,
    IPv6 = 1,
};

// Abstract base of the library's sockets: the handle, both ends' addresses
// and the time-outs, plus the address text conversions.
class Socket : private NonCopyable {
public:
    // Construction flag: the socket owns a mutex.
    static constexpr unsigned int OwnsMutex = 0x800;

    Socket(IPVersion version, unsigned int flags);
    virtual ~Socket();

    virtual bool open() = 0;
    virtual void closeSocket();
    virtual int send(const void* data, std::size_t size) = 0;
    virtual int receive(void* data, std::size_t size) = 0;
    virtual bool canReceive(timeval timeout) = 0;
    virtual bool canSend(timeval timeout);

    void setLocal(const std::string& address, unsigned int port);
    void setRemote(const std::string& address, unsigned int port);
    std::uint16_t localPort() const;
    std::uint16_t remotePort() const;
    std::string localAddress() const;
    std::string remoteAddress() const;

    void setReceiveTimeout(unsigned int milliseconds);
    void setSendTimeout(unsigned int milliseconds);

    // Takes over the other socket's handle and state; the other is left
    // without a handle. A handle this socket held before is closed.
    void transferHandle(Socket& other);

    // Network byte order; a text that does not parse gives 0xFFFFFFFF, the
    // same as the broadcast address.
    static std::uint32_t convertIPv4Address(const std::string& address);
    // All zero when the text does not parse.
    static in6_addr convertIPv6Address(const std::string& address);
    static std::string convertIPv4Address(unsigned int address);
    // Empty when the conversion fails.
    static std::string convertIPv6Address(const in6_addr& address);
    // Empty for a family other than AF_INET and AF_INET6.
    static std::string toString(const sockaddr_storage& address);
    static unsigned int convertHost2Net(unsigned int value);
    static unsigned int convertNet2Host(unsigned int value);

protected:
    int m_handle = -1;
    unsigned int m_flags = 0;
    IPVersion m_version;
    sockaddr_storage m_local;
    sockaddr_storage m_remote;
    // Reserved for subclasses; transferHandle carries them over.
    int m_state = 0;
    int m_lastError = 0;
    bool m_connected = false;
    unsigned int m_receiveTimeout = 0;
    unsigned int m_sendTimeout = 0;
    std::unique_ptr<boost::mutex> m_mutex;
    void* m_context = nullptr;

private:
    void setAddress(sockaddr_storage& target, const std::string& address, unsigned int port) const;
    std::string addressText(const sockaddr_storage& stored) const;
    static std::uint16_t portOf(const sockaddr_storage& stored);
};

} // namespace uni
