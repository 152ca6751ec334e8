#include "net_interface.h"

int registerNetInterfaceMetaType()
{
    static const int id = qRegisterMetaType<NetInterface>("NetInterface");
    return id;
}
