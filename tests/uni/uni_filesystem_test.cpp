#include "uni_filesystem.h"
#include "uni_test_files.h"

#include <gtest/gtest.h>

#include <cctype>


namespace {

using varno_test::kOtherUser;
using varno_test::lstatOf;
using varno_test::StdinOwnedBy;
using varno_test::TempDir;
using varno_test::writeFile;

class OwnershipFix : public testing::Test {
protected:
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
    const gid_t group = lstatOf(dir / "file").st_gid;
    StdinOwnedBy terminal(dir, kOtherUser);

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

    const std::pair<const char*, const char*> cases[] = {
        {"link_file", "target_file"},
        {"link_dir", "target_dir"},
        {"link_dir/", "target_dir"},
    };
    for (const auto& [link, target] : cases) {
        EXPECT_FALSE(uni::FileSystem::fixOwnership(dir / link)) << link;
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
    ASSERT_EQ(chown((dir / "file").c_str(), 4343, static_cast<gid_t>(-1)), 0);
    StdinOwnedBy terminal(dir, getuid());
    EXPECT_TRUE(uni::FileSystem::fixOwnership(dir / "file"));
    EXPECT_TRUE(uni::FileSystem::fixOwnership(dir / "missing"));
    EXPECT_EQ(lstatOf(dir / "file").st_uid, 4343u);
}

TEST_F(OwnershipFix, FailsWithStandardInputClosed)
{
    writeFile(dir / "file", "x");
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
    uni::FileSystem::checkFiles(files);
    EXPECT_EQ(files, (std::vector<std::string>{dir / "b", dir / "a"}));
    EXPECT_TRUE(uni::FileSystem::exists_not(dir / "missing"));
}

TEST(FileSystemNames, ValidFileNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"report.xml", true}, {"a b", true},  {"", false},     {" lead", false},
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
    for (std::size_t i = 0; i < 19; ++i) {
        const bool ok = i % 5 == 4 ? name[i] == '-'
                                   : std::isxdigit(static_cast<unsigned char>(name[i])) != 0;
        EXPECT_TRUE(ok) << name << " at " << i;
    }
    EXPECT_EQ(name.substr(19), ".xml");
    EXPECT_NE(first, second);
    EXPECT_FALSE(uni::FileSystem::exists(first));
}

} // namespace
