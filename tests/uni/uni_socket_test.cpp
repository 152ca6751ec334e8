/*
 * Exercises the socket base class without network traffic: conversion of addresses, the stored
 * local and remote ends, and ownership of the handle. TestSocket fills in the virtual functions
 * with fixed failures and opens up inner state, so a test can plant a handle and look at the
 * members afterwards. The planted handles are eventfd descriptors, and fcntl then tells whether
 * the socket closed them.
 */
#include "uni_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

namespace {

class TestSocket : public uni::Socket {
public:
    using uni::Socket::Socket;

    bool open() override { return false; }
    int send(const void*, std::size_t) override { return -1; }
    int receive(void*, std::size_t) override { return -1; }
    bool canReceive(timeval) override { return false; }

    // Overwrites the handle without closing an earlier one, so use it only on a socket that has
    // none. From then on the socket closes it.
    void adopt(int handle) { m_handle = handle; }
    int handle() const { return m_handle; }
    bool hasMutex() const { return m_mutex != nullptr; }
    sa_family_t remoteFamily() const { return m_remote.ss_family; }
    unsigned int receiveTimeout() const { return m_receiveTimeout; }
    unsigned int sendTimeout() const { return m_sendTimeout; }
};

// Descriptor numbers are reused, so this is meaningful only if nothing else was opened since the
// close in question.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// The caller must hand the descriptor to a socket, as nothing else closes it.
int newHandle()
{
    const int fd = eventfd(0, EFD_CLOEXEC);
    EXPECT_NE(fd, -1);
    return fd;
}

// Copies the bytes in memory order, so a network-order value shows its first octet first whatever
// the host's byte order.
std::array<unsigned char, 4> bytesOf(std::uint32_t value)
{
    std::array<unsigned char, 4> bytes;
    std::memcpy(bytes.data(), &value, bytes.size());
    return bytes;
}

std::uint32_t fromBytes(std::array<unsigned char, 4> bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

using Bytes = std::array<unsigned char, 4>;

struct IPv4TextCase {
    const char* text;
    Bytes bytes;
};

TEST(SocketAddress, IPv4TextParsesToNetworkOrderBytes)
{
    const IPv4TextCase cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}},
        {"10.0.0.1", {10, 0, 0, 1}},
        {"192.0.2.255", {192, 0, 2, 255}},
        {"127.1", {127, 0, 0, 1}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"no address", {255, 255, 255, 255}},
        {"256.0.0.1", {255, 255, 255, 255}},
        {"10.0.0.1.5", {255, 255, 255, 255}},
        {"::1", {255, 255, 255, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytesOf(uni::Socket::convertIPv4Address(std::string(c.text))), c.bytes) << c.text;
}

TEST(SocketAddress, IPv4NetworkOrderBytesGiveDottedText)
{
    const IPv4TextCase cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"255.0.0.0", {255, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uni::Socket::convertIPv4Address(static_cast<unsigned int>(fromBytes(c.bytes))),
                  c.text);
}

// The inner call parses and the outer one formats. Canonical text is lower case with the run of
// zeros shortened. Bad text, including plain IPv4, ends up as "::".
TEST(SocketAddress, IPv6TextRoundTripsToCanonicalText)
{
    const struct {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"::1", "::1"},
        {"fe80::fc:ff:fe00:1", "fe80::fc:ff:fe00:1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"no address", "::"},
        {"127.0.0.1", "::"},
        {"1::2::3", "::"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            uni::Socket::convertIPv6Address(uni::Socket::convertIPv6Address(std::string(c.text))),
            c.canonical)
            << c.text;
}

TEST(SocketAddress, StorageGivesTextOnlyForIPFamilies)
{
    sockaddr_storage v4{};
    auto* in4 = reinterpret_cast<sockaddr_in*>(&v4);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = uni::Socket::convertIPv4Address(std::string("192.0.2.2"));

    sockaddr_storage v6{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&v6);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = uni::Socket::convertIPv6Address(std::string("fd00::2"));

    sockaddr_storage other{};
    other.ss_family = AF_UNIX;

    EXPECT_EQ(uni::Socket::toString(v4), "192.0.2.2");
    EXPECT_EQ(uni::Socket::toString(v6), "fd00::2");
    EXPECT_EQ(uni::Socket::toString(other), "");
}

// The expected numbers are those of a little-endian host, where host and network order differ.
TEST(SocketAddress, ByteOrderConversionReversesTheFourBytes)
{
    EXPECT_EQ(uni::Socket::convertHost2Net(0x01020304u), 0x04030201u);
    EXPECT_EQ(uni::Socket::convertNet2Host(0x04030201u), 0x01020304u);
}

TEST(SocketEnds, StoresAddressAndLow16BitsOfThePort)
{
    const struct {
        uni::IPVersion version;
        const char* address;
        unsigned int port;
        sa_family_t family;
        const char* text;
        // What is left of port after cutting it to 16 bits: 65536 + 80 becomes 80.
        std::uint16_t storedPort;
    } cases[] = {
        {uni::IPv4, "192.0.2.7", 80, AF_INET, "192.0.2.7", 80},
        {uni::IPv4, "192.0.2.7", 65536 + 80, AF_INET, "192.0.2.7", 80},
        {uni::IPv4, "no address", 1, AF_INET, "255.255.255.255", 1},
        {uni::IPv6, "::1", 5025, AF_INET6, "::1", 5025},
        {uni::IPv6, "no address", 65535, AF_INET6, "::", 65535},
    };
    for (const auto& c : cases) {
        TestSocket local(c.version, 0);
        local.setLocal(c.address, c.port);
        EXPECT_EQ(local.localAddress(), c.text) << c.address;
        EXPECT_EQ(local.localPort(), c.storedPort) << c.address;

        TestSocket remote(c.version, 0);
        remote.setRemote(c.address, c.port);
        EXPECT_EQ(remote.remoteFamily(), c.family) << c.address;
        EXPECT_EQ(remote.remoteAddress(), c.text) << c.address;
        EXPECT_EQ(remote.remotePort(), c.storedPort) << c.address;
        // Setting the remote end must not touch the local one, which still reads as the IPv4 zero
        // address even on an IPv6 socket.
        EXPECT_EQ(remote.localAddress(), "0.0.0.0") << c.address;
        EXPECT_EQ(remote.localPort(), 0) << c.address;
    }
}

TEST(SocketState, NewSocketHasNoHandleAndAMutexOnlyWhenAsked)
{
    TestSocket plain(uni::IPv4, 0);
    TestSocket guarded(uni::IPv6, uni::Socket::OwnsMutex);
    EXPECT_EQ(plain.handle(), -1);
    EXPECT_FALSE(plain.hasMutex());
    EXPECT_TRUE(guarded.hasMutex());
    // TestSocket does not override canSend, so this is the base class answering true without a
    // handle.
    EXPECT_TRUE(plain.canSend(timeval{}));
}

TEST(SocketState, CloseSocketClosesTheHandleOnce)
{
    const int fd = newHandle();
    TestSocket socket(uni::IPv4, 0);
    socket.adopt(fd);

    socket.closeSocket();
    EXPECT_EQ(socket.handle(), -1);
    EXPECT_FALSE(isOpen(fd));

    // The second call must do nothing, since the old number could by then belong to another
    // descriptor.
    socket.closeSocket();
    EXPECT_EQ(socket.handle(), -1);
}

TEST(SocketState, DestructionClosesTheHandle)
{
    const int fd = newHandle();
    {
        TestSocket socket(uni::IPv4, 0);
        socket.adopt(fd);
    }
    EXPECT_FALSE(isOpen(fd));
}

// The source sits in an inner scope so that its destructor runs before the checks; had it kept the
// handle, fd would be closed by then. The IPv4 target takes on the IPv6 remote end and both
// timeouts, but not the mutex.
TEST(SocketState, TransferHandleMovesHandleAndStateAndLeavesTheSourceEmpty)
{
    const int fd = newHandle();
    TestSocket target(uni::IPv4, 0);
    {
        TestSocket source(uni::IPv6, uni::Socket::OwnsMutex);
        source.adopt(fd);
        source.setRemote("::1", 5025);
        source.setReceiveTimeout(200);
        source.setSendTimeout(300);

        target.transferHandle(source);
        EXPECT_EQ(source.handle(), -1);
    }
    EXPECT_TRUE(isOpen(fd));
    EXPECT_EQ(target.handle(), fd);
    EXPECT_EQ(target.remoteAddress(), "::1");
    EXPECT_EQ(target.remotePort(), 5025);
    EXPECT_EQ(target.receiveTimeout(), 200u);
    EXPECT_EQ(target.sendTimeout(), 300u);
    EXPECT_FALSE(target.hasMutex());
}

// The target's earlier handle must be closed on the way, or it would leak.
TEST(SocketState, TransferHandleClosesTheHandleItReplaces)
{
    const int replaced = newHandle();
    const int taken = newHandle();
    TestSocket target(uni::IPv4, 0);
    TestSocket source(uni::IPv4, 0);
    target.adopt(replaced);
    source.adopt(taken);

    target.transferHandle(source);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(target.handle(), taken);
    EXPECT_TRUE(isOpen(taken));
}

// Closing the replaced handle would here close the very one being taken over.
TEST(SocketState, TransferHandleToItselfKeepsTheHandle)
{
    const int fd = newHandle();
    TestSocket socket(uni::IPv4, 0);
    socket.adopt(fd);

    socket.transferHandle(socket);
    EXPECT_EQ(socket.handle(), fd);
    EXPECT_TRUE(isOpen(fd));
}

} // namespace
