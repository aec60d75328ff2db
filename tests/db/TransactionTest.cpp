// Transactions that nest, and prepared statements inside a transaction block.
#include <gtest/gtest.h>

#include "db/Error.h"
#include "db/Transaction.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

class TransactionTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        sql("create table t (a integer); insert into t values (1)");
    }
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
        sql("delete from t where a > 1");
        {
            db::Transaction transaction(conn_);
            EXPECT_FALSE(transaction.nested());
            conn_.exec("insert into t values ($1)", p("2"));
            conn_.exec("insert into t values ($1)", p("3"));
            if (c.statementFails) {
                EXPECT_THROW(conn_.exec("insert into t values ('x')"), db::DatabaseError);
            }
            if (c.commit && c.statementFails) {
                EXPECT_THROW(transaction.commit(), db::ClientError);
            } else if (c.commit) {
                transaction.commit();
            }
        }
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
                db::Transaction inner(conn_);
                EXPECT_TRUE(inner.nested());
                conn_.exec("insert into t values ($1)", p("3"));
                if (c.innerFails) {
                    EXPECT_THROW(conn_.exec("insert into t values ('x')"), db::DatabaseError);
                }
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
        const std::string column = "c" + std::to_string(++added);
        EXPECT_EQ(conn_.exec(c.statement, p(c.arg)).columns(), added);
        sql("delete from t where a <> 1; alter table t add column " + column + " text default 'x'");
        conn_.execSimple("BEGIN");
        conn_.exec("insert into t (a) values ($1)", p("2"));
        db::Result r = conn_.exec(c.statement, p(c.arg));
        ASSERT_EQ(r.columns(), added + 1);
        EXPECT_STREQ(r.value(0, added), "x");
        conn_.exec("insert into t (a) values ($1)", p("3"));
        conn_.execSimple("COMMIT");
        EXPECT_EQ(value("select count(*) from t where a in (2, 3)"), "2");
    }
}

}  // namespace
