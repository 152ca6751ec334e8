/*
 * Registers NetInterface as a Qt metatype and turns the system's interface list into one entry per
 * dotted address.
 */
#include "net_interface.h"

#include "uni_net_interface.h"

#include <string>

int registerNetInterfaceMetaType()
{
    // The static runs the registration on the first call only; later calls return the same id.
    static const int id = qRegisterMetaType<NetInterface>("NetInterface");
    return id;
}

std::vector<std::pair<int, NetInterface>> upIpv4Interfaces()
{
    std::vector<std::pair<int, NetInterface>> found;
    for (const uni::NetInterface& system : uni::NetInterface::getInterfaces()) {
        if (!(system.flags() & 0x2u) || system.hwAddress() == "00:00:00:00:00:00")
            continue;
        for (unsigned i = 0; i < system.interfaceAddressCount(); ++i) {
            const uni::InterfaceAddress address = system.interfaceAddress(i);
            if (address.address.find('.') == std::string::npos)
                continue;
            NetInterface entry;
            entry.kind = 0;
            entry.index = -1;
            entry.address = QString::fromStdString(address.address);
            entry.netmask = QString::fromStdString(address.mask);
            entry.name = QString::fromStdString(system.name());
            // The system's index travels only in the pair; the entry's own index stays -1.
            found.emplace_back(system.getInterfaceIndex(), entry);
        }
    }
    return found;
}
