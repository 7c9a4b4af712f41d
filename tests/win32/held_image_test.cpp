// The image the window opened is held: other programs may read it, none may write, replace or
// delete it until the window lets it go.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/HeldImage.h"

using namespace ostra;

namespace {

// The process id in the name keeps two runs at the same time off each other's files. GetTempPathA
// returns the length without the terminator, and the path ends in a backslash, so the name follows
// directly.
std::string TempPath(const char* name)
{
    char dir[MAX_PATH];
    const DWORD n = ::GetTempPathA(MAX_PATH, dir);
    return std::string(dir, n) + name + std::to_string(::GetCurrentProcessId()) + ".bin";
}

HANDLE OpenFor(const std::string& path, DWORD access)
{
    // Sharing everything means this open objects to no other handle, so a sharing violation comes
    // from what the existing holder allows. OPEN_EXISTING keeps a missing file from being created.
    return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TEST(HeldImage, OthersMayReadButNotWriteWhileHeld)
{
    const std::string path = TempPath("ostra-held-");
    const std::string other = TempPath("ostra-other-");
    // The unnamed stream is closed at the end of the statement, so the bytes are written and no
    // writing handle is left when Load opens the file.
    std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a');
    std::ofstream(other, std::ios::binary) << std::string(4096, '\x20');

    app::CHeldImage held;
    ASSERT_TRUE(held.Load(path)) << held.Why();
    ASSERT_EQ(held.Bytes()->Size(), 4096u);

    HANDLE reader = OpenFor(path, GENERIC_READ);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE)
        ::CloseHandle(reader);
    HANDLE writer = OpenFor(path, GENERIC_WRITE);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::CopyFileA(other.c_str(), path.c_str(), FALSE));  // as "copy /y" does
    EXPECT_FALSE(::DeleteFileA(path.c_str()));
    EXPECT_FALSE(held.ChangedOnDisk());

    // The same open that failed above must now succeed, which ties the refusal to the hold and not
    // to the file.
    held.Release();
    writer = OpenFor(path, GENERIC_WRITE);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);
    EXPECT_TRUE(::DeleteFileA(path.c_str()));
    ::DeleteFileA(other.c_str());
}
