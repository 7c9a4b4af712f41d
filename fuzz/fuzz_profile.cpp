// The settings file: whatever a file holds, a value written can be read back as written, and a key
// of another name keeps the value it had.
//
// Input: the file's bytes, then five fields separated by 0x00: section, key, value, and the section
// and key of a bystander. Names and values are cut to what the format can hold (printable, no
// '=' or ';' or '[' in a key, no ']' in a section, no blanks at either end, no quotes around a value).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/Profile.h"
#include "fuzz/FuzzSupport.h"

using namespace ostra;

namespace {

constexpr size_t FIELDS = 5;
constexpr size_t BIG_BUFFER = 1 << 16;

std::string Printable(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c >= ' ' && c <= '~')
            out += c;
    const size_t b = out.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

std::string Without(std::string s, const char* chars)
{
    std::string out;
    for (char c : s)
        if (!std::strchr(chars, c))
            out += c;
    return Printable(out);
}

std::string Name(const std::string& raw, const char* banned, const char* fallback)
{
    std::string s = Without(raw, banned);
    return s.empty() ? fallback : s;
}

std::string Value(const std::string& raw)
{
    // The format takes one pair of quotes off, so no pair may be left after cutting, not just the
    // outer one ("\"\"t\"\"" would still be quoted after one cut).
    std::string v = Printable(raw);
    while (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = Printable(v.substr(0, v.size() - 1));
    return v;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const std::string& FilePath()
{
    static const std::string path = [] {
        std::random_device rd;
        auto dir = std::filesystem::temp_directory_path() / ("ostra-fuzz-profile-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        return (dir / app::INI_FILE_NAME).string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The fields come last, so that the file's own bytes may hold 0x00.
    std::vector<std::string> fields;
    size_t end = input.size();
    while (fields.size() < FIELDS) {
        const size_t zero = end == 0 ? std::string::npos : input.rfind('\0', end - 1);
        if (zero == std::string::npos)
            break;
        fields.insert(fields.begin(), input.substr(zero + 1, end - zero - 1));
        end = zero;
    }
    fields.resize(FIELDS);
    const std::string content = input.substr(0, end);
    const std::string section = Name(fields[0], "[]", "S");
    const std::string key = Name(fields[1], "=;[", "k");
    const std::string value = Value(fields[2]);
    const std::string otherSection = Name(fields[3], "[]", "S");
    const std::string otherKey = Name(fields[4], "=;[", "other");

    const std::string& path = FilePath();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    constexpr char ABSENT[] = "\x01" "absent";
    const std::string otherBefore = app::ProfileGetString(otherSection, otherKey, ABSENT, BIG_BUFFER, path);
    (void)app::ProfileGetInt(section, key, 0, path);

    fuzz::Check(app::ProfileWriteString(section, key, value, path), "write refused");
    const std::string back = app::ProfileGetString(section, key, ABSENT, BIG_BUFFER, path);
    fuzz::Check(back == value, "value not read back", "[" + section + "] " + key + "=" + value + " -> " + back);
    // Writing again must not change what the first write left.
    fuzz::Check(app::ProfileWriteString(section, key, value, path), "second write refused");
    fuzz::Check(app::ProfileGetString(section, key, ABSENT, BIG_BUFFER, path) == value, "second write changed it");

    const bool sameKey = SameName(section, otherSection) && SameName(key, otherKey);
    if (!sameKey) {
        const std::string otherAfter = app::ProfileGetString(otherSection, otherKey, ABSENT, BIG_BUFFER, path);
        fuzz::Check(otherAfter == otherBefore, "another key changed",
                    "[" + otherSection + "] " + otherKey + ": " + otherBefore + " -> " + otherAfter);
    }
    return 0;
}
