// Connecting, disconnected mode, time-outs and statement errors against a real server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "db/Error.h"
#include "support/DbFixture.h"
#include "support/TcpProxy.h"

namespace {

using pgtest::DbTest;

class ConnectionTest : public DbTest {};

TEST_F(ConnectionTest, StatementErrorCarriesServerMessageAndState) {
    try {
        conn_.exec("select * from naoexiste");
        FAIL();
    } catch (const db::DatabaseError& e) {
        EXPECT_STREQ(e.what(), "relation \"naoexiste\" does not exist");
        EXPECT_EQ(e.sqlState(), "42P01");
        EXPECT_EQ(e.query(), "select * from naoexiste");
    }
    // The connection stays usable.
    EXPECT_EQ(std::string(conn_.exec("select 1").value(0, 0)), "1");
}

TEST_F(ConnectionTest, WrongDatabaseIsAConnectionError) {
    db::Connection c;
    pgtest::pointAt(c, "naoexiste");
    try {
        c.connect();
        FAIL();
    } catch (const db::ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("naoexiste"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.connected());
}

TEST_F(ConnectionTest, ReconnectsWhenAStatementFindsItDown) {
    conn_.disconnect();
    EXPECT_EQ(std::string(conn_.exec("select current_database()").value(0, 0)), dbname_);
    EXPECT_TRUE(conn_.connected());
}

TEST_F(ConnectionTest, BrokenStatementIsReportedAndNeverSentTwice) {
    // nextval is not undone by a rollback: a statement sent twice would draw twice.
    sql("create sequence s");
    EXPECT_THROW(conn_.exec("select nextval('s'), pg_terminate_backend(pg_backend_pid())"),
                 db::ConnectionError);
    EXPECT_EQ(value("select last_value from s"), "1");
    // The next statement connects again.
    EXPECT_EQ(std::string(conn_.exec("select nextval('s')").value(0, 0)), "2");
}

// What a connection knows about the failure that took it down, and whom it tells when a
// statement brings it back: a break, a server that cannot be reached, a close on purpose.
TEST_F(ConnectionTest, ALostConnectionKeepsItsReasonUntilItIsBackAndTellsWhenItIs) {
    pgtest::TcpProxy proxy(pgtest::cluster().host, pgtest::cluster().port);
    db::Connection c;
    pgtest::pointAt(c, dbname_);
    c.setPort(proxy.port());
    std::vector<std::string> avisos;
    c.setOnReconnect([&](const std::string& motivo) { avisos.push_back(motivo); });
    EXPECT_STREQ(c.exec("select 1").value(0, 0), "1");
    EXPECT_EQ(c.lostReason(), "");
    EXPECT_TRUE(avisos.empty());  // a first connect is no reconnection

    // Broken under a statement: the reason is libpq's, and it stays while the server is away.
    proxy.setTrap(true);
    std::string quebra;
    try {
        c.exec("select 2");
        ADD_FAILURE() << "the statement went through a closed path";
    } catch (const db::ConnectionError& e) {
        quebra = e.what();
    }
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.lostReason(), quebra);
    EXPECT_FALSE(c.connectFailed());
    EXPECT_THROW(c.exec("select 3"), db::ConnectionError);  // the one attempt to connect
    EXPECT_TRUE(c.connectFailed());
    EXPECT_NE(c.lostReason(), "");
    EXPECT_TRUE(avisos.empty());

    // Back: the next statement connects, says why it had been down, and forgets it.
    proxy.setTrap(false);
    const std::string motivo = c.lostReason();
    EXPECT_STREQ(c.exec("select 4").value(0, 0), "4");
    EXPECT_EQ(avisos, std::vector<std::string>{motivo});
    EXPECT_EQ(c.lostReason(), "");
    EXPECT_FALSE(c.connectFailed());

    // A reset while idle is met by the next statement, which fails; the one after reconnects.
    proxy.resetConnections();
    EXPECT_THROW(c.exec("select 5"), db::ConnectionError);
    EXPECT_NE(c.lostReason(), "");
    EXPECT_STREQ(c.exec("select 6").value(0, 0), "6");
    EXPECT_EQ(avisos.size(), 2u);

    // Closed on purpose: nothing was lost, and connecting again is no reconnection.
    c.disconnect();
    EXPECT_EQ(c.lostReason(), "");
    EXPECT_STREQ(c.exec("select 7").value(0, 0), "7");
    EXPECT_EQ(avisos.size(), 2u);
    EXPECT_EQ(proxy.accepted(), 5);  // one connect per statement that found it down
}

TEST_F(ConnectionTest, UnansweringServerFailsWithinTheTimeout) {
    // A socket that listens and never answers: connecting must give up, not wait for ever.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);

    db::Connection c;
    c.setServer("127.0.0.1");
    c.setPort(ntohs(a.sin_port));
    c.setDatabase("x");
    c.setConnectTimeout(2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.connect(), db::ConnectionError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ::close(s);
}

TEST_F(ConnectionTest, RepeatedStatementFollowsATableThatChangedShape) {
    // Statements are prepared once per session; a table altered meanwhile must still read.
    sql("create table t (a integer); insert into t values (1)");
    EXPECT_EQ(conn_.exec("select * from t where a = $1", {std::string("1")}).columns(), 1);
    sql("alter table t add column b text default 'x'");
    db::Result r = conn_.exec("select * from t where a = $1", {std::string("1")});
    ASSERT_EQ(r.columns(), 2);
    EXPECT_STREQ(r.value(0, 1), "x");
    sql("drop table t; create table t (a integer, c integer); insert into t values (1, 5)");
    EXPECT_STREQ(conn_.exec("select c from t where a = $1", {std::string("1")}).value(0, 0), "5");
}

// A statement kept prepared for a whole run is planned again now and then: the plan chosen
// while its table was nearly empty (a scan) must not stay once the table has grown.
TEST_F(ConnectionTest, AStatementKeptPreparedIsPlannedAgainAsItsTableGrows) {
    const std::string update = "update g set v = v + 1 where k = $1";
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> caminhos = {
        {"one statement at a time", [&](const std::string& k) { conn_.exec(update, {k}); }},
        {"a transaction in one pipeline",
         [&](const std::string& k) { conn_.execTransaction({{update, {k}}}); }},
        {"sent ahead",
         [&](const std::string& k) {
             conn_.execAhead(update, {k}, [](const db::Result&, std::exception_ptr f) {
                 if (f) std::rethrow_exception(f);
             });
             conn_.takeAhead();
         }},
    };
    constexpr int kLinhas = 400;
    for (const auto& [nome, roda] : caminhos) {
        SCOPED_TRACE(nome);
        conn_.disconnect();  // a session of its own, with nothing prepared
        sql("drop table if exists g; create table g (k serial primary key, v int, pad text)");
        conn_.execSimple("vacuum analyze g");  // known to be empty
        for (int i = 1; i <= kLinhas; ++i) {
            const std::string k = std::to_string(i);
            conn_.exec("insert into g (v, pad) values (0, repeat('x', 500 + $1 * 0))", {k});
            roda(k);
        }
        EXPECT_STREQ(conn_.exec("select sum(v) from g").value(0, 0), std::to_string(kLinhas).c_str());
        // The plan the session runs the statement under now.
        const db::Result nome_ = conn_.exec(
            "select name from pg_prepared_statements where statement = $1 order by "
            "prepare_time desc, name desc limit 1",
            {update});
        ASSERT_EQ(nome_.rows(), 1);
        const db::Result plano =
            conn_.execSimple(std::string("explain execute ") + nome_.value(0, 0) + "(1)");
        std::string texto;
        for (int r = 0; r < plano.rows(); ++r) texto += std::string(plano.value(r, 0)) + "\n";
        EXPECT_NE(texto.find("Index Scan"), std::string::npos) << texto;
    }
}

TEST_F(ConnectionTest, StatementThatFailsToPrepareLeavesTheSessionUsable) {
    EXPECT_THROW(conn_.exec("select from where"), db::DatabaseError);
    EXPECT_THROW(conn_.exec("select from where"), db::DatabaseError);
    EXPECT_STREQ(conn_.exec("select $1::int + 1", {std::string("41")}).value(0, 0), "42");
}

TEST_F(ConnectionTest, TableInfoReadsDefaultsAndKey) {
    sql("create table produtoorigemfinal (id serial, codprodutoorigem integer not null, "
        "quantidade numeric default 1, primary key (id))");
    const db::TableInfo& t = conn_.tableInfo("produtoorigemfinal");
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.primaryKey(), std::vector<std::string>{"id"});
    EXPECT_NE(t.column("id")->defaultExpr.find("nextval"), std::string::npos);
    EXPECT_EQ(t.column("quantidade")->defaultExpr, "1");
    EXPECT_EQ(&conn_.tableInfo("produtoorigemfinal"), &t);  // read once
}

// What is written on standard error (descriptor 2) while `f` runs.
std::string StderrDurante(const std::function<void()>& f) {
    std::fflush(stderr);
    char nome[] = "/tmp/vexstderrXXXXXX";
    const int arquivo = ::mkstemp(nome);
    const int antigo = ::dup(2);
    ::dup2(arquivo, 2);
    auto restaura = [&] {
        std::fflush(stderr);
        ::dup2(antigo, 2);
        ::close(antigo);
    };
    try {
        f();
    } catch (...) {
        restaura();
        ::close(arquivo);
        ::unlink(nome);
        throw;
    }
    restaura();
    std::string texto;
    char buf[4096];
    ::lseek(arquivo, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(arquivo, buf, sizeof buf)) > 0;) texto.append(buf, n);
    ::close(arquivo);
    ::unlink(nome);
    return texto;
}

