#pragma once
// A throwaway PostgreSQL cluster for the tests of one test binary.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pgtest {

struct ClusterInfo {
    std::string host;       // "127.0.0.1"
    int port = 0;           // a free TCP port picked at start
    std::string socketDir;  // unix socket folder (inside the cluster's temporary folder)
    std::string user;       // superuser name: "postgres"
    std::string dataDir;
};

// The cluster of this process: started on first call (initdb into a temporary folder, a free
// port on 127.0.0.1, run as the postgres user when we are root), stopped and removed when the
// process exits, also when tests failed or the process died.
const ClusterInfo& cluster();

struct ClusterOptions {
    // Both set: the server also accepts TLS, with this certificate and key (PEM files).
    std::string sslCertFile;
    std::string sslKeyFile;
    // Extra lines for postgresql.conf (for example "wal_level = logical").
    std::string settings;
};

// Options for the shared cluster of cluster(); takes effect only when called before its first
// use (a benchmark that needs logical replication, say).
void configureSharedCluster(const ClusterOptions& options);

// A cluster of its own beside the shared one, for tests that need a server set up
// differently; stopped and removed with the object.
class OwnCluster {
public:
    explicit OwnCluster(const ClusterOptions& options);
    ~OwnCluster();
    OwnCluster(const OwnCluster&) = delete;
    OwnCluster& operator=(const OwnCluster&) = delete;

    const ClusterInfo& info() const;
    // libpq connection string for one of its databases (TCP on 127.0.0.1, no TLS options).
    std::string conninfo(const std::string& dbname) const;
    // Runs SQL as execSql does.
    void execSql(const std::string& dbname, const std::string& sql) const;
    // Stops the server in immediate mode, as an operator's "pg_ctl stop -m immediate" does:
    // every session is told so and dropped at once.
    void stopImmediately();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A new, empty database with a unique name made from `prefix`; returns its name.
std::string createDatabase(const std::string& prefix = "t");
void dropDatabase(const std::string& name);

// libpq connection string for a database of the cluster (TCP on 127.0.0.1).
std::string conninfo(const std::string& dbname);

using Row = std::vector<std::optional<std::string>>;
// Runs SQL through the simple query protocol (several statements allowed); throws
// std::runtime_error with the server's message on failure.
void execSql(const std::string& dbname, const std::string& sql);
// All rows of the last statement's result, values as text, NULL as nullopt.
std::vector<Row> queryRows(const std::string& dbname, const std::string& sql);
// First column of the first row ("" when NULL); throws when there is no row.
std::string queryValue(const std::string& dbname, const std::string& sql);

}  // namespace pgtest
