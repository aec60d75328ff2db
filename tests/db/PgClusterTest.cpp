/*
 * Tests the pgtest helpers that give the test process a PostgreSQL cluster: isolated databases
 * made and dropped by prefix, SQL run through execSql, queryRows and queryValue, failures raised
 * as std::runtime_error carrying the server's message, and an OwnCluster started with extra
 * settings. The last test reruns this same binary as two child processes through fork and exec.
 * Each child asks pgtest::cluster() for its cluster, writes the port, socket folder and data
 * folder down a pipe, then either exits or blocks until it is killed. The parent then waits for
 * the child's postmaster and socket folder to disappear.
 */
#include "support/PgCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using pgtest::Row;
using namespace std::chrono_literals;

// Returns the message of a std::runtime_error, or the marker text when f does not throw; other
// exception types pass straight through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(PgCluster, DatabasesAreIsolated) {
    const std::string a = pgtest::createDatabase("iso");
    // The same prefix twice must still give two distinct databases.
    const std::string b = pgtest::createDatabase("iso");
    ASSERT_NE(a, b);

    pgtest::execSql(a, "CREATE TABLE item (id int); INSERT INTO item VALUES (1), (2);");
    EXPECT_NE(errorOf([&] { pgtest::queryValue(b, "SELECT count(*) FROM item"); }).find("does not exist"),
              std::string::npos);

    pgtest::execSql(b, "CREATE TABLE item (id int); INSERT INTO item VALUES (7);");
    EXPECT_EQ(pgtest::queryValue(a, "SELECT string_agg(id::text, ',' ORDER BY id) FROM item"), "1,2");
    EXPECT_EQ(pgtest::queryValue(b, "SELECT string_agg(id::text, ',' ORDER BY id) FROM item"), "7");

    pgtest::dropDatabase(a);
    pgtest::dropDatabase(b);
}

TEST(PgCluster, OwnClusterTakesExtraSettings) {
    pgtest::ClusterOptions options;
    // Settings are configuration lines; reading both back proves the own cluster started with
    // them.
    options.settings = "wal_level = logical\nmax_replication_slots = 7\n";
    pgtest::OwnCluster own(options);
    PGconn* c = PQconnectdb(own.conninfo("postgres").c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, "select current_setting('wal_level') || ' ' || "
                            "current_setting('max_replication_slots')");
    EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), "logical 7");
    PQclear(r);
    PQfinish(c);
}

