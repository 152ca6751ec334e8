#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace uni {

class FileSystem {
public:
    // Hands the file or directory to the owner of standard input when that
    // owner is not the process's real user: a program run with raised
    // privileges from a user's terminal gives its files back to that user.
    // A symbolic link at the path is refused (false), never followed.
    static bool fixOwnership(const std::string& path);
    static bool fixOwnership(const boost::filesystem::path& path);

    static bool exists(const boost::filesystem::path& path);
    static bool exists_not(const boost::filesystem::path& path);

    // True only when something was removed; errors give false.
    static bool remove_file(const std::string& path);
    static bool remove_file(const boost::filesystem::path& path);
    static bool remove_file_utf8(const std::string& path);

    // Drops every name that does not exist; the others keep their order.
    static void checkFiles(std::vector<std::string>& files);

    // A random, not yet created name "<directory>/xxxx-xxxx-xxxx-xxxx.<extension>".
    // Both texts must be non-null.
    static std::string uniqueFileName(const char* directory, const char* extension);

    static bool isValidFileName(const std::string& name);

    // Replaces the file at the path by one holding exactly the bytes, or
    // leaves whatever is there as it was. The bytes go to a new file of a
    // unique name in the same folder (created exclusively, never through a
    // link), flushed to disk and only then renamed over the path; after any
    // failure that file is removed again. Refused: a symbolic link at the
    // path, anything there that is not a regular file, and a path on a
    // kernel file system (/proc, /sys), whose files cannot be replaced. A
    // new file gets the mode a plain create gives, a replaced one keeps its
    // permission bits. False with the reason otherwise. After the rename
    // the folder is synced, so that the rename survives a crash; when only
    // that sync fails the file is replaced all the same (true) and the
    // reason says so, else the reason is empty after a replacement.
    static bool replaceWhole(const std::string& path, const std::string& bytes,
                             std::string& reason);

    // True when nothing is at the path or a regular file (not a symbolic
    // link), so that opening it cannot block; otherwise false with what is
    // there.
    static bool isRegularOrMissing(const std::string& path, std::string& reason);

    // True also when anything already exists at the path. A failing status
    // query throws boost::filesystem::filesystem_error.
    static bool createDirectories(const std::wstring& path);
    // Invalid UTF-8 sequences are skipped.
    static bool createDirectories(const std::string& path);
};

} // namespace uni
