// PDVs served side by side in one cycle read the central change logs and batch rows they need
// alike once, as the central server's own statement counts show, and end as one PDV after
// another leaves them.
#include <gtest/gtest.h>

#include "ExportFixture.h"
#include "export/LoteIncremental.h"
#include "export/MotorExportacao.h"
#include "motor/Paralelo.h"

namespace pdvtest {
namespace {

// The server of this test binary counts the statements it runs.
const bool kContaComandos = [] {
    pgtest::configureSharedCluster(
        {.settings = "shared_preload_libraries = 'pg_stat_statements'\n"
                     "pg_stat_statements.track = all"});
    return true;
}();

const char* const kProdutoPDV =
    "select codproduto, codgrupo, descricao, preco from produto order by 1";
const char* const kCodigoBarraPDV = "select * from codigobarra order by 1";

class LeituraCompartilhada : public ExportTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kContaComandos);
        ExportTest::SetUp();
        csql("create extension if not exists pg_stat_statements;"
             "insert into setor values (1, 'S');"
             "insert into grupo values (1, 'G', 1);"
             "insert into produto (codproduto, codgrupo, descricao, preco) "
             "select g, 1, 'P' || g, g from generate_series(1, 300) g;"
             "insert into codigobarra select g, g, '789' || g from generate_series(1, 300) g;");
        for (int c = 1; c <= 5; ++c) addPdv(c, "00" + std::to_string(c));
        ciclo(1);
        pdv::DefineTamanhoLote(100);
    }
    void TearDown() override {
        pdv::DefineTamanhoLote(0);
        pdv::DefineParalelosOpcao(std::nullopt);
        ExportTest::TearDown();
    }

    void ciclo(int paralelos) {
        pdv::DefineParalelosOpcao(paralelos);
        pdv::ExecutaExportacao();
    }

    // Only these registers are in the roster.
    void roster(const std::string& codigos) {
        csql("update caixa set pdvoffline = codcaixa in (" + codigos + ")");
    }

    void zeraContagem() { cval("select count(*) from pg_stat_statements_reset()"); }

    // How many times the central database ran statements that begin so.
    int execucoes(const std::string& inicio) {
        return std::stoi(cval(
            "select coalesce(sum(calls), 0) from pg_stat_statements s join pg_database d on "
            "d.oid = s.dbid where d.datname = current_database() and s.query like '" +
            inicio + "%'"));
    }
    int leiturasDoLogProduto() {
        return execucoes("select codigo, deletado from offline_produto");
    }
    int lotesDeProduto() {
        return std::stoi(cval(
            "select coalesce(sum(calls), 0) from pg_stat_statements s join pg_database d on "
            "d.oid = s.dbid where d.datname = current_database() and s.query ~* "
            "'^SELECT .* FROM produto\\s+WHERE codproduto = any'"));
    }

    std::string estado(const std::string& db) {
        return rowsOf(db, kProdutoPDV) + rowsOf(db, kCodigoBarraPDV) +
               rowsOf(db, "select versao_produto, versao_codigobarra from caixa");
    }
};

TEST_F(LeituraCompartilhada, PdvsAtOneVersionReadEachCentralBatchOnceAndEndAsOneAfterAnother) {
    csql("update produto set preco = preco + 1000, descricao = 'novo ' || codproduto "
         "where codproduto % 3 <> 0;"
         "delete from codigobarra where codcodigobarra between 10 and 19;"
         "update codigobarra set codigobarra = 'x' || codigobarra where codcodigobarra > 250");
    roster("1, 2, 3, 4");
    zeraContagem();
    ciclo(4);
    // 200 changed products in batches of 100: one log read and two batch reads for the four.
    EXPECT_EQ(leiturasDoLogProduto(), 1);
    EXPECT_EQ(lotesDeProduto(), 2);

    roster("5");
    zeraContagem();
    ciclo(1);
    EXPECT_EQ(leiturasDoLogProduto(), 1);
    EXPECT_EQ(lotesDeProduto(), 2);

    const std::string sequencial = estado(pdvs[4]);
    EXPECT_EQ(rowsOf(pdvs[4], kProdutoPDV), rowsOf(central, kProdutoPDV));
    for (int c = 0; c < 4; ++c) EXPECT_EQ(estado(pdvs[static_cast<std::size_t>(c)]), sequencial) << c;
    EXPECT_EQ(log(), "");
}

