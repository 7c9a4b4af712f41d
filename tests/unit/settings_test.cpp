// The settings file: our own reader and writer, and the platform's functions (on Windows the
// system's own, which the shared cases hold the two to alike).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/Profile.h"
#include "os/SystemProfile.h"
#include "os/TextFile.h"
#include "tests/TestFiles.h"

using namespace ostra;

namespace fs = std::filesystem;

namespace {

using testsim::ReadText;
using testsim::TempDir;
using testsim::WriteText;

// Runs the test body in another working directory and comes back.
class InDirectory {
public:
    // Does not throw when the directory cannot be entered; the caller has to ask ok() before
    // relying on relative names. The working directory belongs to the whole process, so two of
    // these must not be in use on different threads.
    explicit InDirectory(const std::string& dir)
    {
        std::error_code ec;
        saved_ = fs::current_path(ec);
        fs::current_path(dir, ec);
        ok_ = !ec;
    }
    // Declare the object after the TempDir it enters: it is then destroyed first, and the process
    // has left the directory by the time the TempDir goes. A failure is reported and not thrown,
    // as a destructor must not throw here.
    ~InDirectory()
    {
        std::error_code ec;
        fs::current_path(saved_, ec);
        if (ec)
            ADD_FAILURE() << "cannot return to " << saved_;
    }
    bool ok() const { return ok_; }

private:
    fs::path saved_;
    bool ok_ = false;
};

// A directory whose path has exactly the given length, below base.
std::string DirOfLength(const std::string& base, size_t length)
{
    // The length has to exceed that of base by at least two, room for a separator and one letter;
    // a base that is already long enough comes back as it is.
    std::string path = base;
    while (path.size() < length) {
        size_t remaining = length - path.size();
        // One is taken off for the separator, and a name has at most 100 characters, well within
        // what file systems allow for one name.
        size_t part = std::min<size_t>(remaining - 1, 100);
        // With 102 characters to go, a name of 100 and its separator would leave one. Shortened to
        // 99 it leaves two, which the next pass fills with a separator and one letter.
        if (remaining - 1 - part == 1)
            --part;  // never leave room for a separator alone
        path += os::PATH_SEPARATOR + std::string(part, 'd');
        std::error_code ec;
        // Creates one level at a time, so it has to run on each pass. An error is not looked at
        // here; it shows when the caller tries to enter the directory.
        fs::create_directory(path, ec);
    }
    return path;
}

// One reader and writer of settings files.
struct Impl {
    // The two sets of functions have the same signatures, so one table of cases can run through
    // either by pointer. The arguments of getString are the section, the key, the default, the
    // buffer size with its terminator, and the file.
    const char* name;
    std::string (*getString)(const std::string&, const std::string&, const std::string&, size_t, const std::string&);
    int (*getInt)(const std::string&, const std::string&, int, const std::string&);
    bool (*writeString)(const std::string&, const std::string&, const std::string&, const std::string&);
    bool system;  // the system's own functions
};

// Our own functions are tested on each platform, the system's only where there are some.
std::vector<Impl> Impls()
{
    std::vector<Impl> impls{{"own", app::IniGetString, app::IniGetInt, app::IniWriteString, false}};
    if (os::HAS_SYSTEM_PROFILE)
        impls.push_back({"system", app::ProfileGetString, app::ProfileGetInt, app::ProfileWriteString, true});
    return impls;
}

// Puts a zero byte after each character, so "[s" becomes FF FE 5B 00 73 00. The text must be
// ASCII: a longer UTF-8 character would be torn into several units. The byte-order mark is
// included, so a second piece joined to a first has to drop its first two bytes.
std::string Utf16Le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The same with the zero byte first: "[s" becomes FE FF 00 5B 00 73.
std::string Utf16Be(const std::string& ascii)
{
    std::string out = "\xFE\xFF";
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

const std::string BOM8 = "\xEF\xBB\xBF";

}  // namespace

// The function takes no path and works in the current directory, hence the InDirectory. The second
// call finds a file with content and must leave it alone, or each start would lose the settings.
TEST(Settings, CreatedEmptyAndNeverTruncated)
{
    TempDir dir;
    InDirectory in(dir.path());
    ASSERT_TRUE(in.ok());
    app::CreateSettingsFile();
    ASSERT_TRUE(fs::exists(dir / app::INI_FILE_NAME));
    EXPECT_EQ(ReadText(dir / app::INI_FILE_NAME), "");
    WriteText(dir / app::INI_FILE_NAME, "[a]\nb=c\n");
    app::CreateSettingsFile();
    EXPECT_EQ(ReadText(dir / app::INI_FILE_NAME), "[a]\nb=c\n");
}

TEST(Settings, PathIsTheWorkingDirectoryAndTheName)
{
    TempDir dir;
    // The full path must fit in 260 characters with its terminator: 259 fits, 260 does not.
    const size_t nameAndSeparator = std::string(app::INI_FILE_NAME).size() + 1;
    struct Case {
        size_t dirLength;
        bool fits;
    } cases[] = {{0, true}, {259 - nameAndSeparator, true}, {260 - nameAndSeparator, false}, {400, false}};
    // A directory length of 0 stands for the temporary directory itself, the ordinary case.
    for (const auto& c : cases) {
        std::string where = c.dirLength ? DirOfLength(dir.path(), c.dirLength) : dir.path();
        ASSERT_TRUE(c.dirLength == 0 || where.size() == c.dirLength);
        InDirectory in(where);
        // Windows refuses working directories as long as the last one; there is nothing to build then.
        if (!in.ok() && os::HAS_SYSTEM_PROFILE && where.size() + 1 > app::MAX_PATH_CHARS)
            continue;
        ASSERT_TRUE(in.ok()) << where;
        std::string path = app::BuildIniPath();
        if (c.fits) {
            EXPECT_EQ(path, where + os::PATH_SEPARATOR + app::INI_FILE_NAME) << where.size();
        } else {
            // An empty string is how a path that does not fit is reported. The next test hands
            // that empty string to the reader and writer.
            EXPECT_EQ(path, "") << where.size();
        }
    }
}

TEST(Settings, NoPathReadsDefaultsAndWritesNothing)
{
    TempDir dir;
    InDirectory in(dir.path());
    ASSERT_TRUE(in.ok());
    // A real settings file lies in the working directory, so a function that fell back to it on an
    // empty path would give itself away by returning 1 or by changing the file.
    WriteText(app::INI_FILE_NAME, "[logging]\nlog enabled=1\n");
    for (const Impl& impl : Impls()) {
        SCOPED_TRACE(impl.name);
        EXPECT_EQ(impl.getString("logging", "log enabled", " ", 10, ""), " ");
        EXPECT_EQ(impl.getInt("logging", "log enabled", 0, ""), 0);
        EXPECT_FALSE(impl.writeString("logging", "log enabled", "2", ""));
        EXPECT_EQ(ReadText(app::INI_FILE_NAME), "[logging]\nlog enabled=1\n");
    }
}

// The default is a single space throughout, which keeps a missing key apart from a key with an
// empty value: the first reads as " ", the second as "". The buffer size counts the terminator, so
// 10 leaves nine characters and "Check On and more" becomes "Check On " with its last space, as
// blanks are trimmed before the cut. In a UTF-16 file the size counts characters of the decoded
// value, not bytes of the file.
TEST(Settings, ReadingText)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        const char* section;
        const char* key;
        size_t buffer;
        std::string expected;
    } cases[] = {
        {"no file", std::nullopt, "latest_file", "FILE_PATH", 260, " "},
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
        {"a buffer of one holds only the terminator", "", "s", "k", 1, ""},
        {"spaces around the sign", "[s]\n  k  =  v w  \n", "s", "k", 260, "v w"},
        {"tabs around the sign", "[s]\n\tk\t=\tv\t\n", "s", "k", 260, "v"},
        {"CRLF lines", "[s]\r\nk=v\r\nx=y\r\n", "s", "k", 260, "v"},
        {"missing key", "[s]\nk=v\n", "s", "other", 260, " "},
        {"key without a sign", "[s]\nk\nj=1\n", "s", "k", 260, " "},
        {"key of another section", "[t]\nk=v\n[s]\nj=w\n", "s", "k", 260, " "},
        {"first section of that name", "[s]\nk=1\n[S]\nk=2\n", "s", "k", 260, "1"},
        {"first key of that name", "[s]\nk=1\nK=2\n", "s", "k", 260, "1"},
        {"empty value", "[s]\nk=\n", "s", "k", 260, ""},
        {"quotes around the value", "[s]\nk=\"a b\"\n", "s", "k", 260, "a b"},
        {"single quotes around the value", "[s]\nk='a'\n", "s", "k", 260, "a"},
        {"an unmatched quote stays", "[s]\nk=\"a\n", "s", "k", 260, "\"a"},
        {"comment line", "[s]\n;k=1\nk=2\n", "s", "k", 260, "2"},
        {"a hash mark begins a key, not a comment", "[s]\n#k=1\n", "s", "#k", 260, "1"},
        {"equals sign in the value", "[s]\nk=a=b\n", "s", "k", 260, "a=b"},
        {"no final line break", "[s]\nk=v", "s", "k", 260, "v"},
        {"text after the closing bracket", "[s]x\nk=v\n", "s", "k", 260, "v"},
        {"spaces inside the brackets", " [ s ] \nk=v\n", "s", "k", 260, "v"},
        {"names asked for with spaces", "[s]\nk=v\n", "  s ", " k  ", 260, "v"},
        {"an unclosed bracket opens no section", "[s\nk=v\n", "s", "k", 260, " "},
        {"keys after an unclosed bracket stay in the section before", "[a]\n[s\nk=v\n", "a", "k", 260, "v"},
        {"UTF-8 byte-order mark before the first section", BOM8 + "[logging]\r\nlog enabled=1\r\n", "logging",
         "log enabled", 10, "1"},
        {"UTF-8 byte-order mark before a comment", BOM8 + "; c\r\n[s]\r\nk=v\r\n", "s", "k", 10, "v"},
        {"UTF-16", Utf16Le("[logging]\r\nlog enabled=1\r\n[s]\r\nk=v w\r\n"), "s", "k", 10, "v w"},
        {"UTF-16, first section", Utf16Le("[logging]\r\nlog enabled=1\r\n"), "logging", "log enabled", 10, "1"},
        {"UTF-16 with LF lines", Utf16Le("[s]\nk=v\n"), "s", "k", 10, "v"},
        {"UTF-16, cut to the buffer", Utf16Le("[s]\r\nk=abcdef\r\n"), "s", "k", 4, "abc"},
        {"UTF-16 big-endian", Utf16Be("[s]\r\nk=v\r\n"), "s", "k", 10, "v"},
        {"UTF-16 byte-order mark alone", std::string("\xFF\xFE"), "s", "k", 10, " "},
    };
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    for (const Impl& impl : Impls()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(impl.name) + ": " + c.name);
            // Each case starts without a file, so the case with no file does not find the one of
            // the case before.
            fs::remove(ini);
            if (c.file)
                WriteText(ini, *c.file);
            EXPECT_EQ(impl.getString(c.section, c.key, " ", c.buffer, ini), c.expected);
        }
    }
}

