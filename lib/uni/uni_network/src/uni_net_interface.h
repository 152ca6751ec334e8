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
