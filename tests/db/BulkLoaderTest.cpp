// COPY loads between two real databases and from a dataset.
#include <gtest/gtest.h>

#include "db/BulkLoader.h"
#include "db/Error.h"
#include "db/Query.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

// conn_ holds the source database; each test creates a second database and points target_ at it.
class BulkLoaderTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        targetDb_ = pgtest::createDatabase("alvo");
        pgtest::pointAt(target_, targetDb_);
        // 120000 source rows whose descricao holds a tab, a backslash, a newline, a semicolon and
        // a quote, so any escaping error in the copy changes the digest; every thousandth
        // descricao is null, and cadastro grows by a second and a microsecond per row so precision
        // is checked too.
        sql(R"(create table produto (codproduto integer primary key, descricao text,
                 preco numeric(15,2), ativo boolean, cadastro timestamp, so_central text);
               insert into produto select g, 'produto ' || g || E'\t\\x\n;''', g * 1.25,
                 g % 2 = 0, timestamp '2024-01-01' + g * interval '1 second 1 microsecond',
                 'c' from generate_series(1, 120000) g;
               update produto set descricao = null where codproduto % 1000 = 0;)");
        // The target differs on purpose: preco is integer rather than numeric, so_central is
        // absent, and so_pdv exists only here, with a default.
        pgtest::execSql(targetDb_, R"(create table produto (codproduto integer primary key,
                 descricao text, preco integer, ativo boolean, cadastro timestamp,
                 so_pdv varchar(10) default 'padrao'))");
    }
    void TearDown() override {
        // A database with open sessions cannot be dropped, so the target connection closes first.
        target_.disconnect();
        pgtest::dropDatabase(targetDb_);
        DbTest::TearDown();
    }

    std::string targetValue(const std::string& q) { return pgtest::queryValue(targetDb_, q); }

    std::string targetDb_;
    db::Connection target_;
};

// An md5 over every row in key order, with nulls marked; preco, so_central and so_pdv are left out
// because they differ between the two tables.
const char* kDigest =
    "select md5(string_agg(codproduto || '|' || coalesce(descricao, '<null>') || '|' || "
    "ativo || '|' || cadastro, ',' order by codproduto)) from produto";

TEST_F(BulkLoaderTest, StreamsALargeTableByColumnName) {
    db::BulkLoader loader(target_);
    loader.setTableName("produto");
    // Columns are matched by name: the source's so_central, which the target lacks, does not stop
    // the load.
    EXPECT_EQ(loader.loadFromQuery(conn_, "select * from produto;"), 120000);
    EXPECT_EQ(targetValue("select count(*) from produto"), "120000");
    EXPECT_EQ(targetValue(kDigest), value(kDigest));
    // Columns only the target has take their default; differing types are converted.
    EXPECT_EQ(targetValue("select count(*) from produto where so_pdv = 'padrao'"), "120000");
    // Row 3 has preco 3 * 1.25 = 3.75 in the source, which the integer column stores as 4.
    EXPECT_EQ(targetValue("select preco from produto where codproduto = 3"), "4");
}

TEST_F(BulkLoaderTest, FailedLoadLeavesNothingAndBothConnectionsUsable) {
    // A row already holding key 60000 makes the load break the primary key midway.
    pgtest::execSql(targetDb_, "insert into produto (codproduto) values (60000)");
    db::BulkLoader loader(target_);
    loader.setTableName("produto");
    EXPECT_THROW(loader.loadFromQuery(conn_, "select * from produto"), db::Error);
    // Only the row inserted beforehand remains, so the rows copied before the clash are gone too.
    EXPECT_EQ(targetValue("select count(*) from produto"), "1");
    EXPECT_EQ(std::string(target_.exec("select 1").value(0, 0)), "1");
    EXPECT_EQ(std::string(conn_.exec("select 2").value(0, 0)), "2");
}

// The source's own failure after rows have already gone over: reported with its SQLSTATE, and
// the target's copy is cancelled with it.
TEST_F(BulkLoaderTest, SourceFailingMidStreamLeavesNothing) {
    db::BulkLoader loader(target_);
    loader.setTableName("produto");
    try {
        // The divisor reaches zero at codproduto 90000, after 89999 rows have already been sent;
        // only codproduto and preco are loaded.
        loader.loadFromQuery(conn_, "select codproduto, 10 / (codproduto - 90000) as preco "
                                    "from produto order by codproduto");
        ADD_FAILURE() << "the load did not fail";
    } catch (const db::DatabaseError& e) {
        // The division error surfaces as a DatabaseError carrying the source server's SQLSTATE.
        EXPECT_EQ(e.sqlState(), "22012");
    }
    EXPECT_EQ(targetValue("select count(*) from produto"), "0");
    EXPECT_EQ(std::string(target_.exec("select 1").value(0, 0)), "1");
    EXPECT_EQ(std::string(conn_.exec("select 2").value(0, 0)), "2");
}