// A path is read whole however long, or not at all once longer than any path: never cut.
TEST(Settings, PathsReadWholeOrNotAtAll)
{
    // The limit counts the characters of the value and is itself allowed: 1000 are read, 1001
    // refused.
    const size_t limit = 1000;
    struct Case {
        const char* name;
        // A missing key is not a refusal: it gives the default, so a caller can tell "nothing
        // stored" from "too long to use".
        std::optional<size_t> length;  // of the stored value; nullopt: no key
        bool whole;                    // false: refused
    } cases[] = {
        {"missing", std::nullopt, true},
        {"short", 10, true},
        {"259 characters", 259, true},
        {"260 characters, one more than the system's path buffer holds", 260, true},
        {"a long path", 700, true},
        {"at the limit", limit, true},
        {"one past the limit", limit + 1, false},
        {"far past it", 5 * limit, false},
    };
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        // The letters run through the alphabet, so a value that was cut, shifted or joined wrongly
        // does not compare equal. Without a length the loop does not run and the value stays
        // empty.
        for (size_t i = 0; c.length && i < *c.length; ++i)
            value += char('a' + i % 26);
        // FILE_NAME stands after the long value, so reading it back below shows that the reader
        // finds its way past a line of that length.
        WriteText(ini, "[latest_file]\r\n" + (c.length ? "FILE_PATH=" + value + "\r\n" : std::string()) +
                           "FILE_NAME=a.bin\r\n");
        auto read = app::ProfileGetWholeString("latest_file", "FILE_PATH", " ", limit, ini);
        if (!c.whole) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.length ? value : " ");
        EXPECT_EQ(app::ProfileGetWholeString("latest_file", "FILE_NAME", " ", limit, ini), "a.bin");
    }
}

