/*
 * Passes its arguments to QObject::connect and drops the returned connection.
 */
#include "checked_connect.h"

void CHECKED_CONNECT(const QObject* sender, const char* signal, const QObject* receiver,
                     const char* method, Qt::ConnectionType type)
{
    QObject::connect(sender, signal, receiver, method, type);
}
