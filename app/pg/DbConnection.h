// One connection to a PostgreSQL server, each call bounded by a deadline: a server that went away
// costs its caller that long at most. One implementation per build (the Windows build has no client).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostra::app {

using DbDeadline = std::chrono::steady_clock::time_point;
// A statement's parameters and a row's values, as texts; nullopt is NULL.
using DbValues = std::vector<std::optional<std::string>>;

class IDbConnection {
public:
    virtual ~IDbConnection() = default;
    virtual bool Connected() const = 0;
    // False, with the server's or the system's reason (no password in it), when no connection was
    // had by the deadline.
    virtual bool Connect(DbDeadline deadline, std::string& why) = 0;
    virtual void Drop() = 0;
    // One statement, its parameters sent apart from its text; rows: those of its result, when given.
    // A failure drops the connection.
    virtual bool Exec(const std::string& sql, const DbValues& params, DbDeadline deadline, std::vector<DbValues>* rows,
                      std::string& why) = 0;
};

// Whether this build has a PostgreSQL client.
bool DbClientAvailable();
// A connection (not yet made) to the server the connection string names.
std::unique_ptr<IDbConnection> MakeDbConnection(const std::string& source);

}  // namespace ostra::app
