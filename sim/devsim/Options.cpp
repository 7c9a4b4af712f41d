#include "sim/devsim/Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "wire/Wire.h"

namespace ostra::sim {

namespace {

const char* const ECHO_NAMES[] = {"count", "check", "stamp", "payload"};

bool OneOf(const std::string& s, const std::vector<std::string>& list)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

// N is deduced from the array itself, so a list can grow without a separate length to keep in
// step. The comparison is exact and case-sensitive: "swv" does not match "SWV", and an empty
// string matches nothing.
template <size_t N>
bool OneOf(const std::string& s, const char* const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* w) { return s == w; });
}

// The words of the pieces' table: their queries, their begin commands, and every command the
// device answers with a word of its own ("SYN", the handshake, first).
std::vector<std::string> QueryWords()
{
    std::vector<std::string> words;
    for (const DevicePiece& p : DevicePieces())
        words.push_back(p.query);
    return words;
}
std::vector<std::string> WriteWords()
{
    std::vector<std::string> words;
    for (const DevicePiece& p : DevicePieces())
        words.push_back(p.begin);
    return words;
}
std::vector<std::string> AnsweredWords()
{
    std::vector<std::string> words{wire::W_SYN};
    for (const std::vector<std::string>& more : {QueryWords(), WriteWords()})
        words.insert(words.end(), more.begin(), more.end());
    return words;
}

// The piece whose version `arg` sets; null for none.
const DevicePiece* VersionOption(const std::string& arg)
{
    for (const DevicePiece& p : DevicePieces())
        if (arg == std::string("--") + p.key)
            return &p;
    return nullptr;
}

std::string Joined(const std::vector<std::string>& words, const char* separator)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : separator) + w;
    return text;
}

// Accepts decimal text whose value lies in min to max, both included. On failure out is left
// untouched, so a caller must not read it unless the result was true. Leading blanks and a sign
// pass, because strtoll takes them.
bool ParseNumber(const std::string& text, long long min, long long max, long long& out)
{
    // Empty text has to be caught here: strtoll would return 0 with end already at the terminator,
    // which the test below would take for a valid zero.
    if (text.empty() || text.size() > 20)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // Having end at the terminator proves the whole text was used; "12x" stops at the x and is
    // refused.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

// "NAME[:COUNT]" or "K[:COUNT]"; a missing COUNT gives defaultCount.
bool SplitCount(const std::string& text, std::string& head, int& count, int defaultCount)
{
    // Splits at the first colon: "7:2" gives head "7" and count 2. In "7:2:3" the rest is "2:3",
    // which ParseNumber refuses. With no colon, substr gets npos as its length and head is the
    // whole text.
    size_t colon = text.find(':');
    head = text.substr(0, colon);
    count = defaultCount;
    if (colon == std::string::npos)
        return !head.empty();
    long long c;
    // A typed count starts at 1, so neither 0 nor a negative default such as the -1 of
    // --fail-query can be entered by hand. "VBD:" fails as well, since the text after the colon is
    // empty.
    if (!ParseNumber(text.substr(colon + 1), 1, 1000000, c))
        return false;
    count = int(c);
    return !head.empty();
}

constexpr char STORE_SUFFIX[] = ".bin";

// One line per piece's version option, in the help's columns.
std::string VersionOptionLines()
{
    constexpr size_t COLUMN = 21;
    std::string text;
    for (const DevicePiece& p : DevicePieces()) {
        std::string option = std::string("  --") + p.key + " " + p.valueName;
        option.resize(std::max(COLUMN, option.size() + 1), ' ');
        text += option + p.label + ", " + p.rangeText + " (default " + std::to_string(p.defaultVersion) + ")\n";
    }
    return text;
}

std::string StoreFiles()
{
    std::vector<std::string> files;
    for (const DevicePiece& p : DevicePieces())
        files.push_back(StoreFileName(p));
    return Joined(files, ", ");
}

}  // namespace

