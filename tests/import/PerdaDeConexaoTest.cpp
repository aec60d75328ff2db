// A connection the import needs goes away in the middle of a PDV's import: the central database
// (both sessions, or only the one of the stock statements) or the PDV. The PDV's import ends
// there with one entry that keeps the failure's own text, no connection is tried again where
// none can help, and what was left stays pending for a run that finishes it without doubling.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ImportFixture.h"
#include "import/Importacao.h"
#include "import/Vendas.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "support/EntradasDoLog.h"
#include "support/TcpProxy.h"

namespace importtest {
namespace {

// Which connection goes.
enum class Lado {
    Central,  // the central server: both central sessions
    Estoque,  // only the session of the stock statements
    PDV,
};

struct Caso {
    const char* nome;
    Lado lado;
    bool emLotes;
    const char* status;  // the connection goes when this status is shown for the n-th time
    int ocorrencia;
    int paralelos = 1;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

using pgtest::EntradasDoLog;

class PerdaDeConexao : public ImportFixture, public ::testing::WithParamInterface<Caso> {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        const std::string& alvo = pgtest::cluster().host;
        const int porta = pgtest::cluster().port;
        centralVendas_ = std::make_unique<pgtest::TcpProxy>(alvo, porta);
        centralEstoque_ = std::make_unique<pgtest::TcpProxy>(alvo, porta);
        pdv1_ = std::make_unique<pgtest::TcpProxy>(alvo, porta, "127.0.0.1");
        // The PDVs share the PDV port; the second one sits on another loopback address.
        pdv2_ = std::make_unique<pgtest::TcpProxy>(alvo, porta, "127.0.0.2", pdv1_->port());
        pdv::DM1().ZConnection1.setPort(centralVendas_->port());
        pdv::DMConexao().DBPostgres.setPort(centralEstoque_->port());
        pdv::DM1().configPDV.porta = std::to_string(pdv1_->port());

        central(
            "insert into produto (codproduto, descricao, quantidade, "
            "quantidadeestoquesecundario, venderestoquesecundario) "
            "values (1, 'Simples', 100, 50, false);"
            "insert into formapagamento (codformapagamento, descricao) values (1, 'Dinheiro')");
        primeiro_ = adicionaPDV("001");
        segundo_ = adicionaPDV("002");
        central("update caixa set ip = '127.0.0.2' where codcaixa = " +
                std::to_string(segundo_.codcaixa));
        pendencias(primeiro_, 100, "2024-05-01");
        pendencias(segundo_, 200, "2024-05-02");
        central("update caixa set datahoraimportacao = '2020-01-02 03:04:05'");
    }
    void TearDown() override {
        frontEnd_.onStatus = nullptr;
        pdv::DefineImportacaoEmLotes(true);
        pdv::DefineParalelosOpcao(std::nullopt);
        pdv::DM1().ZConnection1.disconnect();
        pdv::DMConexao().DBPostgres.disconnect();
        ImportFixture::TearDown();
    }