TEST(Settings, ReadingNumbers)
{
    // Reading stops at the first character that is no digit, so "12abc" is 12, and "abc" is 0 and
    // not the default. One sign may come first, also before a prefix; a prefix with no digit after
    // it gives 0. A leading zero alone does not mean octal. The result wraps at 32 bits:
    // 4294967297 is 2^32 + 1 and gives 1. In the last row the 7 lies beyond the 29 characters that
    // are read, which leaves zeros.
    struct Case {
        const char* value;  // nullptr: no key
        int expected;
    } cases[] = {
        {"1", 1},
        {"0", 0},
        {"2", 2},
        {" 1 ", 1},
        {"\t8", 8},
        {"12abc", 12},
        {"9abc", 9},
        {"1 2", 1},
        {"abc", 0},
        {"", 7},  // an empty value counts as missing
        {nullptr, 7},
        {"-3", -3},
        {"+4", 4},
        {"-", 0},
        {"+-1", 0},
        {"\"5\"", 5},
        {"0x10", 16},
        {"-0x10", -16},
        {"0X1F", 0},  // only the small letter makes a prefix
        {"0x", 0},
        {"0xg", 0},
        {"0o17", 15},
        {"0b101", 5},
        {"0b2", 0},
        {"010", 10},
        // 32 bits, wrapping, of at most 29 characters
        {"4294967297", 1},
        {"99999999999", 1215752191},
        {"123456789012345678901234567890123", 1849262357},
        {"00000000000000000000000000000000007", 0},
    };
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    for (const Impl& impl : Impls()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(impl.name) + ": " + (c.value ? c.value : "(none)"));
            // Without a value the section is still written, so the missing key is what brings up
            // the default.
            WriteText(ini, c.value ? std::string("[logging]\r\nlog enabled=") + c.value + "\r\n" : "[logging]\r\n");
            EXPECT_EQ(impl.getInt("logging", "log enabled", 7, ini), c.expected);
        }
    }
}

