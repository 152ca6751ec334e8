/*
 * Runs the file system helpers against real files in temporary folders and looks at the outcome
 * with lstat, directory listings and file contents. Ownership tests change who owns standard input
 * and need root. The replaceWhole tests provoke failures through two process-wide means, an fsync
 * defined here that can fail for folders and a file size limit, and both must be undone before
 * other tests run. After each replacement the folder is listed, so a temporary file left behind
 * shows up as an extra name.
 */
#include "uni_filesystem.h"
#include "uni_test_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The error with which an fsync of a folder fails, 0 for none: no file
// system at hand refuses to sync a folder. Every other fsync is the
// system's own.
static int g_folderSyncError = 0;

// Defined in the test program with C linkage, this function takes the place of the C library's
// fsync for calls the linker or loader resolves by name, so the code under test meets the injected
// error without any hook of its own.
extern "C" int fsync(int fd)
{
    struct stat info {};
    // With no error set the test is cut short and nothing but the real sync happens. A descriptor
    // that fstat cannot examine also falls through to the system, which then reports the error
    // itself.
    if (g_folderSyncError != 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = g_folderSyncError;
        return -1;
    }
    // The raw system call is used because calling fsync by name here would enter this same
    // function again without end.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

using varno_test::kOtherUser;
using varno_test::lstatOf;
using varno_test::readFile;
using varno_test::StdinOwnedBy;
using varno_test::TempDir;
using varno_test::writeFile;

class OwnershipFix : public testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests below can rely on
    // root and on new files starting with owner 0.
    void SetUp() override
    {
        if (!varno_test::runningAsRoot())
            GTEST_SKIP() << "changing owners needs root";
    }
    TempDir dir;
};

TEST_F(OwnershipFix, HandsFileAndDirectoryToTheOwnerOfStandardInput)
{
    writeFile(dir / "file", "x");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    // Remembered before the change, because only the user may change: the group has to be the same
    // afterwards.
    const gid_t group = lstatOf(dir / "file").st_gid;
    StdinOwnedBy terminal(dir, kOtherUser);

    // The last name is the same directory as the second, written with a trailing slash. By then it
    // already has the wanted owner, so this also shows that a repeated call succeeds.
    for (const char* name : {"file", "folder", "folder/"}) {
        EXPECT_TRUE(uni::FileSystem::fixOwnership(dir / name)) << name;
        EXPECT_EQ(lstatOf(dir / name).st_uid, kOtherUser) << name;
        EXPECT_EQ(lstatOf(dir / name).st_gid, group) << name;
    }
    EXPECT_TRUE(uni::FileSystem::fixOwnership(boost::filesystem::path(dir / "file")));
}

