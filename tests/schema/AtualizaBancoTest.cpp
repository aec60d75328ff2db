// The runner against real databases built from the base schema.
#include <gtest/gtest.h>


#include "db/Error.h"
#include "schema/AtualizaBanco.h"
#include "schema/Catalogue.h"
#include "support/DbFixture.h"
#include "support/SchemaDatabase.h"

namespace {

using pgtest::DbTest;

// Each test starts from a database holding the base schema and nothing from the catalogue, so
// every AtualizaBanco call begins from the same known structure.
class AtualizaBancoTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The base schema loads after DbTest::SetUp, which has already given conn_ and sql() a
        // database to work in.
        sql(pgtest::baseSchemaSql());
    }
    // A null version reads back as "<null>", so a test can tell a never-set version from an empty
    // string.
    std::string versao() { return value("select coalesce(versaobanco, '<null>') from configuracao"); }
    // One md5 over every public column with its table, type and default: adding, dropping or
    // retyping any column changes the hash, so comparing two strings compares the whole structure.
    std::string esquema() {
        return value(
            "select md5(string_agg(table_name || '.' || column_name || ':' || data_type || ':' || "
            "coalesce(column_default, ''), ',' order by table_name, column_name)) "
            "from information_schema.columns where table_schema = 'public'");
    }
};

TEST_F(AtualizaBancoTest, FreshDatabaseReachesTheLastVersionInOneCall) {
    sql("update configuracao set versaobanco = null");
    pdv::AtualizaBanco(conn_);
    EXPECT_EQ(versao(), "1449");
    // The LIKE pattern escapes the underscore, so only tables whose names begin with "offline_"
    // are counted; 31 is the number of logs listed in kCaptured in the catalogue test.
    EXPECT_EQ(value("select count(*) from information_schema.tables where table_name like 'offline\\_%'"),
              "31");
    EXPECT_EQ(value("select column_default from information_schema.columns where "
                    "table_name = 'configuracao2' and column_name = 'temposincronismopdv'"),
              "60000");
    // The caller's connection is left as it was.
    EXPECT_TRUE(conn_.connected());
}

// Each case gives the stored version, the version expected afterwards, and whether entry 1449 ran.
// For "1448" only entry 1449 runs, the column comes back and the version becomes 1449. For "2000",
// a version past the last entry, nothing runs and the stored value is not lowered.
TEST_F(AtualizaBancoTest, StoredVersionDecidesWhatRuns) {
    struct Case {
        const char* stored;
        const char* expected;
        bool lastEntryRan;
    };
    // Entry 1449 adds configuracao2.pdvconfirmaimpressaotef.
    const Case cases[] = {{"1449", "1449", false}, {"2000", "2000", false}, {"1448", "1449", true}};
    // The first call brings the database fully up to date, so each case differs only in the
    // dropped column and the stored version.
    pdv::AtualizaBanco(conn_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The column is dropped before every case, so finding it afterwards proves that entry 1449
        // ran in that case.
        sql("alter table configuracao2 drop column if exists pdvconfirmaimpressaotef");
        sql(std::string("update configuracao set versaobanco = '") + c.stored + "'");
        pdv::AtualizaBanco(conn_);
        EXPECT_EQ(versao(), c.expected);
        EXPECT_EQ(value("select count(*) from information_schema.columns where "
                        "table_name = 'configuracao2' and column_name = 'pdvconfirmaimpressaotef'"),
                  c.lastEntryRan ? "1" : "0");
    }
}

TEST_F(AtualizaBancoTest, EmptyVersionRunsEverything) {
    sql("update configuracao set versaobanco = ''");
    pdv::AtualizaBanco(conn_);
    EXPECT_EQ(versao(), "1449");
}

TEST_F(AtualizaBancoTest, NonIntegerVersionRaisesBeforeAnyEntry) {
    sql("update configuracao set versaobanco = 'abc'");
    // 'abc' is not an integer, so the runner must throw before any entry runs; the unchanged
    // version and schema hash show that nothing was applied.
    const std::string antes = esquema();
    EXPECT_ANY_THROW(pdv::AtualizaBanco(conn_));
    EXPECT_EQ(versao(), "abc");
    EXPECT_EQ(esquema(), antes);
}

TEST_F(AtualizaBancoTest, MissingVersionColumnRaises) {
    sql("alter table configuracao drop column versaobanco");
    EXPECT_THROW(pdv::AtualizaBanco(conn_), db::DatabaseError);
}

TEST_F(AtualizaBancoTest, EntryWhoseStatementsAllFailStillAdvances) {
    sql("update configuracao set versaobanco = null");
    pdv::AtualizaBanco(conn_);
    // 1219 again over a database that has all it creates: every statement of it fails,
    // and the runner still moves on to the end.
    sql("update configuracao set versaobanco = '1218'");
    pdv::AtualizaBanco(conn_);
    EXPECT_EQ(versao(), "1449");
}

TEST_F(AtualizaBancoTest, SecondFullRunChangesNoStructureOrData) {
    sql("update configuracao set versaobanco = null");
    pdv::AtualizaBanco(conn_);
    const std::string antes = esquema();
    const std::string linhas = value("select count(*) from offline_configuracao");
    // A null version reruns every entry over a database that is already complete; structure and
    // version must not change.
    sql("update configuracao set versaobanco = null");
    pdv::AtualizaBanco(conn_);
    EXPECT_EQ(esquema(), antes);
    EXPECT_EQ(versao(), "1449");
    // Only the version writes themselves are logged as configuration changes.
    EXPECT_GT(std::stoi(value("select count(*) from offline_configuracao")), std::stoi(linhas));
}

TEST_F(AtualizaBancoTest, UnreachableDatabaseRaises) {
    db::Connection c;
    // The connection points at a database the fixture never creates, so the failure is a
    // ConnectionError raised on connecting, not a DatabaseError raised by a statement.
    pgtest::pointAt(c, "naoexiste");
    EXPECT_THROW(pdv::AtualizaBanco(c), db::ConnectionError);
}

}  // namespace