    // Five sales (numbers base+1 to base+5), each with a payment and an item whose stock the
    // PDV took, and the day's closed movement with one operator row.
    void pendencias(const PDVTeste& p, int base, const std::string& dia) {
        std::string sql = R"(
            insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda)
                values (1, '1', 65, '999');
            insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial,
                datafinal, exportado) values (5, 1, '@dia 08:00:00', '@dia 18:00:00', false);
            insert into operadordecaixa (codmovimentoacumulado, datahoraaberutra)
                values (5, '@dia 09:00:00');
            insert into venda (codvenda, codmodeloserie, numeronf, codcaixa,
                codmovimentoacumulado, sincronizado)
                select g, 65, @base + g, 1, 5, false from generate_series(1, 5) g;
            insert into pgtomovimentoecf (codvenda, codformapagamento, datahora)
                select g, 1, '@dia 10:00:00' from generate_series(1, 5) g;
            insert into produtovenda (codvenda, codprodutovenda, codproduto, quantidade,
                codbaixar, quantidadeproduto, baixouestoque, voltouestoque)
                select g, 1, 1, 1, 0, 0, true, false from generate_series(1, 5) g;
        )";
        for (const auto& [marca, valor] :
             {std::pair<std::string, std::string>{"@dia", dia}, {"@base", std::to_string(base)}})
            for (std::size_t i; (i = sql.find(marca)) != std::string::npos;)
                sql.replace(i, marca.size(), valor);
        pgtest::execSql(p.banco, sql);
    }

    std::string marcadas(const PDVTeste& p) {
        return pgtest::queryValue(p.banco, "select count(*) from venda where sincronizado");
    }
    std::string movimento(const PDVTeste& p) {
        return pgtest::queryValue(p.banco, "select exportado::text from movimentoacumulado");
    }
    std::string carimbo(const PDVTeste& p) {
        return valorCentral(
            "select coalesce(datahoraimportacao::text, 'nunca') from caixa "
            "where codcaixa = " +
            std::to_string(p.codcaixa));
    }
    bool carimbadoAgora(const PDVTeste& p) {
        return valorCentral(
                   "select datahoraimportacao >= now() - interval '1 minute' from "
                   "caixa where codcaixa = " +
                   std::to_string(p.codcaixa)) == "t";
    }
    int tentativasCentrais() const {
        return centralVendas_->accepted() + centralEstoque_->accepted();
    }

    // Runs the import; the text of the error that ended it, if one did.
    std::optional<std::string> importa() {
        try {
            pdv::ExecutaImportacao();
            return std::nullopt;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

    std::unique_ptr<pgtest::TcpProxy> centralVendas_, centralEstoque_, pdv1_, pdv2_;
    PDVTeste primeiro_, segundo_;
};

TEST_P(PerdaDeConexao, ThePdvsImportEndsWithOneEntryAndTheNextRunFinishesIt) {
    const Caso& c = GetParam();
    pdv::DefineImportacaoEmLotes(c.emLotes);
    pdv::DefineParalelosOpcao(c.paralelos);

    int vistos = 0;
    int centraisNoCorte = -1, pdvNoCorte = -1;
    frontEnd_.onStatus = [&](const std::string& s) {
        if (s != c.status || ++vistos != c.ocorrencia) return;
        centraisNoCorte = tentativasCentrais();
        pdvNoCorte = pdv1_->accepted();
        switch (c.lado) {
            case Lado::Central:
                centralVendas_->setTrap(true);
                centralEstoque_->setTrap(true);
                break;
            case Lado::Estoque:
                centralEstoque_->setTrap(true);
                break;
            case Lado::PDV:
                pdv1_->setTrap(true);
                break;
        }
    };
    const std::optional<std::string> erro = importa();
    frontEnd_.onStatus = nullptr;
    ASSERT_GE(centraisNoCorte, 0) << "the connection was never taken away";
    const bool central = c.lado != Lado::PDV;
    const std::string l = log();
    const std::vector<std::string> entradas = EntradasDoLog(l);

    // One entry for the PDV whose import met the loss (with PDVs side by side, one for each
    // PDV that was still at work), with the failure's own text after the tool's words.
    ASSERT_GE(entradas.size(), 1u) << l;
    EXPECT_LE(entradas.size(), static_cast<std::size_t>(c.paralelos)) << l;
    for (const std::string& e : entradas) {
        EXPECT_NE(
            e.find(central ? "conexão com o banco central perdida" : "conexão com o PDV perdida"),
            std::string::npos)
            << l;
        EXPECT_NE(e.find("server"), std::string::npos) << "no network error kept: " << l;
    }
    // What was left stays pending, and no stamp is given for an import cut short.
    EXPECT_EQ(carimbo(primeiro_), "2020-01-02 03:04:05");
    EXPECT_EQ(movimento(primeiro_), "false");
    if (std::string(c.status) != "Recebe Movimento") {
        EXPECT_LT(std::stoi(marcadas(primeiro_)), 5);
    }
    if (central) {
        // Central is tried once more, in vain, and the run ends there with that failure; no
        // other PDV is started.
        ASSERT_TRUE(erro.has_value());
        EXPECT_NE(erro->find("banco central"), std::string::npos) << *erro;
        EXPECT_LE(tentativasCentrais() - centraisNoCorte, c.paralelos);
        EXPECT_GE(tentativasCentrais() - centraisNoCorte, 1);
        if (c.paralelos == 1) {
            EXPECT_EQ(pdv2_->accepted(), 0);
            EXPECT_EQ(marcadas(segundo_), "0");
            EXPECT_EQ(carimbo(segundo_), "2020-01-02 03:04:05");
        }
    } else {
        // A lost PDV is not asked again; the run goes on and serves the next one in full.
        EXPECT_FALSE(erro.has_value()) << *erro;
        EXPECT_EQ(pdv1_->accepted(), pdvNoCorte);
        EXPECT_EQ(marcadas(segundo_), "5");
        EXPECT_EQ(movimento(segundo_), "true");
        EXPECT_TRUE(carimbadoAgora(segundo_)) << carimbo(segundo_);
    }

    // Back: the next run finishes what was left, and nothing is there twice.
    centralVendas_->setTrap(false);
    centralEstoque_->setTrap(false);
    pdv1_->setTrap(false);
    const std::optional<std::string> segundaVez = importa();
    EXPECT_FALSE(segundaVez.has_value()) << *segundaVez;
    EXPECT_EQ(log(), l);
    for (const PDVTeste* p : {&primeiro_, &segundo_}) {
        EXPECT_EQ(marcadas(*p), "5");
        EXPECT_EQ(movimento(*p), "true");
        EXPECT_TRUE(carimbadoAgora(*p)) << carimbo(*p);
    }
    EXPECT_EQ(valorCentral("select count(*) from venda"), "10");
    EXPECT_EQ(valorCentral("select count(*) from pgtomovimentoecf"), "10");
    EXPECT_EQ(valorCentral("select count(*) from produtovenda"), "10");
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "2");
    EXPECT_EQ(valorCentral("select count(*) from operadordecaixa"), "2");
    EXPECT_EQ(valorCentral("select quantidade::int from produto where codproduto = 1"), "90");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PerdaDeConexao,
    ::testing::Values(
        Caso{"CentralAmidTheSalesOneByOne", Lado::Central, false, "Recebe PGTO", 3},
        Caso{"CentralAmidTheSalesInBatches", Lado::Central, true, "Recebe Venda 103", 1},
        Caso{"CentralStockSessionAmidTheItems", Lado::Estoque, false, "Recebe Produto Venda", 3},
        Caso{"CentralStockSessionInBatches", Lado::Estoque, true, "Recebe Venda 103", 1},
        Caso{"CentralAtTheMovements", Lado::Central, true, "Recebe Movimento", 1},
        Caso{"CentralWithPdvsSideBySide", Lado::Central, true, "Recebe Venda 103", 1, 2},
        Caso{"PdvAmidTheSalesOneByOne", Lado::PDV, false, "Recebe PGTO", 3},
        Caso{"PdvAmidTheSalesInBatches", Lado::PDV, true, "Recebe Venda 103", 1},
        Caso{"PdvAtTheMovements", Lado::PDV, true, "Recebe Movimento", 1}),
    [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace importtest
