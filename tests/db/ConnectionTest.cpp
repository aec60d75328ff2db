// Connecting, disconnected mode, time-outs and statement errors against a real server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "db/Error.h"
#include "support/DbFixture.h"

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

}  // namespace
