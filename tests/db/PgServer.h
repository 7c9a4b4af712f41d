// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, on a Unix socket in
// that folder and no TCP, run as an unprivileged user (postgres when the test runs as root); stopped
// when the object goes, whatever the test did.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app/pg/DbConnection.h"
#include "tests/SimFixture.h"

using namespace ostra;

namespace testpg {

constexpr const char* PG_BIN = "/usr/lib/postgresql/15/bin";
constexpr const char* DATABASE = "ostra";
constexpr const char* SUPERUSER = "postgres";
constexpr std::chrono::seconds QUERY_LIMIT{30};

class PgServer {
public:
    PgServer()
    {
        if (::geteuid() == 0) {
            m_as = std::string("runuser -u ") + SUPERUSER + " -- ";
            Sh("chown " + std::string(SUPERUSER) + " '" + m_dir.path() + "'");
        }
        ::chmod(m_dir.path().c_str(), 0755);
        m_ready = Run("initdb -D '" + Data() + "' -A trust -U " + SUPERUSER) && Start() &&
                  Run("createdb -h '" + m_dir.path() + "' -U " + SUPERUSER + " " + DATABASE);
    }
    ~PgServer() { Stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Dir() const { return m_dir.path(); }
    std::string Log() const
    {
        std::ifstream in(m_dir / "log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The database as the superuser (trusted: no password).
    std::string Url() const
    {
        return std::string("postgresql:///") + DATABASE + "?host=" + Dir() + "&user=" + SUPERUSER;
    }

    bool Start()
    {
        m_running = Run("pg_ctl -D '" + Data() + "' -l '" + (m_dir / "log") + "' -w -o \"-k '" + Dir() +
                        "' -c listen_addresses=''\" start");
        return m_running;
    }
    bool Stop()
    {
        if (!m_running)
            return true;
        m_running = !Run("pg_ctl -D '" + Data() + "' -m fast -w stop");
        return !m_running;
    }
    // Lets only passwords in for the role (others stay trusted), taking effect at once.
    bool RequirePassword(const std::string& role)
    {
        const std::string hba = Data() + "/pg_hba.conf";
        std::ifstream in(hba);
        const std::string rest((std::istreambuf_iterator<char>(in)), {});
        {
            std::ofstream out(hba, std::ios::trunc);
            out << "local all " << role << " scram-sha-256\n" << rest;
        }
        return Run("pg_ctl -D '" + Data() + "' reload");
    }

    // One statement as the superuser; the first column of each row, or nothing when it failed.
    std::vector<app::DbValues> Query(const std::string& sql, const app::DbValues& params = {}) const
    {
        std::unique_ptr<app::IDbConnection> c = app::MakeDbConnection(Url());
        std::string why;
        std::vector<app::DbValues> rows;
        m_why.clear();
        const auto deadline = std::chrono::steady_clock::now() + QUERY_LIMIT;
        if (!c->Connect(deadline, why) || !c->Exec(sql, params, deadline, &rows, why)) {
            m_why = why;
            return {};
        }
        return rows;
    }
    // A statement whose rows do not matter: whether it ran.
    bool Exec(const std::string& sql) const
    {
        m_why.clear();
        Query(sql);
        return m_why.empty();
    }
    long long Count(const std::string& sql, const app::DbValues& params = {}) const
    {
        const std::vector<app::DbValues> rows = Query(sql, params);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? -1 : std::atoll(rows[0][0]->c_str());
    }
    const std::string& Why() const { return m_why; }

private:
    std::string Data() const { return m_dir / "data"; }
    static bool Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    bool Run(const std::string& tool) const
    {
        return Sh(m_as + PG_BIN + "/" + tool);
    }

    testsim::TempDir m_dir;
    std::string m_as;
    bool m_ready = false;
    bool m_running = false;
    mutable std::string m_why;
};

}  // namespace testpg
