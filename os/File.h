// Files as the core needs them: an image read at offsets, and a log appended to. One implementation
// per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostra::os {

// A regular file opened for reading. Anything else (a directory, a pipe, a device) is refused at
// once, without waiting for a writer.
class ReadOnlyFile {
public:
    enum class Sharing {
        Shared,     // other programs may read and write it too
        Exclusive,  // fails when another program holds it; holds it until closed
        // Others may read it but not write, replace or delete it until closed; fails when another
        // program has it open for writing. Windows enforces it; POSIX has no such lock (Shared).
        ReadersOnly,
    };

    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False, with Why() telling the reason, when the file cannot be had as asked.
    bool Open(const std::string& path, Sharing sharing = Sharing::Shared);
    void Close();
    bool IsOpen() const { return m_handle != INVALID; }
    // Reason of the last failed Open, for a message.
    const std::string& Why() const { return m_why; }

    // 0 when closed or unknown.
    uint64_t Size() const;
    // Up to count bytes from offset; short at the end of the file, 0 on error.
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) const;

private:
    static constexpr intptr_t INVALID = -1;
    intptr_t m_handle = INVALID;
    std::string m_why;
};

// A file that only grows: created when absent, every write goes to its end. Only a regular file is
// taken: a device, a pipe or a directory is refused.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // False, with Why() telling the system's reason, when the file cannot be had.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_handle != INVALID; }
    // Reason of the last failed call, for a message.
    const std::string& Why() const { return m_why; }

    // The whole of data, or false.
    bool Append(const void* data, size_t count);
    // Up to count bytes at the end: fewer when the disk fills up or a write fails (Why() telling).
    size_t Write(const void* data, size_t count);
    // What was appended is on the disk when this returns true.
    bool Sync();
    bool Size(uint64_t& size);
    // Cuts the file back to size bytes, taking back what was appended after.
    bool CutTo(uint64_t size);
    // Between Lock and Unlock no other program that locks the file appends to it or cuts it. Best
    // effort: where the file system has no locks, false and nothing held.
    bool Lock();
    void Unlock();

private:
    // ok, else the system's reason of the call that failed kept for Why().
    bool Check(bool ok);

    static constexpr intptr_t INVALID = -1;
    intptr_t m_handle = INVALID;
    std::string m_why;
};

}  // namespace ostra::os
