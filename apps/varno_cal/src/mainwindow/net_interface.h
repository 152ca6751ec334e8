#pragma once

#include <QMetaType>
#include <QString>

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
