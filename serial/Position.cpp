/*
 * Reduces a sysfs path or a Windows location path to a short USB position string, and tests such
 * strings against shell-style patterns. Both reductions split the path at its separator, check the
 * form of the segments that matter and answer with an empty string when the path does not fit. The
 * selection step relies on that empty value as its sign of a port without a position. Nothing here
 * keeps state or touches the device; the code works only on the strings it is given.
 */
#include "serial/Position.h"

#include <algorithm>
#include <cctype>

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace ostra::serial {

namespace {

constexpr char USB_ROOT_SEGMENT[] = "USBROOT(";
constexpr char USB_PORT_SEGMENT[] = "USB(";
constexpr char USB_INTERFACE_SEGMENT[] = "USBMI(";
constexpr char FIRST_INTERFACE[] = "0";

bool AllDigits(const std::string& s, size_t from, size_t to)
{
    // An empty range counts as no number, which is how the callers turn down names such as "1-" or
    // "1-1..3".
    if (from >= to || to > s.size())
        return false;
    return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                       [](unsigned char c) { return std::isdigit(c); });
}

// "1-1.3": bus, '-', then port numbers joined by '.'.
bool IsUsbDeviceName(const std::string& s, size_t from, size_t to)
{
    const size_t dash = s.find('-', from);
    if (dash == std::string::npos || dash >= to || !AllDigits(s, from, dash))
        return false;
    size_t at = dash + 1;
    for (;;) {
        // The clamp makes `to` the end of the last port number. In "1-1.3:1.1" with `to` at 5, the
        // search after "1-1." finds the dot at 7, beyond the colon, so "3" is checked as the final
        // number.
        const size_t dot = std::min(s.find('.', at), to);
        if (!AllDigits(s, at, dot))
            return false;
        if (dot == to)
            return true;
        at = dot + 1;
    }
}

std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(separator, from);
        // At the last part `at` is npos and the oversized length is cut by substr to the rest of
        // the string. Empty parts are kept, so a leading separator gives an empty first part.
        parts.push_back(s.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// "USB(3)" with prefix "USB(": "3"; empty when the segment is not of that kind.
std::string Argument(const std::string& segment, const char* prefix)
{
    const std::string p = prefix;
    // The size test demands at least one character between the parentheses, so "USB()" is refused.
    // As the prefix includes its parenthesis, "USBROOT(0)" and "USBMI(1)" do not pass for "USB(".
    if (segment.size() <= p.size() + 1 || segment.compare(0, p.size(), p) != 0 || segment.back() != ')')
        return {};
    std::string arg = segment.substr(p.size(), segment.size() - p.size() - 1);
    return AllDigits(arg, 0, arg.size()) ? arg : std::string();
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

std::string OneLocationPath(const std::string& path)
{
    const std::vector<std::string> segments = Split(Upper(path), '#');
    std::string position;
    size_t i = 0;
    // The controller's own path, up to its root hub.
    for (; i < segments.size(); ++i) {
        if (segments[i].empty())
            return {};
        position += (i ? "#" : "") + segments[i];
        if (segments[i].rfind(USB_ROOT_SEGMENT, 0) == 0)
            break;
    }
    // Without a root hub segment the path is not on USB.
    if (i == segments.size())
        return {};
    size_t ports = 0;
    // Starts after the root hub and stops at the first segment that is no numbered port. In
    // "USBROOT(0)#USB(3)#USB(2)#USBMI(1)" it counts two ports and leaves i on the last segment.
    for (++i; i < segments.size() && !Argument(segments[i], USB_PORT_SEGMENT).empty(); ++i, ++ports)
        position += "#" + segments[i];
    if (ports == 0)
        return {};
    // Only one more segment may follow the ports, and it has to be a numbered interface; anything
    // else rejects the whole path.
    if (i < segments.size()) {
        const std::string interface = Argument(segments[i], USB_INTERFACE_SEGMENT);
        if (interface.empty() || i + 1 != segments.size())
            return {};
        if (interface.find_first_not_of('0') != std::string::npos)
            position += "#" + segments[i];
    }
    return position;
}

unsigned char Fold(unsigned char c, bool ignoreCase)
{
    return ignoreCase ? static_cast<unsigned char>(std::tolower(c)) : c;
}

// A bracket set at p[at] ('['): whether c is in it, and where the pattern goes on. False as the
// return when the '[' opens no set (it then stands for itself).
bool MatchSet(const std::string& p, size_t at, unsigned char c, bool ignoreCase, bool& in, size_t& next)
{
    size_t i = at + 1;
    const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate)
        ++i;
    bool found = false;
    // A ']' directly after the opening, or after the negation sign, is a member and not the end:
    // "[]a]" holds ']' and 'a'.
    bool first = true;
    for (; i < p.size(); first = false) {
        if (p[i] == ']' && !first) {
            in = found != negate;
            next = i + 1;
            return true;
        }
        unsigned char lo = static_cast<unsigned char>(p[i]);
        if (lo == '\\' && i + 1 < p.size())
            lo = static_cast<unsigned char>(p[++i]);
        ++i;
        unsigned char hi = lo;
        // A '-' just before the closing ']' is an ordinary member, as in "[a-]".
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            hi = static_cast<unsigned char>(p[i + 1]);
            if (hi == '\\' && i + 2 < p.size())
                hi = static_cast<unsigned char>(p[++i + 1]);
            i += 2;
        }
        const unsigned char f = Fold(c, ignoreCase);
        // Folding alone can turn a range upside down: "[A-_]" becomes 'a' to '_', which is empty,
        // so 'B' is found only by the unfolded comparison.
        if ((c >= lo && c <= hi) || (f >= Fold(lo, ignoreCase) && f <= Fold(hi, ignoreCase)))
            found = true;
    }
    return false;
}

}  // namespace

