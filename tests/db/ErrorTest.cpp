// Which error class each kind of failure reaches the caller as: only what the server said is
// a DatabaseError, and then it carries the server's SQLSTATE.
#include <gtest/gtest.h>

#include <functional>

#include "db/BulkLoader.h"
#include "db/Error.h"
#include "db/Query.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

// Fixture with a five-row produto table and an empty outra table whose only column is x; target_
// is pointed at dbname_ only after both tables exist, so the loader has a second session to write
// through while conn_ reads.
class ErrorTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        sql("create table produto (codproduto integer primary key, descricao text);"
            "insert into produto select g, 'p' || g from generate_series(1, 5) g;"
            "create table outra (x integer)");
        pgtest::pointAt(target_, dbname_);
    }
    void TearDown() override {
        target_.disconnect();
        DbTest::TearDown();
    }
    db::Connection target_;  // COPY needs a second session
};

// The class a failure arrives as, with the SQLSTATE of a server error.
std::string kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const db::DatabaseError& e) {
        return "server " + e.sqlState();
    } catch (const db::ConnectionError&) {
        return "connection";
    } catch (const db::ConversionError&) {
        return "conversion";
    } catch (const db::DatasetError&) {
        return "dataset";
    } catch (const db::ClientError&) {
        return "client";
    } catch (const db::Error&) {
        return "other";
    }
    return "none";
}

TEST_F(ErrorTest, EachFailureArrivesAsItsOwnKind) {
    // One loader serves several cases, so each case that uses it sets the table name itself first.
    db::BulkLoader loader(target_);
    struct Case {
        const char* name;
        std::function<void()> action;
        const char* kind;
    };
    const Case cases[] = {
        {"server rejects the statement", [&] { conn_.exec("select * from naoexiste"); },
         "server 42P01"},
        {"libpq refuses too many parameters",
         [&] { conn_.exec("select $1", std::vector<db::Value>(70000, std::string("1"))); },
         "client"},
        {"server fails while copying out",
         [&] {
             loader.setTableName("outra");
             // 10 / (codproduto - 3) is fine for rows 1 and 2 but divides by zero on row 3, so the
             // server fails partway through the copy.
             loader.loadFromQuery(conn_, "select 10 / (codproduto - 3) as x from produto");
         },
         "server 22012"},
        {"no column in common to load",
         [&] {
             loader.setTableName("outra");
             // Unlike the division case, there is no alias to x here, so no source column matches
             // a column of outra.
             loader.loadFromQuery(conn_, "select codproduto from produto");
         },
         "dataset"},
        {"value that does not convert",
         [&] {
             db::Query q(conn_);
             q.setSql("select descricao from produto");
             q.open();
             // The text 'p1' cannot become an integer.
             q.fieldByName("descricao").asInteger();
         },
         "conversion"},
        {"connection lost under way",
         [&] { conn_.exec("select pg_terminate_backend(pg_backend_pid())"); }, "connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kindOf(c.action), c.kind);
        // Whatever failed, the connection serves the next statement.
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");
    }
}

}  // namespace
