/*
 * Keeps the application's folders, port settings, versions and start flag in one object and
 * supplies list models of baud rates and serial ports. The versions are copied in and out under a
 * mutex; the other members are read and written without a lock. Both models are members refilled
 * on each request, the serial ports from a fresh enumeration sorted by the number in the name.
 */
#include "zizeduzi_application_data.h"

#include "sp_serial_port_enum.h"
#include "varno_utils.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

namespace {

const std::uint32_t kBaudRates[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// -1: no digit. A tail that is not a plain decimal number of 32 bits (more
// text after the digits, or too large) sorts after every plain number, so
// that odd device names never stop the enumeration.
long long portNumber(const std::string& name)
{
    const auto first = std::find_if(name.begin(), name.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (first == name.end()) {
        return -1;
    }
    // Converts the text from the first digit on: "COM10" gives 10 and so sorts after "COM3", where
    // a plain text comparison would put it before.
    const utils::DecimalValue number = utils::DecStr2Int(
        std::string_view(name).substr(static_cast<std::size_t>(first - name.begin())), 0,
        std::numeric_limits<std::int32_t>::max());
    return number.status == utils::DecimalStatus::Read ? number.value
                                                       : std::numeric_limits<long long>::max();
}

} // namespace

bool compareSerPorts(const std::string& a, const std::string& b)
{
    // Names with equal numbers, such as "ttyS0" and "ttyUSB0", count as equal, and std::sort may
    // leave them in either order.
    return portNumber(a) < portNumber(b);
}

ZizedUziApplicationData::ZizedUziApplicationData(QObject* parent) : QObject(parent)
{
}

void ZizedUziApplicationData::setAppFolders(const std::map<std::string, std::string>& folders)
{
    appFolders = folders;
}

const std::map<std::string, std::string>& ZizedUziApplicationData::getAppFolders() const
{
    // A reference, not a copy: a later setAppFolders changes what the holder sees.
    return appFolders;
}

QString ZizedUziApplicationData::getComPort() const
{
    return comPort;
}

void ZizedUziApplicationData::setComPort(const QString& name)
{
    comPort = name;
}

std::uint32_t ZizedUziApplicationData::getBaudRate() const
{
    return baudRate;
}

void ZizedUziApplicationData::setBaudRate(std::uint32_t rate)
{
    baudRate = rate;
}

AppVersions ZizedUziApplicationData::getVersions() const
{
    // The copy is made before the lock is released, so a reader gets a whole old or a whole new
    // set.
    const std::lock_guard<std::mutex> hold(versionsGuard);
    return versions;
}

void ZizedUziApplicationData::setVersions(const AppVersions& v)
{
    const std::lock_guard<std::mutex> hold(versionsGuard);
    versions = v;
}

bool ZizedUziApplicationData::getStartServer() const
{
    return startServer;
}

void ZizedUziApplicationData::setStartServer(bool start)
{
    startServer = start;
}

QStringListModel* ZizedUziApplicationData::getBaudRates()
{
    QStringList rates;
    for (const auto rate : kBaudRates) {
        rates << QString::number(rate);
    }
    // Replaces the earlier rows, so repeated calls add no duplicates; the model stays owned by
    // this object.
    baudRates.setStringList(rates);
    return &baudRates;
}

QStringListModel* ZizedUziApplicationData::getSerialPorts()
{
    auto names = sp::SerialPortEnum::GetPortNames();
    std::sort(names.begin(), names.end(), compareSerPorts);
    QStringList ports;
    for (const auto& name : names) {
        ports << QString::fromLatin1(name.c_str());
    }
    serialPorts.setStringList(ports);
    return &serialPorts;
}