// A changed line is written anew as key, sign and value: the file's spelling of the key stays, but
// the spaces around the sign go. Added lines take the encoding and line breaks the file already
// has, and CRLF in a file with none. A new key goes to the end of its section, ahead of blank
// lines, and a new section to the end of the file, after an unfinished last line has been
// completed.
TEST(Settings, Writing)
{
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nullopt: no file
        const char* section;
        const char* key;
        const char* value;
        std::string after;
        // The system's functions under the emulator here rewrite every line of a file in their own
        // layout; only files already in that layout are compared byte for byte with them.
        bool systemLayout;
    } cases[] = {
        {"new file", std::nullopt, "Auto Connect Check Box", "Auto Connect State", "Check On",
         "[Auto Connect Check Box]\r\nAuto Connect State=Check On\r\n", true},
        {"empty file", "", "latest_file", "FILE_PATH", "/x/y z.bin", "[latest_file]\r\nFILE_PATH=/x/y z.bin\r\n", true},
        {"replaced in place, others kept",
         "[latest_file]\r\nFILE_PATH=/a.bin\r\nFILE_NAME=a.bin\r\n[logging]\r\nlog enabled=1\r\n", "latest_file",
         "FILE_PATH", "/b.bin",
         "[latest_file]\r\nFILE_PATH=/b.bin\r\nFILE_NAME=a.bin\r\n[logging]\r\nlog enabled=1\r\n", true},
        {"new key at the end of its section", "[latest_file]\r\nFILE_PATH=/a.bin\r\n[logging]\r\nlog enabled=1\r\n",
         "latest_file", "FILE_NAME", "a.bin",
         "[latest_file]\r\nFILE_PATH=/a.bin\r\nFILE_NAME=a.bin\r\n[logging]\r\nlog enabled=1\r\n", true},
        {"new section at the end", "[logging]\r\nlog enabled=1\r\n", "latest_file", "FILE_NAME", "a.bin",
         "[logging]\r\nlog enabled=1\r\n[latest_file]\r\nFILE_NAME=a.bin\r\n", true},
        {"UTF-8 byte-order mark kept", BOM8 + "[s]\r\nk=1\r\n", "s", "k", "2", BOM8 + "[s]\r\nk=2\r\n", true},
        {"UTF-8 byte-order mark alone", BOM8, "s", "k", "2", BOM8 + "[s]\r\nk=2\r\n", true},
        {"UTF-16 written back in UTF-16", Utf16Le("[logging]\r\nlog enabled=1\r\n"), "latest_file", "FILE_PATH",
         "/a/b.bin", Utf16Le("[logging]\r\nlog enabled=1\r\n[latest_file]\r\nFILE_PATH=/a/b.bin\r\n"), true},
        {"UTF-16 value replaced", Utf16Le("[s]\r\nk=1\r\n"), "s", "k", "22", Utf16Le("[s]\r\nk=22\r\n"), true},
        {"UTF-16 byte-order mark alone", std::string("\xFF\xFE"), "s", "k", "2", Utf16Le("[s]\r\nk=2\r\n"), true},
        {"UTF-16 big-endian kept", Utf16Be("[s]\r\nk=1\r\n"), "s", "k", "2", Utf16Be("[s]\r\nk=2\r\n"), true},
        // Hand-edited files: the lines the tool does not change stay as they are.
        {"LF file stays LF", "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n",
         "latest_file", "FILE_PATH", "/b.bin",
         "[latest_file]\nFILE_PATH=/b.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n", false},
        {"key spelling of the file kept", "[Latest_File]\r\nfile_path = /a.bin\r\n", "latest_file", "FILE_PATH",
         "/b.bin", "[Latest_File]\r\nfile_path=/b.bin\r\n", false},
        {"new key after the section's last non-blank line",
         "[latest_file]\r\nFILE_PATH=/a.bin\r\n\r\n[logging]\r\nlog enabled=1\r\n", "latest_file", "FILE_NAME",
         "a.bin", "[latest_file]\r\nFILE_PATH=/a.bin\r\nFILE_NAME=a.bin\r\n\r\n[logging]\r\nlog enabled=1\r\n", false},
        {"no final line break", "[logging]\nlog enabled=1", "latest_file", "FILE_NAME", "a.bin",
         "[logging]\nlog enabled=1\n[latest_file]\nFILE_NAME=a.bin\n", false},
        // The bare CR already ends the line as it is read; completing it keeps the value as it was.
        {"last line ends in a bare CR", "[logging]\r\nlog enabled=1\r", "latest_file", "FILE_NAME", "a.bin",
         "[logging]\r\nlog enabled=1\r\n[latest_file]\r\nFILE_NAME=a.bin\r\n", false},
        {"comments, blanks and spacing kept", "; settings\r\n\r\n[s]\r\n; old\r\n  other = x y \r\nk=1\r\n", "s", "k",
         "2", "; settings\r\n\r\n[s]\r\n; old\r\n  other = x y \r\nk=2\r\n", false},
        {"UTF-16 hand-edited with LF lines", Utf16Le("; c\n\n[s]\nk=1\n"), "s", "k", "2",
         Utf16Le("; c\n\n[s]\nk=2\n"), false},
    };
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    for (const Impl& impl : Impls()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(impl.name) + ": " + c.name);
            fs::remove(ini);
            if (c.before)
                WriteText(ini, *c.before);
            EXPECT_TRUE(impl.writeString(c.section, c.key, c.value, ini));
            // Where the layouts differ, the system's result is judged by the value read back below
            // and not by its bytes.
            if (!impl.system || c.systemLayout) {
                EXPECT_EQ(ReadText(ini), c.after);
            }
            // The value is read back with the functions that wrote it, which also covers names
            // that differ from the file's in letter case.
            EXPECT_EQ(impl.getString(c.section, c.key, " ", 260, ini), c.value);
        }
    }
}

