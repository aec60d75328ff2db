// COPY loads between two real databases and from a dataset.
#include <gtest/gtest.h>

#include "db/BulkLoader.h"
#include "db/Error.h"
#include "db/Query.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

class BulkLoaderTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        targetDb_ = pgtest::createDatabase("alvo");
        pgtest::pointAt(target_, targetDb_);
        sql(R"(create table produto (codproduto integer primary key, descricao text,
                 preco numeric(15,2), ativo boolean, cadastro timestamp, so_central text);
               insert into produto select g, 'produto ' || g || E'\t\\x\n;''', g * 1.25,
                 g % 2 = 0, timestamp '2024-01-01' + g * interval '1 second 1 microsecond',
                 'c' from generate_series(1, 120000) g;
               update produto set descricao = null where codproduto % 1000 = 0;)");
        pgtest::execSql(targetDb_, R"(create table produto (codproduto integer primary key,
                 descricao text, preco integer, ativo boolean, cadastro timestamp,
                 so_pdv varchar(10) default 'padrao'))");
    }
    void TearDown() override {
        target_.disconnect();
        pgtest::dropDatabase(targetDb_);
        DbTest::TearDown();
    }

    std::string targetValue(const std::string& q) { return pgtest::queryValue(targetDb_, q); }

    std::string targetDb_;
    db::Connection target_;
};

const char* kDigest =
    "select md5(string_agg(codproduto || '|' || coalesce(descricao, '<null>') || '|' || "
    "ativo || '|' || cadastro, ',' order by codproduto)) from produto";

TEST_F(BulkLoaderTest, StreamsALargeTableByColumnName) {
    db::BulkLoader loader(target_);
    loader.setTableName("produto");
    EXPECT_EQ(loader.loadFromQuery(conn_, "select * from produto;"), 120000);
    EXPECT_EQ(targetValue("select count(*) from produto"), "120000");
    EXPECT_EQ(targetValue(kDigest), value(kDigest));
    // Columns only the target has take their default; differing types are converted.
    EXPECT_EQ(targetValue("select count(*) from produto where so_pdv = 'padrao'"), "120000");
    EXPECT_EQ(targetValue("select preco from produto where codproduto = 3"), "4");
}

TEST_F(BulkLoaderTest, FailedLoadLeavesNothingAndBothConnectionsUsable) {
    pgtest::execSql(targetDb_, "insert into produto (codproduto) values (60000)");
    db::BulkLoader loader(target_);
    loader.setTableName("produto");
    EXPECT_THROW(loader.loadFromQuery(conn_, "select * from produto"), db::Error);
    EXPECT_EQ(targetValue("select count(*) from produto"), "1");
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
    EXPECT_EQ(targetValue(digest), value(digest + " where codproduto <= 2000"));
}

}  // namespace
