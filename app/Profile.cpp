#include "app/Profile.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "os/SystemProfile.h"
#include "os/TextFile.h"

namespace ostra::app {

namespace {

enum class Encoding { Bytes, Utf8Bom, Utf16Le, Utf16Be };

const std::string BOM_UTF8 = "\xEF\xBB\xBF";
const std::string BOM_UTF16LE = "\xFF\xFE";
const std::string BOM_UTF16BE = "\xFE\xFF";
const std::string CRLF = "\r\n";
const std::string LF = "\n";
const std::string CR = "\r";
// What the system's integer read looks at: the text read into a buffer of 30 characters.
constexpr size_t INT_READ_BUFFER = 30;
constexpr char REPLACEMENT = '?';  // for what the other encoding cannot say

struct Line {
    std::string raw;   // the bytes as in the file, line end included
    std::string text;  // narrow text without the line end
    bool changed = false;
};

struct IniFile {
    Encoding encoding = Encoding::Bytes;
    std::vector<Line> lines;
    std::string eol = CRLF;  // for new and changed lines: the file's own ending, else CRLF
    std::string oddByte;     // UTF-16 whose length is odd: the last byte, kept last
};

bool IsUtf16(Encoding e) { return e == Encoding::Utf16Le || e == Encoding::Utf16Be; }

// ---- UTF-16 and UTF-8 ----

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToUtf8(const std::vector<uint16_t>& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += REPLACEMENT;
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::vector<uint16_t> Utf8ToUtf16(const std::string& s)
{
    std::vector<uint16_t> out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = s[i + k];
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not text.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out.push_back(uint16_t(REPLACEMENT));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(uint16_t(0xD800 + (cp >> 10)));
            out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(uint16_t(cp));
        }
        i += len;
    }
    return out;
}

// Narrow text to the file's bytes.
std::string Encode(Encoding e, const std::string& text)
{
    if (!IsUtf16(e))
        return text;
    std::string out;
    for (uint16_t u : Utf8ToUtf16(text)) {
        char lo = char(u & 0xFF), hi = char(u >> 8);
        if (e == Encoding::Utf16Le) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    }
    return out;
}

// ---- reading the file into lines ----

void SplitNarrow(IniFile& ini, const std::string& body)
{
    size_t start = 0;
    while (start < body.size()) {
        size_t nl = body.find('\n', start);
        size_t end = nl == std::string::npos ? body.size() : nl + 1;
        Line line;
        line.raw = body.substr(start, end - start);
        line.text = line.raw;
        if (!line.text.empty() && line.text.back() == '\n')
            line.text.pop_back();
        if (!line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
        ini.lines.push_back(std::move(line));
        start = end;
    }
}

void SplitUtf16(IniFile& ini, const std::string& body)
{
    bool le = ini.encoding == Encoding::Utf16Le;
    std::vector<uint16_t> units;
    size_t start = 0;
    auto emit = [&](size_t end) {
        if (!units.empty() && units.back() == '\r')
            units.pop_back();
        Line line;
        line.raw = body.substr(start, end - start);
        line.text = Utf16ToUtf8(units);
        ini.lines.push_back(std::move(line));
        units.clear();
        start = end;
    };
    const size_t whole = body.size() - body.size() % 2;
    for (size_t i = 0; i < whole; i += 2) {
        uint8_t first = uint8_t(body[i]), second = uint8_t(body[i + 1]);
        uint16_t u = le ? uint16_t(first | second << 8) : uint16_t(first << 8 | second);
        if (u == '\n')
            emit(i + 2);
        else
            units.push_back(u);
    }
    if (start < whole)
        emit(whole);
    // No character; it stays at the very end, so that lines added after it stay in step.
    ini.oddByte = body.substr(whole);
}

std::optional<IniFile> Load(const std::string& path)
{
    auto bytes = os::ReadWholeFile(path);
    if (!bytes)
        return std::nullopt;
    IniFile ini;
    std::string body;
    if (bytes->compare(0, BOM_UTF16LE.size(), BOM_UTF16LE) == 0) {
        ini.encoding = Encoding::Utf16Le;
        body = bytes->substr(BOM_UTF16LE.size());
    } else if (bytes->compare(0, BOM_UTF16BE.size(), BOM_UTF16BE) == 0) {
        ini.encoding = Encoding::Utf16Be;
        body = bytes->substr(BOM_UTF16BE.size());
    } else if (bytes->compare(0, BOM_UTF8.size(), BOM_UTF8) == 0) {
        ini.encoding = Encoding::Utf8Bom;
        body = bytes->substr(BOM_UTF8.size());
    } else {
        body = *bytes;
    }
    if (IsUtf16(ini.encoding))
        SplitUtf16(ini, body);
    else
        SplitNarrow(ini, body);
    // The first line end in the file decides the ending of the lines we write.
    for (const Line& line : ini.lines) {
        std::string lf = Encode(ini.encoding, LF), crlf = Encode(ini.encoding, CRLF);
        if (line.raw.size() >= crlf.size() && line.raw.compare(line.raw.size() - crlf.size(), crlf.size(), crlf) == 0) {
            ini.eol = CRLF;
            break;
        }
        if (line.raw.size() >= lf.size() && line.raw.compare(line.raw.size() - lf.size(), lf.size(), lf) == 0) {
            ini.eol = LF;
            break;
        }
    }
    return ini;
}

std::string Serialise(const IniFile& ini)
{
    std::string out;
    switch (ini.encoding) {
    case Encoding::Bytes: break;
    case Encoding::Utf8Bom: out = BOM_UTF8; break;
    case Encoding::Utf16Le: out = BOM_UTF16LE; break;
    case Encoding::Utf16Be: out = BOM_UTF16BE; break;
    }
    const std::string lf = Encode(ini.encoding, LF);
    const std::string cr = Encode(ini.encoding, CR);
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const Line& line = ini.lines[i];
        if (line.changed) {
            out += Encode(ini.encoding, line.text + ini.eol);
            continue;
        }
        out += line.raw;
        // A last line without an ending gets one when lines follow it now. A bare CR there already
        // ends it as it is read: only the LF is added, so that its text stays as it was.
        bool ended = line.raw.size() >= lf.size() && line.raw.compare(line.raw.size() - lf.size(), lf.size(), lf) == 0;
        bool endsInCr =
            line.raw.size() >= cr.size() && line.raw.compare(line.raw.size() - cr.size(), cr.size(), cr) == 0;
        if (!ended && i + 1 < ini.lines.size())
            out += endsInCr ? lf : Encode(ini.encoding, ini.eol);
    }
    return out + ini.oddByte;
}

// ---- lines as INI text ----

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

// The section's name when the line opens one. A bracket that is never closed opens nothing.
std::optional<std::string> SectionOf(const std::string& line)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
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
        const std::string& line = ini.lines[i].text;
        auto name = SectionOf(line);
        if (f.sectionLine) {
            if (name) {
                f.sectionEnd = i;
                return f;
            }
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
    auto ini = Load(path);
    if (!ini)
        return std::nullopt;
    Found f = Find(*ini, Trim(section), Trim(key));
    if (!f.keyLine)
        return std::nullopt;
    const std::string& line = ini->lines[*f.keyLine].text;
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

// A number as the system reads one: an optional sign, then decimal, or hexadecimal, octal or
// binary after "0x", "0o" or "0b"; up to the first other character; 32 bits, wrapping.
uint32_t ParseNumber(const std::string& v)
{
    size_t i = 0;
    while (i < v.size() && (unsigned char)v[i] <= ' ')
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    unsigned base = 10;
    if (i + 1 < v.size() && v[i] == '0') {
        switch (v[i + 1]) {
        case 'x': base = 16; break;
        case 'o': base = 8; break;
        case 'b': base = 2; break;
        default: break;
        }
        if (base != 10)
            i += 2;
    }
    uint32_t n = 0;
    for (; i < v.size(); ++i) {
        char c = v[i];
        unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : base;
        if (digit >= base)
            break;
        n = n * base + digit;
    }
    return negative ? 0u - n : n;
}

}  // namespace

std::string IniGetString(const std::string& section, const std::string& key, const std::string& def,
                         size_t bufferSize, const std::string& path)
{
    return Cut(Lookup(section, key, path).value_or(def), bufferSize);
}

int IniGetInt(const std::string& section, const std::string& key, int def, const std::string& path)
{
    std::string value = IniGetString(section, key, "", INT_READ_BUFFER, path);
    if (value.empty())
        return def;
    return int(ParseNumber(value));
}

bool IniWriteString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& path)
{
    if (path.empty())
        return false;
    IniFile ini = Load(path).value_or(IniFile{});
    std::string sectionName = Trim(section), keyName = Trim(key);
    Found f = Find(ini, sectionName, keyName);
    auto newLine = [](const std::string& text) {
        Line line;
        line.text = text;
        line.changed = true;
        return line;
    };
    if (f.keyLine) {
        // Replace in place, keeping the key's spelling as the file has it.
        Line& line = ini.lines[*f.keyLine];
        line.text = Trim(line.text.substr(0, line.text.find('='))) + "=" + value;
        line.changed = true;
    } else if (f.sectionLine) {
        // After the section's last non-blank line.
        size_t at = f.sectionEnd;
        while (at > *f.sectionLine + 1 && Trim(ini.lines[at - 1].text).empty())
            --at;
        ini.lines.insert(ini.lines.begin() + long(at), newLine(keyName + "=" + value));
    } else {
        ini.lines.push_back(newLine("[" + sectionName + "]"));
        ini.lines.push_back(newLine(keyName + "=" + value));
    }
    return os::WriteWholeFile(path, Serialise(ini));
}

