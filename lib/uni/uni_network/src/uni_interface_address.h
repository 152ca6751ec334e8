#pragma once

#include <cstdint>
#include <string>

namespace pugi {
class xml_node;
}

namespace uni {

// One IP address of a network interface, all parts as text.
struct InterfaceAddress {
    enum IP_FAMILY : std::int32_t {
        IPv4 = 1,
        IPv6 = 2,
    };

    InterfaceAddress() = default;
    InterfaceAddress(IP_FAMILY family, const std::string& address, const std::string& mask,
                     const std::string& broadcast)
        : family(family), address(address), mask(mask), broadcast(broadcast)
    {
    }

    // Appends "family" ("1" or "2"), "address", "mask" and "broadcast" to
    // the element.
    void toXML(pugi::xml_node& element) const;
    // Reads an element of the toXML form; false, with nothing changed, when
    // an attribute is missing or the family is not "1" or "2".
    bool fromXML(const pugi::xml_node& element);
    // The net mask of a prefix length in this address's family, e.g.
    // 255.255.255.0 or ffff:ffff:ffff:ffff::; empty for a prefix beyond the
    // family's width.
    std::string prefixToNetmask(unsigned prefix) const;

    IP_FAMILY family = IPv4;
    std::string address;
    std::string mask;
    // Empty when the interface has none.
    std::string broadcast;
};

} // namespace uni
