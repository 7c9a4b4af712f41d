// Files, folders and waits for tests: one temporary folder, one way to read and write a file, one
// wait on a condition with a limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace testsim {

// A fresh folder under the system's temp folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        // A name nobody holds, made by this process alone (create_directory fails on one that is
        // there); canonical, as the system names it when it reports a working folder.
        constexpr int ATTEMPTS = 100;
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int i = 0; i < ATTEMPTS && path_.empty(); ++i) {
            const auto dir = base / ("ostra-" + std::to_string(random()) + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(dir, ec))
                path_ = std::filesystem::canonical(dir).string();
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        // A test may have taken the folder's own rights away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A file here with the bytes; its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

// Descriptors this process holds; a run must give back every one it opened.
inline int OpenFdCount()
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        ++n;
    return n;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file's bytes as they are (no line-end translation); empty when it cannot be read.
inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Number of lines of a simulator trace equal to line.
inline int CountTrace(const std::string& path, const std::string& line)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string TempDir::Write(const std::string& name, const std::string& bytes) const
{
    const std::string path = *this / name;
    WriteText(path, bytes);
    return path;
}

// How often what stands in text.
inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Until done() holds (true) or the limit has passed (false). For what another process does, which
// gives no event to wait on: the condition is looked at again every few milliseconds.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    constexpr auto LOOK_AGAIN = std::chrono::milliseconds(5);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(LOOK_AGAIN);
    }
}

}  // namespace testsim
