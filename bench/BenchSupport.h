#pragma once
// Small helpers shared by the benchmarks: timing, shell commands, median of runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/DbFixture.h"

namespace bench {

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// libpq-style arguments for psql against a database of the test cluster.
inline std::string psqlArgs(const std::string& conninfo) { return "psql -X -q \"" + conninfo + "\""; }

// Cluster settings that load pg_stat_statements, for benchmarks that list a run's statements.
inline const char* kStatementStatsSettings =
    "shared_preload_libraries = 'pg_stat_statements'\n"
    "pg_stat_statements.track = all\n"
    "pg_stat_statements.track_planning = on\n";

// Starts the statement counts afresh (the extension is created on first use).
inline void resetStatementStats() {
    pgtest::execSql("postgres", "create extension if not exists pg_stat_statements; "
                                "select pg_stat_statements_reset()");
}

inline int argument(int argc, char** argv, const char* name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefix, 0) == 0) return std::atoi(a.c_str() + prefix.size());
    }
    return fallback;
}

}  // namespace bench
