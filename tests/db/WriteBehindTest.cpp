// Row writes queued behind a WriteBehind and sent in one pipeline: order, failures, limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

#include "db/Error.h"
#include "db/Query.h"
#include "db/Transaction.h"
#include "db/WriteBehind.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

class WriteBehindTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        sql("create table t (id integer primary key, v text, n integer default 7 check (n >= 0));"
            "insert into t (id, v) select g, 'v' || g from generate_series(1, 3) g");
    }
    void TearDown() override {
        db::Connection::setStopCheck(nullptr);
        DbTest::TearDown();
    }

    // One row of t written through a dataset, as the export writes it.
    void put(db::Query& q, int id, const std::string& v, int n = 7) {
        q.close();
        q.setSql("select id, v, n from t where id = " + std::to_string(id));
        q.open();
        if (q.isEmpty()) {
            q.append();
            q.fieldByName("id").setInteger(id);
        } else {
            q.edit();
        }
        q.fieldByName("v").setString(v);
        q.fieldByName("n").setInteger(n);
        q.applyUpdates();
    }
    // A dataset over all of t, for edits and deletes of rows it already read.
    void openAll(db::Query& q) {
        q.close();
        q.setSql("select id, v, n from t order by id");
        q.open();
    }
    void at(db::Query& q, int id) {
        for (q.first(); !q.eof(); q.next())
            if (q.fieldByName("id").asInteger() == id) return;
        FAIL() << "no row " << id;
    }
    // What another session sees.
    std::string rows() {
        return value("select coalesce(string_agg(id || '=' || v, ',' order by id), '') from t");
    }
};

TEST_F(WriteBehindTest, WritesWaitForTheNextStatementAndKeepTheirOrder) {
    db::Query q(conn_, "TabT");
    openAll(q);
    {
        db::WriteBehind wb(conn_);
        q.first();
        q.edit();
        q.fieldByName("v").setString("a");
        q.applyUpdates();  // UPDATE of id 1
        q.append();
        q.fieldByName("id").setInteger(4);
        q.fieldByName("v").setString("b");
        q.applyUpdates();  // INSERT of id 4
        q.first();
        q.next();
        q.deleteRecord();
        q.applyUpdates();  // DELETE of id 2
        EXPECT_EQ(wb.queued(), 3u);
        // Nothing has reached the server yet.
        EXPECT_EQ(rows(), "1=v1,2=v2,3=v3");
        // A read on the connection sends the queue first and sees it.
        EXPECT_STREQ(conn_.exec("select string_agg(id || '=' || v, ',' order by id) from t")
                         .value(0, 0),
                     "1=a,3=v3,4=b");
        EXPECT_EQ(wb.queued(), 0u);
        // A row written, then written again: the second write follows the first.
        put(q, 5, "x");
        put(q, 5, "y");  // the dataset's open() sends the INSERT before it reads
        wb.flush();
    }
    EXPECT_EQ(rows(), "1=a,3=v3,4=b,5=y");
}

TEST_F(WriteBehindTest, AFailureInTheQueueLandsNothingAndCarriesTheServersError) {
    struct Case {
        const char* name;
        bool inTransaction;
        bool duplicate;  // else a check violation
        const char* sqlState;
        const char* statement;
    };
    const Case cases[] = {
        {"check violation inside a transaction", true, false, "23514", "UPDATE"},
        {"check violation without a transaction", false, false, "23514", "UPDATE"},
        {"duplicate key inside a transaction", true, true, "23505", "INSERT"},
        {"duplicate key without a transaction", false, true, "23505", "INSERT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t where id > 3; update t set v = 'v' || id, n = 7");
        db::Query q(conn_, "TabT");
        openAll(q);
        std::string state, statement;
        try {
            std::optional<db::Transaction> tx;
            if (c.inTransaction) tx.emplace(conn_);
            db::WriteBehind wb(conn_);
            at(q, 1);
            q.edit();
            q.fieldByName("v").setString("before");
            q.applyUpdates();
            if (c.duplicate) {
                q.append();
                q.fieldByName("id").setInteger(3);
            } else {
                at(q, 2);
                q.edit();
                q.fieldByName("n").setInteger(-1);
            }
            q.applyUpdates();
            q.append();
            q.fieldByName("id").setInteger(9);
            q.fieldByName("v").setString("after");
            q.applyUpdates();
            wb.flush();
            if (tx) tx->commit();
            ADD_FAILURE() << "no failure raised";
        } catch (const db::DatabaseError& e) {
            state = e.sqlState();
            statement = e.query();
        }
        EXPECT_EQ(state, c.sqlState);
        EXPECT_EQ(statement.rfind(c.statement, 0), 0u) << statement;
        EXPECT_EQ(rows(), "1=v1,2=v2,3=v3");
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");  // the session goes on
    }
}

