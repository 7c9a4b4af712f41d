// What the board knows and answers, without a server: the cards through a device's life, the live
// events each browser gets (and how a browser that lags is dropped), this run's records, and the
// answers to requests; the board's address and the hooks' command words.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/StationHooks.h"
#include "board/BoardHttp.h"
#include "board/BoardState.h"

using namespace ostra;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A plain name for the board to file a card under; no test in this group opens a device by it.
constexpr char PORT[] = "/dev/ttyUSB0";

// GoogleTest builds a new fixture for each TEST_F, so a test may change the image without touching
// the next one. Each test makes its own board from it.
struct BoardFixture : ::testing::Test {
    app::StationImage image;
    BoardFixture()
    {
        image.path = "/images/update-7.bin";
        image.sha256 = std::string(64, 'a');
        // Two versions are set and the rest stay as they were built. The first test relies on that
        // when it expects the gps version to be null.
        image.facts.Version(image::Piece::Ui) = "7";
        image.facts.Version(image::Piece::Db) = "20160101";
    }
    // The failure is filled in for Failed alone, so an outcome with any other result carries the
    // default failure.
    static app::StationOutcome Outcome(const std::string& port, app::StationResult result, const std::string& time)
    {
        app::StationOutcome o;
        o.port = port;
        o.model = "M7";
        o.result = result;
        o.time = time;
        o.seconds = 12.5;
        if (result == app::StationResult::Failed) {
            o.failure.kind = download::FailureKind::NoAnswer;
            o.failure.text = "the device did not answer";
        }
        return o;
    }
    // Reads the card through StateJson, so the tests check what is sent out. A port without a card
    // gives a null json; a key looked up in that gives null again, so comparing it with a text
    // fails the test instead of throwing.
    static json PortOf(const board::CBoardState& board, const std::string& port)
    {
        const json state = json::parse(board.StateJson());
        for (const json& p : state["ports"])
            if (p["port"] == port)
                return p;
        return nullptr;
    }
    // Every event waiting for the watcher.
    static std::vector<board::BoardEvent> Drain(board::CBoardWatcher& w)
    {
        std::vector<board::BoardEvent> events;
        board::BoardEvent e;
        // With a wait of 0 ms the loop takes what is already queued and stops at the first false.
        // The tests publish from the same thread, so there is nothing later to wait for.
        while (w.Next(e, 0ms))
            events.push_back(e);
        return events;
    }
};

TEST_F(BoardFixture, ACardFollowsItsDeviceFromWaitingToDone)
{
    board::CBoardState board(image, "bench-1");
    board.State(PORT, app::PortState::Waiting, "");
    EXPECT_EQ(PortOf(board, PORT)["state"], "waiting");
    EXPECT_TRUE(PortOf(board, PORT)["last"].is_null());

    board.State(PORT, app::PortState::Updating, "");
    board.Device(PORT, serial::PortDetails{"", "", "0403", "6001", "A1B2", ""}, "M7");
    // 30 of 120 is a quarter, so the card must show 25 percent.
    board.Progress(PORT, "DSP", 30, 120);
    // A parsed copy, not a view: it must be fetched again after later calls to the board.
    json p = PortOf(board, PORT);
    EXPECT_EQ(p["state"], "updating");
    EXPECT_EQ(p["model"], "M7");
    EXPECT_EQ(p["usbSerial"], "A1B2");
    EXPECT_EQ(p["component"], "DSP");
    EXPECT_EQ(p["percent"], 25);
    // Fields the bench may not know stay null, never missing.
    EXPECT_TRUE(p.contains("position") && p["position"].is_null());
    EXPECT_TRUE(p.contains("place") && p["place"].is_null());

    app::StationTotals totals;
    totals.failed = 1;
    // The outcome comes before the change to Failed. The "last" part of the card is filled from
    // the outcome and must survive the state change that follows.
    board.Outcome(Outcome(PORT, app::StationResult::Failed, "2026-12-16T10:32:45Z"), totals, "run-1",
                  R"({"result":"failed"})");
    board.State(PORT, app::PortState::Failed, "the device did not answer");
    p = PortOf(board, PORT);
    EXPECT_EQ(p["state"], "failed");
    EXPECT_EQ(p["last"]["result"], "failed");
    EXPECT_EQ(p["last"]["failureKind"], "no-answer");
    EXPECT_EQ(p["last"]["failureText"], "the device did not answer");
    EXPECT_EQ(p["last"]["id"], "run-1");
    const json state = json::parse(board.StateJson());
    EXPECT_EQ(state["totals"]["failed"], 1);
    EXPECT_EQ(state["station"]["host"], "bench-1");
    // Just the last part of /images/update-7.bin is shown.
    EXPECT_EQ(state["image"]["name"], "update-7.bin");
    EXPECT_EQ(state["image"]["sha256"], image.sha256);
    EXPECT_EQ(state["image"]["versions"]["ui"], "7");
    EXPECT_TRUE(state["image"]["versions"]["gps"].is_null());

    // The next device on the port starts from a clean card but keeps the last outcome shown.
    board.State(PORT, app::PortState::Updating, "");
    p = PortOf(board, PORT);
    EXPECT_TRUE(p["model"].is_null());
    // Without the reset the new device would show the 25 percent of the one before it.
    EXPECT_EQ(p["percent"], 0);
    EXPECT_EQ(p["last"]["result"], "failed");

    // The position is a text, "3", and not a number.
    board.Place(PORT, "3", "hub A, left");
    p = PortOf(board, PORT);
    EXPECT_EQ(p["position"], "3");
    EXPECT_EQ(p["place"], "hub A, left");
}

