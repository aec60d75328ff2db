// A PDV's connection goes away in the middle of its export. Reset on the way (the PDV still
// there), a new connection takes over, and the run says so without calling it a failure. Gone
// for good, the PDV's remaining tables are skipped at once with one entry: one attempt to
// connect again, not one connect time-out per table; nothing is stored on it and it gets no
// stamp, and the next PDV is served. Either way the next run leaves both PDVs current.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExportFixture.h"
#include "export/LoteIncremental.h"
#include "motor/Paralelo.h"
#include "support/EntradasDoLog.h"
#include "support/TcpProxy.h"

namespace pdvtest {
namespace {

enum class Corte {
    Perde,     // the PDV cannot be reached again
    Reinicia,  // the connection is reset; a new one reaches the PDV
};

struct Caso {
    const char* nome;
    bool emLotes;
    bool copiaCompleta;  // the table in flight is copied whole (the PDV never received it)
    Corte corte;
    std::size_t entradas;    // error-log entries the run writes
    std::size_t reconexoes;  // reconnections it reports
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

using pgtest::EntradasDoLog;

class PerdaDoPDV : public ExportTest, public ::testing::WithParamInterface<Caso> {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        const std::string& alvo = pgtest::cluster().host;
        proxy1_ = std::make_unique<pgtest::TcpProxy>(alvo, pgtest::cluster().port, "127.0.0.1");
        // Both PDVs take the one PDV port; the second sits on another loopback address.
        proxy2_ = std::make_unique<pgtest::TcpProxy>(alvo, pgtest::cluster().port, "127.0.0.2",
                                                     proxy1_->port());
        pdv::DM1().configPDV.porta = std::to_string(proxy1_->port());
        pdv1_ = addPdv(1, "001");
        pdv2_ = addPdv(2, "002");
        csql(
            "update caixa set ip = '127.0.0.1' where codcaixa = 1;"
            "update caixa set ip = '127.0.0.2' where codcaixa = 2;"
            "insert into setor values (1, 's1');"
            "insert into grupo values (1, 'g1', 1);"
            "insert into codigobarra values (1, 1, '1')");
        pdv::DefineParalelosOpcao(1);
        pdv::ExecutaExportacao();
        ASSERT_EQ(log(), "");
        // What the next run has to send: rows of the table in flight and of two tables after it.
        csql(
            "insert into setor select g, 's' || g from generate_series(2, 6) g;"
            "insert into grupo select g, 'g' || g, 1 from generate_series(2, 4) g;"
            "insert into codigobarra select g, 1, g::text from generate_series(2, 4) g");
    }
    void TearDown() override {
        fe.onStatus = nullptr;
        pdv::DefineExportacaoEmLotes(true);
        pdv::DefineParalelosOpcao(std::nullopt);
        pdv::DM1().ConPDV.disconnect();
        ExportTest::TearDown();
    }

    std::string carimbo(int codcaixa) {
        return cval("select datahoraexportacao::text from caixa where codcaixa = " +
                    std::to_string(codcaixa));
    }
    // The rows of the three tables and the versions stored for them.
    std::string estado(const std::string& banco) {
        return rowsOf(banco, "select codsetor, descricao from setor order by 1") +
               rowsOf(banco, "select codgrupo, descricao from grupo order by 1") +
               rowsOf(banco, "select codcodigobarra, codigobarra from codigobarra order by 1") +
               rowsOf(banco,
                      "select versao_setor, versao_grupo, versao_codigobarra from caixa "
                      "where codcaixa = " +
                          std::string(banco == pdv1_ ? "1" : "2"));
    }
    std::string centralAtual() {
        return rowsOf(central, "select codsetor, descricao from setor order by 1") +
               rowsOf(central, "select codgrupo, descricao from grupo order by 1") +
               rowsOf(central, "select codcodigobarra, codigobarra from codigobarra order by 1") +
               rowsOf(central,
                      "select (select max(id) from offline_setor), "
                      "(select max(id) from offline_grupo), "
                      "(select max(id) from offline_codigobarra)");
    }

