// Change-log entries whose transactions commit while an export runs still reach the PDV.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExportFixture.h"
#include "db/Connection.h"
#include "export/LacunasAbertas.h"
#include "export/MotorExportacao.h"

namespace pdvtest {
namespace {

// Counts the rows the export reports as sent, per table.
struct ContaEnvios : RecordingFrontEnd {
    void linhasEnviadas(const std::string& tabela, long long linhas) override {
        enviadas[tabela] += linhas;
    }
    std::map<std::string, long long> enviadas;
};

class VersaoConcorrente : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdv::setFrontEnd(&envios);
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
    // A product change-log id taken and rolled back: a gap no transaction can fill.
    int lacunaDesfeita() {
        outra.execSimple("begin; update produto set preco = 5 where codproduto = 10; rollback");
        return std::stoi(cval("select last_value from offline_produto_id_seq"));
    }
    long long produtosEnviados() { return envios.enviadas["produto"]; }

    std::string pdv1;
    ContaEnvios envios;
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
    // The writer commits once the run has read the versions and waits for it.
    bool confirmado = false;
    envios.onEvents = [&] {
        if (confirmado || pdv::VersoesCentraisLidas(pdv::DM1()).inicioDaLeitura.empty()) return;
        outra.execSimple("commit");
        confirmado = true;
    };
    run();
    envios.onEvents = nullptr;
    EXPECT_TRUE(confirmado);
    // The commit ended the wait, not its limit: no log was left open.
    EXPECT_TRUE(pdv::VersoesCentraisLidas(pdv::DM1()).logsEmAberto.empty());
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

// A writer that took its id after the committed entries cannot fill the rolled-back gap below
// them: the version passes the gap, and what was sent is not sent again while it stays open.
TEST_F(VersaoConcorrente, RolledBackGapIsPassedWhileAnUnrelatedWriterStaysOpen) {
    const int lacuna = lacunaDesfeita();
    csql("update produto set preco = 7 where codproduto = 20");
    terceira.execSimple("begin; update produto set preco = 9 where codproduto = 10");
    run();
    EXPECT_EQ(preco(20), "7");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
    EXPECT_GT(std::stoi(versaoPdv("produto")), lacuna);
    const long long enviados = produtosEnviados();
    EXPECT_GE(enviados, 1);

    run();
    EXPECT_EQ(produtosEnviados(), enviados);
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));

    terceira.execSimple("commit");
    run();
    EXPECT_EQ(preco(10), "9");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
}

// The open writer's id lies between the rolled-back gap and a committed entry: the version
// passes the gap and stops right below the writer's id, whose entry comes when it commits.
TEST_F(VersaoConcorrente, VersionStopsRightBelowTheOpenWritersIdNotAtAnEarlierRolledBackGap) {
    const int lacuna = lacunaDesfeita();
    terceira.execSimple("begin; update produto set preco = 9 where codproduto = 10");
    csql("update produto set preco = 7 where codproduto = 20");
    run();
    EXPECT_EQ(preco(20), "7");
    EXPECT_EQ(preco(10), "1");
    EXPECT_EQ(versaoPdv("produto"), std::to_string(lacuna));

    terceira.execSimple("commit");
    run();
    EXPECT_EQ(preco(10), "9");
    EXPECT_EQ(preco(20), "7");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
}