TEST_F(LeituraCompartilhada, PdvsAtDifferentVersionsEachGetTheirOwnEntries) {
    csql("update produto set preco = preco + 1000 where codproduto <= 150");
    roster("3, 4");
    ciclo(2);
    csql("update produto set preco = preco + 2000 where codproduto >= 101");

    roster("1, 2, 3, 4");
    zeraContagem();
    ciclo(4);
    // Two versions, two reads of the log. Keys 1-300 go in batches 1-100, 101-200, 201-300;
    // keys 101-300 in the last two of those, whose rows are not read again.
    EXPECT_EQ(leiturasDoLogProduto(), 2);
    EXPECT_EQ(lotesDeProduto(), 3);
    for (const std::string& db : {pdvs[0], pdvs[1], pdvs[2], pdvs[3]})
        EXPECT_EQ(rowsOf(db, kProdutoPDV), rowsOf(central, kProdutoPDV)) << db;
    EXPECT_EQ(estado(pdvs[0]), estado(pdvs[2]));
    EXPECT_EQ(log(), "");
}

TEST_F(LeituraCompartilhada, ABatchThatFailsOnOnePdvGoesEntryByEntryThereAlone) {
    // PDV 2 refuses one product's new description: its batch is rolled back and replayed entry
    // by entry, and stops at that product.
    psql(pdvs[1], "alter table produto add constraint recusa check (descricao <> 'recusado')");
    csql("update produto set preco = preco + 1000 where codproduto <= 200;"
         "update produto set descricao = 'recusado' where codproduto = 60");

    roster("1, 2, 3, 4");
    zeraContagem();
    ciclo(4);
    EXPECT_EQ(leiturasDoLogProduto(), 1);

    const std::string todos = rowsOf(central, kProdutoPDV);
    for (const std::string& db : {pdvs[0], pdvs[2], pdvs[3]})
        EXPECT_EQ(rowsOf(db, kProdutoPDV), todos) << db;
    EXPECT_EQ(rowsOf(pdvs[1], "select codproduto from produto where preco > 1000 order by 1"),
              rowsOf(central, "select codproduto from produto where codproduto < 60 order by 1"));
    EXPECT_EQ(pval(pdvs[1], "select versao_produto from caixa where codcaixa = 2"),
              pval(pdvs[4], "select versao_produto from caixa where codcaixa = 5"));
    EXPECT_NE(pval(pdvs[0], "select versao_produto from caixa where codcaixa = 1"),
              pval(pdvs[1], "select versao_produto from caixa where codcaixa = 2"));
    const std::string erros = log();
    EXPECT_NE(erros.find("ExportaProduto"), std::string::npos) << erros;
    EXPECT_NE(erros.find("recusa"), std::string::npos) << erros;
}

TEST_F(LeituraCompartilhada, ALogStillBeingWrittenIsReadByEachPdvOnItsOwn) {
    csql("update produto set preco = preco + 1000 where codproduto <= 150;"
         "update codigobarra set codigobarra = 'x' || codigobarra where codcodigobarra <= 150");
    // A writer of the product log still open when the cycle starts: each PDV must read that
    // log after working out its own safe version, so its reads are not shared.
    db::Connection escritor;
    pgtest::pointAt(escritor, central);
    escritor.exec("begin");
    escritor.exec("update produto set preco = 1 where codproduto = 300");
    pdv::DefineEsperaMaximaGravacoes(50);

    roster("1, 2, 3, 4");
    zeraContagem();
    ciclo(4);
    pdv::DefineEsperaMaximaGravacoes(-1);
    escritor.exec("rollback");
    EXPECT_EQ(leiturasDoLogProduto(), 4);
    EXPECT_EQ(lotesDeProduto(), 8);
    EXPECT_EQ(execucoes("select codigo, deletado from offline_codigobarra"), 1);
    for (const std::string& db : {pdvs[0], pdvs[1], pdvs[2], pdvs[3]}) {
        EXPECT_EQ(rowsOf(db, kProdutoPDV), rowsOf(central, kProdutoPDV)) << db;
        EXPECT_EQ(rowsOf(db, kCodigoBarraPDV), rowsOf(central, kCodigoBarraPDV)) << db;
    }
}

}  // namespace
}  // namespace pdvtest
