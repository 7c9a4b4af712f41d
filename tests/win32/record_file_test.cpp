// The station's record on Windows: lines appended at the end, a line cut back, a folder refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/StationRecord.h"
#include "os/File.h"

using namespace ostra;

namespace {

std::string Slurp(const std::string& path)
{
    // Binary mode keeps line ends as stored, so a "\r\n" would show up in the comparison. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TempPath(const char* name)
{
    char dir[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

}  // namespace

TEST(RecordFileW32, AppendsAtTheEndAndCutsBack)
{
    const std::string path = TempPath("ostra-record-test.jsonl");
    ::DeleteFileA(path.c_str());
    {
        // The inner block ends this object's life before the record opens the same path.
        os::AppendFile file;
        ASSERT_TRUE(file.Open(path)) << file.Why();
        ASSERT_TRUE(file.Lock()) << file.Why();
        EXPECT_EQ(file.Write("one\n", 4), 4u);
        uint64_t size = 0;
        ASSERT_TRUE(file.Size(size));
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(file.Write("tw", 2), 2u);
        // The size was taken after "one\n", so cutting from 6 bytes back to 4 removes the partial
        // "tw" and keeps the whole line.
        EXPECT_TRUE(file.CutTo(size));
        EXPECT_TRUE(file.Sync()) << file.Why();
        file.Unlock();
    }
    // Another opening writes at the end, not where the first began.
    app::CStationRecord record;
    std::string why;
    ASSERT_TRUE(record.Open(path, why)) << why;
    EXPECT_TRUE(record.Keep("{\"two\":2}"));
    record.Close();
    // Keep was given no line end, so the final "\n" is the record's own: 4 bytes kept plus 9 and
    // the newline make 14.
    EXPECT_EQ(Slurp(path), "one\n{\"two\":2}\n");
    ::DeleteFileA(path.c_str());
}

TEST(RecordFileW32, FolderRefusedWithTheReason)
{
    char dir[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, dir);
    app::CStationRecord record;
    std::string why;
    EXPECT_FALSE(record.Open(dir, why));
    EXPECT_EQ(why, "it is not a regular file");
    // The missing parent folder is not created, and the reason replaces the one left in why by the
    // call before.
    EXPECT_FALSE(record.Open(TempPath("no-such-folder\\record.jsonl"), why));
    EXPECT_EQ(why, "No such file or directory");
}
