/*
 * Writes an interface address to XML attributes, reads it back, and turns a prefix length into a
 * netmask text. The family field decides which mask notation is used.
 */
#include "uni_interface_address.h"

#include "xml_element.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace uni {

namespace {

std::string ipv4Mask(unsigned prefix)
{
    if (prefix > 32)
        return std::string();
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 20 gives
    // 0xFFFFF000, written as 255.255.240.0.
    const std::uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xFF) + "." +
           std::to_string((mask >> 8) & 0xFF) + "." + std::to_string(mask & 0xFF);
}

// Only the 16-bit groups that hold set bits are written; "::" stands for the
// rest.
std::string ipv6Mask(unsigned prefix)
{
    std::string text;
    // Rounds up to whole groups: prefix 52 needs 4, the last with 4 set bits, giving
    // ffff:ffff:ffff:f000::.
    const unsigned groups = (prefix + 15) / 16;
    for (unsigned group = 0; group < groups; ++group) {
        const unsigned bits = prefix - group * 16 >= 16 ? 16 : prefix - group * 16;
        const unsigned value = (0xFFFFu << (16 - bits)) & 0xFFFFu;
        std::array<char, 5> digits{};
        std::snprintf(digits.data(), digits.size(), "%04x", value);
        if (group > 0)
            text += ':';
        text += digits.data();
    }
    // Prefix 0 writes no group and yields just "::", while prefixes from 113 fill all eight groups
    // and need no "::".
    if (groups < 8)
        text += "::";
    return text;
}

} // namespace

// Attributes are appended, not replaced, so the element should not hold these names yet.
void InterfaceAddress::toXML(pugi::xml_node& element) const
{
    element.append_attribute("family").set_value(std::to_string(family).c_str());
    element.append_attribute("address").set_value(address.c_str());
    element.append_attribute("mask").set_value(mask.c_str());
    element.append_attribute("broadcast").set_value(broadcast.c_str());
}

bool InterfaceAddress::fromXML(const pugi::xml_node& node)
{
    const xpugi::xml_element element(node);
    // Presence and family are checked before any field is assigned, so a false return leaves the
    // object unchanged.
    for (const char* name : {"family", "address", "mask", "broadcast"})
        if (!element.has_attribute(name))
            return false;

    const std::string familyText = element.get_attribute("family");
    IP_FAMILY readFamily;
    if (familyText == "1")
        readFamily = IPv4;
    else if (familyText == "2")
        readFamily = IPv6;
    else
        return false;

    family = readFamily;
    address = element.get_attribute("address");
    mask = element.get_attribute("mask");
    broadcast = element.get_attribute("broadcast");
    return true;
}

std::string InterfaceAddress::prefixToNetmask(unsigned prefix) const
{
    switch (family) {
    case IPv4:
        return ipv4Mask(prefix);
    case IPv6:
        return prefix > 128 ? std::string() : ipv6Mask(prefix);
    // For another family value only the low eight bits count: 280 is taken as 24 and gives
    // ffff:ff00::. A low byte above 128 throws, where the known families return an empty text.
    default: {
        const unsigned lowByte = prefix & 0xFF;
        if (lowByte > 128)
            throw std::invalid_argument("Prefix length must be between 0 and 128");
        return ipv6Mask(lowByte);
    }
    }
}

} // namespace uni
