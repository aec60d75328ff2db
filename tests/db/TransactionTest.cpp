// Transactions that nest, and prepared statements inside a transaction block.
#include <gtest/gtest.h>

#include <functional>

#include "db/Error.h"
#include "db/Query.h"
#include "db/Transaction.h"
#include "db/WriteBehind.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

// Each test starts with table t holding the single row 1, which no case deletes; kept() lists only
// values above 1, comma-separated in ascending order, and the cases use an empty result for no
// surviving row.
class TransactionTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        sql("create table t (a integer); insert into t values (1)");
    }
    // Wraps one text as the whole parameter list for $1, e.g. p("2") binds "2".
    std::vector<db::Value> p(const char* v) { return {std::string(v)}; }
    std::string kept() {
        return value("select string_agg(a::text, ',' order by a) from t where a > 1");
    }
};

TEST_F(TransactionTest, TopLevelHoldsOnlyWhatItCommits) {
    struct Case {
        const char* name;
        bool statementFails;
        bool commit;
        const char* kept;  // empty: nothing
    };
    const Case cases[] = {
        {"committed", false, true, "2,3"},
        {"left without commit", false, false, ""},
        // The server answers COMMIT of an aborted transaction with a rollback.
        {"commit after a failed statement", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the rows of the previous case so that kept() reflects only this pass.
        sql("delete from t where a > 1");
        {
            // The braces bound the transaction: when commit() was never called or failed, its
            // destructor ends the block before the idle check below.
            db::Transaction transaction(conn_);
            EXPECT_FALSE(transaction.nested());
            conn_.exec("insert into t values ($1)", p("2"));
            conn_.exec("insert into t values ($1)", p("3"));
            if (c.statementFails) {
                EXPECT_THROW(conn_.exec("insert into t values ('x')"), db::DatabaseError);
            }
            // After a failed statement, commit() raises ClientError rather than a DatabaseError,
            // and neither 2 nor 3 is kept.
            if (c.commit && c.statementFails) {
                EXPECT_THROW(transaction.commit(), db::ClientError);
            } else if (c.commit) {
                transaction.commit();
            }
        }
        // Every case, committed or not, leaves the session outside any block.
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
        EXPECT_EQ(kept(), c.kept);
    }
}

TEST_F(TransactionTest, NestedIsASavepointOfTheCallersTransaction) {
    struct Case {
        const char* name;
        bool innerFails;
        bool commitInner;
        bool commitOuter;
        const char* kept;
    };
    const Case cases[] = {
        {"both committed", false, true, true, "2,3,4"},
        {"inner left without commit", false, false, true, "2,4"},
        {"inner failed and left", true, false, true, "2,4"},
        {"outer left without commit", false, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t where a > 1");
        {
            db::Transaction outer(conn_);
            conn_.exec("insert into t values ($1)", p("2"));
            {
                // Opened while outer is live, so it becomes nested rather than a second top-level
                // block.
                db::Transaction inner(conn_);
                EXPECT_TRUE(inner.nested());
                conn_.exec("insert into t values ($1)", p("3"));
                if (c.innerFails) {
                    EXPECT_THROW(conn_.exec("insert into t values ('x')"), db::DatabaseError);
                }
                // Leaving inner uncommitted undoes only its own work: in "inner failed and left",
                // the aborted state goes with the savepoint, so the insert of 4 still runs and the
                // outer commit keeps 2,4.
                if (c.commitInner) inner.commit();
            }
            // The caller's transaction goes on, whatever the inner step did.
            conn_.exec("insert into t values ($1)", p("4"));
            if (c.commitOuter) outer.commit();
        }
        EXPECT_EQ(kept(), c.kept);
    }
}

TEST_F(TransactionTest, SavepointThatCannotBeReleasedIsUndoneByItsDestructor) {
    db::Transaction outer(conn_);
    conn_.exec("insert into t values ($1)", p("2"));
    {
        db::Transaction inner(conn_);
        EXPECT_THROW(conn_.exec("insert into t values ('x')"), db::DatabaseError);
        // Inside a savepoint the refused release raises DatabaseError, not the ClientError of a
        // top-level commit; the inner destructor then undoes the savepoint, so the outer block
        // accepts 4 and commits 2,4.
        EXPECT_THROW(inner.commit(), db::DatabaseError);
    }
    conn_.exec("insert into t values ($1)", p("4"));
    outer.commit();
    EXPECT_EQ(kept(), "2,4");
}

TEST_F(TransactionTest, StalePreparedStatementInsideATransactionRunsAndKeepsItUsable) {
    // Each text is prepared outside the transaction, then its table changes shape; inside the
    // transaction the statement must still run without aborting the caller's work.
    struct Case {
        const char* name;
        const char* statement;
        const char* arg;
    };
    const Case cases[] = {
        {"select *", "select * from t where a = $1", "1"},
        {"insert returning *", "insert into t (a) values ($1) returning *", "7"},
    };
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a fresh column, c1 then c2, so the shape changes again on every pass.
        const std::string column = "c" + std::to_string(++added);
        // Before the alter the count equals added: one column (a) in the first case, two (a, c1)
        // in the second.
        EXPECT_EQ(conn_.exec(c.statement, p(c.arg)).columns(), added);
        sql("delete from t where a <> 1; alter table t add column " + column + " text default 'x'");
        // The block is opened with a raw BEGIN rather than a Transaction, so only the connection's
        // own handling of the stale statement keeps it usable.
        conn_.execSimple("BEGIN");
        conn_.exec("insert into t (a) values ($1)", p("2"));
        db::Result r = conn_.exec(c.statement, p(c.arg));
        ASSERT_EQ(r.columns(), added + 1);
        // The new column is last, at index added, and holds its default 'x'.
        EXPECT_STREQ(r.value(0, added), "x");
        conn_.exec("insert into t (a) values ($1)", p("3"));
        conn_.execSimple("COMMIT");
        // Both inserts around the stale statement committed, so the statement did not abort the
        // block.
        EXPECT_EQ(value("select count(*) from t where a in (2, 3)"), "2");
    }
}

// Inside a block only a column list of `*` keeps a statement unprepared (its plan could go
// stale with no retry); any other star leaves it prepared, or it is planned at every run.
TEST_F(TransactionTest, OnlyAStarColumnListKeepsAStatementUnpreparedInsideABlock) {
    struct Case {
        const char* sql;
        const char* prepared;
    };
    const Case cases[] = {
        {"select count(*) from t where a = $1", "1"},
        {"select a * 2 from t where a = $1", "1"},
        {"select 1 / count(*) from t where a = $1", "1"},
        {"select * from t where a = $1", "0"},
        {"select x.* from t x where a = $1", "0"},
        {"select a, * from t where a = $1", "0"},
        {"select distinct * from t where a = $1", "0"},
        {"SELECT\n  *\nFROM t WHERE a = $1", "0"},
        {"select /* list */ * from t where a = $1", "0"},
        {"update t set a = a where a = $1 returning *", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        db::Transaction transaction(conn_);
        conn_.exec(c.sql, p("1"));
        // Looks up the exact text among this session's prepared statements: "1" means exec
        // prepared it, "0" means it ran unprepared.
        EXPECT_STREQ(conn_.exec("select count(*)::text from pg_prepared_statements where "
                                "statement = $1",
                                {std::string(c.sql)})
                         .value(0, 0),
                     c.prepared);
        transaction.commit();
    }
}

// A transaction's BEGIN goes with its first statement: whatever that statement is, it runs
// inside the block, and a transaction that runs nothing leaves no block behind.
TEST_F(TransactionTest, TheBlockOpensWithItsFirstStatementWhateverItIs) {
    // Prepares this text on the session before any transaction, so the second case meets a text
    // that is already prepared.
    conn_.exec("insert into t values ($1) returning a", p("99"));  // prepared on the session
    sql("delete from t where a = 99");
    struct Case {
        const char* name;
        std::function<void(db::Connection&)> first;  // writes 2
    };
    int fresh = 0;
    const Case firsts[] = {
        {"exec, a text new to the session",
         [&](db::Connection& c) {
             // The counter puts a new number in the comment on every call, so this text is new to
             // the session on both the committed and the left pass.
             c.exec("insert into t values ($1) /* " + std::to_string(++fresh) + " */", p("2"));
         }},
        {"exec, a text already prepared",
         [&](db::Connection& c) { c.exec("insert into t values ($1) returning a", p("2")); }},
        {"exec without parameters", [](db::Connection& c) { c.exec("insert into t values (2)"); }},
        {"simple protocol", [](db::Connection& c) { c.execSimple("insert into t values (2)"); }},
        {"COPY through the handle",
         [](db::Connection& c) {
             // COPY bypasses Connection and talks to libpq directly.
             PGconn* h = c.handle();
             PQclear(PQexec(h, "copy t (a) from stdin"));
             ASSERT_EQ(PQputCopyData(h, "2\n", 2), 1);
             ASSERT_EQ(PQputCopyEnd(h, nullptr), 1);
             PGresult* r = PQgetResult(h);
             EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK);
             PQclear(r);
             while ((r = PQgetResult(h))) PQclear(r);
         }},
        {"a nested transaction",
         [](db::Connection& c) {
             db::Transaction inner(c);
             EXPECT_TRUE(inner.nested());
             c.exec("insert into t values (2)");
             inner.commit();
         }},
    };
    for (const auto& f : firsts) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (commit ? ", committed" : ", left"));
            sql("delete from t where a > 1");
            {
                db::Transaction transaction(conn_);
                f.first(conn_);
                // Whatever path the first statement took, value() cannot see its row before the
                // commit, which shows the statement ran inside the block and not ahead of BEGIN.
                EXPECT_EQ(value("select count(*) from t where a = 2"), "0");  // not yet committed
                conn_.exec("insert into t values ($1)", p("3"));
                if (commit) transaction.commit();
            }
            EXPECT_EQ(kept(), commit ? "2,3" : "");
            EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
        }
    }

    SCOPED_TRACE("nothing run in it");
    for (const bool commit : {true, false}) {
        sql("delete from t where a > 1");
        {
            // A transaction that runs nothing; committing or leaving it must open no block.
            db::Transaction transaction(conn_);
            if (commit) transaction.commit();
        }
        // The next statement runs on its own, committed at once.
        conn_.exec("insert into t values ($1)", p("5"));
        // The 5 is visible at once, so it was not held in a block left behind.
        EXPECT_EQ(value("select count(*) from t where a = 5"), "1");
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
    }

    SCOPED_TRACE("a first statement that fails");
    sql("delete from t where a > 1");
    {
        db::Transaction transaction(conn_);
        EXPECT_THROW(conn_.exec("insert into t values ('x')"), db::DatabaseError);
        // The block is open and aborted: nothing after it runs until the rollback.
        EXPECT_THROW(conn_.exec("insert into t values ($1)", p("3")), db::DatabaseError);
        // The aborted block refuses the commit as ClientError; the destructor then rolls it back.
        EXPECT_THROW(transaction.commit(), db::ClientError);
    }
    EXPECT_EQ(kept(), "");
    // After that rollback the session is back in autocommit, and 6 lands alone.
    conn_.exec("insert into t values ($1)", p("6"));
    EXPECT_EQ(kept(), "6");
}

