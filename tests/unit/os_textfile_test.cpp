// Whole-file writes of the settings file: the new bytes replace the old at once, nothing is left
// beside the file, and a link or the file's permissions survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "os/TextFile.h"
#include "tests/TestFiles.h"

using namespace ostra;

namespace fs = std::filesystem;

namespace {

using testsim::ReadText;
using testsim::TempDir;

size_t Entries(const fs::path& dir) { return size_t(std::distance(fs::directory_iterator(dir), {})); }

}  // namespace

TEST(TextFile, WholeFileRoundTripLeavesNothingBeside)
{
    TempDir dir;
    fs::path file = fs::path(dir.path()) / "a.ini";
    EXPECT_FALSE(os::ReadWholeFile(file.string()));
    const std::string texts[] = {"first\r\n", std::string("\0\xFF\r\n", 4), "", std::string(10000, 'x')};
    for (const std::string& text : texts) {
        ASSERT_TRUE(os::WriteWholeFile(file.string(), text));
        auto back = os::ReadWholeFile(file.string());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, text);
        EXPECT_EQ(Entries(dir.path()), 1u);
    }
    EXPECT_FALSE(os::ReadWholeFile(dir.path()));  // a folder is no file
}

TEST(TextFile, CreateIfAbsentNeverTruncates)
{
    TempDir dir;
    fs::path file = fs::path(dir.path()) / "b.ini";
    os::CreateIfAbsent(file.string());
    EXPECT_EQ(ReadText(file.string()), "");
    ASSERT_TRUE(os::WriteWholeFile(file.string(), "[a]\r\n"));
    os::CreateIfAbsent(file.string());
    EXPECT_EQ(ReadText(file.string()), "[a]\r\n");
}

TEST(TextFile, CurrentDirectoryFitsOrIsAbsent)
{
    auto full = os::CurrentDirectory(4096);
    ASSERT_TRUE(full);
    EXPECT_EQ(fs::path(*full), fs::current_path());
    // The terminator needs a place of its own.
    EXPECT_EQ(os::CurrentDirectory(full->size() + 1), full);
    EXPECT_FALSE(os::CurrentDirectory(full->size()));
}

#ifndef _WIN32
TEST(TextFile, LinksAndPermissionsSurviveAWrite)
{
    TempDir dir;
    fs::path target = fs::path(dir.path()) / "real.ini";
    fs::path link = fs::path(dir.path()) / "link.ini";
    ASSERT_TRUE(os::WriteWholeFile(target.string(), "old"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target, link);
    ASSERT_TRUE(os::WriteWholeFile(link.string(), "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(target.string()), "new");
    ASSERT_TRUE(os::WriteWholeFile(target.string(), "newer"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Entries(dir.path()), 2u);
}

TEST(TextFile, FolderClosedToNewFilesStillTakesTheWrite)
{
    TempDir dir;
    fs::path file = fs::path(dir.path()) / "c.ini";
    ASSERT_TRUE(os::WriteWholeFile(file.string(), "old"));
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    bool ok = os::WriteWholeFile(file.string(), "new");
    fs::permissions(dir.path(), fs::perms::owner_all);
    // The superuser may add files anyway; either way the file holds the new text and nothing is left.
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadText(file.string()), "new");
    EXPECT_EQ(Entries(dir.path()), 1u);
}
#endif
