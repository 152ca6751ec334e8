/*
 * Lists serial lines by asking udev for its tty devices, filtering them by their properties and
 * then probing each remaining node by opening it. The udev objects are counted references, so
 * every way out releases those obtained so far.
 */
#include "sp_serial_port_enum.h"

#include <libudev.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace sp {

namespace {

// A node counts only when it opens and answers as a terminal: ttyS entries
// exist for every legacy port slot, wired or not.
bool isUsableSerialLine(const char* node)
{
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming the process's controlling terminal.
    const int fd = ::open(node, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios settings{};
    const bool usable = tcgetattr(fd, &settings) == 0;
    ::close(fd);
    return usable;
}

} // namespace

bool udevEnumerateSerialPorts(std::vector<std::string>& ports)
{
    udev* context = udev_new();
    if (!context)
        return false;
    udev_enumerate* enumerator = udev_enumerate_new(context);
    if (!enumerator) {
        udev_unref(context);
        return false;
    }

    udev_enumerate_add_match_subsystem(enumerator, "tty");
    udev_enumerate_scan_devices(enumerator);
    udev_list_entry* devices = udev_enumerate_get_list_entry(enumerator);
    if (!devices) {
        udev_enumerate_unref(enumerator);
        udev_unref(context);
        return false;
    }

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, devices)
    {
        udev_device* device =
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        // A device unplugged since the scan yields null here and is skipped.
        if (!device)
            continue;
        const char* number = udev_device_get_sysnum(device);
        const char* path = udev_device_get_devpath(device);
        const char* node = udev_device_get_devnode(device);
        // A path such as /devices/virtual/tty/tty1 is dropped here, before the probe would open
        // it.
        const bool candidate = number && path && node && !std::strstr(path, "/devices/virtual/");
        if (candidate && isUsableSerialLine(node))
            ports.emplace_back(node);
        // The node string belongs to the device, so it must be copied into ports before this
        // release.
        udev_device_unref(device);
    }

    // The list entries belong to the enumerator and end with it, so this waits until the loop is
    // done.
    udev_enumerate_unref(enumerator);
    udev_unref(context);
    return true;
}

std::vector<std::string> SerialPortEnum::GetPortNames()
{
    std::vector<std::string> ports;
    // An empty list says all that the caller needs.
    udevEnumerateSerialPorts(ports);
    return ports;
}

} // namespace sp
