#pragma once

#include "net_interface.h"
#include "program_session.h"
#include "uni_net_interface.h"

#include <QSettings>
#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace varno_test {

// The user's store of the window: organisation and application name below
// the session's own configuration folder.
inline std::string userStore(const ProgramSession& program)
{
    return program.home() + "/.config/MIRELKAN/ZIZEDUZI.conf";
}

// Qt fixes the user configuration folder at the first QSettings of a
// process, but every session has a HOME of its own.
inline void useConfigOf(const ProgramSession& program)
{
    const QString config = QString::fromStdString(program.home() + "/.config");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
}

// Writes the [Settings] group; a null value leaves its key out.
inline void storeUserSettings(const ProgramSession& program, const char* theme, const char* network)
{
    std::filesystem::create_directories(program.home() + "/.config/MIRELKAN");
    std::ofstream out(userStore(program), std::ios::binary);
    out << "[Settings]\n";
    if (theme)
        out << "ColorTheme=" << theme << "\n";
    if (network)
        out << "SelectedNetwork=" << network << "\n";
}

inline std::string describe(const NetInterface& n)
{
    return std::to_string(n.kind) + " " + std::to_string(n.index) + " " + n.address.toStdString() +
           " " + n.netmask.toStdString() + " [" + n.name.toStdString() + "]";
}

// The interfaces the window and the settings dialog may choose, by system
// index: broadcast flag, a real hardware address and an IPv4 address; of
// several addresses the last one counts.
inline std::map<int, NetInterface> choosableInterfaces()
{
    std::map<int, NetInterface> found;
    for (const uni::NetInterface& system : uni::NetInterface::getInterfaces()) {
        if (!(system.flags() & 0x2u) || system.hwAddress() == "00:00:00:00:00:00")
            continue;
        for (unsigned i = 0; i < system.interfaceAddressCount(); ++i) {
            const uni::InterfaceAddress a = system.interfaceAddress(i);
            if (a.address.find('.') == std::string::npos)
                continue;
            NetInterface n;
            n.kind = 0;
            n.address = QString::fromStdString(a.address);
            n.netmask = QString::fromStdString(a.mask);
            n.name = QString::fromStdString(system.name());
            found[system.getInterfaceIndex()] = n;
        }
    }
    return found;
}

inline std::optional<NetInterface> choosableInterface()
{
    const std::map<int, NetInterface> all = choosableInterfaces();
    if (all.empty())
        return std::nullopt;
    return all.begin()->second;
}

} // namespace varno_test
