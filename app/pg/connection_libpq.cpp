/*
 * Talks to a PostgreSQL server through libpq's non-blocking calls and waits in poll() for no
 * longer than the caller's deadline leaves. Connect has to succeed before Exec can send anything.
 * A failure or a timeout closes the connection, so the caller must connect again before the next
 * statement. Error texts from libpq are put on one line, with the connection string's secrets
 * replaced, before they reach the caller.
 */
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "app/RecordDatabase.h"
#include "app/pg/DbConnection.h"

namespace ostra::app {

namespace {

// Settings every connection gets whatever the string says: texts are UTF-8 both ways.
constexpr const char* CLIENT_ENCODING = "UTF8";
constexpr const char* APPLICATION_NAME = "ostra";

// The reason libpq gives, on one line, with the password (should the text hold it) taken out.
std::string Reason(const char* text, const std::vector<std::string>& secrets)
{
    std::string why = text ? text : "";
    // libpq ends its messages with a newline; the trailing ones go first, so that only inner line
    // breaks turn into spaces.
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
        why.pop_back();
    std::replace(why.begin(), why.end(), '\n', ' ');
    for (const std::string& secret : secrets)
        for (size_t at = why.find(secret); at != std::string::npos; at = why.find(secret, at))
            why.replace(at, secret.size(), REDACTED_PASSWORD);
    return why.empty() ? std::string("the database gave no reason") : why;
}

int RemainingMs(DbDeadline deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, which makes poll() look once without waiting; a negative
    // number would make it wait without limit. Parts of a millisecond are cut off, so 0.9 ms left
    // also gives 0.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// m_conn is null exactly when there is no connection object, and Connected tests just that. Drop
// sets it back to null, so dropping twice does no harm.
class PqConnection final : public IDbConnection {
public:
    explicit PqConnection(const std::string& source)
        : m_source(LibpqConnection(source)), m_secrets(ConnectionSecrets(source))
    {
    }
    ~PqConnection() override { Drop(); }

    bool Connected() const override { return m_conn != nullptr; }

    void Drop() override
    {
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
    }

    bool Connect(DbDeadline deadline, std::string& why) override
    {
        Drop();
        // The string's own settings come first; ours, after them, win.
        const char* keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
        const char* values[] = {m_source.c_str(), CLIENT_ENCODING, APPLICATION_NAME, nullptr};
        // The last argument, 1, lets libpq expand the dbname value as a whole connection string
        // instead of taking it for a database's name.
        m_conn = PQconnectStartParams(keys, values, 1);
        if (!m_conn) {
            why = "out of memory";
            return false;
        }
        // The server's notices ("relation already exists, skipping") stay off the station's output.
        PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
        if (PQstatus(m_conn) == CONNECTION_BAD)
            return Fail(why);
        // libpq asks that a fresh connection be treated as if the last poll had said "writing", so
        // the socket is waited on before the first PQconnectPoll.
        for (PostgresPollingStatusType s = PGRES_POLLING_WRITING; s != PGRES_POLLING_OK;) {
            if (s == PGRES_POLLING_FAILED)
                return Fail(why);
            if (!WaitSocket(s == PGRES_POLLING_WRITING, deadline))
                return TimedOut(why);
            s = PQconnectPoll(m_conn);
        }
        // From here on sending does not block either; what the socket does not take at once stays
        // in libpq's buffer for Exec to flush.
        if (PQsetnonblocking(m_conn, 1) != 0)
            return Fail(why);
        return true;
    }

    bool Exec(const std::string& sql, const DbValues& params, DbDeadline deadline, std::vector<DbValues>* rows,
              std::string& why) override
    {
        if (!m_conn) {
            why = "not connected";
            return false;
        }
        std::vector<const char*> values;
        // The pointers refer into params, which outlives the send; a null pointer is how libpq is
        // told of SQL NULL, while an empty text stays an empty text.
        for (const auto& p : params)
            values.push_back(p ? p->c_str() : nullptr);
        // No parameter types are given, so the server infers them, and the final 0 asks for
        // results as text, which TakeRows relies on.
        if (!PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0))
            return Fail(why);
        // PQflush gives 1 while data is left to send, 0 when all is sent and -1 on failure.
        for (int flushed = PQflush(m_conn); flushed != 0; flushed = PQflush(m_conn)) {
            if (flushed < 0)
                return Fail(why);
            if (!WaitSocket(true, deadline))
                return TimedOut(why);
            if (!PQconsumeInput(m_conn))
                return Fail(why);
        }
        std::string failed;
        // Results are read until PQgetResult gives null, even after a failed one, because libpq
        // counts the statement as running until then. The first failure's reason is the one kept.
        for (;;) {
            while (PQisBusy(m_conn)) {
                if (!WaitSocket(false, deadline))
                    return TimedOut(why);
                if (!PQconsumeInput(m_conn))
                    return Fail(why);
            }
            PGresult* result = PQgetResult(m_conn);
            if (!result)
                break;
            const ExecStatusType status = PQresultStatus(result);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failed.empty())
                failed = Reason(PQresultErrorMessage(result), m_secrets);
            // Rows are replaced, not added to; a statement without a result set leaves the
            // caller's vector as it was.
            if (status == PGRES_TUPLES_OK && rows)
                TakeRows(result, *rows);
            // The reason and the rows were copied out above, as clearing the result frees the
            // texts they came from.
            PQclear(result);
        }
        if (!failed.empty()) {
            why = failed;
            Drop();
            return false;
        }
        return true;
    }

private:
    static void TakeRows(PGresult* result, std::vector<DbValues>& rows)
    {
        rows.clear();
        const int n = PQntuples(result), columns = PQnfields(result);
        rows.reserve(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
            DbValues row;
            // PQgetvalue gives an empty text for NULL too, so PQgetisnull has to be asked to tell
            // the two apart.
            for (int c = 0; c < columns; ++c)
                row.push_back(PQgetisnull(result, r, c) ? std::nullopt
                                                        : std::optional<std::string>(PQgetvalue(result, r, c)));
            rows.push_back(std::move(row));
        }
    }

    bool WaitSocket(bool write, DbDeadline deadline)
    {
        // Asked anew at each wait, because libpq may change to another socket while it connects.
        const int fd = PQsocket(m_conn);
        if (fd < 0)
            return false;
        pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        for (;;) {
            // Worked out again on each turn, so signals that interrupt poll() cannot stretch the
            // wait beyond the deadline.
            const int ms = RemainingMs(deadline);
            const int r = ::poll(&p, 1, ms);
            // An error or hang-up on the socket counts as ready too; the libpq call that follows
            // then reports it.
            if (r > 0)
                return true;
            if (r == 0 || errno != EINTR)
                return false;
        }
    }

    bool Fail(std::string& why)
    {
        // The reason is copied before Drop, since the message belongs to the connection that Drop
        // frees.
        why = Reason(m_conn ? PQerrorMessage(m_conn) : nullptr, m_secrets);
        Drop();
        return false;
    }

    bool TimedOut(std::string& why)
    {
        why = "the database did not answer in time";
        // Closing also discards an answer that comes late, which could otherwise be met by the
        // next statement.
        Drop();
        return false;
    }

    const std::string m_source;
    const std::vector<std::string> m_secrets;
    PGconn* m_conn = nullptr;
};

}  // namespace

bool DbClientAvailable() { return true; }

std::unique_ptr<IDbConnection> MakeDbConnection(const std::string& source)
{
    return std::make_unique<PqConnection>(source);
}

}  // namespace ostra::app
