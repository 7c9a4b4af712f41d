#include "app/Profile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

struct IniFile {
    std::vector<std::string> lines;  // without line endings
    bool crlf = false;               // the ending the file already uses
    bool exists = false;
};

IniFile Load(const std::string& path)
{
    IniFile ini;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return ini;
    ini.exists = true;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);

    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            ini.crlf = true;
        }
        ini.lines.push_back(line);
        start = end + 1;
    }
    return ini;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z')
            y = y - 'A' + 'a';
        if (x != y)
            return false;
    }
    return true;
}

// The section's name when the line opens one.
std::optional<std::string> SectionOf(const std::string& line)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    size_t close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

bool IsComment(const std::string& line)
{
    std::string t = Trim(line);
    return !t.empty() && t[0] == ';';
}

// Line index of the key inside the first section of that name, with the section's line range.
struct Found {
    std::optional<size_t> sectionLine;
    std::optional<size_t> keyLine;
    size_t sectionEnd = 0;  // one past the section's last line
};

Found Find(const IniFile& ini, const std::string& section, const std::string& key)
{
    Found f;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        auto name = SectionOf(ini.lines[i]);
        if (f.sectionLine) {
            if (name) {
                f.sectionEnd = i;
                return f;
            }
            const std::string& line = ini.lines[i];
            size_t eq = line.find('=');
            if (!f.keyLine && eq != std::string::npos && !IsComment(line) && SameName(Trim(line.substr(0, eq)), key))
                f.keyLine = i;
        } else if (name && SameName(*name, section)) {
            f.sectionLine = i;
        }
    }
    f.sectionEnd = ini.lines.size();
    return f;
}

std::optional<std::string> Lookup(const std::string& section, const std::string& key, const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    IniFile ini = Load(path);
    Found f = Find(ini, section, key);
    if (!f.keyLine)
        return std::nullopt;
    const std::string& line = ini.lines[*f.keyLine];
    std::string value = Trim(line.substr(line.find('=') + 1));
    // Matching quotes around the whole value are not part of it.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string Cut(const std::string& s, size_t bufferSize)
{
    if (bufferSize == 0)
        return {};
    return s.size() < bufferSize ? s : s.substr(0, bufferSize - 1);
}

}  // namespace

std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             size_t bufferSize, const std::string& path)
{
    return Cut(Lookup(section, key, path).value_or(def), bufferSize);
}

int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& path)
{
    auto value = Lookup(section, key, path);
    if (!value || value->empty())
        return def;
    // The leading decimal number; text that does not start with one reads as 0.
    const std::string& v = *value;
    size_t i = 0;
    bool negative = false;
    if (v[i] == '-' || v[i] == '+')
        negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = std::min(n * 10 + (v[i] - '0'), 1LL + INT_MAX);
    n = negative ? -n : n;
    return int(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path)
{
    if (path.empty())
        return false;
    IniFile ini = Load(path);
    Found f = Find(ini, section, key);
    std::string entry = key + "=" + value;
    if (f.keyLine) {
        // Replace in place, keeping the key's spelling as the file has it.
        const std::string& line = ini.lines[*f.keyLine];
        entry = Trim(line.substr(0, line.find('='))) + "=" + value;
        ini.lines[*f.keyLine] = entry;
    } else if (f.sectionLine) {
        // After the section's last non-blank line.
        size_t at = f.sectionEnd;
        while (at > *f.sectionLine + 1 && Trim(ini.lines[at - 1]).empty())
            --at;
        ini.lines.insert(ini.lines.begin() + long(at), entry);
    } else {
        ini.lines.push_back("[" + section + "]");
        ini.lines.push_back(entry);
    }

    std::string text;
    const char* eol = ini.crlf ? "\r\n" : "\n";
    for (const auto& line : ini.lines)
        text += line + eol;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

void CreateSettingsFile()
{
    int fd = ::open(INI_FILE_NAME, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::close(fd);
}

std::string BuildIniPath()
{
    char cwd[MAX_PATH_CHARS];
    if (!::getcwd(cwd, sizeof cwd))
        return {};  // the directory alone does not fit
    std::string path = std::string(cwd) + "/" + INI_FILE_NAME;
    if (path.size() + 1 > MAX_PATH_CHARS)
        return {};
    return path;
}