// A device's texts need not be UTF-8; the board must neither throw nor send invalid JSON.
TEST_F(BoardFixture, TextsThatAreNotUtf8StillMakeJson)
{
    // The byte 0xff can't occur in UTF-8. By default nlohmann's dump throws on such a text, so the
    // board has to deal with it before or while it writes the JSON.
    board::CBoardState board(image, "bench\xff");
    // 0xc3 opens a two-byte character, but 0x28 can't continue one: a broken sequence in the
    // middle of a text, unlike the lone bytes in the host and port names.
    board.Device(PORT, {}, "M\xc3\x28");
    board.Outcome(Outcome("/dev/tty\xfe", app::StationResult::Completed, "2026-12-16T10:32:45Z"), {});
    EXPECT_NO_THROW(json::parse(board.StateJson()));
    EXPECT_NO_THROW(json::parse(board.RecordsJson("")));
}

TEST_F(BoardFixture, AWatcherStartsFromTheWholeStateThenGetsEachChange)
{
    board::CBoardState board(image, "bench-1");
    // Set before anyone watches, so it reaches the watcher inside the opening "state" event and
    // not as a "port" event.
    board.State(PORT, app::PortState::Waiting, "");
    auto w = board.Watch();
    ASSERT_TRUE(w);
    board.State(PORT, app::PortState::Updating, "");
    app::StationTotals totals;
    totals.completed = 1;
    board.Outcome(Outcome(PORT, app::StationResult::Completed, "2026-12-16T10:32:45Z"), totals, "run-1", "{}");
    const std::vector<board::BoardEvent> events = Drain(*w);
    std::vector<std::string> types;
    for (const board::BoardEvent& e : events)
        types.push_back(e.type);
    // The first event is the snapshot and the second comes from State. The single call to Outcome
    // makes the other three, in this order: the card, the totals, the record.
    EXPECT_EQ(types, (std::vector<std::string>{"state", "port", "port", "totals", "record"}));
    EXPECT_EQ(json::parse(events[0].data)["ports"][0]["state"], "waiting");
    EXPECT_EQ(json::parse(events[1].data)["state"], "updating");
    EXPECT_EQ(json::parse(events[3].data)["completed"], 1);
    // Ids must rise strictly, but the test doesn't ask for them to be consecutive.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GT(events[i].id, events[i - 1].id);
    // Each frame of the stream is one event whose data is one line.
    const std::string frame = board::EventStreamFrame(events[1]);
    EXPECT_NE(frame.find("\nid: " + std::to_string(events[1].id) + "\nevent: port\ndata: {"), std::string::npos)
        << frame;
    // A line that starts with a colon is a comment in an event stream, so browsers ignore it. Here
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(frame.rfind(": at ", 0), 0u) << frame;
    EXPECT_EQ(frame.substr(frame.size() - 2), "\n\n");
    // One line end each for the comment, id, event and data lines, and one for the blank line that
    // closes the event. A sixth would mean that the data was broken over two lines.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 5);
}

// A packet's progress becomes an event only when the bar moves: a whole transfer is at most 101.
TEST_F(BoardFixture, ProgressIsSentOnlyWhenTheBarMoves)
{
    board::CBoardState board(image, "bench-1");
    auto w = board.Watch();
    // Takes the opening state event out of the queue, so that the counts below are of progress
    // alone.
    Drain(*w);
    constexpr int PACKETS = 5000;
    // 5001 calls, with 50 packets to a percent, pass through the values 0 to 100. That makes 101
    // events, the one for 0 included.
    for (int pos = 0; pos <= PACKETS; ++pos)
        board.Progress(PORT, "UI", pos, PACKETS);
    EXPECT_EQ(Drain(*w).size(), 101u);
    // A new component starts again at 0, which is one change of the bar and so one event.
    board.Progress(PORT, "DSP", 0, PACKETS);
    EXPECT_EQ(Drain(*w).size(), 1u);
}

