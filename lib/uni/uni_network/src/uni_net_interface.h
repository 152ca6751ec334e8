#pragma once

#include "uni_interface_address.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace uni {

// One network interface of the machine with its IP addresses.
class NetInterface {
public:
    NetInterface() = default;
    explicit NetInterface(const std::string& name);
    // The hardware address text is read as by fromXML.
    NetInterface(const std::string& name, const std::string& adapterName, int index,
                 std::uint32_t flags, const std::string& hwAddress);

    std::string name() const { return m_name; }
    std::string adapterName() const { return m_adapterName; }
    int getInterfaceIndex() const { return m_index; }
    std::uint32_t flags() const { return m_flags; }
    void setFlags(std::uint32_t flags) { m_flags = flags; }
    int type() const { return m_type; }

    // Lower-case hexadecimal byte pairs joined by ":"; empty without bytes.
    std::string hwAddress() const;

    unsigned interfaceAddressCount() const;
    // A default address (IPv4, empty texts) for an index past the end.
    InterfaceAddress interfaceAddress(unsigned index) const;
    void addInterfaceAddress(const InterfaceAddress& address);
    void removeInterfaceAddresses();

    // The machine's interfaces in the order of their first entry that
    // carries an address; empty when the system cannot be asked.
    static std::list<NetInterface> getInterfaces();

    // Appends "name", "index", "hwaddress" and "flags" to the element, then
    // one "Address" child per address.
    void toXML(pugi::xml_node& element) const;
    // Reads an element of the toXML form and appends its readable "Address"
    // children to the addresses held. False when an attribute is missing.
    // An index or flags value that is no int throws boost::bad_lexical_cast.
    // The object changes only when the whole element was read.
    bool fromXML(const pugi::xml_node& element);
    // <Network><Enumerate><Interface .../>...</Enumerate></Network> of
    // getInterfaces(), with the XML declaration.
    static std::string getInterfaceEnumerationXMLStr(bool indent);

private:
    std::string m_name;
    std::string m_adapterName;
    int m_index = 0;
    std::uint32_t m_flags = 0;
    int m_type = 0;
    std::vector<std::uint8_t> m_hwAddress;
    std::vector<InterfaceAddress> m_addresses;
};

} // namespace uni
