/*
 * Holds the help text of the tool and of its commands, and reports errors that end a command
 * before its work starts. The texts are plain constants, but their layout matters to the code:
 * UsageError cuts the usage out of the text it is given by taking everything up to the first line
 * break. An error goes to standard error for people and, when JSON was asked for, also to standard
 * output as one object. The exit statuses are written out in the texts, so a change to what a
 * command returns needs a change here too.
 */
#include "cli/Help.h"

#include <cstdio>
#include <cstring>

#include "cli/Json.h"

namespace ostra::cli {

#ifndef OSTRA_VERSION
// Used when the build defines no version. A build that does define one must give a quoted string,
// because ToolVersion() returns it as a const char*.
#define OSTRA_VERSION "0"
#endif

namespace {

// A macro and not a constant, because the compiler joins neighbouring string literals but cannot
// join a literal to a pointer. It is pasted at the end of a text with no comma between, so the
// literal before it has to end in a line break. Each line but the last needs its backslash as the
// very last character. The namespace around it does not limit a macro: it is known to the end of
// the file.
#define PORTS_NOTE                                                                                                   \
    "Ports: --port PORT (repeatable) names the ports to scan; without it the system's serial ports are\n"            \
    "scanned, or the list in OSTRA_PORTS (paths separated by ':', ';' on Windows) when it is set.\n"    \
    "--position PATTERN (repeatable) adds the ports whose position (see ostra ports) matches the\n"       \
    "shell-style pattern ('1-1.3', '1-1.*'); alone, only those ports are scanned.\n"
}  // namespace

// The command list matches the functions declared in cli/Commands.h, so a new command needs a line
// here as well. The statuses given are the common ones; commands that can be interrupted explain
// 130 and 143 in their own texts. A const pointer at namespace scope is visible to other files
// only if an earlier declaration says extern, which is why cli/Help.h has to come before these
// definitions.
const char* const HELP_MAIN =
    "usage: ostra COMMAND [OPTIONS]\n"
    "Writes firmware, sound data and a GPS database into a device over a USB serial cable, and reads\n"
    "back what it holds.\n"
    "\n"
    "Commands:\n"
    "  info IMAGE           what an image holds, as the window's \"Open\" shows it\n"
    "  versions             the model and versions the device reports (\"Read Version\")\n"
    "  watch                follows the device as it comes and goes (auto connect)\n"
    "  download IMAGE       sends what differs (\"Start Download\")\n"
    "  station IMAGE        updates every device plugged in, once each, with a record of each\n"
    "  ports                the serial ports, and whether a device announces itself on each\n"
    "  records SOURCE       the outcomes a station's record holds, with what they add up to\n"
    "  doctor               checks the machine for what stops a download, and how to mend it\n"
    "\n"
    "Options: --help (also after a command: its own options), --version.\n"
    "Exit status: 0 done, 1 the work failed, 2 a usage error or an image that is not correct.\n" PORTS_NOTE;

// No ports note here, since the command reads a file and scans nothing. Status 2 covers a bad
// image as well as a usage error, and 1 is not used, so a script cannot tell the two apart by
// status alone.
const char* const HELP_INFO =
    "usage: ostra info IMAGE [--json]\n"
    "Inspects an image file as the window's \"Open\" does, without writing any settings.\n"
    "\n"
    "  --json     one JSON object on standard output\n"
    "\n"
    "Exit status: 0 the image is correct, 2 it is not, a usage error or a file that cannot be read.\n";

// Verbosity is a count, so "-v -v" comes to the same 2 as "-vv". With --each the status speaks for
// all devices together: three that answer and one that does not give 1.
const char* const HELP_VERSIONS =
    "usage: ostra versions [--each] [--json] [-v|-vv] [--port PORT]... [--position PATTERN]...\n"
    "Finds the device and reads its model and versions, as \"Read Version\" does.\n"
    "\n"
    "  --each         every device that announces itself, read at the same time\n"
    "  --json         one JSON object on standard output\n"
    "  -v, --verbose  a timestamped trace of every exchange on standard error; -vv adds hex dumps\n"
    "  --port PORT    scan this port (repeatable)\n"
    "\n"
    "Exit status: 0 the device answered (every device, with --each), 1 it did not, 2 a usage error.\n" PORTS_NOTE;

// Ctrl-C is the normal way to end this command and gives 0, unlike in download, where it cuts work
// short and gives 130. There is no status 1, because a device that is absent is something to wait
// for.
const char* const HELP_WATCH =
    "usage: ostra watch [-v|-vv] [--port PORT]... [--position PATTERN]...\n"
    "Follows the device as the window does with \"auto connect\" ticked: a timestamped line with the port\n"
    "whenever it appears, is read, or goes away. Ctrl-C ends it.\n"
    "\n"
    "  -v, --verbose  a timestamped trace of every exchange on standard error; -vv adds hex dumps\n"
    "  --port PORT    scan this port (repeatable)\n"
    "\n"
    "Exit status: 0 ended by Ctrl-C, 2 a usage error.\n" PORTS_NOTE;

// The usage takes two lines here, and UsageError prints only the first, so the options most worth
// showing after a mistake belong on that one. Statuses 130 and 143 follow the shell's custom of
// 128 plus the signal number: 2 for SIGINT, 15 for SIGTERM.
const char* const HELP_DOWNLOAD =
    "usage: ostra download IMAGE [--each] [--recovery] [--log] [--dry-run] [--no-downgrade] [--json]\n"
    "                            [-v|-vv] [--port PORT]... [--position PATTERN]...\n"
    "Does what \"Start Download\" does: reads the device's versions, then sends each component whose\n"
    "version differs from the device's, in the order UI, DSP, GPS, sound data, GPS database.\n"
    "\n"
    "  --recovery      send every component whatever the device reports (\"Recovery Mode\"), for a\n"
    "                  device whose firmware is broken or whose versions cannot be trusted\n"
    "  --log           append a log of the database write to test_log.txt in the working directory\n"
    "                  (with --each one file per device, test_log-PORT.txt); also on when the settings\n"
    "                  file says [logging] log enabled=1\n"
    "  --dry-run       read the device and say what would be sent and why; write nothing\n"
    "  --no-downgrade  refuse to put an older firmware version than the device holds\n"
    "  --each          every device that announces itself gets the image, all at once\n"
    "  --json          one JSON object on standard output (progress goes to standard error)\n"
    "  -v, --verbose   a timestamped trace of every exchange on standard error; -vv adds hex dumps\n"
    "  --port PORT     scan this port (repeatable)\n"
    "\n"
    "Ctrl-C stops after the packet under way and says where; a second Ctrl-C ends at once.\n"
    "Exit status: 0 completed (every device, with --each), 1 failed, refused or no device answered,\n"
    "2 a usage error or an image that is not correct, 130 interrupted (143 by SIGTERM).\n" PORTS_NOTE;

// Leaves out the shared ports note because --port and --position mean something else here: a port
// may be named before it exists, and positions are followed as adapters come and go. The lines on
// OSTRA_PORTS and patterns are therefore worded again and must be kept in step by hand. --board is
// listed in every build, though one without the HTTP library refuses to start the board and says
// why.
const char* const HELP_STATION =
    "usage: ostra station IMAGE [--port PORT]... [--position PATTERN]... [--name POSITION=NAME]...\n"
    "                           [--names FILE] [--record FILE|postgresql://...] [--spool FILE]\n"
    "                           [--board [ADDRESS:]PORT]\n"
    "                           [--on-start COMMAND] [--on-outcome COMMAND] [--recovery] [--no-downgrade]\n"
    "                           [--json] [-v|-vv]\n"
    "An unattended bench: listens on every port at once and updates each device that announces itself,\n"
    "as download does, each in its own session. After its outcome a port takes no device until the one\n"
    "on it is removed (its port vanishes, or it stops announcing for a second), so a device left in\n"
    "place is never written twice. After a completed update the versions are read back.\n"
    "\n"
    "  --port PORT     listen on this port (repeatable); it need not exist yet. Without it the\n"
    "                  system's ports (or OSTRA_PORTS), listed again as ports come and go\n"
    "  --position PATTERN  listen on the system's ports whose position matches (repeatable), as\n"
    "                  adapters come and go; a device on any other port is passed by\n"
    "  --name POSITION=NAME  the name shown and recorded for a position (repeatable)\n"
    "  --names FILE    names from a file of 'position = name' lines ('#' starts a comment)\n"
    "  --record FILE   append one JSON line per device's outcome, on the disk before the port takes\n"
    "                  its next device\n"
    "  --record postgresql://USER@HOST/DATABASE  one row per outcome in the table ostra_outcomes of a\n"
    "                  PostgreSQL database that several stations share (made when missing); also\n"
    "                  postgres://... with libpq's parameters. The password is never printed\n"
    "  --spool FILE    with a database record: where outcomes wait while the database cannot be\n"
    "                  reached, sent once it is back (default ~/.local/state/ostra/record-spool.jsonl,\n"
    "                  one station's at a time)\n"
    "  --board [ADDRESS:]PORT  a read-only board for browsers at http://ADDRESS:PORT/ (127.0.0.1\n"
    "                  unless an address is given; port 0: any free port), with GET /api/state,\n"
    "                  /api/records?since=TIME and /api/events (a live event stream)\n"
    "  --on-start COMMAND    run COMMAND for each device once its update starts\n"
    "  --on-outcome COMMAND  run COMMAND for each device's outcome, its record line on standard input\n"
    "                  Both without a shell: words split at blanks, '...' and \"...\" group, a backslash\n"
    "                  keeps the next character. OSTRA_PORT, OSTRA_POSITION, OSTRA_PLACE, OSTRA_RESULT,\n"
    "                  OSTRA_FAILURE_KIND, OSTRA_MODEL, OSTRA_USB_SERIAL and OSTRA_RECORD_ID are set;\n"
    "                  killed after 10 s; a failure is reported, never changes the device's outcome\n"
    "  --recovery      send every component whatever the device reports\n"
    "  --no-downgrade  refuse to put an older firmware version than the device holds\n"
    "  --json          the record's lines on standard output as well (the rest goes to standard error)\n"
    "  -v, --verbose   a timestamped trace of every exchange on standard error; -vv adds hex dumps\n"
    "\n"
    "On a terminal a live table, one row per port; otherwise one line per event.\n"
    "Ctrl-C (or SIGTERM) takes no new device, lets the updates under way finish and prints the totals;\n"
    "a second one interrupts them after their packet; a third ends at once.\n"
    "Exit status: 0 no device failed, 1 a device failed, 2 a usage error, an image that is not correct\n"
    "or a record that cannot be opened, 130 an update was interrupted (143 by SIGTERM).\n";

// Takes neither --port nor --position, so only the sentence on OSTRA_PORTS is repeated from the
// shared note; a change to the separators has to be made in both. Finding no device is a normal
// answer and still gives 0.
const char* const HELP_PORTS =
    "usage: ostra ports [--json]\n"
    "Lists the serial ports with what the system tells of each (position, driver, USB vendor, product\n"
    "and serial number), listening on all of them at once for a device's announcement. A position is\n"
    "a port's socket in the USB tree (Linux: bus and port chain, '1-1.3', with ':1.1' for the further\n"
    "ports of a multi-port adapter; Windows: the location path); ports off USB have none.\n"
    "\n"
    "  --json     one JSON object on standard output\n"
    "\n"
    "Exit status: 0, or 2 for a usage error.\n"
    "OSTRA_PORTS (paths separated by ':', ';' on Windows) replaces the system's list when it is set.\n";

// The example times show how offsets count: 12:32+02:00 is 10:32 UTC, 45 seconds before the first
// example. Patterns are shown in quotes because a shell could otherwise expand the * itself. An
// empty result gives 0, which leaves 1 to mean that the record could not be read.
const char* const HELP_RECORDS =
    "usage: ostra records SOURCE [--since TIME] [--until TIME] [--usb SERIAL]... [--position PATTERN]...\n"
    "                            [--result RESULT]... [--csv | --json]\n"
    "Lists the outcomes a station's record holds (ostra station --record), oldest first, then what they\n"
    "add up to: the count of each result, devices per hour, failures by kind and by position. SOURCE is\n"
    "a record file, or a PostgreSQL connection string (postgresql://...). A line of the file that is no\n"
    "outcome (cut short by a crash, not JSON, without a time or a result) is passed by and said on\n"
    "standard error.\n"
    "\n"
    "  --since TIME       outcomes at or after TIME: ISO 8601, UTC unless an offset is given\n"
    "                     (2026-12-16T10:32:45Z, 2026-12-16 12:32+02:00, or a date: 2026-12-16)\n"
    "  --until TIME       outcomes at or before TIME (a date: to the end of that day)\n"
    "  --usb SERIAL       the devices on the adapter with this USB serial number (repeatable)\n"
    "  --position PATTERN  the outcomes at positions matching the shell-style pattern, as the\n"
    "                     station's --position takes it ('1-1.3', '1-1.*') (repeatable)\n"
    "  --result RESULT    completed, up-to-date, refused or failed (repeatable)\n"
    "  --csv              one CSV row per outcome (RFC 4180, a header first, CRLF line ends), no summary\n"
    "  --json             one JSON object on standard output: {\"outcomes\": [...], \"summary\": {...}}\n"
    "\n"
    "Exit status: 0 listed (none matching included), 1 the record cannot be read, 2 a usage error.\n";

// Warnings leave the status at 0, so a script that must also catch those has to read the output
// and not just the status.
const char* const HELP_DOCTOR =
    "usage: ostra doctor [--json]\n"
    "Checks the machine for what stops a download: the serial ports and whether you may open each,\n"
    "programs holding them, drivers and services that take adapters (ModemManager, brltty), the\n"
    "adapters' latency timer and USB autosuspend, the project's udev rule, the lock folder and stale\n"
    "claims. One line per check: ok, warning or problem, what it saw, and after \"->\" the step that\n"
    "mends it.\n"
    "\n"
    "  --json     one JSON object on standard output\n"
    "\n"
    "Exit status: 0 nothing is a problem (warnings allowed), 1 something is, 2 a usage error.\n";

// The result points at a string literal, which lives as long as the program; the caller must not
// free it.
const char* ToolVersion() { return OSTRA_VERSION; }

// For errors met before there is any run to describe, which is why "failure" is null and the
// reason stands in "message". It writes a whole document to standard output, so a command that
// promises one JSON object must print nothing else there afterwards.
void PrintJsonError(const std::string& message)
{
    // The JSON goes in as an argument and not as the format, so a percent sign in a message is
    // printed as it is. The flush matters when standard output is a pipe or a file, where the text
    // would otherwise sit in the buffer.
    std::printf("%s\n", json::Compact({{"result", "error"}, {"message", message}, {"failure", nullptr}}).c_str());
    std::fflush(stdout);
}

// Returns the status so that a command can report and leave in one statement. `help` must not be
// null and must begin with its usage line. For "--bogus" given to info, the first line reads
// "ostra info: unknown option '--bogus'" and the second is the usage of info.
int UsageError(const char* command, const std::string& error, const char* help, bool json)
{
    std::fprintf(stderr, "ostra %s: %s\n", command, error.c_str());
    // The first line of the help is the usage.
    const char* end = std::strchr(help, '\n');
    // Prints a part of the text without copying it: the precision is the distance to the first
    // line break, 27 characters for the ports text, or the whole length when there is no break.
    // printf wants that precision as an int, hence the cast.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(end ? end - help : std::strlen(help)), help);
    // Standard output gets its object as well, so that a program reading the JSON finds a reason
    // there and not an empty stream.
    if (json)
        PrintJsonError(error);
    // The texts above promise 2 for a usage error, so this constant and those lines have to agree.
    return EXIT_USAGE;
}

}  // namespace ostra::cli
