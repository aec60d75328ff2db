// Change-log entries whose transactions commit while an export runs still reach the PDV.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ExportFixture.h"
#include "db/Connection.h"
#include "export/MotorExportacao.h"

namespace pdvtest {
namespace {

class VersaoConcorrente : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdv1 = addPdv(1, "001");
        csql("insert into setor values (1, 'S'); insert into grupo values (1, 'G', 1);"
             "insert into produto (codproduto, codgrupo, descricao, preco) "
             "values (10, 1, 'P10', 1), (20, 1, 'P20', 1);"
             "insert into cliente (codcliente, razaosocialnome, limite) values (1, 'C1', 100)");
        pdv::DefineEsperaMaximaGravacoes(300);
        run();
        pgtest::pointAt(outra, central);
        pgtest::pointAt(terceira, central);
    }
    void TearDown() override {
        outra.disconnect();
        terceira.disconnect();
        pdv::DefineEsperaMaximaGravacoes(-1);
        ExportTest::TearDown();
    }

    void run() { pdv::ExecutaExportacao(); }
    std::string preco(int codproduto) {
        return pval(pdv1, "select preco from produto where codproduto = " + std::to_string(codproduto));
    }
    std::string versaoPdv(const std::string& log) {
        return pval(pdv1, "select versao_" + log + " from caixa");
    }
    std::string versaoCentral(const std::string& log) {
        return cval("select max(id) from offline_" + log);
    }

    std::string pdv1;
    db::Connection outra;     // a back-office session of its own
    db::Connection terceira;
};

TEST_F(VersaoConcorrente, EntryCommittedAfterTheRunReachesThePdvInTheNextRun) {
    // Its id lies below the one committed next, which the run sees as the table's version.
    outra.execSimple("begin; update produto set preco = 9 where codproduto = 10");
    csql("update produto set preco = 8 where codproduto = 20");
    run();
    EXPECT_EQ(preco(20), "8");
    EXPECT_EQ(preco(10), "1");
    outra.execSimple("commit");
    run();
    EXPECT_EQ(preco(10), "9");
    EXPECT_EQ(preco(20), "8");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
}

TEST_F(VersaoConcorrente, EntryCommittedWhileTheRunWaitsArrivesInThatRun) {
    pdv::DefineEsperaMaximaGravacoes(30000);
    outra.execSimple("begin; update produto set preco = 9 where codproduto = 10");
    csql("update produto set preco = 8 where codproduto = 20");
    std::thread confirma([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        outra.execSimple("commit");
    });
    const auto inicio = std::chrono::steady_clock::now();
    run();
    confirma.join();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
    EXPECT_EQ(preco(10), "9");
    EXPECT_EQ(preco(20), "8");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
}

TEST_F(VersaoConcorrente, RolledBackGapHoldsNoVersionBackAndOpenLogsHoldOnlyTheirOwn) {
    outra.execSimple("begin; update produto set preco = 5 where codproduto = 10; rollback");
    // A session left open on another table: only the client log may be held back.
    terceira.execSimple("begin; update cliente set limite = 300 where codcliente = 1");
    csql("update produto set preco = 7 where codproduto = 20;"
         "insert into cliente (codcliente, razaosocialnome, limite) values (2, 'C2', 50)");
    run();
    EXPECT_EQ(preco(20), "7");
    EXPECT_EQ(preco(10), "1");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
    EXPECT_EQ(pval(pdv1, "select count(*) from cliente"), "2");
    EXPECT_LT(std::stoi(versaoPdv("cliente")), std::stoi(versaoCentral("cliente")));
    terceira.execSimple("commit");
    run();
    EXPECT_EQ(pval(pdv1, "select limite from cliente where codcliente = 1"), "300");
    EXPECT_EQ(versaoPdv("cliente"), versaoCentral("cliente"));
}

}  // namespace
}  // namespace pdvtest
