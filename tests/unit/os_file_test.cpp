// The platform file seam and the image file on top of it.
#include "image/ImageFile.h"
#include "os/File.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostra;

namespace fs = std::filesystem;

using testsim::ReadText;
using testsim::TempDir;

TEST(ReadOnlyFileTest, RefusesAtOnceWhatIsNoRegularFile)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    struct Case {
        const char* name;
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {"pipe without a writer", fifo, "not a regular file"},
        {"directory", dir / "sub", "not a regular file"},
        {"device", "/dev/null", "not a regular file"},
        {"missing", dir / "absent", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::ReadOnlyFile f;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(f.Open(c.path));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "never waits for a writer";
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(f.Why(), c.why);
        EXPECT_EQ(f.Size(), 0u);
    }
}

TEST(ReadOnlyFileTest, SizeAndReadsAtOffsets)
{
    TempDir dir;
    const std::string path = dir.Write("ten", "0123456789");
    os::ReadOnlyFile f;
    ASSERT_TRUE(f.Open(path));
    EXPECT_EQ(f.Size(), 10u);
    struct Case {
        uint64_t offset;
        size_t count;
        std::string expected;
    };
    const Case cases[] = {
        {0, 4, "0123"}, {6, 10, "6789"}, {10, 3, ""}, {200, 3, ""}, {UINT64_MAX - 1, 3, ""}, {3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string buf(c.count, '#');
        const size_t n = f.ReadAt(c.offset, buf.data(), c.count);
        EXPECT_EQ(buf.substr(0, n), c.expected);
    }
    f.Close();
    char b;
    EXPECT_EQ(f.ReadAt(0, &b, 1), 0u);
}

TEST(ReadOnlyFileTest, ExclusiveHoldsOutOnlyOtherExclusiveOpeners)
{
    TempDir dir;
    const std::string path = dir.Write("img", "x");
    os::ReadOnlyFile first, second, shared;
    ASSERT_TRUE(first.Open(path, os::ReadOnlyFile::Sharing::Exclusive));
    EXPECT_FALSE(second.Open(path, os::ReadOnlyFile::Sharing::Exclusive));
    EXPECT_EQ(second.Why(), "another program holds it");
    EXPECT_TRUE(shared.Open(path, os::ReadOnlyFile::Sharing::Shared));
    first.Close();
    EXPECT_TRUE(second.Open(path, os::ReadOnlyFile::Sharing::Exclusive)) << "Close releases the lock";
}

TEST(ImageFileTest, ReadsSharedAndRefusesPipes)
{
    TempDir dir;
    const std::string path = dir.Write("img", "abcdef");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    image::CImageFile a, b;
    EXPECT_FALSE(a.Open(fifo));
    ASSERT_TRUE(a.Open(path));
    EXPECT_TRUE(b.Open(path)) << "another reader of the image is let in";
    b.Close();
    EXPECT_EQ(a.GetLength(), 6u);
    EXPECT_EQ(a.Seek(-2, image::CImageFile::From::End), 4);
    char buf[4] = {};
    EXPECT_EQ(a.Read(buf, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(a.GetPosition(), 6);
    EXPECT_EQ(a.Seek(-7, image::CImageFile::From::Current), -1);
    EXPECT_EQ(a.GetPosition(), 6) << "a refused seek leaves the position";
    a.Close();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(a.GetPosition(), 0);
    EXPECT_TRUE(b.Open(path));
}

TEST(AppendFileTest, CreatesThenAppends)
{
    TempDir dir;
    const std::string path = dir / "log.txt";
    {
        os::AppendFile log;
        ASSERT_TRUE(log.Open(path));
        EXPECT_TRUE(log.Append("one\n", 4));
    }
    os::AppendFile log;
    ASSERT_TRUE(log.Open(path));
    EXPECT_TRUE(log.Append("two\n", 4));
    log.Close();
    EXPECT_FALSE(log.Append("x", 1)) << "a closed log writes nothing";
    EXPECT_EQ(ReadText(path), "one\ntwo\n");
}

TEST(AppendFileTest, RefusesWhatCannotBeWritten)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    os::AppendFile log;
    EXPECT_FALSE(log.Open(fifo)) << "a pipe nobody reads is not waited on";
    EXPECT_FALSE(log.Open(dir / "no-such-dir/log.txt"));
    EXPECT_FALSE(log.IsOpen());
}