std::string StoreFileName(const DevicePiece& piece) { return std::string(piece.key) + STORE_SUFFIX; }

const char* HelpText()
{
    static const std::string text = std::string(
           "Usage: ostra-devsim [options]\n"
           "A simulated device on a pseudo-terminal. Prints the terminal's path as the first line\n"
           "of standard output, then runs until SIGTERM or SIGINT. SIGUSR1 toggles \"unplugged\"\n"
           "(no announcements, no answers; plugging back in returns the device to idle).\n"
           "\n"
           "Device state:\n"
           "  --model N          model code, 0-63 (default 3)\n") +
           VersionOptionLines() +
           "  After a write the device reports what it received: bits 0-9 of bytes 0-1 of a\n"
           "  firmware data area (when not 0); byte 0 of the last 12 sound bytes after scrambling\n"
           "  them again; the database stamp.\n"
           "\n"
           "Storage and behaviour:\n"
           "  --store DIR        keep what is written in DIR (created), a file for each piece:\n"
           "                     " + StoreFiles() + " (the sound data and database\n"
           "                     unscrambled), db-check.txt, db-stamp.txt; each written when its\n"
           "                     transfer's final \"END\" arrives\n"
           "  --announce-ms N    interval of the 0xFD announcement while idle (default 20)\n"
           "  --no-announce      never announce\n"
           "  --clear-ticks N    progress ticks while the database is cleared (default 3)\n"
           "  --clear-tick-ms N  interval of those ticks (default 5)\n"
           "  --trace FILE       one line per event, flushed: wake, cmd XXX, rx-nak, tx-nak,\n"
           "                     packet N, end ok, end nak, stored NAME, timeout, idle, ...\n"
           "  --pace             answer only after the wire time of what was received and send\n"
           "                     at 115200 baud (10 bits per byte)\n"
           "  --latency-ms N     extra delay before every reply, like a USB adapter's\n"
           "  --strict-speed     announce only while the tool's end is at 4800 baud, and refuse\n"
           "                     (back to idle) any byte of a dialogue not sent at 115200\n"
           "  --packet-ack-ms N  hold the ACK of every accepted data packet N ms (a slow flash);\n"
           "                     the trace's \"packet N\" line comes before the wait\n"
           "  --held-open        the tool's end is held open for good by a bridge (an emulator's\n"
           "                     serial backend): its opens and closes are not watched, only its\n"
           "                     speed tells what the tool is doing\n"
           "\n"
           "Faults (deterministic; packet indices are 0-based; options may be repeated):\n"
           "  --nak-packet K[:COUNT]         answer data packet K of every transfer with NAK\n"
           "                                 COUNT times (default 1)\n"
           "  --nak-packet-number K[:COUNT]  the same for the packet number frame of packet K\n"
           "  --wrong-echo WHAT[:COUNT]      WHAT = count|check|stamp: corrupt that echo (first\n"
           "                                 byte's low bit flipped) COUNT times (default 1);\n"
           "                                 payload: refuse the tool's echo of a query payload\n"
           "                                 with NAK, as if it came corrupted\n"
           "  --silent-after N               stop answering after N data packets of a transfer\n"
           "  --silent-after-bytes N         stop answering for good once N bytes of dialogue came in\n"
           "  --vanish-after N               exit with code 3, closing the terminal, when the\n"
           "                                 tool sends more after N data packets of a transfer\n"
           "  --silent-after-end CMD         stop answering for good once the final \"END\" of the\n"
           "                                 write CMD is acknowledged (announcing goes on)\n"
           "  --vanish-after-end CMD         exit with code 3, closing the terminal, at the first\n"
           "                                 wake-up after the final \"END\" of CMD\n"
           "  --release-nak                  answer every accepted count with NAK in place of the\n"
           "                                 release byte\n"
           "  --stray-byte                   send one 0x00 about 5 ms after the tool opens the\n"
           "                                 port at link speed, ahead of the \"SYN\" answer (once)\n"
           "  --wrong-word CMD               answer CMD with its answer's last letter replaced by\n"
           "                                 X (\"DAX\" for a query, \"REX\" for \"UWS\", \"SYX\"\n"
           "                                 for \"SYN\" or \"VWU\", \"RDX\" for \"DBW\", \"M0X\")\n"
           "  --fail-query CMD[:COUNT]       stay silent on the query CMD COUNT times (default:\n"
           "                                 always)\n"
           "  --end-nak CMD[:COUNT]          answer the final \"END\" of the write CMD with NAK\n"
           "                                 COUNT times (default 1); CMD one of " + Joined(WriteWords(), " ") + ";\n"
           "                                 what was received is stored all the same\n"
           "  --late-answer CMD[:COUNT]      send the answer to CMD (one of the words of\n"
           "                                 --wrong-word) just after the tool's time-out for it\n"
           "                                 and the longest its line may still listen, COUNT\n"
           "                                 times (default 1)\n"
           "  --help                         this text\n";
    return text.c_str();
}

