/*
 * Runs the program's image inspection as a child process on files written to a temporary
 * directory, then compares exit status, standard output and standard error with expected text.
 * Status 0 means a correct image; 2 covers an incorrect image, a usage error and a file that can't
 * be read, so the text has to tell these apart. The last two tests start no process: they call the
 * JSON functions directly and fix their quoting, spacing and number format.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Profile.h"
#include "cli/Json.h"
#include "tests/image_support.h"
#include "sim/lib/ImageBuilder.h"

using namespace ostra;

using namespace imagetest;
using ostra::sim::BuildContainer;
using ostra::sim::BuildDatabaseImage;
using ostra::sim::PutLE32;

// The whole output line is compared, so key order, the space after each colon and comma, and the
// choice between null and 0 are all fixed here. A key added to the report has to be added to every
// case.
TEST(InfoCli, JsonOfImages)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        std::string json;
    } cases[] = {
        {"default container", sim::BuildContainer({}).bytes, 0,
         R"({"correct": true, "kind": "container", "model": "M7", "ui": "007.", "dsp": "042.", "gps": "123", )"
         R"("db": ",2015/03/12", "messages": [], "fileModel": 3, "dbKind": 3, "uiVersion": 7, )"
         R"("dspVersion": 42, "gpsVersion": 123, "soundVersion": 17, "dbVersion": 20150312, )"
         R"("headerLength": 24, "uiLength": 6000, "dspLength": 3000, "gpsLength": 2000, "soundLength": 2048, )"
         R"("dbLength": 1036, "unreportable": []})"},
        // Not correct: exit 2, as the help and the README say.
        {"wrong tag and an impossible date", sim::BuildContainer({.dspTag = "MAI", .dbStamp = 20131231}).bytes, 2,
         R"({"correct": false, "kind": "container", "model": "___", "ui": "___.", "dsp": "___.", "gps": "___", )"
         R"("db": ",---", "messages": ["It is not correct file.", "It is not correct file."], "fileModel": 3, )"
         R"("dbKind": 3, "uiVersion": 7, "dspVersion": 42, "gpsVersion": 123, "soundVersion": 17, )"
         R"("dbVersion": 20131231, "headerLength": 24, "uiLength": 6000, "dspLength": 3000, "gpsLength": 2000, )"
         R"("soundLength": 2048, "dbLength": 1036, "unreportable": []})"},
        // The download would find the sound data past the end of the file: not correct here either.
        {"sound length 0xFFFFFFFF",
         [] {
             // The length is overwritten after the build, so the rest of the container stays as
             // the builder made it. The UI, DSP and GPS values are still reported, while
             // soundVersion and dbVersion become null and dbKind and dbLength become 0.
             auto b = sim::BuildContainer({}).bytes;
             sim::PutLE32(b, image::SOUND_LENGTH_FIXED_AT, 0xFFFFFFFFu);
             return b;
         }(),
         2,
         R"({"correct": false, "kind": "container", "model": "___", "ui": "___.", "dsp": "___.", "gps": "___", )"
         R"("db": ",---", "messages": ["It is not correct file."], "fileModel": 3, "dbKind": 0, "uiVersion": 7, )"
         R"("dspVersion": 42, "gpsVersion": 123, "soundVersion": null, "dbVersion": null, "headerLength": 24, )"
         R"("uiLength": 6000, "dspLength": 3000, "gpsLength": 2000, "soundLength": 4294967295, "dbLength": 0, "unreportable": []})"},
        // A device reports its sound version in one byte: 300 comes back as 44.
        {"sound version over 255", sim::BuildContainer({.soundVersion = 300}).bytes, 0,
         R"({"correct": true, "kind": "container", "model": "M7", "ui": "007.", "dsp": "042.", "gps": "123", )"
         R"("db": ",2015/03/12", "messages": [], "fileModel": 3, "dbKind": 3, "uiVersion": 7, )"
         R"("dspVersion": 42, "gpsVersion": 123, "soundVersion": 300, "dbVersion": 20150312, )"
         R"("headerLength": 24, "uiLength": 6000, "dspLength": 3000, "gpsLength": 2000, "soundLength": 2048, )"
         R"("dbLength": 1036, "unreportable": [{"component": "Sound data", "version": 300, "deviceReports": 44, )"
         R"x("text": "a device reports its sound version in one byte (0 to 255)"}]})x"},
        {"database-only, kind 4", sim::BuildDatabaseImage({.length = 300, .kind = 4, .stamp = 125}).bytes, 0,
         R"({"correct": true, "kind": "database", "model": "", "ui": "000.", "dsp": "000.", "gps": "000", )"
         R"("db": "1.25", "messages": [], "fileModel": 0, "dbKind": 4, "uiVersion": null, "dspVersion": null, )"
         R"("gpsVersion": null, "soundVersion": null, "dbVersion": 125, "headerLength": 0, "uiLength": 0, )"
         R"("dspLength": 0, "gpsLength": 0, "soundLength": 0, "dbLength": 300, "unreportable": []})"},
    };
    // One directory serves all cases and i.bin is overwritten each time, so the settings check
    // after the loop covers every run at once.
    TempDir dir;
    for (const auto& c : cases) {
        WriteBytes(dir / "i.bin", c.bytes);
        RunResult r = RunProgram(dir, OSTRA_CLI_PATH, {"info", dir / "i.bin", "--json"}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.json + "\n") << c.name;
        // Standard error stays empty even for status 2: an incorrect image is a result given in
        // the JSON, not an error of the run.
        EXPECT_EQ(r.err, "") << c.name;
    }
    // The inspection leaves no settings behind.
    EXPECT_FALSE(std::filesystem::exists(dir / app::INI_FILE_NAME));
}

// The plain-text report is checked in fragments, with line breaks and indentation included, for
// one correct and one incorrect image.
TEST(InfoCli, TextShowsTheDownloadFileGroup)
{
    TempDir dir;
    WriteBytes(dir / "ok.bin", sim::BuildContainer({}).bytes);
    // A UI version of 0 is enough to make the image incorrect. The report then blanks all three
    // versions and the database date, not just the UI's.
    WriteBytes(dir / "bad.bin", sim::BuildContainer({.uiVersion = 0}).bytes);
    RunResult ok = RunProgram(dir, OSTRA_CLI_PATH, {"info", dir / "ok.bin"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.out.find("Model:   M7\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("Version(ui.dsp.gps,db): 007.042.123\n                        ,2015/03/12\n"),
              std::string::npos)
        << ok.out;
    EXPECT_NE(ok.out.find("Result:  correct\n"), std::string::npos) << ok.out;
    // The message line is left out altogether for a correct image, not printed empty.
    EXPECT_EQ(ok.out.find("Message:"), std::string::npos) << ok.out;

    RunResult bad = RunProgram(dir, OSTRA_CLI_PATH, {"info", dir / "bad.bin"});
    EXPECT_EQ(bad.status, 2);
    // Both lines sit in one search string, so the result has to follow the message directly.
    EXPECT_NE(bad.out.find("Message: It is not correct file.\nResult:  not correct\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("Version(ui.dsp.gps,db): ___.___.___\n                        ,---\n"), std::string::npos)
        << bad.out;
}

// Every case ends with status 2, so only the error text shows which check refused the arguments.
TEST(InfoCli, BadUsageAndUnreadableFiles)
{
    TempDir dir;
    WriteBytes(dir / "a.bin", sim::BuildContainer({}).bytes);
    // A pipe nobody writes to used to keep the inspection waiting for ever.
    const std::string fifo = dir / "pipe.bin";
    // Opening a FIFO for reading normally blocks until a writer opens it, so the program has to
    // find out the file type without such an open. Mode 0600 lets the owner read it, so file
    // permissions are not the reason for the refusal.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The case with two images names the same readable file twice, so the count is the only thing
    // wrong with it.
    struct Case {
        std::vector<std::string> args;
        const char* errorText;
    } cases[] = {
        {{"info"}, "no image given"},
        {{"info", dir / "a.bin", dir / "a.bin"}, "one image only"},
        {{"info", dir / "a.bin", "--xml"}, "unknown option '--xml'"},
        {{"info", dir / "missing.bin"}, "cannot open"},
        {{"info", dir.path(), "--json"}, "not a regular file"},
        {{"info", fifo}, "not a regular file"},
        {{"info", "/dev/null", "--json"}, "not a regular file"},
    };
    for (const auto& c : cases) {
        RunResult r = RunProgram(dir, OSTRA_CLI_PATH, c.args);
        EXPECT_EQ(r.status, 2) << c.errorText;
        // The message goes to standard error with or without --json; the option only adds the
        // object on standard output.
        EXPECT_NE(r.err.find(c.errorText), std::string::npos) << r.err;
        // With --json the error is an object too, on one line.
        const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
        if (json) {
            // Searching backwards from position 0 can match only at the start, so this is a
            // "starts with" test.
            EXPECT_EQ(r.out.rfind("{\"result\":\"error\",\"message\":\"", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(c.errorText), std::string::npos) << r.out;
            // The first line break must be the last character, which means one line, properly
            // ended. Empty output is caught by the prefix check above, since here both sides would
            // be npos.
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        } else {
            EXPECT_EQ(r.out, "") << c.errorText;
        }
    }
}

TEST(InfoCli, JsonQuoting)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"plain text.", R"("plain text.")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\r\nnext\ttab", R"("line\r\nnext\ttab")"},
        {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
        {"C:\\images\\fw.bin", R"("C:\\images\\fw.bin")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},      // UTF-8 passes through
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},        // other bytes become U+FFFD: still JSON
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::json::Compact(cli::json::Value(c.in)), c.out) << c.in;
}

TEST(InfoCli, JsonLayoutsKeepKeyOrderAndNumbers)
{
    // A list of key and value pairs makes an object, while arrays and the empty object are asked
    // for by name. The keys are out of alphabetical order, so a sorting container would fail the
    // test.
    const cli::json::Value v = {
        {"z", 1}, {"a", cli::json::Value::array({true, nullptr})}, {"t", 1.5}, {"o", cli::json::Value::object()}};
    // A floating-point value is written with three decimals, so 1.5 becomes 1.500, while the
    // integer 1 stays as it is.
    EXPECT_EQ(cli::json::Compact(v), R"({"z":1,"a":[true,null],"t":1.500,"o":{}})");
    EXPECT_EQ(cli::json::Spaced(v), R"({"z": 1, "a": [true, null], "t": 1.500, "o": {}})");
    // Number() takes text and yields a number only for digits with an optional leading minus.
    // Anything else gives null, even "1.2", although a Value made from a double can hold a
    // fraction.
    struct Case {
        std::string in, out;
    } numbers[] = {{"120", "120"}, {"-3", "-3"}, {"", "null"}, {"-", "null"}, {"1.2", "null"}, {"12a", "null"}};
    for (const auto& c : numbers)
        EXPECT_EQ(cli::json::Compact(cli::json::Number(c.in)), c.out) << c.in;
}