// SAVEPOINT and RELEASE go with the statements around them; the steps keep their meaning.
TEST_F(TransactionTest, HeldSavepointStepsKeepTheirMeaning) {
    using Body = std::function<void(db::Connection&)>;
    auto insert = [this](db::Connection& c, const char* v) {
        c.exec("insert into t values ($1)", p(v));
    };
    // A step that writes `v` and is released.
    auto released = [&insert](db::Connection& c, const char* v) {
        db::Transaction step(c);
        insert(c, v);
        step.commit();
    };
    // A dataset write, queued behind a WriteBehind; the dataset is opened before the outer
    // transaction, so that nothing else runs in it.
    db::Query rows(conn_, "t");
    // A query that matches no rows, so the dataset only ever appends.
    rows.setSql("select a from t where false");
    auto queue = [&rows](db::Connection&, int v) {
        rows.append();
        rows.fieldByName("a").setInteger(v);
        // With a WriteBehind live this write is queued instead of sent.
        rows.applyUpdates();
    };
    struct Case {
        const char* name;
        Body body;  // runs inside the outer transaction, which is then committed
        const char* kept;
        // Set only where the outer commit is expected to raise ClientError.
        bool commitFails = false;
    };
    const Case cases[] = {
        {"a step that runs nothing, released",
         [](db::Connection& c) { db::Transaction(c).commit(); }, ""},
        {"a step that runs nothing, left", [](db::Connection& c) { db::Transaction inner(c); }, ""},
        {"a step first to run, left",
         [&](db::Connection& c) {
             // Leaving this savepoint undoes the 3, and nothing else ran, so nothing is kept.
             db::Transaction inner(c);
             insert(c, "3");
         },
         ""},
        {"a step first to run, released", [&](db::Connection& c) { released(c, "3"); }, "3"},
        {"a released step, then the outer fails",
         [&](db::Connection& c) {
             released(c, "3");
             // A failed statement after a released step aborts the whole outer block, so even the
             // released 3 is lost.
             EXPECT_THROW(c.exec("insert into t values ('x')"), db::DatabaseError);
         },
         "", true},
        {"two steps in a row, the second left",
         [&](db::Connection& c) {
             released(c, "2");
             // Only the second, unreleased step is undone; the 2 released before it stays.
             db::Transaction second(c);
             insert(c, "3");
         },
         "2"},
        {"two deep: the inner released, the middle left",
         [&](db::Connection& c) {
             insert(c, "2");
             // Leaving middle also undoes the step released inside it, so 3 goes while the 2
             // written before middle stays.
             db::Transaction middle(c);
             released(c, "3");
         },
         "2"},
        {"two deep: the inner left, the middle released",
         [&](db::Connection& c) {
             db::Transaction middle(c);
             {
                 db::Transaction inner(c);
                 // Undone with inner at the end of this scope; the 4 written after it is kept when
                 // middle is released.
                 insert(c, "3");
             }
             insert(c, "4");
             middle.commit();
         },
         "4"},
        {"a write queued before the step stays when the step is left",
         [&](db::Connection& c) {
             db::WriteBehind behind(c);
             queue(c, 2);
             // The 2 was queued before this savepoint, so leaving it undoes only the 3.
             db::Transaction inner(c);
             queue(c, 3);
         },
         "2"},
        {"writes queued in a released step go with the outer",
         [&](db::Connection& c) {
             db::WriteBehind behind(c);
             db::Transaction inner(c);
             // Released with inner, the 3 joins the outer block together with the 4 queued
             // afterwards.
             queue(c, 3);
             inner.commit();
             queue(c, 4);
         },
         "3,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from t where a > 1");
        // Reopening before the outer transaction starts keeps the dataset's own reads out of the
        // block.
        rows.close();
        rows.open();
        rows.reserveAppends(4);  // no read for the appends' defaults either
        {
            db::Transaction outer(conn_);
            c.body(conn_);
            if (c.commitFails) {
                // As with a failed statement at top level, the commit raises ClientError.
                EXPECT_THROW(outer.commit(), db::ClientError);
            } else {
                outer.commit();
            }
        }
        EXPECT_EQ(kept(), c.kept);
        // Each case, whatever its outcome, leaves no block open.
        EXPECT_EQ(PQtransactionStatus(conn_.handle()), PQTRANS_IDLE);
        // The session goes on in autocommit.
        insert(conn_, "9");
        // The 9 counts at once, so it was committed on its own.
        EXPECT_EQ(value("select count(*) from t where a = 9"), "1");
        sql("delete from t where a = 9");
    }
}

}  // namespace
