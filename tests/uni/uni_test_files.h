#pragma once

// Real files for the file-system and log tests: a private temporary folder
// per test, and standard input swapped for a file of a chosen owner.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace varno_test {

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/varno_uni_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed: " << errno;
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline struct stat lstatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Puts a file owned by `uid` on standard input for the fixture's lifetime,
// as a terminal of that user would be. Needs root to set the owner.
class StdinOwnedBy {
public:
    StdinOwnedBy(const TempDir& dir, uid_t uid)
    {
        const std::string tty = dir / "fake_tty";
        writeFile(tty, "");
        if (chown(tty.c_str(), uid, static_cast<gid_t>(-1)) != 0)
            ADD_FAILURE() << "chown of the stand-in terminal failed: " << errno;
        m_saved = dup(STDIN_FILENO);
        // With standard input closed the new descriptor already is 0.
        const int fd = open(tty.c_str(), O_RDONLY);
        if (fd != STDIN_FILENO) {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
    }
    ~StdinOwnedBy() { restoreStdin(m_saved); }
    StdinOwnedBy(const StdinOwnedBy&) = delete;
    StdinOwnedBy& operator=(const StdinOwnedBy&) = delete;

    static void restoreStdin(int saved)
    {
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        } else {
            close(STDIN_FILENO);
        }
    }

private:
    int m_saved = -1;
};

constexpr uid_t kOtherUser = 4242;

inline bool runningAsRoot()
{
    return geteuid() == 0;
}

} // namespace varno_test