    std::unique_ptr<pgtest::TcpProxy> proxy1_, proxy2_;
    std::string pdv1_, pdv2_;
};

TEST_P(PerdaDoPDV, ALostPdvCostsOneAttemptAndAResetOneReportedReconnection) {
    const Caso& c = GetParam();
    pdv::DefineExportacaoEmLotes(c.emLotes);
    if (c.copiaCompleta) psql(pdv1_, "update caixa set versao_setor = -1");
    const std::string antes1 = estado(pdv1_), carimbo1 = carimbo(1), carimbo2 = carimbo(2);

    int tentativasNoCorte = -1;
    fe.onStatus = [&](const std::string& s) {
        if (s != "Exportando Setor" || tentativasNoCorte >= 0) return;
        tentativasNoCorte = proxy1_->accepted();
        if (c.corte == Corte::Perde)
            proxy1_->setTrap(true);
        else
            proxy1_->resetConnections();
    };
    pdv::ExecutaExportacao();
    fe.onStatus = nullptr;
    ASSERT_GE(tentativasNoCorte, 0) << "the connection was never taken away";
    const std::string l = log();
    const std::vector<std::string> entradas = EntradasDoLog(l);

    // One new connection is tried, whether it succeeds or not.
    EXPECT_EQ(proxy1_->accepted() - tentativasNoCorte, 1);
    EXPECT_EQ(entradas.size(), c.entradas) << l;
    ASSERT_EQ(fe.reconexoes.size(), c.reconexoes) << l;
    for (const std::string& motivo : fe.reconexoes)
        EXPECT_NE(motivo.find("server"), std::string::npos) << motivo;
    if (c.corte == Corte::Perde) {
        // The table in flight logs its own failure; one entry says the PDV is lost, with the
        // network's own words, and nothing more is tried on it.
        ASSERT_FALSE(entradas.empty());
        EXPECT_NE(entradas.front().find("ExportaSetor"), std::string::npos) << l;
        EXPECT_NE(entradas.back().find("conexão com o PDV perdida"), std::string::npos) << l;
        EXPECT_NE(entradas.back().find("server"), std::string::npos) << l;
        EXPECT_EQ(estado(pdv1_), antes1);
        EXPECT_EQ(carimbo(1), carimbo1);
    } else {
        // The tables after the one in flight went on over the new connection.
        EXPECT_EQ(rowsOf(pdv1_, "select codgrupo, descricao from grupo order by 1"),
                  rowsOf(central, "select codgrupo, descricao from grupo order by 1"));
        EXPECT_NE(carimbo(1), carimbo1);
    }
    // The next PDV is served in full.
    EXPECT_EQ(estado(pdv2_), centralAtual());
    EXPECT_NE(carimbo(2), carimbo2);

    // Back: the next run leaves both PDVs current and logs nothing.
    proxy1_->setTrap(false);
    pdv::ExecutaExportacao();
    EXPECT_EQ(log(), l);
    EXPECT_EQ(estado(pdv1_), centralAtual());
    EXPECT_EQ(estado(pdv2_), centralAtual());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PerdaDoPDV,
    ::testing::Values(Caso{"LostAmidABatch", true, false, Corte::Perde, 2, 0},
                      Caso{"LostEntryByEntry", false, false, Corte::Perde, 2, 0},
                      Caso{"LostAmidABatchedFullCopy", true, true, Corte::Perde, 2, 0},
                      // The batch is replayed on the new connection: nothing is lost.
                      Caso{"ResetAmidABatch", true, false, Corte::Reinicia, 0, 1},
                      // The table in flight fails and is sent again by the next run.
                      Caso{"ResetEntryByEntry", false, false, Corte::Reinicia, 1, 1}),
    [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace pdvtest
