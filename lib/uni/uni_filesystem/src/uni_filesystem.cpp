#include "uni_filesystem.h"

#include <boost/filesystem/operations.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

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
    return createDirectories(
        boost::locale::conv::utf_to_utf<wchar_t>(path, boost::locale::conv::skip));
}

} // namespace uni