TEST(PgCluster, CreatedDatabaseIsReachableThroughConninfo) {
    struct Case {
        const char* prefix;
    };
    // The prefixes include a space and capitals, an empty one, and one longer than a server
    // identifier may be, so the helper has to turn each into a usable name.
    const Case cases[] = {{"t"}, {"Export Run-1"}, {""}, {"a_rather_long_prefix_that_would_not_fit_in_an_identifier_at_all"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string db = pgtest::createDatabase(c.prefix);
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(pgtest::conninfo(db).c_str()), &PQfinish);
        ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
        // PQdb must equal the returned name exactly, so the conninfo string carries the name
        // unchanged.
        EXPECT_EQ(PQdb(conn.get()), db);
        EXPECT_EQ(pgtest::queryValue(db, "SELECT current_database()"), db);
        EXPECT_EQ(pgtest::queryValue(db, "SELECT current_user"), "postgres");
        EXPECT_EQ(pgtest::queryValue(db, "SELECT inet_server_addr()::text"), "127.0.0.1/32");
        EXPECT_EQ(pgtest::queryValue(db, "SELECT inet_server_port()"), std::to_string(pgtest::cluster().port));
        // A fresh database holds no user tables.
        EXPECT_EQ(pgtest::queryValue(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
        // The session is closed before the drop.
        conn.reset();
        pgtest::dropDatabase(db);
    }
}

TEST(PgCluster, DropDatabaseEndsOpenSessions) {
    const std::string db = pgtest::createDatabase("drop");
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(pgtest::conninfo(db).c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK);
    // The drop succeeds even with conn still open on that database.
    pgtest::dropDatabase(db);
    EXPECT_NE(errorOf([&] { pgtest::execSql(db, "SELECT 1"); }).find("does not exist"), std::string::npos);
}

TEST(PgCluster, FailuresThrowTheServerMessage) {
    const std::string db = pgtest::createDatabase("err");
    pgtest::execSql(db, "CREATE TABLE k (id int PRIMARY KEY); INSERT INTO k VALUES (1);");
    struct Case {
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT * FROM no_such_table", "relation \"no_such_table\" does not exist"},
        {"SELEC 1", "syntax error at or near \"SELEC\""},
        {"SELECT 1 / 0", "division by zero"},
        {"INSERT INTO k VALUES (1)", "duplicate key value violates unique constraint \"k_pkey\""},
        {"SELECT 1; SELECT 'x'::int", "invalid input syntax for type integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Every failing statement goes through all three helpers, and each must carry the server's
        // text; in the last case the error comes from the second of two statements.
        for (const auto& call : std::initializer_list<std::function<void()>>{
                 [&] { pgtest::execSql(db, c.sql); },
                 [&] { pgtest::queryRows(db, c.sql); },
                 [&] { pgtest::queryValue(db, c.sql); }}) {
            // errorOf(call) in the message runs the call a second time, only when the expectation
            // fails.
            EXPECT_NE(errorOf(call).find(c.message), std::string::npos) << errorOf(call);
        }
    }
    // Several statements in one call are one implicit transaction: a failure undoes the rest.
    EXPECT_THROW(pgtest::execSql(db, "INSERT INTO k VALUES (2); INSERT INTO k VALUES (1);"), std::runtime_error);
    // A count of 1 shows that the insert of 2 was undone along with the failing one.
    EXPECT_EQ(pgtest::queryValue(db, "SELECT count(*) FROM k"), "1");
    pgtest::dropDatabase(db);
}

TEST(PgCluster, QueryResultsKeepNullsApartFromEmptyText) {
    const std::string db = pgtest::createDatabase("rows");
    const std::vector<Row> rows = pgtest::queryRows(
        db, "SELECT * FROM (VALUES (1, NULL::text, ''), (NULL, 'x', NULL)) v(a, b, c) ORDER BY a NULLS LAST");
    const std::vector<Row> expected = {
        {"1", std::nullopt, ""},
        {std::nullopt, "x", std::nullopt},
    };
    EXPECT_EQ(rows, expected);

    // The rows of the last statement; none for a command.
    EXPECT_EQ(pgtest::queryRows(db, "CREATE TABLE n (v text); INSERT INTO n VALUES (NULL), ('z'); "
                                    "SELECT v FROM n ORDER BY v NULLS FIRST"),
              (std::vector<Row>{{std::nullopt}, {"z"}}));
    EXPECT_TRUE(pgtest::queryRows(db, "UPDATE n SET v = 'w'").empty());

    // A null reads as empty text, only the first column of the first row is returned, and a query
    // with no rows throws.
    EXPECT_EQ(pgtest::queryValue(db, "SELECT NULL"), "");
    EXPECT_EQ(pgtest::queryValue(db, "SELECT 'a b', 2"), "a b");
    EXPECT_THROW(pgtest::queryValue(db, "SELECT 1 WHERE false"), std::runtime_error);
    pgtest::dropDatabase(db);
}

// --- The cluster of a test process that ends, normally or killed, is gone afterwards. ---

constexpr const char* kReportFdEnv = "VEX_PGTEST_REPORT_FD";

// Runs only inside the child processes that the test below starts.
TEST(PgClusterChild, DISABLED_StartReportAndWait) {
    // The variable names the pipe's write end; in an ordinary run it is unset and the test skips,
    // and the DISABLED_ prefix keeps it out unless --gtest_also_run_disabled_tests is given.
    const char* fdText = std::getenv(kReportFdEnv);
    if (!fdText) GTEST_SKIP() << "helper for PgClusterLifetime";
    const pgtest::ClusterInfo& c = pgtest::cluster();
    // readReport splits this line on whitespace in the order port, socket folder, data folder.
    const std::string line = std::to_string(c.port) + " " + c.socketDir + " " + c.dataDir + "\n";
    const int fd = std::atoi(fdText);
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
    // With VEX_PGTEST_WAIT set, the child never returns and leaves only when killed.
    if (std::getenv("VEX_PGTEST_WAIT"))
        for (;;) pause();
}

// pid and reportFd belong to the forked process and the read end of its pipe; the rest is filled
// by readReport, with postmaster taken from the child's postmaster.pid.
struct Child {
    pid_t pid = -1;
    int reportFd = -1;
    int port = 0;
    std::string socketDir, dataDir;
    pid_t postmaster = 0;
};

Child launchChild(bool waitForKill) {
    int fds[2];
    // Both ends close on exec, so the only copy that reaches the new program is the one placed on
    // fd 3.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
        // The child's standard streams go to /dev/null so its test output does not mix with the
        // parent's.
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv(kReportFdEnv, "3", 1);
        // Without GTEST_OUTPUT the child writes no test report over the parent's.
        unsetenv("GTEST_OUTPUT");
        if (waitForKill) setenv("VEX_PGTEST_WAIT", "1", 1);
        // /proc/self/exe reruns this very binary, and the filter limits it to the single helper
        // test.
        execl("/proc/self/exe", "test_db", "--gtest_also_run_disabled_tests",
              "--gtest_filter=PgClusterChild.DISABLED_StartReportAndWait", nullptr);
        // If exec fails, the pipe reaches EOF without a line, port stays 0, and the parent's
        // ASSERT_GT reports that the cluster did not start.
        _exit(127);
    }
    // The parent drops its write end so that a read sees EOF once the child closes fd 3 or dies.
    close(fds[1]);
    child.reportFd = fds[0];
    return child;
}

void readReport(Child& child) {
    std::string text;
    pollfd p{child.reportFd, POLLIN, 0};
    char buf[512];
    // Reads until a newline arrives, the pipe reaches EOF, or 60 seconds pass with no data.
    while (text.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
        ssize_t n = read(child.reportFd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(child.reportFd);
    std::istringstream in(text);
    in >> child.port >> child.socketDir >> child.dataDir;
    // The first value in postmaster.pid is the postmaster's process id.
    std::ifstream pidFile(child.dataDir + "/postmaster.pid");
    pidFile >> child.postmaster;
}

bool processAlive(pid_t pid) {
    // Signal 0 only checks that the process exists; a zombie still passes that check.
    if (kill(pid, 0) != 0) return false;
    // An exited postmaster whose new parent does not reap it stays a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    // In /proc/<pid>/stat the state letter follows the space after the last ')' (rfind, since the
    // command name may hold parentheses); 'Z' counts as gone, and text too short to hold a state
    // counts as alive.
    return close == std::string::npos || content.size() < close + 3 || content[close + 2] != 'Z';
}

PGPing ping(int port) {
    // connect_timeout=2 bounds each ping, so probing a dead port does not hang.
    const std::string ci = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres user=postgres connect_timeout=2";
    return PQping(ci.c_str());
}

// One child exits normally and the other is killed with SIGKILL, which gives it no chance to clean
// up; the cluster must go in both cases.
TEST(PgClusterLifetime, ServerAndFolderAreGoneWhenTheProcessEndsOrIsKilled) {
    Child exiting = launchChild(false);
    Child killed = launchChild(true);
    readReport(exiting);
    readReport(killed);

    for (Child* c : {&exiting, &killed}) {
        ASSERT_GT(c->port, 0) << "child cluster did not start";
        ASSERT_GT(c->postmaster, 0);
        // Each child got its own cluster on a port other than the parent's.
        EXPECT_NE(c->port, pgtest::cluster().port);
    }
    ASSERT_EQ(ping(killed.port), PQPING_OK);
    // Before the kill, the waiting child's server answers and its postmaster is alive, so its
    // later absence comes from the kill.
    ASSERT_TRUE(processAlive(killed.postmaster));

    kill(killed.pid, SIGKILL);
    int status = 0;
    waitpid(killed.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    waitpid(exiting.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    for (Child* c : {&exiting, &killed}) {
        SCOPED_TRACE(c == &killed ? "killed" : "exited");
        // Shutdown goes on after the child is gone, so the checks poll every 20 ms for up to 15
        // seconds before asserting.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while ((processAlive(c->postmaster) || std::filesystem::exists(c->socketDir)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(processAlive(c->postmaster));
        EXPECT_FALSE(std::filesystem::exists(c->socketDir));
        EXPECT_NE(ping(c->port), PQPING_OK);
    }
}

}  // namespace
