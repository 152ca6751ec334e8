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

    // True also when anything already exists at the path. A failing status
    // query throws boost::filesystem::filesystem_error.
    static bool createDirectories(const std::wstring& path);
    // Invalid UTF-8 sequences are skipped.
    static bool createDirectories(const std::string& path);
};

} // namespace uni
