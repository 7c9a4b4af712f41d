// The record in a PostgreSQL database that several stations share: one row per outcome. Outcomes the
// database cannot take for the moment wait in a local spool file and are sent once it is back; each
// carries an id, so that none is written twice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/RecordReader.h"
#include "app/Station.h"
#include "app/StationRecord.h"
#include "app/pg/DbConnection.h"
#include "os/File.h"

namespace ostra::app {

// What stands for a password wherever a connection string is shown.
constexpr const char* REDACTED_PASSWORD = "***";
// The tables the record keeps: the outcomes, and the version of their layout.
constexpr const char* OUTCOMES_TABLE = "ostra_outcomes";
constexpr const char* SCHEMA_TABLE = "ostra_schema";
constexpr int RECORD_SCHEMA_VERSION = 1;
// The longest a write to the database (connecting included) holds its caller.
constexpr uint32_t DB_ATTEMPT_MS = 5000;
// How often outcomes waiting in the spool are offered to the database again.
constexpr uint32_t DB_RETRY_MS = 2000;
// Outcomes sent in one transaction when the spool is emptied.
constexpr size_t DB_SEND_BATCH = 200;

// The connection string with its password (the URI's user part, a password parameter, or a
// password=... setting) shown as REDACTED_PASSWORD: the only form of it ever printed.
std::string RedactConnection(const std::string& source);
// The password the connection string holds, decoded; empty for none.
std::string ConnectionPassword(const std::string& source);
// Every password's text in the string, as written and decoded: what a message must not hold.
std::vector<std::string> ConnectionSecrets(const std::string& source);
// The string as libpq reads it: its scheme in small letters (it is taken in any case).
std::string LibpqConnection(const std::string& source);
// Where the spool is unless --spool says: the user's state folder.
std::string DefaultSpoolPath();

// An outcome as the table's values, in OutcomeColumns() order: false, with the reason, when the line
// is no outcome.
bool OutcomeRow(const std::string& id, const std::string& host, const std::string& station,
                const nlohmann::json& line, DbValues& row, std::string& why);
// A row read back (host, station, then the record line's fields) as its record line's object, with
// "host" and "station" after them.
nlohmann::json OutcomeObject(const DbValues& row);
// The statements that write a row and read every row back.
std::string OutcomeInsertSql();
std::string OutcomeSelectSql();

struct DatabaseRecordSettings {
    std::string source;   // the connection string
    std::string spool;    // the spool file; empty: DefaultSpoolPath()
    std::string host;     // the station's host name
    std::string station;  // this station's id; the outcomes it names itself are STATION-1, STATION-2...
};

class CDatabaseRecord final : public IOutcomeRecord {
public:
    // connection: null for the server the source names.
    explicit CDatabaseRecord(DatabaseRecordSettings settings, std::unique_ptr<IDbConnection> connection = nullptr);
    ~CDatabaseRecord() override;
    CDatabaseRecord(const CDatabaseRecord&) = delete;
    CDatabaseRecord& operator=(const CDatabaseRecord&) = delete;

    // Takes the spool (while another station holds it, fails), takes up what an earlier run left in
    // it, reaches the database and makes the tables when they are missing. False, with a reason fit
    // to show, when one of them cannot be had.
    bool Open(std::string& why);
    // Offers what the spool holds once more (within DB_ATTEMPT_MS) and lets the spool go; what the
    // database did not take stays there for the next run.
    void Close();
    // Told on each change of the outcomes waiting in the spool, from any thread, one call at a time.
    void OnBehind(std::function<void(size_t behind, const std::string& why)> listener);
    // Told of spool lines that are no outcome (left out).
    void OnWarning(std::function<void(const std::string& text)> listener);
    size_t Behind() const;
    std::string BehindWhy() const;
    const std::string& SpoolPath() const { return m_spoolPath; }

    // Straight into the database while the spool is empty; into the spool when the database does not
    // take it or the spool holds outcomes already. Pending only when the spool cannot be written.
    bool Keep(const std::string& line, const std::string& id) override;
    bool Retry() override;
    size_t Pending() const override;
    std::vector<std::string> PendingLines() const override;
    std::string Why() const override;

private:
    struct Snapshot {
        uint64_t version = 0;
        size_t behind = 0;
        std::string why;
    };
    bool Reach(DbDeadline deadline, std::string& why);
    bool PrepareSchema(DbDeadline deadline, std::string& why);
    bool Insert(const std::vector<DbValues>& rows, DbDeadline deadline, std::string& why);
    // Sends what the spool holds (read: its lines): false when the database did not take them.
    bool SendSpool(DbDeadline deadline, size_t& read);
    // Under m_mutex: the spool line appended, counted.
    bool SpoolLocked(const std::string& line);
    Snapshot SnapLocked();
    void Tell(const Snapshot& s);
    void Sender();
    void Warn(const std::string& text);

    const DatabaseRecordSettings m_settings;
    const std::string m_spoolPath;
    std::unique_ptr<IDbConnection> m_conn;
    std::mutex m_sendMutex;  // the connection's: one statement at a time
    mutable std::mutex m_mutex;  // the spool and the state below
    CStationRecord m_spool;
    os::ReadOnlyFile m_spoolLock;
    size_t m_spooled = 0;     // lines in the spool not yet in the database
    uint64_t m_sentBytes = 0;  // the spool's bytes the database has
    std::string m_dbWhy;       // why the database did not take the last outcome
    uint64_t m_version = 0;
    uint64_t m_ownIds = 0;
    std::atomic<bool> m_stopping{false};
    std::chrono::steady_clock::time_point m_retryAt{};
    std::condition_variable m_wake;
    std::jthread m_thread;
    std::mutex m_tellMutex;
    uint64_t m_told = 0;
    size_t m_toldBehind = 0;
    std::string m_toldWhy;
    std::function<void(size_t, const std::string&)> m_behind;
    std::function<void(const std::string&)> m_warn;
};

// The outcomes a database record holds, each with "host" and "station".
std::unique_ptr<IRecordReader> MakeDatabaseRecordReader(const std::string& source);

}  // namespace ostra::app
