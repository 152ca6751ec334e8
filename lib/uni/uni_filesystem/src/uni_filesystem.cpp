#include "uni_filesystem.h"

#include <boost/filesystem/operations.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace uni {

namespace {

enum class StdinOwner { Unknown, RealUser, Other };

StdinOwner stdinOwner(uid_t& owner)
{
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0)
        return StdinOwner::Unknown;
    owner = st.st_uid;
    return owner == getuid() ? StdinOwner::RealUser : StdinOwner::Other;
}

// Changes the owner of exactly the object at the path. The path is opened
// without following a final symbolic link and changed through that
// descriptor, so a link planted at the path (or swapped in meanwhile) never
// redirects a change made as root to another file. Trailing slashes would
// make the kernel follow a final link, so they are dropped.
bool chownNoFollow(std::string path, uid_t owner)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool changed = false;
    if (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode))
        changed = fchownat(fd, "", owner, static_cast<gid_t>(-1), AT_EMPTY_PATH) == 0;
    close(fd);
    return changed;
}

const char* const kNotRegular = "not a regular file";
const char* const kLink = "a symbolic link";

bool failWith(std::string& reason, int error)
{
    reason = std::strerror(error);
    return false;
}

// Files there are the kernel's views of processes and devices: writing
// one acts on the system, and none can be replaced by a rename.
bool onKernelFileSystem(int folder)
{
    struct statfs info {};
    if (fstatfs(folder, &info) != 0)
        return false;
    return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

bool writeAll(int fd, const std::string& bytes, std::string& reason)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failWith(reason, errno);
        if (n == 0)
            return failWith(reason, EIO);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a new file of a unique name in the folder; -1 with the reason.
int createTemporary(int folder, std::string& name, std::string& reason)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        boost::system::error_code ec;
        name = fs::unique_path(".%%%%-%%%%-%%%%-%%%%.tmp", ec).string();
        if (ec) {
            reason = ec.message();
            return -1;
        }
        // O_EXCL never opens what is already there, a link included.
        const int fd = openat(folder, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            failWith(reason, errno);
            return -1;
        }
    }
    failWith(reason, EEXIST);
    return -1;
}

// Writes the temporary file whole and moves it over the name; the
// temporary file is gone afterwards either way.
bool replaceIn(int folder, const std::string& name, const struct stat* existing,
               const std::string& bytes, std::string& reason)
{
    std::string temporary;
    const int fd = createTemporary(folder, temporary, reason);
    if (fd < 0)
        return false;
    bool whole = writeAll(fd, bytes, reason);
    if (whole && existing != nullptr && fchmod(fd, existing->st_mode & 0777) != 0)
        whole = failWith(reason, errno);
    // A full disk may show only when the data is flushed or the file closed;
    // the rename must not publish a file that is not all there.
    if (whole && fsync(fd) != 0)
        whole = failWith(reason, errno);
    if (close(fd) != 0 && whole)
        whole = failWith(reason, errno);
    if (whole && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        whole = failWith(reason, errno);
    if (!whole) {
        unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // Makes the rename itself durable: a crash before the folder reaches the
    // disk can bring the earlier file back. The file is whole either way, so
    // a failed sync still counts as replaced; the reason tells the caller.
    reason.clear();
    if (fsync(folder) != 0)
        reason =
            std::string("replaced, but the folder could not be synced: ") + std::strerror(errno);
    return true;
}

} // namespace

bool FileSystem::replaceWhole(const std::string& path, const std::string& bytes,
                              std::string& reason)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        reason = kNotRegular;
        return false;
    }
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return failWith(reason, errno);
    bool replaced = false;
    struct stat existing {};
    if (onKernelFileSystem(folder)) {
        reason = "a file of the kernel, which cannot be replaced";
    } else if (fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode))
            reason = kLink;
        else if (!S_ISREG(existing.st_mode))
            reason = kNotRegular;
        else
            replaced = replaceIn(folder, name, &existing, bytes, reason);
    } else if (errno == ENOENT) {
        replaced = replaceIn(folder, name, nullptr, bytes, reason);
    } else {
        failWith(reason, errno);
    }
    close(folder);
    return replaced;
}

bool FileSystem::isRegularOrMissing(const std::string& path, std::string& reason)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        return failWith(reason, errno);
    }
    if (S_ISLNK(info.st_mode)) {
        reason = kLink;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = kNotRegular;
        return false;
    }
    return true;
}

bool FileSystem::fixOwnership(const std::string& path)
{
    uid_t owner = 0;
    switch (stdinOwner(owner)) {
    case StdinOwner::Unknown:
        return false;
    case StdinOwner::RealUser:
        return true;
    case StdinOwner::Other:
        break;
    }
    return chownNoFollow(path, owner);
}

bool FileSystem::fixOwnership(const fs::path& path)
{
    return fixOwnership(path.string());
}

bool FileSystem::exists(const fs::path& path)
{
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

bool FileSystem::exists_not(const fs::path& path)
{
    return !exists(path);
}

bool FileSystem::remove_file(const std::string& path)
{
    return remove_file(fs::path(path));
}

bool FileSystem::remove_file(const fs::path& path)
{
    if (!exists(path))
        return false;
    boost::system::error_code ec;
    const bool removed = fs::remove(path, ec);
    return !ec && removed;
}

bool FileSystem::remove_file_utf8(const std::string& path)
{
    try {
        const std::wstring wide =
            boost::locale::conv::utf_to_utf<wchar_t>(path, boost::locale::conv::skip);
        return remove_file(fs::path(wide));
    } catch (const std::exception&) {
        // A name that the environment's locale cannot express names no file
        // that could be removed.
        return false;
    }
}

void FileSystem::checkFiles(std::vector<std::string>& files)
{
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) { return exists_not(fs::path(f)); }),
                files.end());
}

std::string FileSystem::uniqueFileName(const char* directory, const char* extension)
{
    const fs::path name = fs::path(directory) / fs::unique_path("%%%%-%%%%-%%%%-%%%%");
    return name.string() + "." + extension;
}

bool FileSystem::isValidFileName(const std::string& name)
{
    return name.find_first_of("?*") == std::string::npos && fs::native(name);
}

bool FileSystem::createDirectories(const std::wstring& path)
{
    const fs::path dir(path);
    if (fs::exists(fs::status(dir)))
        return true;
    boost::system::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return false;
    uid_t owner = 0;
    if (stdinOwner(owner) == StdinOwner::Other)
        chownNoFollow(dir.string(), owner);
    return true;
}

bool FileSystem::createDirectories(const std::string& path)
{
    return createDirectories(boost::locale::conv::utf_to_utf<wchar_t>(path,
                                                                      boost::locale::conv::skip));
}

} // namespace uni
