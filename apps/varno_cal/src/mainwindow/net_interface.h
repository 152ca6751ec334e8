#pragma once

#include <QMetaType>
#include <QString>

#include <utility>
#include <vector>

// The network interface chosen for the network driver. kind and index are
// carried along but never read.
struct NetInterface {
    int kind = 1;
    int index = -1;
    QString address;
    QString netmask;
    // Empty means no interface is chosen.
    QString name;
};

Q_DECLARE_METATYPE(NetInterface)

// Makes "NetInterface" known by name for queued signals and QVariant item
// data; safe to call any number of times.
int registerNetInterfaceMetaType();

// Every IPv4 address of every interface that is up and has a hardware
// address, in system order, paired with the system's interface index. An
// interface with several IPv4 addresses appears once per address, so callers
// that keep one entry per interface keep the last.
std::vector<std::pair<int, NetInterface>> upIpv4Interfaces();
