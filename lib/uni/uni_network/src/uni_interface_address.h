#pragma once

#include <cstdint>
#include <string>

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
        : family(family)
        , address(address)
        , mask(mask)
        , broadcast(broadcast)
    {
    }

    IP_FAMILY family = IPv4;
    std::string address;
    std::string mask;
    // Empty when the interface has none.
    std::string broadcast;
};

} // namespace uni