TEST_F(WriteBehindTest, AQueuedUpdateOrDeleteThatMatchesNoRowFailsAsTheDirectOneWould) {
    // A read between the writes and the commit runs behind the writes in flight, in their
    // pipeline, and raises their failure.
    enum class Read { None, Raises, IgnoredThenCommit };
    struct Case {
        const char* name;
        bool remove;
        bool inTransaction;
        const char* message;
        Read read = Read::None;
    };
    const Case cases[] = {
        {"update", false, true, "Update failed: no row of t matched the key"},
        {"delete", true, true, "Delete failed: no row of t matched the key"},
        {"update without a transaction", false, false, "Update failed: no row of t matched the key"},
        {"update, then a read", false, true, "Update failed: no row of t matched the key",
         Read::Raises},
        // The caller swallows the read's failure: the commit must still not go through.
        {"update, then a read whose failure is ignored", false, true,
         "Update failed: no row of t matched the key", Read::IgnoredThenCommit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t; insert into t (id, v) select g, 'v' || g from generate_series(1, 3) g");
        db::Query q(conn_, "TabT");
        openAll(q);
        // Another session deletes row 2 after it was read.
        sql("delete from t where id = 2");
        std::string message;
        try {
            std::optional<db::Transaction> tx;
            if (c.inTransaction) tx.emplace(conn_);
            // With a read, each write goes at once, so that the read finds them in flight.
            db::WriteBehind wb(conn_, c.read == Read::None ? db::WriteBehind::kDefaultLimit : 1);
            at(q, 1);
            q.edit();
            q.fieldByName("v").setString("first");
            q.applyUpdates();
            at(q, 2);
            if (c.remove) {
                q.deleteRecord();
            } else {
                q.edit();
                q.fieldByName("v").setString("lost");
            }
            q.applyUpdates();
            at(q, 3);
            q.edit();
            q.fieldByName("v").setString("after");
            q.applyUpdates();
            if (c.read == Read::Raises) {
                conn_.exec("select count(*) from t where id > $1", {"0"});
                ADD_FAILURE() << "the read raised nothing";
            }
            if (c.read == Read::IgnoredThenCommit) {
                EXPECT_THROW(conn_.exec("select count(*) from t where id > $1", {"0"}),
                             db::DatasetError);
            }
            if (tx) {
                tx->commit();  // sends the queue; the failure stops the commit
            } else {
                wb.flush();
            }
            ADD_FAILURE() << "no failure raised";
        } catch (const db::DatasetError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        // Neither the write before nor the one after the failing one landed.
        EXPECT_EQ(rows(), "1=v1,3=v3");
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
    }
}

TEST_F(WriteBehindTest, AfterAWriteThatMatchedNoRowOnlyARollbackRunsInItsBlock) {
    // The caller swallows the flush's failure and goes on in the same block: every statement,
    // the commit included, is refused with the failed write's error until the block is undone.
    // Inside a savepoint, its rollback undoes the failure and the outer work goes on.
    struct Case {
        const char* name;
        bool inSavepoint;
        const char* landed;
    };
    const Case cases[] = {
        {"top-level transaction", false, "1=v1,3=v3"},
        {"savepoint of the caller's transaction", true, "1=v1,3=v3,4=outer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t; insert into t (id, v) select g, 'v' || g from generate_series(1, 3) g");
        db::Query q(conn_, "TabT");
        std::string refused, commitRefused;
        {
            db::Transaction outer(conn_);
            if (c.inSavepoint) put(q, 4, "outer");
            openAll(q);
            sql("delete from t where id = 2");  // by another session, after the read
            std::optional<db::Transaction> inner;
            if (c.inSavepoint) inner.emplace(conn_);
            {
                db::WriteBehind wb(conn_);
                at(q, 1);
                q.edit();
                q.fieldByName("v").setString("first");
                q.applyUpdates();
                at(q, 2);
                q.edit();
                q.fieldByName("v").setString("lost");
                q.applyUpdates();
                EXPECT_THROW(wb.flush(), db::DatasetError);
            }
            try {
                conn_.exec("select count(*) from t where id > $1", {"0"});
                ADD_FAILURE() << "a statement ran after the failed write";
            } catch (const db::FailedWriteError& e) {
                refused = e.write();
            }
            try {
                (inner ? *inner : outer).commit();
                ADD_FAILURE() << "the block was committed";
            } catch (const db::FailedWriteError& e) {
                commitRefused = e.write();
            }
            if (inner) {
                inner.reset();  // rolls back to the savepoint
                EXPECT_STREQ(conn_.exec("select count(*) from t where id = $1", {"4"}).value(0, 0),
                             "1");
                outer.commit();
            }
        }
        EXPECT_EQ(refused, "Update failed: no row of t matched the key");
        EXPECT_EQ(commitRefused, refused);
        EXPECT_EQ(rows(), c.landed);
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");  // the session goes on
    }
}

TEST_F(WriteBehindTest, TransactionBoundariesSendTheQueueFirst) {
    db::Query q(conn_, "TabT");
    {
        // COMMIT sends the queue and lands it.
        db::Transaction tx(conn_);
        db::WriteBehind wb(conn_);
        put(q, 4, "committed");
        q.close();
        EXPECT_EQ(wb.queued(), 1u);
        tx.commit();
        EXPECT_EQ(wb.queued(), 0u);
    }
    EXPECT_EQ(rows(), "1=v1,2=v2,3=v3,4=committed");
    {
        // A savepoint: what came before it is sent at SAVEPOINT and kept; what came inside it
        // goes with its rollback, and its release sends and keeps what it holds.
        db::Transaction outer(conn_);
        db::WriteBehind wb(conn_);
        put(q, 5, "before");
        q.close();
        {
            db::Transaction inner(conn_);
            EXPECT_TRUE(inner.nested());
            EXPECT_EQ(wb.queued(), 0u);
            put(q, 6, "undone");
            q.close();
        }
        EXPECT_EQ(wb.queued(), 0u);
        {
            db::Transaction inner(conn_);
            put(q, 7, "released");
            q.close();
            inner.commit();
        }
        put(q, 8, "last");
        q.close();
        outer.commit();
    }
    EXPECT_EQ(rows(), "1=v1,2=v2,3=v3,4=committed,5=before,7=released,8=last");
}

TEST_F(WriteBehindTest, TheEndOfAWriteBehindNeverLosesAFailureOrAWrite) {
    struct Case {
        const char* name;
        bool failingWrite;  // else an exception unwinds a good queue
        bool rollback;      // the next statement is the transaction's rollback
        const char* raised; // what the next statement (the commit) raises; "" none
    };
    const Case cases[] = {
        {"failure left to the destructor, then commit", true, false, "23505"},
        {"failure left to the destructor, then rollback", true, true, ""},
        {"exception unwinds the queue, then commit", false, false, "dropped"},
        {"exception unwinds the queue, then rollback", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t where id > 3");
        db::Query q(conn_, "TabT");
        std::string raised;
        try {
            db::Transaction tx(conn_);
            try {
                db::WriteBehind wb(conn_);
                put(q, 4, "queued");
                if (c.failingWrite) {
                    q.append();
                    q.fieldByName("id").setInteger(1);
                    q.applyUpdates();
                } else {
                    throw std::runtime_error("caller's own failure");
                }
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) != "caller's own failure") throw;
            }
            if (!c.rollback) tx.commit();
        } catch (const db::DatabaseError& e) {
            raised = e.sqlState();
        } catch (const db::ClientError& e) {
            raised = std::string(e.what()).find("dropped") != std::string::npos ? "dropped" : e.what();
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(rows(), "1=v1,2=v2,3=v3");
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");  // nothing left to raise
    }
}

TEST_F(WriteBehindTest, TenThousandWritesGoInOneFlushAfterTheDirectOnes) {
    sql("insert into t (id, v) select g, 'v' || g from generate_series(4, 10000) g");
    db::Query q(conn_, "TabT");
    auto rewrite = [&](const char* suffix, bool behind) {
        openAll(q);
        db::Transaction tx(conn_);
        std::optional<db::WriteBehind> wb;
        if (behind) wb.emplace(conn_, 20000);
        for (q.first(); !q.eof(); q.next()) {
            q.edit();
            q.fieldByName("v").setString(q.fieldByName("v").asString() + suffix);
            q.applyUpdates();
        }
        if (wb) {
            EXPECT_EQ(wb->queued(), 10000u);  // under the limit: nothing sent yet
            wb->flush();
        }
        tx.commit();
    };
    rewrite("a", false);
    rewrite("b", true);
    EXPECT_EQ(value("select count(*) from t where v like 'v%ab'"), "10000");
}

TEST_F(WriteBehindTest, RunsOfInsertsGoAsFewerStatementsKeepingTheirRowsInOrder) {
    // Statements and rows as the server saw them.
    sql("create table vistos (n serial, id integer); create table comandos (n integer);"
        "create function viu() returns trigger language plpgsql as $$ begin "
        "insert into vistos (id) values (new.id); return new; end $$;"
        "create function contou() returns trigger language plpgsql as $$ begin "
        "insert into comandos values (1); return null; end $$;"
        "create trigger viu after insert on t for each row execute function viu();"
        "create trigger contou after insert on t for each statement execute function contou();");
    db::Query q(conn_, "TabT");
    openAll(q);
    {
        db::Transaction tx(conn_);
        db::WriteBehind wb(conn_);
        // 250 rows, with one whose column list differs in the middle: 100 + 49 + 1 + 100.
        for (int id = 10; id < 260; ++id) {
            q.append();
            q.fieldByName("id").setInteger(id);
            if (id != 159) q.fieldByName("v").setString("r" + std::to_string(id));
            q.applyUpdates();
        }
        tx.commit();
    }
    EXPECT_EQ(value("select count(*) from t where id >= 10"), "250");
    EXPECT_EQ(value("select count(*) from comandos"), "4");
    EXPECT_EQ(value("select count(*) from vistos v where id <> (select count(*) + 9 from vistos w "
                    "where w.n <= v.n)"),
              "0");  // the rows reached the table in the order they were queued
    EXPECT_EQ(value("select coalesce(v, '<null>') from t where id = 159"), "<null>");

    // A failing row inside a joined statement fails it all, with the server's error.
    std::string state;
    try {
        db::Transaction tx(conn_);
        db::WriteBehind wb(conn_);
        for (int id : {300, 301, 20, 302}) {
            q.append();
            q.fieldByName("id").setInteger(id);
            q.applyUpdates();
        }
        tx.commit();
    } catch (const db::DatabaseError& e) {
        state = e.sqlState();
    }
    EXPECT_EQ(state, "23505");
    EXPECT_EQ(value("select count(*) from t where id >= 300"), "0");
}

TEST_F(WriteBehindTest, RunsOfUpdatesGoAsFewerStatementsEachRowWithItsOwnValues) {
    sql("create table u (id integer primary key, s varchar(5), x numeric(6,2), k integer);"
        "insert into u select g, 'a', 0, g from generate_series(1, 300) g;"
        "create table comandos (n integer);"
        "create function contou() returns trigger language plpgsql as $$ begin "
        "insert into comandos values (1); return null; end $$;"
        "create trigger contou after update on u for each statement execute function contou();");
    db::Query q(conn_, "TabU");
    q.setSql("select id, s, x, k from u order by id");
    q.open();
    auto edit = [&](int id, auto&& change) {
        q.moveTo(id - 1);
        ASSERT_EQ(q.fieldByName("id").asInteger(), id);
        q.edit();
        change();
        q.applyUpdates();
    };
    {
        db::Transaction tx(conn_);
        db::WriteBehind wb(conn_);
        // 1..150 set s and x: 100 + 50 rows. Row 20 again with other values (a new run), then
        // 151..200 set s only (a new shape), then a NULL, a value rounded by the column's
        // scale, and a row moved to another key, which goes on its own.
        for (int id = 1; id <= 150; ++id)
            edit(id, [&] {
                q.fieldByName("s").setString("r" + std::to_string(id));
                q.fieldByName("x").setFloat(id / 4.0);
            });
        edit(20, [&] {
            q.fieldByName("s").setString("again");
            q.fieldByName("x").setFloat(1.5);
        });
        for (int id = 151; id <= 200; ++id) edit(id, [&] { q.fieldByName("s").setString("t"); });
        edit(201, [&] { q.fieldByName("s").setNull(); });
        edit(202, [&] { q.fieldByName("x").setString("3.14159"); });
        edit(203, [&] { q.fieldByName("id").setInteger(1000); });
        tx.commit();
    }
    EXPECT_EQ(value("select count(*) from u where id <= 150 and id <> 20 and "
                    "(s <> 'r' || id or x <> id / 4.0)"),
              "0");
    EXPECT_EQ(value("select s || ' ' || x from u where id = 20"), "again 1.50");
    EXPECT_EQ(value("select count(*) from u where id between 151 and 200 and s = 't' and x = 0"), "50");
    EXPECT_EQ(value("select coalesce(s, '<null>') from u where id = 201"), "<null>");
    EXPECT_EQ(value("select x from u where id = 202"), "3.14");
    EXPECT_EQ(value("select k from u where id = 1000"), "203");
    // Statements: 1..100; 101..150 with row 20 again (its key is new to that run); 151..201;
    // row 202 (another shape); row 203 (moves its key).
    EXPECT_EQ(value("select count(*) from comandos"), "5");

    // A value the column cannot hold fails as the one-row statement fails: no row is cut short.
    struct Case {
        const char* name;
        const char* s;
        const char* x;
        const char* state;
    };
    const Case cases[] = {
        {"text longer than the column", "longer", "1", "22001"},
        {"number beyond the column's precision", "b", "123456", "22003"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        q.close();
        q.open();
        std::string state;
        try {
            db::Transaction tx(conn_);
            db::WriteBehind wb(conn_);
            for (int id = 1; id <= 5; ++id)
                edit(id, [&] {
                    q.fieldByName("s").setString(id == 3 ? c.s : "b");
                    q.fieldByName("x").setString(id == 3 ? c.x : "2");
                });
            tx.commit();
        } catch (const db::DatabaseError& e) {
            state = e.sqlState();
        }
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(value("select count(*) from u where s = 'b'"), "0");
    }
}

TEST_F(WriteBehindTest, WritesSentAtTheLimitKeepTheirTransactionsOutcome) {
    // Limit 10: the writes go to the server in chunks while the caller goes on, and their
    // answers are read only when something else needs the connection.
    enum class End { Commit, Rollback, ReadThenCommit };
    struct Case {
        const char* name;
        bool inTransaction;
        int failingWrite;  // 0: none; else the write that repeats a key
        End end;
        const char* raised;
        const char* landed;  // rows of id >= 100 afterwards
    };
    const Case cases[] = {
        {"all sent and committed", true, 0, End::Commit, "", "35"},
        {"a failure in the first chunk fails the commit", true, 3, End::Commit, "23505", "0"},
        {"a failure in the last chunk fails the commit", true, 34, End::Commit, "23505", "0"},
        {"a rollback lets the chunks in flight go", true, 0, End::Rollback, "", "0"},
        {"a read sees the chunks in flight", true, 0, End::ReadThenCommit, "", "35"},
        {"without a transaction the chunks hold as one", false, 15, End::Commit, "23505", "0"},
        // Without the defaults drawn ahead, each append reads them behind the writes in flight:
        // the failure is raised there, and the transaction is rolled back.
        {"a failure met by a read in the middle", true, -3, End::Commit, "23505", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t where id >= 100");
        db::Query q(conn_, "TabT");
        openAll(q);
        std::string raised;
        std::string seen;
        try {
            std::optional<db::Transaction> tx;
            if (c.inTransaction) tx.emplace(conn_);
            db::WriteBehind wb(conn_, 10);
            if (c.failingWrite >= 0) q.reserveAppends(35);
            for (int i = 1; i <= 35; ++i) {
                q.append();
                q.fieldByName("id").setInteger(i == std::abs(c.failingWrite) ? 1 : 99 + i);
                q.fieldByName("v").setString("w");
                q.applyUpdates();
            }
            EXPECT_EQ(wb.queued(), 5u);  // three chunks went at the limit
            if (c.end == End::ReadThenCommit)
                seen = db::Query(conn_).connection().exec("select count(*) from t where id >= 100")
                           .value(0, 0);
            if (c.end == End::Rollback) continue;  // the transaction's destructor rolls back
            if (tx) {
                tx->commit();
            } else {
                wb.flush();
            }
        } catch (const db::DatabaseError& e) {
            raised = e.sqlState();
        }
        EXPECT_EQ(raised, c.raised);
        if (c.end == End::ReadThenCommit) {
            EXPECT_EQ(seen, "35");
        }
        EXPECT_EQ(value("select count(*) from t where id >= 100"), c.landed);
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");
    }
}

// A pipeline that takes long: a trigger sleeps for every row written.
class SlowWriteBehindTest : public WriteBehindTest {
protected:
    void SetUp() override {
        WriteBehindTest::SetUp();
        sql("create function dorme() returns trigger language plpgsql as $$ begin "
            "perform pg_sleep(0.3); return new; end $$;"
            "create trigger dorme before update on t for each row execute function dorme();");
    }
    // Queues `count` updates and flushes them inside a transaction; returns the failure.
    std::string slowFlush(db::Connection& c, int count, double& took) {
        db::Query q(c, "TabT");
        q.setSql("select id, v, n from t order by id");
        q.open();
        const auto start = std::chrono::steady_clock::now();
        std::string failure;
        try {
            db::Transaction tx(c);
            db::WriteBehind wb(c);
            for (int i = 0; i < count; ++i) {
                q.first();
                q.edit();
                q.fieldByName("n").setInteger(100 + i);
                q.applyUpdates();
            }
            wb.flush();
            tx.commit();
        } catch (const db::DatabaseError& e) {
            failure = e.sqlState();
        } catch (const db::Error& e) {
            failure = e.what();
        }
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return failure;
    }
};

TEST_F(SlowWriteBehindTest, AStopRequestCancelsAPipelineUnderWay) {
    // Rows the trigger has begun, counted outside the transaction that the stop undoes.
    sql("create sequence dormidas;"
        "create or replace function dorme() returns trigger language plpgsql as $$ begin "
        "perform nextval('dormidas'); perform pg_sleep(0.3); return new; end $$");
    auto dormidas = [&] {
        return std::stoi(
            value("select case when is_called then last_value else 0 end from dormidas"));
    };
    std::atomic<bool> stop{false};
    db::Connection::setStopCheck([&] { return stop.load(); });
    std::thread stopper([&] {
        // The stop comes once the pipeline's first row is on the server, however slowly the
        // client got there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dormidas() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop = true;
    });
    double took = 0;
    const std::string failure = slowFlush(conn_, 40, took);
    stopper.join();
    EXPECT_EQ(failure, "57014");
    // Cut short: the rows after the stop were never begun.
    EXPECT_LT(dormidas(), 40);
    EXPECT_EQ(value("select count(*) from t where n >= 100"), "0");
    stop = false;
    EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");
}

TEST_F(SlowWriteBehindTest, TheStatementTimeOutEndsAPipelineStatement) {
    sql("create or replace function dorme() returns trigger language plpgsql as $$ begin "
        "if new.n = 102 then perform pg_sleep(30); end if; return new; end $$");
    db::Connection c;
    pgtest::pointAt(c, dbname_);
    c.setStatementTimeout(1);
    double took = 0;
    const std::string failure = slowFlush(c, 5, took);
    EXPECT_EQ(failure, "57014");
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(value("select count(*) from t where n >= 100"), "0");
    EXPECT_STREQ(c.exec("select 1").value(0, 0), "1");
}

}  // namespace