std::string PositionFromSysfsPath(const std::string& devicePath)
{
    // The tty sits below its USB interface, at some depth ("1-2:1.0/ttyUSB0", "1-2:1.0/tty/ttyACM0").
    std::string interface;
    // A later match replaces an earlier one, so the interface nearest the tty wins. A PCI part
    // such as "0000:00:14.0" has a colon but no dash before it and is passed over.
    for (const std::string& part : Split(devicePath, '/')) {
        const size_t colon = part.find(':');
        if (colon == std::string::npos || !IsUsbDeviceName(part, 0, colon))
            continue;
        const std::string rest = part.substr(colon + 1);
        const size_t dot = rest.find('.');
        if (dot != std::string::npos && AllDigits(rest, 0, dot) && AllDigits(rest, dot + 1, rest.size()))
            interface = part;
    }
    if (interface.empty())
        return {};
    const size_t colon = interface.find(':');
    // The search starts at the colon because the port chain may hold dots too: "1-1.3:1.1" gives
    // "1", and the name is kept whole, while "1-2:1.0" gives "0" and is cut to "1-2".
    const std::string number = interface.substr(interface.find('.', colon) + 1);
    if (number.find_first_not_of('0') == std::string::npos)
        return interface.substr(0, colon);
    return interface;
}

std::string PositionFromLocationPaths(const std::vector<std::string>& locationPaths)
{
    for (const std::string& path : locationPaths) {
        std::string position = OneLocationPath(path);
        if (!position.empty())
            return position;
    }
    return {};
}

bool PositionPatternMatches(const std::string& pattern, const std::string& text, bool ignoreCase)
{
    size_t p = 0, t = 0;
    // Where the last '*' was, and the text position it now stands for, to back up to on a mismatch.
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[t]);
        if (p < pattern.size()) {
            if (pattern[p] == '*') {
                // The star first stands for nothing; each later mismatch lets it take one more
                // character. A newer star replaces the older one as the place to return to.
                starP = p++;
                starT = t;
                continue;
            }
            bool in = false;
            size_t next = 0;
            // A complete set that lacks the character is a mismatch and goes to the star below;
            // only an unclosed '[' is compared as a plain character.
            if (pattern[p] == '[' && MatchSet(pattern, p, c, ignoreCase, in, next)) {
                if (in) {
                    p = next;
                    ++t;
                    continue;
                }
            } else {
                size_t at = p;
                if (pattern[at] == '\\' && at + 1 < pattern.size())
                    ++at;
                // Looks at p rather than at, so a quoted "\?" matches only a question mark.
                const bool any = pattern[p] == '?';
                if (any || Fold(static_cast<unsigned char>(pattern[at]), ignoreCase) == Fold(c, ignoreCase)) {
                    p = at + 1;
                    ++t;
                    continue;
                }
            }
        }
        if (starP == std::string::npos)
            return false;
        // With "1-*.3" on "1-1.2.3", the '3' fails against '2', the star grows to "1.2", and the
        // rest then matches.
        p = starP + 1;
        t = ++starT;
    }
    // The text is used up, so only stars, which can stand for nothing, may remain.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool PositionSelected(const std::vector<std::string>& patterns, const std::string& position)
{
    if (patterns.empty())
        return true;
    // Needed because a pattern of "*" would otherwise match the empty position.
    if (position.empty())
        return false;
    for (const std::string& pattern : patterns) {
#ifdef _WIN32
        if (PositionPatternMatches(pattern, position, true))
            return true;
#else
        if (::fnmatch(pattern.c_str(), position.c_str(), 0) == 0)
            return true;
#endif
    }
    return false;
}

}  // namespace ostra::serial