std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             size_t bufferSize, const std::string& path)
{
    if constexpr (os::HAS_SYSTEM_PROFILE) {
        if (path.empty())
            return Cut(def, bufferSize);
        return os::SystemProfileGetString(section, key, def, bufferSize, path);
    }
    return IniGetString(section, key, def, bufferSize, path);
}

int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& path)
{
    if constexpr (os::HAS_SYSTEM_PROFILE) {
        if (path.empty())
            return def;
        return os::SystemProfileGetInt(section, key, def, path);
    }
    return IniGetInt(section, key, def, path);
}

bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path)
{
    if constexpr (os::HAS_SYSTEM_PROFILE) {
        if (path.empty())
            return false;
        return os::SystemProfileWriteString(section, key, value, path);
    }
    return IniWriteString(section, key, value, path);
}

std::optional<std::string> ProfileGetWholeString(const std::string& section, const std::string& key,
                                                 const std::string& def, size_t maxChars, const std::string& path)
{
    // A value that fills the buffer may have been cut: read it again into a larger one. The last
    // buffer has room for one character more than allowed, which tells a longer value.
    const size_t last = maxChars + 2;
    for (size_t buffer = std::min(MAX_PATH_CHARS, last);; buffer = std::min(buffer * 2, last)) {
        std::string value = ProfileGetString(section, key, def, buffer, path);
        if (value.size() + 1 < buffer)
            return value;
        if (buffer == last)
            return std::nullopt;
    }
}

void CreateSettingsFile() { os::CreateIfAbsent(INI_FILE_NAME); }

std::string BuildIniPath()
{
    auto cwd = os::CurrentDirectory(MAX_PATH_CHARS);
    if (!cwd)
        return {};  // the directory alone does not fit
    std::string path = *cwd;
    // A root directory already ends with its separator.
    if (path.empty() || path.back() != os::PATH_SEPARATOR)
        path += os::PATH_SEPARATOR;
    path += INI_FILE_NAME;
    if (path.size() + 1 > MAX_PATH_CHARS)
        return {};
    return path;
}

}  // namespace ostra::app