// Server notices never reach the terminal, where libpq would print them. What the server says
// as it ends the session goes with the failure of the lost connection; what scripts say does
// not, not even into a later, unrelated failure.
TEST_F(ConnectionTest, ServerNoticesStayOffTheTerminalAndPartingWordsGoWithTheFailure) {
    struct Caso {
        const char* nome;
        const char* sql;
        const char* naFalha;  // null: nothing of the notice in the connection's failure
    };
    const Caso casos[] = {
        {"notice", "do $$ begin raise notice 'nota do script'; end $$", nullptr},
        {"warning", "do $$ begin raise warning 'aviso do script'; end $$", nullptr},
        {"warning_que_encerra",
         "do $$ begin raise warning using errcode = 'admin_shutdown', message = 'o servidor vai "
         "parar'; perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5); end $$",
         "o servidor vai parar"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        conn_.disconnect();
        std::string falha;
        const std::string erros = StderrDurante([&] {
            try {
                conn_.exec(k.sql);
                conn_.exec("select pg_terminate_backend(pg_backend_pid())");
            } catch (const db::ConnectionError& e) {
                falha = e.what();
            }
        });
        EXPECT_EQ(erros, "");
        ASSERT_NE(falha, "");
        if (k.naFalha) {
            EXPECT_NE(falha.find(k.naFalha), std::string::npos) << falha;
        } else {
            EXPECT_EQ(falha.find("script"), std::string::npos) << falha;
        }
    }
}

// Statement time-outs and stop requests: a path to the server that goes silent (a proxy that
// stops forwarding) or a statement that runs long must never hold the caller for ever.
class HangTest : public DbTest {
protected:
    void TearDown() override {
        db::Connection::setStopCheck(nullptr);
        DbTest::TearDown();
    }

    // Runs `statement` on another thread and returns what it threw ("" when nothing) and how
    // long it took. Past `limit` the test fails and `unblock` is called to free the thread.
    struct Outcome {
        std::string error;  // "database", "connection" or "" for success
        std::string sqlState;
        std::string message;
        std::chrono::steady_clock::duration took{};
    };
    Outcome timed(const std::function<void()>& statement, std::chrono::seconds limit,
                  const std::function<void()>& unblock) {
        const auto start = std::chrono::steady_clock::now();
        auto f = std::async(std::launch::async, [&] {
            Outcome o;
            try {
                statement();
            } catch (const db::DatabaseError& e) {
                o = {"database", e.sqlState(), e.what()};
            } catch (const db::ConnectionError& e) {
                o = {"connection", "", e.what()};
            }
            return o;
        });
        if (f.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the statement was still waiting after " << limit.count() << " s";
            unblock();
        }
        Outcome o = f.get();
        o.took = std::chrono::steady_clock::now() - start;
        return o;
    }

    // A connection of this test's database reached through `proxy`.
    void throughProxy(db::Connection& c, const pgtest::TcpProxy& proxy) {
        pgtest::pointAt(c, dbname_);
        c.setPort(proxy.port());
    }

    // The server's sessions of this database that are running pg_sleep.
    int sleepers() {
        return std::stoi(value("select count(*) from pg_stat_activity where datname = '" +
                               dbname_ + "' and state = 'active' and query like '%pg_sleep(%' "
                               "and pid <> pg_backend_pid()"));
    }

    std::atomic<bool> stop_{false};
};

TEST_F(HangTest, EveryConnectionWatchesItsPeer) {
    db::Connection c;
    pgtest::pointAt(c, dbname_);
    c.setStatementTimeout(90);
    const int fd = PQsocket(c.handle());
    auto option = [fd](int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
        return v;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 60000);
    EXPECT_STREQ(c.exec("show statement_timeout").value(0, 0), "90s");
    // The second central connection is a copy of the first.
    db::Connection copy;
    copy.copyParametersFrom(c);
    EXPECT_EQ(copy.statementTimeout(), 90);
}

TEST_F(HangTest, AStatementLongerThanItsTimeoutIsCancelledByTheServer) {
    db::Connection c;
    pgtest::pointAt(c, dbname_);
    c.setStatementTimeout(1);
    const Outcome o = timed([&] { c.exec("select pg_sleep(60)"); }, std::chrono::seconds(20),
                            [&] { pgtest::execSql(dbname_, "select pg_cancel_backend(pid) from "
                                                           "pg_stat_activity where query like "
                                                           "'%pg_sleep(60)%' and pid <> "
                                                           "pg_backend_pid()"); });
    EXPECT_EQ(o.error, "database") << o.message;
    EXPECT_EQ(o.sqlState, "57014") << o.message;
    EXPECT_LT(o.took, std::chrono::seconds(10));
    EXPECT_STREQ(c.exec("select 1").value(0, 0), "1");  // the session goes on
}

TEST_F(HangTest, ASilentPathEndsTheStatementWithinTheTimeout) {
    pgtest::TcpProxy proxy(pgtest::cluster().host, pgtest::cluster().port);
    db::Connection c;
    throughProxy(c, proxy);
    c.setStatementTimeout(2);
    EXPECT_STREQ(c.exec("select 1").value(0, 0), "1");
    proxy.stopForwarding();
    const Outcome o = timed([&] { c.exec("select 2"); }, std::chrono::seconds(30),
                            [&] { proxy.resume(); });
    EXPECT_EQ(o.error, "connection") << o.message;
    EXPECT_LT(o.took, std::chrono::seconds(2 + db::Connection::kStatementGraceSeconds + 3));
    EXPECT_GE(o.took, std::chrono::seconds(2));
    EXPECT_FALSE(c.connected());
    // The path comes back: the next statement connects again.
    proxy.resume();
    EXPECT_STREQ(c.exec("select 3").value(0, 0), "3");
}

TEST_F(HangTest, AStopRequestCancelsTheRunningStatementOnTheServer) {
    db::Connection::setStopCheck([this] { return stop_.load(); });
    db::Connection c;
    pgtest::pointAt(c, dbname_);
    c.connect();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop_ = true;
    });
    const Outcome o = timed([&] { c.exec("select pg_sleep(60)"); }, std::chrono::seconds(20),
                            [&] { pgtest::execSql(dbname_, "select pg_cancel_backend(pid) from "
                                                           "pg_stat_activity where query like "
                                                           "'%pg_sleep(60)%' and pid <> "
                                                           "pg_backend_pid()"); });
    stopper.join();
    EXPECT_EQ(o.error, "database") << o.message;
    EXPECT_EQ(o.sqlState, "57014") << o.message;
    EXPECT_LT(o.took, std::chrono::seconds(5));
    EXPECT_EQ(sleepers(), 0);
    // Under a stop a lost connection is not opened again; afterwards it is.
    c.disconnect();
    EXPECT_THROW(c.exec("select 1"), db::ConnectionError);
    stop_ = false;
    EXPECT_STREQ(c.exec("select 1").value(0, 0), "1");
}

TEST_F(HangTest, AStopRequestOnASilentPathEndsWithinSeconds) {
    db::Connection::setStopCheck([this] { return stop_.load(); });
    pgtest::TcpProxy proxy(pgtest::cluster().host, pgtest::cluster().port);
    db::Connection c;
    throughProxy(c, proxy);  // no statement time-out: only the stop request can end it
    EXPECT_STREQ(c.exec("select 1").value(0, 0), "1");
    proxy.stopForwarding();
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop_ = true;
    });
    const Outcome o = timed([&] { c.exec("select 2"); }, std::chrono::seconds(30),
                            [&] { proxy.resume(); });
    stopper.join();
    EXPECT_EQ(o.error, "connection") << o.message;
    EXPECT_LT(o.took, std::chrono::seconds(db::Connection::kCancelGraceSeconds + 3));
    EXPECT_FALSE(c.connected());
}

}  // namespace
