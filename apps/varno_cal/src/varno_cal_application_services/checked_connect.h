#pragma once

#include <QObject>

// A failed connection is ignored on purpose: start-up goes on without it.
void CHECKED_CONNECT(const QObject* sender, const char* signal, const QObject* receiver,
                     const char* method, Qt::ConnectionType type = Qt::AutoConnection);