// Our own reader gives the values of a UTF-16 file as UTF-8, the narrow encoding of file names
// here; the system's gives them in its code page.
TEST(Settings, Utf16ValuesAreUtf8)
{
    // The literals hold zero bytes, so each has its length written out; without it the string
    // would end after the "k". A literal is split before a digit because "\01" would be read as
    // one octal escape. The bytes 3D D8 00 DE are the pair D83D DE00, which is U+1F600 and takes
    // four bytes in UTF-8. The first two rows write back what they read and must give the same
    // file.
    struct Case {
        const char* name;
        // Holds the key line alone; the section before it and the line break after it are added in
        // the loop.
        std::string file;  // UTF-16LE after its byte-order mark
        const char* value;
        std::string read;
        std::string written;
    } cases[] = {
        {"Latin letter", std::string("k\0=\0c\0a\0f\0\xE9\0", 12), "caf\xC3\xA9", "caf\xC3\xA9",
         std::string("k\0=\0c\0a\0f\0\xE9\0", 12)},
        {"beyond the basic plane", std::string("k\0=\0\x3D\xD8\x00\xDE", 8), "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80",
         std::string("k\0=\0\x3D\xD8\x00\xDE", 8)},
        {"a lone surrogate reads as a question mark", std::string("k\0=\0\x00\xDC", 6), "x", "?",
         std::string("k\0=\0x\0", 6)},
        {"bytes that are no UTF-8 are written as question marks", std::string("k\0=\0""1\0", 6), "a\xFF", "1",
         std::string("k\0=\0a\0?\0", 8)},
    };
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    const std::string head = Utf16Le("[s]\r\n");
    // CR and LF as two-byte units, with the length given because of the zero bytes.
    const std::string eol("\r\0\n\0", 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(ini, head + c.file + eol);
        EXPECT_EQ(app::IniGetString("s", "k", " ", 260, ini), c.read);
        EXPECT_TRUE(app::IniWriteString("s", "k", c.value, ini));
        EXPECT_EQ(ReadText(ini), head + c.written + eol);
    }
}

