// The database record without a server: a connection string shown without its password, and spool
// lines that are no outcome turned away before they reach the database.
#include "app/RecordDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/StationRecord.h"

using namespace ostra;

namespace {

using nlohmann::json;

TEST(RecordDatabase, PasswordNeverShown)
{
    const struct {
        const char* source;
        const char* shown;
        const char* password;
    } cases[] = {
        {"postgresql://bench:s3cr%40t@db.example/ostra", "postgresql://bench:***@db.example/ostra", "s3cr@t"},
        // An unencoded '/' in the password: the user part ends at the last '@'.
        {"postgres://bench:p/w@host:5432/ostra?sslmode=require", "postgres://bench:***@host:5432/ostra?sslmode=require",
         "p/w"},
        {"postgresql:///ostra?host=/tmp/x&user=u&password=abc", "postgresql:///ostra?host=/tmp/x&user=u&password=***",
         "abc"},
        // A '?' in the password, and parameters after the host all the same.
        {"postgresql://u:pa?ss@h/db?password=x", "postgresql://u:***@h/db?password=***", "pa?ss"},
        {"postgresql://u:a@b@h/db", "postgresql://u:***@h/db", "a@b"},
        {"postgresql://u:one@h/db?pass%77ord=two&x=1", "postgresql://u:***@h/db?pass%77ord=***&x=1", "one"},
        {"POSTGRESQL://u:pw@h/db", "POSTGRESQL://u:***@h/db", "pw"},
        {"postgresql://u@h:5432/db", "postgresql://u@h:5432/db", ""},
        {"postgresql://h/db", "postgresql://h/db", ""},
        {"host=h password='a b\\'c' dbname=x", "host=h password=*** dbname=x", "a b'c"},
        {"host=h password = plain dbname=x", "host=h password = *** dbname=x", "plain"},
        {"host=h dbname=x", "host=h dbname=x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::RedactConnection(c.source), c.shown) << c.source;
        EXPECT_EQ(app::ConnectionPassword(c.source), c.password) << c.source;
        const std::vector<std::string> secrets = app::ConnectionSecrets(c.source);
        EXPECT_EQ(secrets.empty(), std::string(c.password).empty()) << c.source;
    }
    // libpq's messages may quote the password as it is written, encoded or not.
    const std::vector<std::string> secrets = app::ConnectionSecrets("postgresql://u:s3cr%40t@h/db");
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), "s3cr%40t"), secrets.end());
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), "s3cr@t"), secrets.end());
    EXPECT_EQ(app::LibpqConnection("POSTGRES://U:PW@H/DB"), "postgres://U:PW@H/DB");
}

json Line()
{
    app::StationOutcome o;
    o.time = "2026-12-16T10:32:45Z";
    o.port = "/dev/ttyUSB0";
    o.model = "M7";
    o.result = app::StationResult::Completed;
    o.sent = {"UI", "DSP"};
    o.seconds = 12.5;
    app::StationImage image;
    image.path = "update.bin";
    return json::parse(app::RecordLine(o, image));
}

TEST(RecordDatabase, SpoolLinesThatAreNoOutcomeAreTurnedAway)
{
    app::DbValues row;
    std::string why;
    ASSERT_TRUE(app::OutcomeRow("id-1", "bench", "bench-1", Line(), row, why)) << why;
    EXPECT_EQ(row.front(), "id-1");

    const struct {
        const char* what;
        std::function<void(json&)> spoil;
    } cases[] = {
        {"no time", [](json& j) { j.erase("time"); }},
        {"a local time", [](json& j) { j["time"] = "2026-12-16 10:32:45"; }},
        {"seconds as text", [](json& j) { j["seconds"] = "12"; }},
        {"sent not texts",
         [](json& j) {
             j["sent"] = json::array({1, 2});
         }},
        {"no image", [](json& j) { j.erase("image"); }},
        {"a NUL in a text", [](json& j) { j["port"] = std::string("a\0b", 3); }},
        {"not an object", [](json& j) { j = json::array(); }},
        {"a version past 64 bits", [](json& j) { j["before"]["ui"] = -3.3e80; }},
        {"a fractional packet",
         [](json& j) {
             j["failure"] = {{"kind", "no-answer"}, {"component", "UI"}, {"packet", 2.5}, {"text", "t"}};
         }},
        {"an unsigned past the column", [](json& j) { j["before"]["dsp"] = 18446744073709551615ull; }},
    };
    for (const auto& c : cases) {
        json line = Line();
        c.spoil(line);
        why.clear();
        EXPECT_FALSE(app::OutcomeRow("id-1", "bench", "bench-1", line, row, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

}  // namespace