// A browser that stops reading is dropped once its queue is full; the others and the station go on.
TEST_F(BoardFixture, AWatcherThatLagsIsDroppedAndFreed)
{
    board::CBoardState board(image, "bench-1");
    auto stuck = board.Watch();
    auto reader = board.Watch();
    // Ten more changes than a queue holds. The stuck watcher is never read and must overflow,
    // while the reader is emptied on each turn and stays far from the limit.
    for (size_t i = 0; i < board::BOARD_QUEUE_EVENTS + 10; ++i) {
        // The two states alternate, so no call repeats the state before it.
        board.State(PORT, i % 2 ? app::PortState::Waiting : app::PortState::Absent, "");
        Drain(*reader);
    }
    EXPECT_TRUE(stuck->Ended());
    board::BoardEvent e;
    // Once dropped, a watcher gives out nothing, not even what had been queued for it.
    EXPECT_FALSE(stuck->Next(e, 0ms));
    EXPECT_FALSE(reader->Ended());
    // The dropped watcher has left the count without a call to Unwatch.
    EXPECT_EQ(board.Watchers(), 1u);
    board.Unwatch(reader);
    EXPECT_EQ(board.Watchers(), 0u);
}

TEST_F(BoardFixture, WatchersAreBoundedAndClosingEndsThem)
{
    board::CBoardState board(image, "bench-1");
    std::vector<std::shared_ptr<board::CBoardWatcher>> ws;
    for (size_t i = 0; i < board::BOARD_MAX_WATCHERS; ++i)
        ws.push_back(board.Watch());
    // At the limit Watch returns an empty pointer and doesn't throw, so callers have to test the
    // result.
    EXPECT_FALSE(board.Watch());
    board.Unwatch(ws.back());
    // Unwatch frees the place at once. The new watcher replaces the old one in the list, so the
    // loop after Close checks live watchers.
    ws.back() = board.Watch();
    EXPECT_TRUE(ws.back());
    board.Close();
    for (auto& w : ws)
        EXPECT_TRUE(w->Ended());
    // Closing is final: the places are free again, yet new watchers are refused.
    EXPECT_FALSE(board.Watch());
    EXPECT_EQ(board.Watchers(), 0u);
}

TEST_F(BoardFixture, RecordsSinceATimeWithTheirIdsAndHookFailures)
{
    board::CBoardState board(image, "bench-1");
    board.Outcome(Outcome("/dev/a", app::StationResult::Completed, "2026-12-16T10:00:00Z"), {}, "run-1",
                  R"({"port":"/dev/a"})");
    board.Outcome(Outcome("/dev/b", app::StationResult::Failed, "2026-12-16T11:00:00Z"), {}, "run-2",
                  R"({"port":"/dev/b"})");
    // The failure is tied to its record by the id "run-2", and to the card by the port.
    board.HookFailed({"on-outcome", "/dev/b", "run-2", "exit status 3"});

    const json all = json::parse(board.RecordsJson(""));
    ASSERT_EQ(all["records"].size(), 2u);
    EXPECT_EQ(all["records"][0]["id"], "run-1");
    // The record was passed in as a line of text but comes back as a JSON object, so its fields
    // can be read directly.
    EXPECT_EQ(all["records"][0]["record"]["port"], "/dev/a");
    EXPECT_TRUE(all["records"][0]["hooks"].empty());
    // Compares the whole list: one entry with exactly these two keys, without the port or the id.
    EXPECT_EQ(all["records"][1]["hooks"], json::parse(R"([{"hook":"on-outcome","text":"exit status 3"}])"));
    EXPECT_EQ(all["earlier"], 0);
    EXPECT_EQ(PortOf(board, "/dev/b")["hookFailure"], "on-outcome: exit status 3");

    const json later = json::parse(board.RecordsJson("2026-12-16T10:30:00Z"));
    ASSERT_EQ(later["records"].size(), 1u);
    EXPECT_EQ(later["records"][0]["id"], "run-2");
    // The limit is inclusive: a record made at exactly the given time is returned.
    EXPECT_EQ(json::parse(board.RecordsJson("2026-12-16T11:00:00Z"))["records"].size(), 1u);
}

