/*
 * Builds the list of the machine's network interfaces from the system's address entries and
 * carries it to and from XML. The system reports one entry per interface and address, so
 * getInterfaces first makes one object per interface index and then, in a second pass, adds the IP
 * addresses to it. Local helpers turn raw socket addresses and hardware address text into the
 * stored form, which toXML writes and fromXML reads back.
 */
#include "uni_net_interface.h"

#include "uni_socket.h"
#include "xml_element.h"
#include "xml_helpers.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <pugixml.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace uni {

namespace {

// The C library keeps at most this many link-layer address bytes behind
// each entry; a larger stated length must not read past them.
constexpr std::size_t MaxLinkAddressBytes = 24;

// Copies just the fixed header, because sll_addr is declared with 8 bytes while a longer address
// runs on behind it. The bytes are therefore read from the original memory: a stated length of 6
// gives 6 bytes, one of 32 gives 24. The caller must have checked for AF_PACKET.
std::vector<std::uint8_t> linkLayerAddress(const sockaddr* address)
{
    sockaddr_ll header;
    std::memcpy(&header, address, offsetof(sockaddr_ll, sll_addr));
    const std::size_t length = std::min<std::size_t>(header.sll_halen, MaxLinkAddressBytes);
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(address) + offsetof(sockaddr_ll, sll_addr);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

// Null or another family gives an empty text, which is how a missing mask or broadcast address
// ends up empty in InterfaceAddress. The value is passed on in network byte order, as
// convertIPv4Address needs it.
std::string ipv4Text(const sockaddr* address)
{
    if (!address || address->sa_family != AF_INET)
        return std::string();
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof(v4));
    return Socket::convertIPv4Address(v4.sin_addr.s_addr);
}

// getnameinfo sees the whole socket address with its scope id, so a link-local address can keep
// its zone, as in fe80::1%eth0. NI_NUMERICHOST asks for digits instead of a host name lookup.
std::string ipv6Text(const sockaddr* address)
{
    if (!address || address->sa_family != AF_INET6)
        return std::string();
    char text[NI_MAXHOST] = {};
    if (getnameinfo(address, sizeof(sockaddr_in6), text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return std::string();
    return text;
}

// ifa_broadaddr shares its storage with the peer address of a point-to-point link, so the flag
// decides whether it may be read as a broadcast address.
const sockaddr* broadcastOf(const ifaddrs& entry)
{
    return (entry.ifa_flags & IFF_BROADCAST) ? entry.ifa_broadaddr : nullptr;
}

// Pieces between "-" and ":" (empty ones count) as hexadecimal bytes; what
// is not hexadecimal reads as 0.
std::vector<std::uint8_t> hwAddressFromText(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    // Splitting an empty text would give one empty piece, and so a single zero byte instead of no
    // address.
    if (text.empty())
        return bytes;
    std::vector<std::string> pieces;
    boost::split(pieces, text, boost::is_any_of("-:"));
    // The mask keeps the low eight bits of a longer piece: "1ff" becomes 0xFF, and "a::b" becomes
    // the bytes 0a, 00, 0b.
    for (const std::string& piece : pieces)
        bytes.push_back(static_cast<std::uint8_t>(std::strtoul(piece.c_str(), nullptr, 16) & 0xFF));
    return bytes;
}

} // namespace

NetInterface::NetInterface(const std::string& name) : m_name(name)
{
}

NetInterface::NetInterface(const std::string& name, const std::string& adapterName, int index,
                           std::uint32_t flags, const std::string& hwAddress)
    : m_name(name), m_adapterName(adapterName), m_index(index), m_flags(flags),
      m_hwAddress(hwAddressFromText(hwAddress))
{
}

std::string NetInterface::hwAddress() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < m_hwAddress.size(); ++i) {
        if (i > 0)
            text += ':';
        // Two digits per byte, high half first: 0x0a gives "0a", so hwAddressFromText reads the
        // same bytes back.
        text += digits[m_hwAddress[i] >> 4];
        text += digits[m_hwAddress[i] & 0x0F];
    }
    return text;
}

unsigned NetInterface::interfaceAddressCount() const
{
    return static_cast<unsigned>(m_addresses.size());
}

InterfaceAddress NetInterface::interfaceAddress(unsigned index) const
{
    if (index >= m_addresses.size())
        return InterfaceAddress();
    return m_addresses[index];
}

void NetInterface::addInterfaceAddress(const InterfaceAddress& address)
{
    m_addresses.push_back(address);
}

void NetInterface::removeInterfaceAddresses()
{
    m_addresses.clear();
}

