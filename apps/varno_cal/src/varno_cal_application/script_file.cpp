#include "script_file.h"

#include "cal_comm_task.h"
#include "parse_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t kMaxLineLength = varno_cal::CalCommTask::kMaxLineLength;
constexpr std::size_t kBlockSize = 64 * 1024;
// What an error shows of an overlong line.
constexpr std::size_t kShownStart = 64;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// The serial line does not count its CR line end; a script's CR LF does not
// count either.
bool overlong(const std::string& line)
{
    return line.size() > kMaxLineLength &&
           (line.size() > kMaxLineLength + 1 || line.back() != '\r');
}

[[noreturn]] void refuseOverlong(const std::string& line, std::uint32_t number)
{
    throw ParseError(line.substr(0, kShownStart) + "...", number);
}

} // namespace

bool readScriptFile(
    const std::string& path,
    const std::function<void(const std::string& line, std::uint32_t number)>& onLine,
    const std::function<bool()>& stopRequested)
{
    // Only a regular file is opened: opening a device can act on it. The
    // open does not wait for a writer when a FIFO was swapped in meanwhile,
    // and the descriptor itself is checked again.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    std::vector<char> block(kBlockSize);
    std::string line;
    std::uint32_t number = 1;
    for (;;) {
        if (stopRequested && stopRequested())
            return false;
        const ssize_t count = ::read(file.fd, block.data(), block.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        const char* next = block.data();
        const char* const end = block.data() + count;
        while (next != end) {
            const char* lineEnd = next;
            while (lineEnd != end && *lineEnd != '\n')
                ++lineEnd;
            line.append(next, lineEnd);
            if (overlong(line))
                refuseOverlong(line, number);
            if (lineEnd == end)
                break;
            onLine(line, number);
            line.clear();
            ++number;
            next = lineEnd + 1;
        }
    }
    if (!line.empty()) {
        if (overlong(line))
            refuseOverlong(line, number);
        onLine(line, number);
    }
    return true;
}
