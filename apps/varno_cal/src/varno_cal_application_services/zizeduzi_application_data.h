#pragma once

#include "app_versions.h"

#include <QObject>
#include <QString>
#include <QStringListModel>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Shared by the application (writer of folders, settings and versions) and
// the window. The worker thread reads the folders, which are written before
// it first runs. The versions have a lock of their own: the driver-reload
// command rewrites them on the worker thread while the window may read them.
class ZizedUziApplicationData : public QObject {
public:
    explicit ZizedUziApplicationData(QObject* parent);

    void setAppFolders(const std::map<std::string, std::string>& folders);
    const std::map<std::string, std::string>& getAppFolders() const;

    QString getComPort() const;
    void setComPort(const QString& name);

    std::uint32_t getBaudRate() const;
    void setBaudRate(std::uint32_t rate);

    AppVersions getVersions() const;
    void setVersions(const AppVersions& versions);

    bool getStartServer() const;
    void setStartServer(bool start);

    QStringListModel* getBaudRates();
    QStringListModel* getSerialPorts();

private:
    std::map<std::string, std::string> appFolders;
    QStringListModel serialPorts;
    QStringListModel baudRates;
    QString comPort;
    std::uint32_t baudRate = 0;
    mutable std::mutex versionsGuard;
    AppVersions versions;
    bool startServer = false;
};

// True when a comes before b: by the number from the first digit to the
// end; names without a digit first.
bool compareSerPorts(const std::string& a, const std::string& b);