std::list<NetInterface> NetInterface::getInterfaces()
{
    std::list<NetInterface> interfaces;
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0)
        return interfaces;
    // Frees the list on leaving the function. The pointers in withAddress lead into it, so names
    // and addresses are copied into the result.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> entries(first, &freeifaddrs);

    // Asked once per entry, so that both passes group the entries alike.
    std::vector<std::pair<const ifaddrs*, int>> withAddress;
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr)
            withAddress.emplace_back(entry, static_cast<int>(if_nametoindex(entry->ifa_name)));
    }

    for (const auto& [entry, index] : withAddress) {
        const bool linkLayer = entry->ifa_addr->sa_family == AF_PACKET;
        // Entries of one interface share its index; the first one seen supplies the name and
        // flags.
        auto known =
            std::find_if(interfaces.begin(), interfaces.end(),
                         [index = index](const NetInterface& i) { return i.m_index == index; });
        if (known == interfaces.end()) {
            NetInterface created(entry->ifa_name);
            created.m_index = index;
            created.m_flags = entry->ifa_flags;
            if (linkLayer)
                created.m_hwAddress = linkLayerAddress(entry->ifa_addr);
            interfaces.push_back(std::move(created));
        } else if (linkLayer && known->m_hwAddress.empty()) {
            // The link-layer entry may follow an IP entry of the same interface. A hardware
            // address already found is kept.
            known->m_hwAddress = linkLayerAddress(entry->ifa_addr);
        }
    }

    // An interface listed with AF_PACKET, AF_INET and AF_INET6 entries ends as one object with two
    // addresses, in the system's order.
    for (NetInterface& netInterface : interfaces) {
        for (const auto& [entry, index] : withAddress) {
            if (index != netInterface.m_index)
                continue;
            switch (entry->ifa_addr->sa_family) {
            case AF_INET:
                netInterface.m_addresses.emplace_back(
                    InterfaceAddress::IPv4, ipv4Text(entry->ifa_addr), ipv4Text(entry->ifa_netmask),
                    ipv4Text(broadcastOf(*entry)));
                break;
            case AF_INET6:
                netInterface.m_addresses.emplace_back(
                    InterfaceAddress::IPv6, ipv6Text(entry->ifa_addr), ipv6Text(entry->ifa_netmask),
                    ipv6Text(broadcastOf(*entry)));
                break;
            default:
                break;
            }
        }
    }
    return interfaces;
}

// The adapter name and the type are not written, so fromXML cannot restore them.
void NetInterface::toXML(pugi::xml_node& element) const
{
    element.append_attribute("name").set_value(m_name.c_str());
    element.append_attribute("index").set_value(
        std::to_string(static_cast<unsigned>(m_index)).c_str());
    element.append_attribute("hwaddress").set_value(hwAddress().c_str());
    element.append_attribute("flags").set_value(std::to_string(m_flags).c_str());
    for (const InterfaceAddress& address : m_addresses) {
        pugi::xml_node child = element.append_child("Address");
        address.toXML(child);
    }
}

bool NetInterface::fromXML(const pugi::xml_node& node)
{
    const xpugi::xml_element element(node);
    for (const char* name : {"name", "index", "hwaddress", "flags"})
        if (!element.has_attribute(name))
            return false;

    // Everything is read before anything is taken, so that a value that does
    // not convert leaves the object as it was.
    const int index = boost::lexical_cast<int>(element.get_attribute("index"));
    const auto flags =
        static_cast<std::uint32_t>(boost::lexical_cast<int>(element.get_attribute("flags")));
    std::vector<InterfaceAddress> addresses;
    for (pugi::xml_node child : node.children("Address")) {
        if (child.type() != pugi::node_element)
            continue;
        InterfaceAddress address;
        // An unreadable address is skipped and does not fail the interface.
        if (address.fromXML(child))
            addresses.push_back(address);
    }

    m_name = element.get_attribute("name");
    m_index = index;
    m_flags = flags;
    m_hwAddress = hwAddressFromText(element.get_attribute("hwaddress"));
    // Appends without looking for duplicates; call removeInterfaceAddresses first to replace the
    // old addresses.
    m_addresses.insert(m_addresses.end(), addresses.begin(), addresses.end());
    return true;
}

std::string NetInterface::getInterfaceEnumerationXMLStr(bool indent)
{
    pugi::xml_document doc;
    // Both outer elements are written even when no interface was found.
    pugi::xml_node enumerate = doc.append_child("Network").append_child("Enumerate");
    for (const NetInterface& netInterface : getInterfaces()) {
        pugi::xml_node element = enumerate.append_child("Interface");
        netInterface.toXML(element);
    }
    return xpugi::toXML(doc, indent);
}

} // namespace uni
