/*
 * Tests the network interface class in two ways. Interfaces built by hand show its value
 * behaviour: defaults, access past the end and independent copies. Interfaces read from the
 * running system are compared with if_nametoindex and with rules that hold on any host, since
 * their number and addresses are unknown beforehand; only the loopback "lo" is expected by name.
 */
#include "uni_net_interface.h"
#include "uni_socket.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using uni::InterfaceAddress;
using uni::NetInterface;

TEST(NetInterfaceValue, DefaultHasNoNameNoHardwareAddressAndNoAddresses)
{
    const NetInterface empty;
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(empty.adapterName(), "");
    EXPECT_EQ(empty.getInterfaceIndex(), 0);
    EXPECT_EQ(empty.flags(), 0u);
    EXPECT_EQ(empty.type(), 0);
    EXPECT_EQ(empty.hwAddress(), "");
    EXPECT_EQ(empty.interfaceAddressCount(), 0u);
}

TEST(NetInterfaceValue, AddressPastTheEndIsDefaultIPv4)
{
    NetInterface eth("eth0");
    eth.addInterfaceAddress({InterfaceAddress::IPv6, "fd00::2", "ffff:ffff:ffff:ffff::", ""});

    // The count is the first index out of range; it must yield an empty IPv4 entry instead of
    // failing.
    const InterfaceAddress past = eth.interfaceAddress(eth.interfaceAddressCount());
    EXPECT_EQ(past.family, InterfaceAddress::IPv4);
    EXPECT_EQ(past.address, "");
    EXPECT_EQ(past.mask, "");
    EXPECT_EQ(past.broadcast, "");
    EXPECT_EQ(eth.interfaceAddress(0).address, "fd00::2");
}

TEST(NetInterfaceValue, CopiesKeepTheirOwnAddresses)
{
    NetInterface original("eth0");
    original.addInterfaceAddress({InterfaceAddress::IPv4, "192.0.2.2", "255.255.255.0",
                                  "192.0.2.255"});
    NetInterface copy = original;

    original.removeInterfaceAddresses();
    // Changed after the copy was taken, so the copy must still report 0.
    original.setFlags(IFF_UP);
    EXPECT_EQ(original.interfaceAddressCount(), 0u);
    ASSERT_EQ(copy.interfaceAddressCount(), 1u);
    EXPECT_EQ(copy.interfaceAddress(0).broadcast, "192.0.2.255");
    EXPECT_EQ(copy.flags(), 0u);
    EXPECT_EQ(copy.name(), "eth0");
}

TEST(NetInterfaceEnumeration, ListsLoopbackWithItsIPv4AddressAndMask)
{
    const auto interfaces = NetInterface::getInterfaces();
    const auto lo = std::find_if(interfaces.begin(), interfaces.end(),
                                 [](const NetInterface& i) { return i.name() == "lo"; });
    ASSERT_NE(lo, interfaces.end());

    EXPECT_EQ(lo->getInterfaceIndex(), static_cast<int>(if_nametoindex("lo")));
    EXPECT_TRUE(lo->flags() & IFF_LOOPBACK);
    EXPECT_FALSE(lo->flags() & IFF_BROADCAST);
    EXPECT_EQ(lo->hwAddress(), "00:00:00:00:00:00");
    EXPECT_EQ(lo->adapterName(), "");
    EXPECT_EQ(lo->type(), 0);

    bool found = false;
    for (unsigned i = 0; i < lo->interfaceAddressCount(); ++i) {
        const InterfaceAddress a = lo->interfaceAddress(i);
        if (a.family == InterfaceAddress::IPv4 && a.address == "127.0.0.1") {
            found = true;
            EXPECT_EQ(a.mask, "255.0.0.0");
            EXPECT_EQ(a.broadcast, "");
        }
        if (a.family == InterfaceAddress::IPv6 && a.address == "::1") {
            EXPECT_EQ(a.mask, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
        }
    }
    EXPECT_TRUE(found);
}

TEST(NetInterfaceEnumeration, EachInterfaceOnceUnderTheIndexOfItsName)
{
    const auto interfaces = NetInterface::getInterfaces();
    ASSERT_FALSE(interfaces.empty());
    std::set<int> indices;
    for (const NetInterface& i : interfaces) {
        EXPECT_EQ(i.getInterfaceIndex(), static_cast<int>(if_nametoindex(i.name().c_str())))
            << i.name();
        // insert() reports false for an index already in the set, which exposes an interface
        // listed once per address instead of once.
        EXPECT_TRUE(indices.insert(i.getInterfaceIndex()).second) << i.name();
    }
}

TEST(NetInterfaceEnumeration, AddressTextsAreWellFormedAndBroadcastOnlyWhereItCan)
{
    for (const NetInterface& i : NetInterface::getInterfaces()) {
        const std::string hw = i.hwAddress();
        // n bytes print as 2n digits and n - 1 separators, 3n - 1 characters in all. Six bytes
        // give 17, and 17 % 3 is 2.
        EXPECT_TRUE(hw.empty() || hw.size() % 3 == 2) << i.name() << " " << hw;
        for (unsigned n = 0; n < i.interfaceAddressCount(); ++n) {
            const InterfaceAddress a = i.interfaceAddress(n);
            if (a.family == InterfaceAddress::IPv4) {
                // All ones is taken as the sign of a text that is no IPv4 address.
                EXPECT_NE(uni::Socket::convertIPv4Address(a.address), 0xFFFFFFFFu)
                    << i.name() << " " << a.address;
                EXPECT_FALSE(a.mask.empty()) << i.name();
            } else {
                ASSERT_EQ(a.family, InterfaceAddress::IPv6) << i.name();
                EXPECT_NE(a.address.find(':'), std::string::npos) << i.name() << " " << a.address;
                EXPECT_EQ(a.broadcast, "") << i.name();
            }
            // Applies to both families: without the flag an interface must not report a broadcast
            // address.
            if (!(i.flags() & IFF_BROADCAST)) {
                EXPECT_EQ(a.broadcast, "") << i.name();
            }
        }
    }
}

} // namespace
