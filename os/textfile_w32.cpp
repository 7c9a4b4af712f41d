#include "os/TextFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace ostra::os {

namespace {

constexpr DWORD READ_CHUNK = 4096;

bool WriteAll(HANDLE h, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // WriteFile counts in a DWORD, so a longer string goes out in slices of at most MAXDWORD
        // bytes.
        DWORD want = DWORD(std::min<size_t>(bytes.size() - done, MAXDWORD));
        if (!::WriteFile(h, bytes.data() + done, want, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

bool WriteInPlace(const std::string& path, const std::string& bytes)
{
    // CREATE_ALWAYS empties an existing file at once, which is why this is the second choice after
    // the temporary file.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(h, bytes);
    return ::CloseHandle(h) && ok;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    // The share flags let the open succeed while another program holds the file open for reading
    // or writing.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string text;
    char buf[READ_CHUNK];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            ::CloseHandle(h);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, n);
    }
    ::CloseHandle(h);
    return text;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    static std::atomic<unsigned> serial{0};
    std::string temp = path + "." + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++serial) + ".new";
    HANDLE h = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return WriteInPlace(path, bytes);  // a folder we may not add files to
    bool ok = WriteAll(h, bytes);
    // The handle was opened without sharing, so it has to be closed before the file can be moved.
    ok = ::CloseHandle(h) && ok;
    if (ok && ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileA(temp.c_str());
    // If the temporary file could not be filled, ok is false and the target is left untouched.
    return ok && WriteInPlace(path, bytes);  // e.g. the file is open in another program
}

void CreateIfAbsent(const std::string& path)
{
    // OPEN_ALWAYS creates a missing file and opens an existing one without emptying it.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
}

std::optional<std::string> CurrentDirectory(size_t maxChars)
{
    std::vector<char> buf(maxChars == 0 ? 1 : maxChars);
    // With a buffer of 10, a path of 9 characters fits; one of 10 makes the call return 11, which
    // is rejected below.
    DWORD n = ::GetCurrentDirectoryA(DWORD(buf.size()), buf.data());
    // On success the length without the terminator; when too small, the size needed.
    if (n == 0 || n >= buf.size())
        return std::nullopt;
    return std::string(buf.data(), n);
}

}  // namespace ostra::os