TEST(Settings, UntouchedLinesKeepTheirBytesInEveryEncoding)
{
    // A lone surrogate and an odd last byte cannot be said in UTF-8; lines holding them must still
    // come back unchanged when another line changes.
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    // The parts are a section with a lone surrogate DC00 as its value, a second section without
    // its own byte-order mark, and one single byte that makes the length odd. A writer that
    // decoded the whole file and encoded it again would turn the surrogate into a question mark,
    // as the test before shows, so untouched lines have to be kept as raw bytes.
    std::string odd = Utf16Le("[t]\r\nx=") + std::string("\x00\xDC\r\0\n\0", 6) + Utf16Le("[s]\r\nk=1\r\n").substr(2) +
                      "\x41";
    WriteText(ini, odd);
    EXPECT_TRUE(app::IniWriteString("s", "k", "2", ini));
    std::string expected = odd;
    // The last "1" of the file is the value of k. Old and new value are equally long, so this pair
    // of bytes is the one place where the file may differ.
    expected.replace(expected.rfind(std::string("1\0", 2)), 2, std::string("2\0", 2));
    EXPECT_EQ(ReadText(ini), expected);

    // Lines added to such a file stay in step; the odd byte stays last.
    EXPECT_TRUE(app::IniWriteString("new", "k", "v", ini));
    EXPECT_EQ(app::IniGetString("new", "k", " ", 260, ini), "v");
    EXPECT_EQ(app::IniGetString("s", "k", " ", 260, ini), "2");
    std::string added = ReadText(ini);
    // The new section goes in ahead of the odd byte. Put after it, the added units would be
    // shifted by one byte and unreadable.
    EXPECT_EQ(added.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
    EXPECT_EQ(added.back(), '\x41');

    std::string latin = "[t]\r\nx=caf\xE9\r\n[s]\r\nk=1\r\n";  // single-byte text passes through as it is
    WriteText(ini, latin);
    EXPECT_EQ(app::IniGetString("t", "x", " ", 260, ini), "caf\xE9");
    // Without a byte-order mark the value is written byte for byte, even when it is no UTF-8; in a
    // UTF-16 file the same kind of byte becomes a question mark.
    EXPECT_TRUE(app::IniWriteString("s", "k", "\xE9", ini));
    EXPECT_EQ(ReadText(ini), "[t]\r\nx=caf\xE9\r\n[s]\r\nk=\xE9\r\n");
}

// The first write adds the section at the end, with the LF breaks of the file, and the three after
// it replace the line. Four writes must leave one section with one key.
TEST(Settings, ToggledStateKeepsTheOtherSections)
{
    TempDir dir;
    std::string ini = dir / app::INI_FILE_NAME;
    WriteText(ini, "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n");
    for (const char* state : {"Check On", "Check Off", "Check On", "Check Off"})
        app::IniWriteString("Auto Connect Check Box", "Auto Connect State", state, ini);
    EXPECT_EQ(ReadText(ini), "[latest_file]\nFILE_PATH=/a.bin\nFILE_NAME=a.bin\n[logging]\nlog enabled=1\n"
                             "[Auto Connect Check Box]\nAuto Connect State=Check Off\n");
    for (const Impl& impl : Impls()) {
        SCOPED_TRACE(impl.name);
        EXPECT_EQ(impl.getInt("logging", "log enabled", 0, ini), 1);
        // "Check Off" has nine characters and just fits into the buffer of 10 with its terminator.
        EXPECT_EQ(impl.getString("Auto Connect Check Box", "Auto Connect State", " ", 10, ini), "Check Off");
    }
}

TEST(Settings, UnwritableFileFailsQuietly)
{
    TempDir dir;
    // A path below a regular file cannot be created, not even by the superuser.
    WriteText(dir / "plain", "x");
    std::string ini = dir / "plain" + os::PATH_SEPARATOR + app::INI_FILE_NAME;
    // The write has to report false without an exception, and the reads give their defaults, as
    // for a file that does not exist.
    for (const Impl& impl : Impls()) {
        SCOPED_TRACE(impl.name);
        EXPECT_FALSE(impl.writeString("s", "k", "v", ini));
        EXPECT_EQ(impl.getString("s", "k", " ", 10, ini), " ");
        EXPECT_EQ(impl.getInt("s", "k", 4, ini), 4);
    }
    // The regular file in the way must not be replaced or written to.
    EXPECT_EQ(ReadText(dir / "plain"), "x");
}