ParseResult ParseOptions(int argc, char** argv, Options& opts, std::string& err)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto needValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                err = "option " + arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto number = [&](long long min, long long max, long long& out) -> bool {
            if (!needValue())
                return false;
            if (!ParseNumber(value, min, max, out)) {
                err = "option " + arg + ": '" + value + "' is not a number from " + std::to_string(min) +
                      " to " + std::to_string(max);
                return false;
            }
            return true;
        };
        auto flag = [&]() -> bool {
            if (hasValue) {
                err = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };
        long long n = 0;

        if (arg == "--help" || arg == "-h") {
            return ParseResult::Help;
        } else if (arg == "--model") {
            if (!number(0, 63, n))
                return ParseResult::Error;
            opts.model = unsigned(n);
        } else if (const DevicePiece* piece = VersionOption(arg)) {
            if (!number(piece->minVersion, piece->maxVersion, n))
                return ParseResult::Error;
            opts.versions[IndexOf(*piece)] = uint32_t(n);
        } else if (arg == "--store") {
            if (!needValue())
                return ParseResult::Error;
            if (value.empty()) {
                err = "option --store needs a directory";
                return ParseResult::Error;
            }
            opts.storeDir = value;
        } else if (arg == "--announce-ms") {
            if (!number(1, 60000, n))
                return ParseResult::Error;
            opts.announceMs = unsigned(n);
        } else if (arg == "--no-announce") {
            if (!flag())
                return ParseResult::Error;
            opts.announce = false;
        } else if (arg == "--clear-ticks") {
            if (!number(0, 1000000, n))
                return ParseResult::Error;
            opts.clearTicks = unsigned(n);
        } else if (arg == "--clear-tick-ms") {
            if (!number(0, 60000, n))
                return ParseResult::Error;
            opts.clearTickMs = unsigned(n);
        } else if (arg == "--trace") {
            if (!needValue())
                return ParseResult::Error;
            opts.traceFile = value;
        } else if (arg == "--pace") {
            if (!flag())
                return ParseResult::Error;
            opts.pace = true;
        } else if (arg == "--packet-ack-ms") {
            if (!number(0, 60000, n))
                return ParseResult::Error;
            opts.packetAckMs = unsigned(n);
        } else if (arg == "--held-open") {
            if (!flag())
                return ParseResult::Error;
            opts.heldOpen = true;
        } else if (arg == "--strict-speed") {
            if (!flag())
                return ParseResult::Error;
            opts.strictSpeed = true;
        } else if (arg == "--latency-ms") {
            if (!number(0, 10000, n))
                return ParseResult::Error;
            opts.latencyMs = unsigned(n);
        } else if (arg == "--nak-packet" || arg == "--nak-packet-number") {
            if (!needValue())
                return ParseResult::Error;
            CountedFault f;
            std::string head;
            long long k;
            if (!SplitCount(value, head, f.count, 1) || !ParseNumber(head, 0, 65535, k)) {
                err = "option " + arg + ": '" + value + "' is not K[:COUNT] (K 0-65535, COUNT from 1)";
                return ParseResult::Error;
            }
            f.index = uint32_t(k);
            (arg == "--nak-packet" ? opts.nakPacket : opts.nakPacketNumber).push_back(f);
        } else if (arg == "--wrong-echo") {
            if (!needValue())
                return ParseResult::Error;
            CountedFault f;
            if (!SplitCount(value, f.what, f.count, 1) || !OneOf(f.what, ECHO_NAMES)) {
                err = "option --wrong-echo: '" + value + "' is not WHAT[:COUNT] with WHAT count|check|stamp|payload";
                return ParseResult::Error;
            }
            opts.wrongEcho.push_back(f);
        } else if (arg == "--fail-query") {
            if (!needValue())
                return ParseResult::Error;
            CountedFault f;
            if (!SplitCount(value, f.what, f.count, -1) || !OneOf(f.what, QueryWords())) {
                err = "option --fail-query: '" + value + "' is not CMD[:COUNT] with CMD " + Joined(QueryWords(), "|");
                return ParseResult::Error;
            }
            opts.failQuery.push_back(f);
        } else if (arg == "--end-nak") {
            if (!needValue())
                return ParseResult::Error;
            CountedFault f;
            if (!SplitCount(value, f.what, f.count, 1) || !OneOf(f.what, WriteWords())) {
                err = "option --end-nak: '" + value + "' is not CMD[:COUNT] with CMD " + Joined(WriteWords(), "|");
                return ParseResult::Error;
            }
            opts.endNak.push_back(f);
        } else if (arg == "--wrong-word") {
            if (!needValue())
                return ParseResult::Error;
            if (!OneOf(value, AnsweredWords())) {
                err = "option --wrong-word: '" + value + "' is not one of " + Joined(AnsweredWords(), " ");
                return ParseResult::Error;
            }
            opts.wrongWord.push_back(value);
        } else if (arg == "--late-answer") {
            if (!needValue())
                return ParseResult::Error;
            CountedFault f;
            if (!SplitCount(value, f.what, f.count, 1) || !OneOf(f.what, AnsweredWords())) {
                err = "option --late-answer: '" + value + "' is not CMD[:COUNT] with CMD one of " +
                      Joined(AnsweredWords(), " ");
                return ParseResult::Error;
            }
            opts.lateAnswer.push_back(f);
        } else if (arg == "--silent-after" || arg == "--vanish-after" || arg == "--silent-after-bytes") {
            if (!number(0, 1000000000, n))
                return ParseResult::Error;
            (arg == "--silent-after"         ? opts.silentAfter
             : arg == "--silent-after-bytes" ? opts.silentAfterBytes
                                             : opts.vanishAfter) = long(n);
        } else if (arg == "--silent-after-end" || arg == "--vanish-after-end") {
            if (!needValue())
                return ParseResult::Error;
            if (!OneOf(value, WriteWords())) {
                err = "option " + arg + ": '" + value + "' is not one of " + Joined(WriteWords(), " ");
                return ParseResult::Error;
            }
            (arg == "--silent-after-end" ? opts.silentAfterEnd : opts.vanishAfterEnd) = value;
        } else if (arg == "--stray-byte") {
            if (!flag())
                return ParseResult::Error;
            opts.strayByte = true;
        } else if (arg == "--release-nak") {
            if (!flag())
                return ParseResult::Error;
            opts.releaseNak = true;
        } else {
            err = "unknown option '" + std::string(argv[i]) + "' (see --help)";
            return ParseResult::Error;
        }
    }
    return ParseResult::Run;
}

}  // namespace ostra::sim