TEST_F(OwnershipFix, RefusesASymbolicLinkPlantedAtThePath)
{
    writeFile(dir / "target_file", "precious");
    ASSERT_EQ(mkdir((dir / "target_dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "target_file").c_str(), (dir / "link_file").c_str()), 0);
    ASSERT_EQ(symlink((dir / "target_dir").c_str(), (dir / "link_dir").c_str()), 0);
    StdinOwnedBy terminal(dir, kOtherUser);

    // A trailing slash makes the system follow a link to a directory, so "link_dir/" would reach
    // target_dir even through calls that do not follow a link in last place. The refusal has to
    // cover that spelling as well.
    const std::pair<const char*, const char*> cases[] = {
        {"link_file", "target_file"},
        {"link_dir", "target_dir"},
        {"link_dir/", "target_dir"},
    };
    for (const auto& [link, target] : cases) {
        EXPECT_FALSE(uni::FileSystem::fixOwnership(dir / link)) << link;
        // Both ends are checked: the target must not change hands through the link, and neither
        // must the link itself.
        EXPECT_EQ(lstatOf(dir / target).st_uid, 0u) << link;
        EXPECT_EQ(lstatOf(dir / "link_file").st_uid, 0u) << link;
        EXPECT_EQ(lstatOf(dir / "link_dir").st_uid, 0u) << link;
    }
}

TEST_F(OwnershipFix, MissingPathFailsWhenOwnersDiffer)
{
    StdinOwnedBy terminal(dir, kOtherUser);
    EXPECT_FALSE(uni::FileSystem::fixOwnership(dir / "missing"));
}

TEST_F(OwnershipFix, LeavesFileAloneWhenStandardInputBelongsToTheRealUser)
{
    writeFile(dir / "file", "x");
    // Owner 4343 differs from root, so a wrongly applied change would be visible. The group
    // argument -1 tells chown to leave the group as it is.
    ASSERT_EQ(chown((dir / "file").c_str(), 4343, static_cast<gid_t>(-1)), 0);
    StdinOwnedBy terminal(dir, getuid());
    EXPECT_TRUE(uni::FileSystem::fixOwnership(dir / "file"));
    // Success for a path that does not exist shows that equal owners end the call before the path
    // matters. With a different owner the same missing path fails, as in the test above.
    EXPECT_TRUE(uni::FileSystem::fixOwnership(dir / "missing"));
    EXPECT_EQ(lstatOf(dir / "file").st_uid, 4343u);
}

TEST_F(OwnershipFix, FailsWithStandardInputClosed)
{
    writeFile(dir / "file", "x");
    // The duplicate keeps the original input open so that it can be put back. While descriptor 0
    // is closed, the next file opened in the process would get that number, so the gap is kept to
    // the one call and its result is checked only after the restore.
    const int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    const bool fixed = uni::FileSystem::fixOwnership(dir / "file");
    StdinOwnedBy::restoreStdin(saved);
    EXPECT_FALSE(fixed);
    EXPECT_EQ(lstatOf(dir / "file").st_uid, 0u);
}

TEST_F(OwnershipFix, NewDirectoriesGoToStandardInputOwnerButOnlyTheLastOne)
{
    StdinOwnedBy terminal(dir, kOtherUser);
    ASSERT_TRUE(uni::FileSystem::createDirectories(dir / "a/b/c"));
    EXPECT_EQ(lstatOf(dir / "a/b/c").st_uid, kOtherUser);
    // Parents made on the way stay with root: of a, a/b and a/b/c, only the last is handed over.
    EXPECT_EQ(lstatOf(dir / "a/b").st_uid, 0u);
    EXPECT_EQ(lstatOf(dir / "a").st_uid, 0u);
}

TEST(FileSystemDirectories, CreatesMissingParentsAndAcceptsWhatExists)
{
    TempDir dir;
    writeFile(dir / "plain", "x");
    struct Case {
        std::string path;
        bool result;
        std::string thenIsDirectory;
    };
    // Order matters: the first row creates what the second finds already there. An existing plain
    // file counts as success too, and its empty last field skips the directory check. In the last
    // row the byte 0xff, which is not valid UTF-8, is dropped from the name, so the directory made
    // is "skip".
    const Case cases[] = {
        {dir / "new/deeper", true, dir / "new/deeper"},
        {dir / "new/deeper", true, dir / "new/deeper"},
        {dir / "plain", true, ""},
        {dir / "plain/below", false, ""},
        {dir / "sk\xffip", true, dir / "skip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uni::FileSystem::createDirectories(c.path), c.result) << c.path;
        if (!c.thenIsDirectory.empty()) {
            EXPECT_TRUE(S_ISDIR(lstatOf(c.thenIsDirectory).st_mode)) << c.path;
        }
    }
    EXPECT_TRUE(S_ISREG(lstatOf(dir / "plain").st_mode));
}

TEST(FileSystemRemoval, RemovesOnlyWhatExistsAndReportsFailureAsFalse)
{
    TempDir dir;
    writeFile(dir / "file", "x");
    writeFile(dir / "utf8", "x");
    ASSERT_EQ(mkdir((dir / "full").c_str(), 0755), 0);
    writeFile(dir / "full/inner", "x");

    EXPECT_FALSE(uni::FileSystem::remove_file(dir / "missing"));
    EXPECT_TRUE(uni::FileSystem::remove_file(dir / "file"));
    EXPECT_FALSE(uni::FileSystem::exists(dir / "file"));
    // A directory that still has an entry cannot be removed; the failure must come back as false,
    // not as an exception, and leave the entry in place.
    EXPECT_FALSE(uni::FileSystem::remove_file(boost::filesystem::path(dir / "full")));
    EXPECT_TRUE(uni::FileSystem::exists(dir / "full/inner"));
    EXPECT_TRUE(uni::FileSystem::remove_file_utf8(dir / "utf8"));
    EXPECT_FALSE(uni::FileSystem::remove_file_utf8(dir / "utf8"));
}

TEST(FileSystemLists, CheckFilesDropsMissingNamesAndKeepsOrder)
{
    TempDir dir;
    writeFile(dir / "a", "");
    writeFile(dir / "b", "");
    std::vector<std::string> files = {dir / "b", dir / "missing", dir / "a"};
    // The vector is edited in place, so a caller that still needs the full list has to copy it
    // first.
    uni::FileSystem::checkFiles(files);
    EXPECT_EQ(files, (std::vector<std::string>{dir / "b", dir / "a"}));
    EXPECT_TRUE(uni::FileSystem::exists_not(dir / "missing"));
}

TEST(FileSystemNames, ValidFileNames)
{
    // A blank is allowed inside a name but not in front of it.
    const std::pair<const char*, bool> cases[] = {
        {"report.xml", true}, {"a b", true},    {"", false},     {" lead", false},
        {"a/b", false},       {"what?", false}, {"all*", false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(uni::FileSystem::isValidFileName(name), valid) << '"' << name << '"';
}

TEST(FileSystemNames, UniqueFileNameIsRandomAndCreatesNothing)
{
    TempDir dir;
    const std::string first = uni::FileSystem::uniqueFileName(dir.path().c_str(), "xml");
    const std::string second = uni::FileSystem::uniqueFileName(dir.path().c_str(), "xml");
    const std::string prefix = dir.path() + "/";
    ASSERT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    const std::string name = first.substr(prefix.size());
    ASSERT_EQ(name.size(), std::string("xxxx-xxxx-xxxx-xxxx.xml").size()) << name;
    // Four groups of four hex digits and three hyphens make 19 characters. The hyphens sit at 4, 9
    // and 14, where i % 5 is 4; index 19 is the dot and is checked with the extension below.
    for (std::size_t i = 0; i < 19; ++i) {
        const bool ok =
            i % 5 == 4 ? name[i] == '-' : std::isxdigit(static_cast<unsigned char>(name[i])) != 0;
        EXPECT_TRUE(ok) << name << " at " << i;
    }
    EXPECT_EQ(name.substr(19), ".xml");
    EXPECT_NE(first, second);
    // Only a name is made, nothing is reserved: another process could create the file before the
    // caller does.
    EXPECT_FALSE(uni::FileSystem::exists(first));
}

// Hidden names are kept, so a temporary file that starts with a dot is noticed too. A folder that
// cannot be opened gives an empty set.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// Every write past `bytes` into a regular file fails with EFBIG, as on a
// full disk, whatever the user (root ignores permissions, not this limit).
class WritesFailBeyond {
public:
    explicit WritesFailBeyond(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG,
        // which is the failure the test wants.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~WritesFailBeyond()
    {
        // The limit goes first: were the signal handler restored before it, a write in between
        // could still end the process.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the process-wide limit and handler a second time, perhaps while another
    // object relies on its own.
    WritesFailBeyond(const WritesFailBeyond&) = delete;
    WritesFailBeyond& operator=(const WritesFailBeyond&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

TEST(FileSystemReplaceWhole, NewFileGetsTheBytesAndThePlainCreateMode)
{
    TempDir dir;
    // With mask 027 a plain create with 0666 gives 0640, the mode expected below. A temporary file
    // made with 0600 and merely renamed would fail this check. The mask belongs to the whole
    // process and is put back before the checks.
    const mode_t mask = umask(027);
    std::string reason;
    EXPECT_TRUE(uni::FileSystem::replaceWhole(dir / "new.xml", "<a/>\n", reason)) << reason;
    umask(mask);
    EXPECT_EQ(readFile(dir / "new.xml"), "<a/>\n");
    EXPECT_EQ(lstatOf(dir / "new.xml").st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"new.xml"});
}

TEST(FileSystemReplaceWhole, ReplacedFileHoldsOnlyTheNewBytesAndKeepsItsMode)
{
    TempDir dir;
    // Far longer than the new text, so writing over the old bytes without cutting the file would
    // leave a tail of x.
    writeFile(dir / "backup.xml", std::string(100000, 'x'));
    // Mode 0604 is not what a fresh file gets under the common mask 022, which gives 0644, so
    // finding it afterwards proves it was carried over.
    ASSERT_EQ(chmod((dir / "backup.xml").c_str(), 0604), 0);
    std::string reason;
    EXPECT_TRUE(uni::FileSystem::replaceWhole(dir / "backup.xml", "short", reason)) << reason;
    EXPECT_EQ(readFile(dir / "backup.xml"), "short");
    EXPECT_EQ(lstatOf(dir / "backup.xml").st_mode & 07777, 0604u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"backup.xml"});
}

TEST(FileSystemReplaceWhole, RelativePathIsInTheWorkingFolder)
{
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string reason;
    // EXPECT and not ASSERT, so that a failure still reaches the chdir back; otherwise later tests
    // would run inside a folder that belongs to this one.
    EXPECT_TRUE(uni::FileSystem::replaceWhole("here.txt", "text", reason)) << reason;
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(readFile(dir / "here.txt"), "text");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"here.txt"});
}

TEST(FileSystemReplaceWhole, FailedWriteLeavesTheEarlierFileAndNoTemporaryFile)
{
    TempDir dir;
    writeFile(dir / "backup.xml", "earlier backup");
    writeFile(dir / "other.txt", "");
    std::string reason;
    for (const char* name : {"backup.xml", "new.xml"}) {
        SCOPED_TRACE(name);
        bool replaced = true;
        {
            // The block ends the limit before the checks, since it would also hit test output sent
            // to a regular file. Of the 4096 bytes only 100 fit, so the write breaks off partway.
            WritesFailBeyond limit(100);
            replaced = uni::FileSystem::replaceWhole(dir / name, std::string(4096, 'y'), reason);
        }
        EXPECT_FALSE(replaced);
        EXPECT_EQ(reason, std::strerror(EFBIG));
        EXPECT_EQ(readFile(dir / "backup.xml"), "earlier backup");
        // In the second round this also shows that new.xml was not left behind half written.
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"backup.xml", "other.txt"}));
    }
}

struct FolderSyncCase {
    const char* name;
    int error;
    const char* reason;
};

// GoogleTest finds this overload by the argument's type and prints the case name in reports
// instead of the raw bytes of the struct.
void PrintTo(const FolderSyncCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplaceWholeFolderSync : public testing::TestWithParam<FolderSyncCase> {
protected:
    // Runs after a failed test too, so an injected error cannot leak into later folder syncs.
    void TearDown() override { g_folderSyncError = 0; }
};

// The rename has happened when the folder is synced: the file is replaced
// either way, and the caller learns when the rename may not survive a crash.
TEST_P(ReplaceWholeFolderSync, ReplacesAndSaysWhenTheFolderWasNotSynced)
{
    TempDir dir;
    writeFile(dir / "backup.xml", "earlier backup");
    g_folderSyncError = GetParam().error;
    for (const char* name : {"backup.xml", "new.xml"}) {
        SCOPED_TRACE(name);
        // Filled beforehand to show that a full success clears the text. A caller has to read
        // reason even when the result is true, because empty means the folder was synced as well.
        std::string reason = "from an earlier call";
        EXPECT_TRUE(uni::FileSystem::replaceWhole(dir / name, "written", reason));
        EXPECT_EQ(reason, GetParam().reason);
        EXPECT_EQ(readFile(dir / name), "written");
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"backup.xml", "new.xml"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceWholeFolderSync,
    testing::Values(FolderSyncCase{"Synced", 0, ""},
                    FolderSyncCase{"SyncFails", EIO,
                                   "replaced, but the folder could not be synced: "
                                   "Input/output error"},
                    FolderSyncCase{"FolderCannotBeSynced", EINVAL,
                                   "replaced, but the folder could not be synced: "
                                   "Invalid argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// Something at the path that must stay as it is; `make` returns the path.
struct RefusedCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplaceWholeRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(ReplaceWholeRefuses, WhatIsNoRegularFileOfItsOwn)
{
    TempDir dir;
    writeFile(dir / "kept.txt", "kept");
    const std::string path = GetParam().make(dir);
    // Taken after make has run, so the link, fifo or folder it created counts as part of the state
    // to preserve.
    const std::set<std::string> before = namesIn(dir.path());
    struct stat was {};
    const bool existed = lstat(path.c_str(), &was) == 0;
    // One byte less than the zero-filled array is read, so the text always ends in a zero. Writing
    // to /proc/self/comm renames the process, which is why its content is compared afterwards.
    char comm[32] = {};
    std::ifstream("/proc/self/comm").read(comm, sizeof comm - 1);

    std::string reason;
    EXPECT_FALSE(uni::FileSystem::replaceWhole(path, "written", reason));
    EXPECT_EQ(reason, GetParam().reason);

    EXPECT_EQ(readFile(dir / "kept.txt"), "kept");
    EXPECT_EQ(namesIn(dir.path()), before);
    struct stat is {};
    EXPECT_EQ(lstat(path.c_str(), &is) == 0, existed);
    if (existed) {
        EXPECT_EQ(is.st_mode, was.st_mode);
        // The same mode could also belong to a new object of the same type; the inode number tells
        // the original from such a replacement.
        EXPECT_EQ(is.st_ino, was.st_ino);
    }
    EXPECT_EQ(readFile("/proc/self/comm"), comm);
}

// The mode of /proc/self/comm says regular file, so a check of the type alone would let it
// through. The name under /sys/kernel does not exist, so there the refusal cannot come from the
// file itself.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceWholeRefuses,
    testing::Values(
        RefusedCase{"LinkToAFile",
                    [](const TempDir& dir) {
                        symlink((dir / "kept.txt").c_str(), (dir / "link").c_str());
                        return dir / "link";
                    },
                    "a symbolic link"},
        RefusedCase{"DanglingLink",
                    [](const TempDir& dir) {
                        // The target does not exist: an open that followed the link would create
                        // new.txt, and the listing would show it.
                        symlink((dir / "new.txt").c_str(), (dir / "link").c_str());
                        return dir / "link";
                    },
                    "a symbolic link"},
        RefusedCase{"Fifo",
                    [](const TempDir& dir) {
                        mkfifo((dir / "fifo").c_str(), 0600);
                        return dir / "fifo";
                    },
                    "not a regular file"},
        RefusedCase{"Directory",
                    [](const TempDir& dir) {
                        mkdir((dir / "folder").c_str(), 0700);
                        return dir / "folder";
                    },
                    "not a regular file"},
        RefusedCase{"DirectoryWithTrailingSlash",
                    [](const TempDir& dir) { return dir.path() + "/"; }, "not a regular file"},
        RefusedCase{"Device", [](const TempDir&) { return std::string("/dev/null"); },
                    "not a regular file"},
        RefusedCase{"ProcessName", [](const TempDir&) { return std::string("/proc/self/comm"); },
                    "a file of the kernel, which cannot be replaced"},
        RefusedCase{"KernelSetting",
                    [](const TempDir&) { return std::string("/sys/kernel/new_file"); },
                    "a file of the kernel, which cannot be replaced"},
        RefusedCase{"MissingFolder", [](const TempDir& dir) { return dir / "missing/new.txt"; },
                    std::strerror(ENOENT)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSystemRegularOrMissing, SaysWhatElseIsThere)
{
    TempDir dir;
    writeFile(dir / "file", "x");
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A missing path is usable because a file can still be created there. A usable path must leave
    // reason empty.
    const struct {
        std::string path;
        bool usable;
        const char* reason;
    } cases[] = {
        {dir / "file", true, ""},
        {dir / "missing", true, ""},
        {dir / "link", false, "a symbolic link"},
        {dir / "fifo", false, "not a regular file"},
        {dir.path(), false, "not a regular file"},
        {"/dev/null", false, "not a regular file"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(uni::FileSystem::isRegularOrMissing(c.path, reason), c.usable) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
}

} // namespace