TEST_F(BoardFixture, RequestsGetTheirAnswers)
{
    board::CBoardState board(image, "bench-1");
    using Params = std::multimap<std::string, std::string>;
    const struct {
        std::string method, path;
        // A multimap, because a request can repeat a name. "since" given twice is refused even
        // when both values are the same.
        Params params;
        int status;
        bool stream;
    } cases[] = {
        {"GET", "/", {}, 200, false},
        {"GET", "/api/state", {}, 200, false},
        {"GET", "/api/records", {}, 200, false},
        {"GET", "/api/records", {{"since", "2026-12-16T10:32:45Z"}}, 200, false},
        {"GET", "/api/records", {{"since", "yesterday"}}, 400, false},
        {"GET", "/api/records", {{"since", "2026-12-16 10:32:45"}}, 400, false},
        {"GET", "/api/records", {{"since", "2026-12-16T10:32:45Z"}, {"since", "2026-12-16T10:32:45Z"}}, 400, false},
        {"GET", "/api/events", {}, 200, true},
        {"GET", "/api/nothing", {}, 404, false},
        {"GET", "/../etc/passwd", {}, 404, false},
        {"POST", "/api/state", {}, 405, false},
        {"DELETE", "/api/records", {}, 405, false},
        {"HEAD", "/", {}, 405, false},
    };
    for (const auto& c : cases) {
        const board::BoardReply r = board::AnswerBoardRequest(board, c.method, c.path, c.params);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.stream, c.stream) << c.method << " " << c.path;
        // Error replies are checked as well: whatever calls itself JSON must parse, whatever its
        // status.
        if (!r.stream && r.contentType == "application/json") {
            EXPECT_NO_THROW(json::parse(r.body)) << c.method << " " << c.path;
        }
    }
    EXPECT_NE(board::AnswerBoardRequest(board, "GET", "/", {}).body.find("connection lost"), std::string::npos);
}

TEST(BoardAddressTest, PortWithOrWithoutAnAddress)
{
    // A bare port gets the loopback address, so other machines are let in only when an address is
    // written out. The ports 65535 and 65536 test both sides of the upper limit, and the twenty
    // nines don't fit in 64 bits. An IPv6 address needs brackets, since in "::1:80" the port can't
    // be told from the address.
    const struct {
        const char* text;
        bool ok;
        // Expected without the brackets: "[::1]:8080" gives "::1".
        const char* host;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"bench.local:65535", true, "bench.local", 65535},
        {"[::1]:8080", true, "::1", 8080},
        {"", false, "", 0},
        {"65536", false, "", 0},
        {"99999999999999999999", false, "", 0},
        {"-1", false, "", 0},
        {"80x", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"::1:80", false, "", 0},
        {"[::1]80", false, "", 0},
        {"[]:80", false, "", 0},
    };
    for (const auto& c : cases) {
        board::BoardAddress a;
        // New for each case, so a reason left by an earlier case can't satisfy the check below.
        std::string why;
        EXPECT_EQ(board::ParseBoardAddress(c.text, a, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

TEST(HookCommandTest, WordsAreSplitWithoutAShell)
{
    using Words = std::vector<std::string>;
    const struct {
        const char* command;
        Words words;
    } good[] = {
        {"/usr/bin/light green", {"/usr/bin/light", "green"}},
        {"  print\t--copies  2 ", {"print", "--copies", "2"}},
        {"say 'two words' \"and \\\"more\\\"\"", {"say", "two words", "and \"more\""}},
        {"a'b'\"c\"d", {"abcd"}},
        {"keep '$HOME; rm *' `x`", {"keep", "$HOME; rm *", "`x`"}},
        {"win \"C:\\tools\\x.exe\"", {"win", "C:\\tools\\x.exe"}},
        {"esc a\\ b c\\\\d", {"esc", "a b", "c\\d"}},
        {"empty '' \"\"", {"empty", "", ""}},
    };
    for (const auto& c : good) {
        Words words;
        std::string why;
        EXPECT_TRUE(app::SplitCommandWords(c.command, words, why)) << c.command << ": " << why;
        EXPECT_EQ(words, c.words) << c.command;
    }
    // A command without words is an error, and so are an open quote and a backslash with nothing
    // after it. Each must come with a reason.
    for (const char* bad : {"", "   ", "say 'open", "say \"open", "end\\"}) {
        Words words;
        std::string why;
        EXPECT_FALSE(app::SplitCommandWords(bad, words, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

}  // namespace