// A writer between drawing its id and inserting it cannot be found by inserting the id again:
// while its statement, begun before the versions were read, runs, the id still counts as held.
TEST_F(VersaoConcorrente, IdDrawnButNotYetInsertedHoldsTheVersionBack) {
    psql(pdv1, "update produto set preco = 55 where codproduto = 10");
    terceira.execSimple("select pg_advisory_lock(77)");
    std::exception_ptr falha;
    std::thread escritor([&] {
        try {
            // The id is drawn, then the statement waits before inserting it.
            outra.execSimple(
                "insert into offline_produto (id, codigo) select n, 10 from "
                "(select nextval('offline_produto_id_seq') as n) s "
                "where pg_advisory_lock(77 + 0 * n) is not null");
        } catch (...) {
            falha = std::current_exception();
        }
    });
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cval("select count(*) from pg_locks where locktype = 'advisory' and not granted") ==
               "0" &&
           std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int sorteado = std::stoi(cval("select last_value from offline_produto_id_seq"));
    csql("update produto set preco = 7 where codproduto = 20");
    run();
    EXPECT_EQ(preco(20), "7");
    EXPECT_EQ(versaoPdv("produto"), std::to_string(sorteado - 1));

    terceira.execSimple("select pg_advisory_unlock(77)");
    escritor.join();
    ASSERT_FALSE(falha);
    run();
    EXPECT_EQ(preco(10), "1");
    EXPECT_EQ(versaoPdv("produto"), versaoCentral("produto"));
}

// The missing ids of a log laid out step by step: "R n" takes n ids and rolls them back, "H"
// takes one in a transaction left open, "C" commits one. The version may reach the last
// committed id unless an open transaction holds an id below it.
class LacunaAberta : public ExportTest {
protected:
    void TearDown() override {
        abertas.clear();
        ExportTest::TearDown();
    }
    std::vector<std::unique_ptr<db::Connection>> abertas;
};

TEST_F(LacunaAberta, VersionStopsRightBelowTheFirstIdAnOpenTransactionHolds) {
    struct Caso {
        const char* nome;
        std::vector<std::string> passos;
    };
    const Caso casos[] = {
        {"rolled back only", {"R 5", "C", "R 2", "C"}},
        {"held first", {"H", "R 3", "C"}},
        {"held after a range wider than one probe", {"R 12000", "H", "R 3000", "C"}},
        {"two held, the lower counts", {"C", "R 2", "H", "C", "H", "C"}},
        {"held above every committed id", {"R 4", "C", "H"}},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string log = "offline_caso" + std::to_string(++n);
        csql("create table " + log + " (id serial primary key, codigo integer, "
             "deletado boolean default false)");
        const std::string insere = "insert into " + log + " (codigo) ";
        std::optional<int> primeiroRetido;
        for (const std::string& passo : c.passos) {
            if (passo == "C") {
                csql(insere + "values (1)");
            } else if (passo == "H") {
                abertas.push_back(std::make_unique<db::Connection>());
                pgtest::pointAt(*abertas.back(), central);
                abertas.back()->execSimple("begin; " + insere + "values (1)");
                const int id = std::stoi(cval("select last_value from " + log + "_id_seq"));
                if (!primeiroRetido) primeiroRetido = id;
            } else {
                csql("begin; " + insere + "select 1 from generate_series(1, " +
                     passo.substr(2) + "); rollback");
            }
        }
        const int central = std::stoi(cval("select max(id) from " + log));
        const int esperado =
            primeiroRetido && *primeiroRetido < central ? *primeiroRetido - 1 : central;
        for (int atual : {-1, 0}) {
            SCOPED_TRACE(atual);
            pdv::EsqueceLacunasAbertas();
            EXPECT_EQ(pdv::VersaoSemLacunaAberta(pdv::DM1().ZConnection1, log, atual, central, ""),
                      esperado);
        }
        // Nothing of the probes stays.
        EXPECT_EQ(cval("select count(*) from " + log + " where codigo is null"), "0");
        abertas.clear();
        if (primeiroRetido)
            EXPECT_EQ(pdv::VersaoSemLacunaAberta(pdv::DM1().ZConnection1, log, 0, central, ""),
                      esperado)
                << "the answer is kept for the same versions";
        pdv::EsqueceLacunasAbertas();
        EXPECT_EQ(pdv::VersaoSemLacunaAberta(pdv::DM1().ZConnection1, log, 0, central, ""), central)
            << "the writers have ended";
    }
}

}  // namespace
}  // namespace pdvtest