TEST_F(BulkLoaderTest, LoadsAnOpenDataset) {
    db::Query q(conn_);
    q.setSql("select * from produto where codproduto <= 2000");
    q.open();
    db::BulkLoader loader(target_);
    loader.setTableName("produto");
    EXPECT_EQ(loader.loadFromDataset(q), 2000);
    const std::string digest = std::string(kDigest);
    // The same digest limited to the first 2000 rows on the source; the where clause follows the
    // digest's "from produto".
    EXPECT_EQ(targetValue(digest), value(digest + " where codproduto <= 2000"));
}

// Each value reaches the target as the target column's own type makes of it, whatever format
// the load travels in; typmods, special values and user types included.
TEST_F(BulkLoaderTest, ValuesArriveAsTheTargetColumnTakesThem) {
    struct Case {
        const char* name;
        const char* sourceType;
        const char* sourceValue;  // SQL expression
        const char* targetType;
        const char* expected;  // text of the loaded value; nullptr: the load fails
    };
    const std::vector<Case> cases = {
        {"numeric rounded to the target's scale", "numeric(15,4)", "1.2356", "numeric(15,2)", "1.24"},
        {"numeric into integer", "numeric(15,2)", "2.5", "integer", "3"},
        {"double kept to the last digit", "double precision", "0.1::float8 + 0.2", "double precision",
         "0.30000000000000004"},
        {"double infinity", "double precision", "'-Infinity'", "double precision", "-Infinity"},
        {"double NaN", "double precision", "'NaN'", "double precision", "NaN"},
        {"integer into double", "integer", "7", "double precision", "7"},
        {"text escapes and accents", "text", "E'a\\tb\\\\c\\nção'", "text", "a\tb\\c\nção"},
        {"varchar cut short fails", "varchar(20)", "'abcdefghij'", "varchar(5)", nullptr},
        {"char padded", "char(2)", "'ab'", "char(4)", "ab  "},
        {"timestamp to whole seconds", "timestamp", "'2024-01-01 10:00:00.6'", "timestamp(0)",
         "2024-01-01 10:00:01"},
        {"boolean", "boolean", "true", "boolean", "t"},
        {"integer array", "integer[]", "'{1,NULL,3}'", "integer[]", "{1,NULL,3}"},
        {"bytea", "bytea", "'\\x00ff'", "bytea", "\\x00ff"},
        {"enum of the target's own", "text", "'b'", "rotulo", "b"},
        {"domain of the target's own", "numeric", "12.345", "valor", "12.35"},
    };
    // The enum and the domain exist only in the target, so the source sends text or numeric and
    // the target's types make the final value.
    pgtest::execSql(targetDb_, "create type rotulo as enum ('x', 'a', 'b'); "
                               "create domain valor as numeric(10,2) check (value > 0)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3000 rows with the value only at id 1500, so it travels mid-load; the other 2999 must
        // arrive null.
        sql(std::string("drop table if exists valor_teste; create table valor_teste (id integer, v ") +
            c.sourceType + "); insert into valor_teste select g, case when g = 1500 then (" +
            c.sourceValue + ")::" + c.sourceType + " end from generate_series(1, 3000) g");
        pgtest::execSql(targetDb_, std::string("drop table if exists valor_teste; create table "
                                               "valor_teste (id integer, v ") +
                                       c.targetType + ")");
        // Cached table info would still describe the previous case's column type.
        target_.forgetTableInfo();  // the table was made again with another type
        db::BulkLoader loader(target_);
        loader.setTableName("valor_teste");
        if (!c.expected) {
            EXPECT_THROW(loader.loadFromQuery(conn_, "select * from valor_teste"), db::Error);
            EXPECT_EQ(targetValue("select count(*) from valor_teste"), "0");
            EXPECT_EQ(std::string(target_.exec("select 1").value(0, 0)), "1");
            EXPECT_EQ(std::string(conn_.exec("select 2").value(0, 0)), "2");
            continue;
        }
        // Wrapped so an exception fails this case without ending the loop.
        EXPECT_NO_THROW(EXPECT_EQ(loader.loadFromQuery(conn_, "select * from valor_teste"), 3000));
        EXPECT_EQ(targetValue("select v from valor_teste where id = 1500"), c.expected);
        EXPECT_EQ(targetValue("select count(*) from valor_teste where v is null"), "2999");
    }
}

}  // namespace
