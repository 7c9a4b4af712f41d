// The station's record: every line whole or absent, whatever the disk does, and a record path that
// cannot be written refused with the system's reason.
#include "app/StationRecord.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/SimFixture.h"

using namespace ostra;

namespace {

using testsim::ReadText;
using testsim::TempDir;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A disk that holds `room` more bytes, then fails as a full one does: a short write, then an error.
class FillingFile : public app::IRecordFile {
public:
    std::string bytes;
    size_t room = SIZE_MAX;
    bool syncFails = false;

    bool Open(const std::string&) override { return m_open = true; }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    std::string Why() const override { return m_why; }
    size_t Write(const void* data, size_t count) override
    {
        const size_t n = std::min(count, room);
        bytes.append(static_cast<const char*>(data), n);
        room -= n;
        if (n < count)
            m_why = std::strerror(ENOSPC);
        return n;
    }
    bool Sync() override
    {
        if (syncFails)
            m_why = std::strerror(EIO);
        return !syncFails;
    }
    bool Size(uint64_t& size) override
    {
        size = bytes.size();
        return true;
    }
    bool CutTo(uint64_t size) override
    {
        room += bytes.size() - size;
        bytes.resize(size);
        return true;
    }
    bool Lock() override { return true; }
    void Unlock() override {}
    bool EndsWhole() override { return bytes.empty() || bytes.back() == '\n'; }

private:
    bool m_open = false;
    std::string m_why;
};

std::string Line(int n) { return nlohmann::json({{"device", n}, {"text", std::string(40, 'x')}}).dump(); }

}  // namespace

// The disk fills up at every point of a line, or its flush fails: no line is torn, none glued to
// another; the lines wait, in order, and are all written once there is room again.
TEST(StationRecord, LineWholeOrNotAtAllWhereverTheDiskFills)
{
    const size_t lineBytes = Line(2).size() + 1;
    struct Case {
        const char* name;
        size_t room;
        bool syncFails;
        const char* why;
    };
    const Case cases[] = {
        {"full before the line", 0, false, std::strerror(ENOSPC)},
        {"full after one byte", 1, false, std::strerror(ENOSPC)},
        {"full mid-line", lineBytes / 2, false, std::strerror(ENOSPC)},
        {"full before the line end", lineBytes - 1, false, std::strerror(ENOSPC)},
        {"written, flush fails", SIZE_MAX, true, std::strerror(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<FillingFile>();
        FillingFile& disk = *owned;
        app::CStationRecord record(std::move(owned));
        std::string why;
        ASSERT_TRUE(record.Open("record.jsonl", why));
        ASSERT_TRUE(record.Keep(Line(1)));
        const std::string before = disk.bytes;

        disk.room = c.room;
        disk.syncFails = c.syncFails;
        EXPECT_FALSE(record.Keep(Line(2)));
        EXPECT_FALSE(record.Keep(Line(3)));
        EXPECT_FALSE(record.Retry());
        EXPECT_EQ(disk.bytes, before) << "nothing of a line that could not be kept";
        EXPECT_EQ(record.Pending(), 2u);
        EXPECT_EQ(record.PendingLines(), (std::vector<std::string>{Line(2), Line(3)}));
        EXPECT_EQ(record.Why(), c.why);

        disk.room = SIZE_MAX;
        disk.syncFails = false;
        EXPECT_TRUE(record.Retry());
        EXPECT_EQ(record.Pending(), 0u);
        EXPECT_EQ(record.Why(), "");
        EXPECT_EQ(Lines(disk.bytes), (std::vector<std::string>{Line(1), Line(2), Line(3)}));
        EXPECT_EQ(disk.bytes.back(), '\n');
    }
}

// A record file past its size limit fails as a full disk does, on the real file: the line is cut back
// and written whole once the limit is lifted.
TEST(StationRecord, RealFileCutBackToItsLastWholeLine)
{
    TempDir dir;
    const std::string path = dir / "record.jsonl";
    app::CStationRecord record;
    std::string why;
    ASSERT_TRUE(record.Open(path, why)) << why;
    ASSERT_TRUE(record.Keep(Line(1)));
    const std::string before = ReadText(path);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = before.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool keptWhileLimited = record.Keep(Line(2));
    const std::string whileLimited = ReadText(path);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(keptWhileLimited);
    EXPECT_EQ(whileLimited, before);
    EXPECT_EQ(record.Why(), std::strerror(EFBIG));
    EXPECT_TRUE(record.Retry());
    EXPECT_EQ(Lines(ReadText(path)), (std::vector<std::string>{Line(1), Line(2)}));
}

// A line left torn by a program that died mid-write stays as it was; the next line starts on its own.
TEST(StationRecord, LineAfterATornOneStartsOnItsOwn)
{
    TempDir dir;
    const std::string path = dir / "record.jsonl";
    std::ofstream(path, std::ios::binary) << Line(1) << "\n{\"dev";
    app::CStationRecord record;
    std::string why;
    ASSERT_TRUE(record.Open(path, why)) << why;
    ASSERT_TRUE(record.Keep(Line(2)));
    ASSERT_TRUE(record.Keep(Line(3)));
    EXPECT_EQ(ReadText(path), Line(1) + "\n{\"dev\n" + Line(2) + "\n" + Line(3) + "\n");
}

// What opens but cannot be written is refused at once, with the system's reason.
TEST(StationRecord, PathThatCannotBeWrittenRefusedWithTheReason)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe with a reader opens for writing; it is still no record.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // As root a file under /proc opens for writing and its flush fails; as anyone else it does not open.
    const std::string procWhy = std::strerror(::geteuid() == 0 ? EINVAL : EACCES);
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {"/dev/full", "it is not a regular file"},
        {dir.path(), "it is not a regular file"},
        {fifo, "it is not a regular file"},
        {"/proc/version", procWhy},
        {dir / "absent/record.jsonl", std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        app::CStationRecord record;
        std::string why;
        EXPECT_FALSE(record.Open(c.path, why));
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(record.IsOpen());
        EXPECT_FALSE(record.Keep(Line(1))) << "nothing is kept in a record that did not open";
    }
    ::close(reader);
}
