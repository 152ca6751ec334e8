#include "eeprom_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace klpxi_sim {

namespace {

constexpr const char* kName = "klpxi-sim-eeprom";

// Another copy of the library in this process (or this one before an
// unload) may have made the file already; it is found by its name.
int findFile()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    const std::string wanted = std::string("/memfd:") + kName;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        char link[256] = {};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0 && std::strncmp(link, wanted.c_str(), wanted.size()) == 0) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    closedir(dir);
    return found;
}

int file()
{
    static int fd = -1;
    if (fd >= 0 && fcntl(fd, F_GETFD) != -1)
        return fd;
    fd = findFile();
    if (fd < 0)
        fd = memfd_create(kName, MFD_CLOEXEC);
    return fd;
}

// The file holds each cell XOR its initial value, so its zero fill is the
// delivered content.
off_t offset(uint32_t board, uint32_t address)
{
    return static_cast<off_t>(board) * EepromStore::kSize + (address % EepromStore::kSize);
}

} // namespace

uint8_t EepromStore::read(uint32_t board, uint32_t address)
{
    uint8_t stored = 0;
    const int fd = file();
    if (fd >= 0 && pread(fd, &stored, 1, offset(board, address)) != 1)
        stored = 0;
    return static_cast<uint8_t>(stored ^ initial(address));
}

void EepromStore::write(uint32_t board, uint32_t address, uint8_t value)
{
    const uint8_t stored = static_cast<uint8_t>(value ^ initial(address));
    const int fd = file();
    if (fd >= 0 && pwrite(fd, &stored, 1, offset(board, address)) != 1) {
        // A failed write leaves the cell as it was, which the EEPROM check
        // then reports; there is no caller to tell.
    }
}

} // namespace klpxi_sim
