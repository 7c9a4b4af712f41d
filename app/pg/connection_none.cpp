#include "app/pg/DbConnection.h"

namespace ostra::app {

namespace {

// This build has no PostgreSQL client: every connection fails, and says so.
class NoConnection final : public IDbConnection {
public:
    bool Connected() const override { return false; }
    bool Connect(DbDeadline, std::string& why) override { return No(why); }
    void Drop() override {}
    bool Exec(const std::string&, const DbValues&, DbDeadline, std::vector<DbValues>*, std::string& why) override
    {
        return No(why);
    }

private:
    static bool No(std::string& why)
    {
        why = "this build has no PostgreSQL client";
        return false;
    }
};

}  // namespace

bool DbClientAvailable() { return false; }

std::unique_ptr<IDbConnection> MakeDbConnection(const std::string&) { return std::make_unique<NoConnection>(); }

}  // namespace ostra::app
