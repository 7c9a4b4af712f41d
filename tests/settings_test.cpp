/*
 * Checks the settings code on real files in scratch directories: where the path comes from, how
 * values are read, and what a write does to the text around it. CreateSettingsFile and
 * BuildIniPath take no directory and work from the current one, so their tests first move there
 * with InDirectory, which returns at the end of its scope. The tables for reading and writing pass
 * a full path instead, and put the file in a known state before each row so that no row sees what
 * the previous one left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/Profile.h"
#include "image_support.h"

using namespace imagetest;

namespace {

// Runs the test body in another working directory and comes back.
class InDirectory {
public:
    // Failure is only recorded, so a test must check ok() before it touches files by a relative
    // name, or it would work in the directory it started from.
    explicit InDirectory(const std::string& dir)
    {
        char buf[4096];
        // If the current directory cannot be read, saved_ stays empty and the destructor makes no
        // attempt to return.
        if (::getcwd(buf, sizeof buf))
            saved_ = buf;
        ok_ = ::chdir(dir.c_str()) == 0;
    }
    ~InDirectory()
    {
        if (!saved_.empty() && ::chdir(saved_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_;
    }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// A directory whose path has exactly the given length, below base.
std::string DirOfLength(const std::string& base, size_t length)
{
    // A length not above that of base gives base back unchanged, and one exactly a character
    // longer cannot be met with a proper name. The caller therefore compares the resulting length
    // with the one it asked for.
    std::string path = base;
    while (path.size() < length) {
        size_t remaining = length - path.size();
        // One character goes to the separator. The limit of 100 keeps each name well below the 255
        // bytes that common file systems allow, so only the whole path gets long.
        size_t part = std::min<size_t>(remaining - 1, 100);
        // With 102 characters to go, a part of 100 would use 101 and leave one, enough for a slash
        // but no name. Taking 99 leaves two, which become "/d".
        if (remaining - 1 - part == 1)
            --part;  // never leave room for a separator alone
        path += "/" + std::string(part, 'd');
        // Created level by level, because create_directory makes only the last directory of a
        // path. One left by an earlier row is no error.
        std::filesystem::create_directory(path);
    }
    return path;
}

}  // namespace

TEST(Settings, CreatedEmptyAndNeverTruncated)
{
    ScratchDir dir;
    // Declared after the scratch directory, so it is destroyed first and the process has left the
    // directory before dir is destroyed.
    InDirectory in(dir.path());
    ASSERT_TRUE(in.ok());
    CreateSettingsFile();
    ASSERT_TRUE(std::filesystem::exists(dir / INI_FILE_NAME));
    EXPECT_EQ(ReadText(dir / INI_FILE_NAME), "");
    WriteText(dir / INI_FILE_NAME, "[a]\nb=c\n");
    // The second call meets a file with content and must leave it as it is.
    CreateSettingsFile();
    EXPECT_EQ(ReadText(dir / INI_FILE_NAME), "[a]\nb=c\n");
}

TEST(Settings, PathIsTheWorkingDirectoryAndTheName)
{
    ScratchDir dir;
    // The working directory is reported with symbolic links resolved, so the expected path must be
    // resolved too, or the comparison would fail where the temporary directory is reached through
    // a link.
    std::string canonical = std::filesystem::canonical(dir.path()).string();
    // The full path must fit in 260 characters with its terminator: 259 fits, 260 does not.
    const size_t nameAndSlash = std::string(INI_FILE_NAME).size() + 1;
    struct Case {
        size_t dirLength;
        // A length of 0 stands for the scratch directory itself. Subtracting nameAndSlash makes
        // the full path, not the directory, come out at exactly 259 or 260 characters.
        bool fits;
    } cases[] = {{0, true}, {259 - nameAndSlash, true}, {260 - nameAndSlash, false}, {400, false}};
    for (const auto& c : cases) {
        std::string where = c.dirLength ? DirOfLength(canonical, c.dirLength) : canonical;
        ASSERT_TRUE(c.dirLength == 0 || where.size() == c.dirLength);
        InDirectory in(where);
        ASSERT_TRUE(in.ok()) << where;
        std::string path = BuildIniPath();
        if (c.fits) {
            EXPECT_EQ(path, where + "/" + INI_FILE_NAME) << where.size();
        } else {
            EXPECT_EQ(path, "") << where.size();
        }
    }
}

TEST(Settings, NoPathReadsDefaultsAndWritesNothing)
{
    ScratchDir dir;
    InDirectory in(dir.path());
    ASSERT_TRUE(in.ok());
    WriteText(INI_FILE_NAME, "[logging]\nlog enabled=1\n");
    // The file in the working directory does hold this key, so a fallback to it would give 1
    // instead of the default.
    EXPECT_EQ(ProfileGetString("logging", "log enabled", " ", 10, ""), " ");
    EXPECT_EQ(ProfileGetInt("logging", "log enabled", 0, ""), 0);
    EXPECT_FALSE(ProfileWriteString("logging", "log enabled", "2", ""));
    EXPECT_EQ(ReadText(INI_FILE_NAME), "[logging]\nlog enabled=1\n");
}

TEST(Settings, ReadingText)
{
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        const char* section;
        const char* key;
        // Counts the terminator, as a C buffer would: 10 leaves room for 9 characters, so "Check
        // On and more" becomes "Check On " with its last space. The cut therefore comes after the
        // trimming of spaces.
        size_t buffer;
        std::string expected;
    } cases[] = {
        {"no file", nullptr, "latest_file", "FILE_PATH", 260, " "},
        {"empty file", "", "latest_file", "FILE_PATH", 260, " "},
        {"exact value", "[Auto Connect Check Box]\nAuto Connect State=Check On\n", "Auto Connect Check Box",
         "Auto Connect State", 10, "Check On"},
        {"letter case of the value kept", "[Auto Connect Check Box]\nAuto Connect State=check on\n",
         "Auto Connect Check Box", "Auto Connect State", 10, "check on"},
        {"names match in any letter case", "[AUTO connect CHECK box]\nauto CONNECT state=Check Off\n",
         "Auto Connect Check Box", "Auto Connect State", 10, "Check Off"},
        {"cut to the buffer", "[Auto Connect Check Box]\nAuto Connect State=Check On and more\n",
         "Auto Connect Check Box", "Auto Connect State", 10, "Check On "},
        {"default cut too", "", "s", "k", 3, " "},
        {"spaces around the sign", "[s]\n  k  =  v w  \n", "s", "k", 260, "v w"},
        {"CRLF lines", "[s]\r\nk=v\r\nx=y\r\n", "s", "k", 260, "v"},
        {"missing key", "[s]\nk=v\n", "s", "other", 260, " "},
        {"key of another section", "[t]\nk=v\n[s]\nj=w\n", "s", "k", 260, " "},
        {"first section of that name", "[s]\nk=1\n[S]\nk=2\n", "s", "k", 260, "1"},
        {"first key of that name", "[s]\nk=1\nK=2\n", "s", "k", 260, "1"},
        {"empty value", "[s]\nk=\n", "s", "k", 260, ""},
        {"quotes around the value", "[s]\nk=\"a b\"\n", "s", "k", 260, "a b"},
        {"comment line", "[s]\n;k=1\nk=2\n", "s", "k", 260, "2"},
        {"equals sign in the value", "[s]\nk=a=b\n", "s", "k", 260, "a=b"},
        {"no final line break", "[s]\nk=v", "s", "k", 260, "v"},
    };
    ScratchDir dir;
    std::string ini = dir / INI_FILE_NAME;
    for (const auto& c : cases) {
        std::filesystem::remove(ini);
        if (c.file)
            WriteText(ini, c.file);
        // The default is a single space, so a missing key can be told from a key that is present
        // without a value.
        EXPECT_EQ(ProfileGetString(c.section, c.key, " ", c.buffer, ini), c.expected) << c.name;
    }
}

TEST(Settings, ReadingNumbers)
{
    struct Case {
        // Text that does not begin with a number reads as 0, not as the default 7, which a missing
        // key gives. Reading stops at the first character that is no digit, so "12abc" is 12, and
        // a number too large is held at the largest int.
        const char* value;  // nullptr: no key
        int expected;
    } cases[] = {{"1", 1}, {"0", 0}, {"2", 2}, {" 1 ", 1}, {"12abc", 12}, {"abc", 0},
                 {"", 7}, {"-3", -3}, {"99999999999", 2147483647}, {nullptr, 7}};
    ScratchDir dir;
    std::string ini = dir / INI_FILE_NAME;
    for (const auto& c : cases) {
        WriteText(ini, c.value ? std::string("[logging]\nlog enabled=") + c.value + "\n" : "[logging]\n");
        EXPECT_EQ(ProfileGetInt("logging", "log enabled", 7, ini), c.expected) << (c.value ? c.value : "(none)");
    }
}

TEST(Settings, Writing)
{
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* section;
        const char* key;
        const char* value;
        // The whole file is compared. A replaced line keeps the file's spelling of the key but
        // loses the spaces around the sign. A new key goes after the last entry of its section,
        // ahead of the blank line, and a last line without a line break gets one before a new
        // section is added.
        const char* after;
    } cases[] = {
        {"new file", nullptr, "Auto Connect Check Box", "Auto Connect State", "Check On",
         "[Auto Connect Check Box]\nAuto Connect State=Check On\n"},
        {"empty file", "", "latest_file", "FILE_PATH", "/x/y z.bin", "[latest_file]\nFILE_PATH=/x/y z.bin\n"},
        {"replaced in place, others kept",
         "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n", "latest_file",
         "FILE_PATH", "/b.bin", "[latest_file]\nFILE_PATH=/b.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n"},
        {"key spelling of the file kept", "[Latest_File]\nfile_path = /a.bin\n", "latest_file", "FILE_PATH",
         "/b.bin", "[Latest_File]\nfile_path=/b.bin\n"},
        {"new key at the end of its section", "[latest_file]\nFILE_PATH=/a.bin\n\n[logging]\nlog enabled=1\n",
         "latest_file", "FILE_NAME", "a.bin",
         "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n\n[logging]\nlog enabled=1\n"},
        {"new section at the end", "[logging]\nlog enabled=1", "latest_file", "FILE_NAME", "a.bin",
         "[logging]\nlog enabled=1\n[latest_file]\nFILE_NAME=a.bin\n"},
        {"CRLF file stays CRLF", "; settings\r\n[s]\r\nk=1\r\n", "s", "k", "2", "; settings\r\n[s]\r\nk=2\r\n"},
        {"comments kept", "; settings\n[s]\n; old\nk=1\n", "s", "k", "2", "; settings\n[s]\n; old\nk=2\n"},
    };
    ScratchDir dir;
    std::string ini = dir / INI_FILE_NAME;
    for (const auto& c : cases) {
        std::filesystem::remove(ini);
        if (c.before)
            WriteText(ini, c.before);
        EXPECT_TRUE(ProfileWriteString(c.section, c.key, c.value, ini)) << c.name;
        EXPECT_EQ(ReadText(ini), c.after) << c.name;
        // Reading back shows that reader and writer agree, also where the file spells the names in
        // other letter case.
        EXPECT_EQ(ProfileGetString(c.section, c.key, " ", 260, ini), c.value) << c.name;
    }
}

TEST(Settings, ToggledStateKeepsTheOtherSections)
{
    ScratchDir dir;
    std::string ini = dir / INI_FILE_NAME;
    WriteText(ini, "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n");
    // The first write has to add the section and the other three find it, so a writer that always
    // appended would leave several copies.
    for (const char* state : {"Check On", "Check Off", "Check On", "Check Off"})
        ProfileWriteString("Auto Connect Check Box", "Auto Connect State", state, ini);
    EXPECT_EQ(ReadText(ini), "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n"
                             "[Auto Connect Check Box]\nAuto Connect State=Check Off\n");
    EXPECT_EQ(ProfileGetInt("logging", "log enabled", 0, ini), 1);
}

TEST(Settings, UnwritableFileFailsQuietly)
{
    ScratchDir dir;
    // A path below a regular file cannot be created, not even by the superuser.
    WriteText(dir / "plain", "x");
    // The slash operator binds before the plus, so this appends to the path of the regular file
    // and treats it as a directory.
    std::string ini = dir / "plain" + "/" + INI_FILE_NAME;
    EXPECT_FALSE(ProfileWriteString("s", "k", "v", ini));
    EXPECT_EQ(ProfileGetString("s", "k", " ", 10, ini), " ");
    // A file that cannot be opened reads like a missing key: the caller gets its own default and
    // no error.
    EXPECT_EQ(ProfileGetInt("s", "k", 4, ini), 4);
}
