// Cycles that serve several PDVs side by side (--jobs): the same databases and the same failures
// as one PDV after another, stock that two PDVs sold at once, a PDV that cannot be reached, and
// a stop request in the middle.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "CicloFixture.h"

namespace e2e {
namespace {

// PDV tables the export writes and the PDV rows the import marks.
const std::vector<std::string> kTabelasPDV = {
    "produto",     "codigobarra", "produtoorigemfinal", "cliente", "funcionario", "formapagamento",
    "modeloserie", "emitente",    "planoconta",         "cfop",    "aliquotaecf", "setor",
    "grupo",       "venda",       "produtovenda",       "movimentoacumulado"};

// What the import leaves centrally, by natural keys: central codes come from sequences, so
// their values follow the order in which PDVs were served.
const char* const kCentralPorChave[] = {
    "select v.codcaixa, v.numeronf, v.valortotalnf, m.codcaixa, m.datainicial from venda v "
    "left join movimentoacumulado m using (codmovimentoacumulado) order by 1, 2",
    "select v.codcaixa, v.numeronf, pv.codprodutovenda, pv.codproduto, pv.quantidade, "
    "pv.baixouestoque, pv.voltouestoque from produtovenda pv join venda v using (codvenda) "
    "order by 1, 2, 3",
    "select v.codcaixa, v.numeronf, p.valorpago, p.datahora from pgtomovimentoecf p join venda v "
    "using (codvenda) order by 1, 2",
    "select documento, valor, codcliente from contasareceber order by 1",
    "select v.codcaixa, v.numeronf, n.status from nfce n join venda v using (codvenda) order by 1, 2",
    "select codcaixa, datainicial, datafinal from movimentoacumulado order by 1, 2",
    "select codproduto, quantidade, quantidadeestoquesecundario from produto order by 1",
    "select codcaixa, datahoraimportacao is not null, datahoraexportacao is not null from caixa "
    "order by 1",
    "select codigo, deletado, count(*) from offline_produto group by 1, 2 order by 1, 2",
    "select codigo, deletado, count(*) from offline_caixa group by 1, 2 order by 1, 2",
    "select codigo, deletado, count(*) from offline_cliente group by 1, 2 order by 1, 2",
};

struct EntradaLog {
    std::string rotulo, mensagem;
    bool operator<(const EntradaLog& o) const {
        return std::tie(rotulo, mensagem) < std::tie(o.rotulo, o.mensagem);
    }
    bool operator==(const EntradaLog&) const = default;
};

// The entries of an error log without their date-times, sorted.
std::vector<EntradaLog> Entradas(const std::string& log) {
    static const std::regex entrada(
        R"((.*?) \d{1,4}[/.-]\d{1,2}[/.-]\d{1,4} \d{1,2}:\d{2}:\d{2}:(.*)\n-{70}\n)");
    std::vector<EntradaLog> r;
    for (std::sregex_iterator i(log.begin(), log.end(), entrada), fim; i != fim; ++i)
        r.push_back({(*i)[1].str(), (*i)[2].str()});
    std::sort(r.begin(), r.end());
    return r;
}

class Paralelo : public CicloTest {
protected:
    void TearDown() override {
        for (const auto& b : outros_) pgtest::dropDatabase(b);
        CicloTest::TearDown();
    }

    // What PDV c's sales take out of product p's central stock.
    double efeitoNoEstoque(int c, int p) {
        return std::stod(vp(c,
                            "select coalesce(sum(case when voltouestoque then 0 else quantidade "
                            "end), 0) from produtovenda where codproduto = " +
                                std::to_string(p)));
    }

    // The whole store: four PDVs with sales and a closed movement each; a sale of PDV 3 holds
    // an item the central database must refuse; roster row 5 names a database that does not
    // exist.
    void loja() {
        maisPDVs(4);
        for (int c = 1; c <= 4; ++c) {
            movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
            for (int v = 10; v < 13; ++v) venda(c, v, 5, 1 + v % 3, c + v % 2, 10.0 * c + v);
        }
        pgtest::execSql(pdvs_[2], "update produtovenda set quantidade = 'NaN' where codvenda = 11");
        pgtest::execSql(central_,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                        "nomedb) values (5, '005', 65, '127.0.0.1', true, 'pdv_ausente_" +
                            std::to_string(::getpid()) + "');"
                            "update produto set preco = 11 where codproduto = 2");
    }

    // The databases as the comparison sees them.
    std::string foto() {
        std::string f;
        for (const char* select : kCentralPorChave) f += linhas(central_, select) + "==\n";
        for (std::size_t c = 1; c <= pdvs_.size(); ++c) {
            f += "PDV " + std::to_string(c) + "\n" + digestos(pdvs_[c - 1], kTabelasPDV);
            // Stored versions against the central heads of the same store.
            for (const char* t : {"produto", "cliente", "caixa", "codigobarra"})
                f += std::string(t) + " " +
                     std::to_string(std::stoi(vp(static_cast<int>(c),
                                                 std::string("select versao_") + t +
                                                     " from caixa"))) +
                     "/" + vc(std::string("select coalesce(max(id), 0) from offline_") + t) + "\n";
        }
        return f;
    }

    // A second store like this one, the fixture's databases left for TearDown.
    void novaLoja() {
        outros_.push_back(central_);
        for (const auto& b : pdvs_) outros_.push_back(b);
        pdvs_.clear();
        central_ = NovoBanco("central");
        for (int i = 0; i < 2; ++i) pdvs_.push_back(NovoBanco("pdv" + std::to_string(i + 1)));
        escreveIni();
        cadastroCentral();
        for (int c = 1; c <= 2; ++c) caixaPDV(c);
    }

    std::vector<std::string> outros_;
};

TEST_F(Paralelo, ServesThePdvsSideBySideLeavingWhatOneAfterAnotherLeaves) {
    loja();
    const Resultado seq = ciclo("--jobs 1");
    ASSERT_EQ(seq.status, 1) << seq.erros;
    const std::string fotoSequencial = foto();
    const std::vector<EntradaLog> logSequencial = Entradas(logErros());
    const std::vector<std::string> bancosSequenciais = pdvs_;

    novaLoja();
    loja();
    const Resultado par = ciclo("--jobs 4 --verbose");
    ASSERT_EQ(par.status, 1) << par.erros;
    // The database names differ from store to store; everything else must not.
    std::string fotoParalela = foto();
    for (std::size_t c = 0; c < pdvs_.size(); ++c)
        EXPECT_EQ(fotoParalela.find(bancosSequenciais[c]), std::string::npos);
    EXPECT_EQ(fotoParalela, fotoSequencial);

    // Each entry written while PDVs were served side by side names its own PDV; without that
    // name the entries are those of the run one PDV after another.
    std::vector<EntradaLog> logParalelo = Entradas(logErros());
    ASSERT_FALSE(logParalelo.empty());
    bool recusaNoPDV3 = false;
    for (EntradaLog& e : logParalelo) {
        SCOPED_TRACE(e.rotulo + ":" + e.mensagem);
        const auto ip = e.rotulo.find(" IP: 127.0.0.1 NOMEDB: ");
        ASSERT_NE(ip, std::string::npos);
        const std::string banco = e.rotulo.substr(ip + 23);
        if (e.rotulo.rfind("RecebeProdutoVenda", 0) == 0) recusaNoPDV3 = banco == pdvs_[2];
        if (e.rotulo.rfind("ConectaBancoPDV", 0) == 0) continue;
        e.rotulo.erase(ip);
    }
    EXPECT_TRUE(recusaNoPDV3);
    std::sort(logParalelo.begin(), logParalelo.end());
    EXPECT_EQ(logParalelo, logSequencial);

    // Served side by side: between the first and the last status line of one PDV come lines
    // of others (each PDV pauses half a second twice while storing its versions).
    std::vector<std::size_t> dono;
    std::istringstream linhas(par.saida);
    for (std::string linha; std::getline(linhas, linha);)
        for (std::size_t c = 0; c < pdvs_.size(); ++c)
            if (linha.find(" " + pdvs_[c] + " ") != std::string::npos) dono.push_back(c);
    bool intercalados = false;
    for (std::size_t c = 0; c < pdvs_.size() && !intercalados; ++c) {
        const auto primeira = std::find(dono.begin(), dono.end(), c);
        const auto ultima = std::find(dono.rbegin(), dono.rend(), c);
        if (primeira == dono.end()) continue;
        intercalados = std::any_of(primeira, ultima.base(), [c](std::size_t o) { return o != c; });
    }
    EXPECT_TRUE(intercalados) << par.saida;
    EXPECT_NE(par.saida.find("Resumo do ciclo:"), std::string::npos);
}

TEST_F(Paralelo, TwoPdvsSellingTheSameProductsAtOnceLeaveTheSumOfTheirEffects) {
    constexpr int kVendas = 300;
    std::string esperado;
    // Their sales take the same products in opposite orders.
    for (int c = 1; c <= 2; ++c) vendasEmMassa(c, kVendas, c == 2);
    for (int p = 1; p <= 3; ++p) {
        const double saldo = 100 - efeitoNoEstoque(1, p) - efeitoNoEstoque(2, p);
        esperado += std::to_string(p) + "|" + std::to_string(static_cast<long long>(saldo)) + "|\n";
    }

    const Resultado r = ciclo("--jobs 2");
    ASSERT_EQ(r.status, 0) << r.erros << logErros();
    EXPECT_EQ(linhas(central_, "select codproduto, quantidade from produto order by 1"), esperado);
    for (int c = 1; c <= 2; ++c) {
        EXPECT_EQ(vc("select count(*) from venda where codcaixa = " + std::to_string(c)),
                  std::to_string(kVendas));
        EXPECT_EQ(vp(c, "select count(*) from venda where not sincronizado"), "0");
    }
    // The items of both PDVs took their central keys from one sequence, interleaved: the
    // imports did run at the same time.
    const auto faixa = [&](int c) {
        return pgtest::queryRows(central_,
                                 "select min(pv.sequencia), max(pv.sequencia) from produtovenda "
                                 "pv join venda v using (codvenda) where v.codcaixa = " +
                                     std::to_string(c))[0];
    };
    const auto f1 = faixa(1), f2 = faixa(2);
    EXPECT_LT(std::stol(*f1[0]), std::stol(*f2[1]));
    EXPECT_LT(std::stol(*f2[0]), std::stol(*f1[1]));
    // A sale's stock goes in the order of the products: neither waited on the other in a circle.
    EXPECT_EQ(vc("select deadlocks from pg_stat_database where datname = current_database()"), "0");
}

TEST_F(Paralelo, AnUnreachablePdvAmongParallelOnesKeepsNoOtherFromItsWork) {
    maisPDVs(4);
    for (int c = 1; c <= 4; ++c) {
        movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
        venda(c, 10, 5, 1, 1, 10);
    }
    const std::string ausente = "pdv_ausente_" + std::to_string(::getpid());
    pgtest::execSql(central_, "update caixa set nomedb = '" + ausente + "' where codcaixa = 2");

    const Resultado r = ciclo("--jobs 4");
    EXPECT_EQ(r.status, 1) << r.erros;
    EXPECT_NE(logErros().find("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: " + ausente),
              std::string::npos)
        << logErros();
    EXPECT_EQ(linhas(central_,
                     "select codcaixa, datahoraimportacao is not null, datahoraexportacao is not "
                     "null from caixa order by 1"),
              "1|t|t|\n2|f|f|\n3|t|t|\n4|t|t|\n");
    for (int c : {1, 3, 4}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(vp(c, "select sincronizado from venda"), "t");
        EXPECT_EQ(vp(c, "select versao_produto from caixa"),
                  vc("select coalesce(max(id), 0) from offline_produto"));
        EXPECT_EQ(vc("select count(*) from venda where codcaixa = " + std::to_string(c)), "1");
    }
    EXPECT_EQ(vp(2, "select sincronizado from venda"), "f");
    EXPECT_EQ(vp(2, "select count(*) from produto"), "0");
    EXPECT_EQ(vc("select quantidade from produto where codproduto = 1"), "97");
}

TEST_F(Paralelo, AStopRequestEndsEveryPdvAtItsNextSaleAndStampsNoneLeftUnfinished) {
    maisPDVs(4);
    for (int c = 1; c <= 4; ++c) vendasEmMassa(c, 400);

    const auto execucao = inicia({"--once", "--jobs", "4"});
    ASSERT_TRUE(execucao->iniciado());
    // Stopped once every PDV has sales imported, well before any has all of them.
    ASSERT_TRUE(AteQue([&] { return vc("select count(distinct codcaixa) from venda") == "4"; }))
        << execucao->saida() << execucao->erros();
    execucao->sinal(SIGTERM);
    const Resultado r = aguarda(*execucao);
    EXPECT_EQ(r.status, 3) << r.saida << r.erros;

    long long pendentes = 0;
    for (int c = 1; c <= 4; ++c) {
        SCOPED_TRACE(c);
        const int marcadas = std::stoi(vp(c, "select count(*) from venda where sincronizado"));
        const int centrais = std::stoi(
            vc("select count(*) from venda where codcaixa = " + std::to_string(c)));
        pendentes += 400 - marcadas;
        // A sale is marked only once it is whole centrally; the one under way when the stop
        // came may be central and still unmarked (the next run finds and completes it).
        EXPECT_GE(centrais, marcadas);
        EXPECT_LE(centrais, marcadas + 1);
        // Unfinished: no import stamp. No export ran after the stop.
        if (marcadas < 400)
            EXPECT_EQ(vc("select datahoraimportacao is null from caixa where codcaixa = " +
                         std::to_string(c)),
                      "t");
        EXPECT_EQ(vc("select datahoraexportacao is null from caixa where codcaixa = " +
                     std::to_string(c)),
                  "t");
    }
    EXPECT_GT(pendentes, 0);
    // What arrived took its stock effect once: the central marks of the items account for
    // the whole stock (a stock statement that the stop cancelled left neither).
    EXPECT_EQ(vc("select 300 - sum(quantidade) from produto"),
              vc("select sum(case when voltouestoque then 0 else quantidade end) from "
                 "produtovenda where baixouestoque"));
}

// Whether a cycle serves its PDVs side by side shows in its log: only then does an entry name
// its PDV.
TEST_F(Paralelo, TheOptionWinsOverTheSettingWhichWinsOverTheDefault) {
    struct Caso {
        const char* nome;
        const char* ajuste;
        const char* opcoes;
        bool ladoALado;
    };
    const Caso casos[] = {
        {"default for two PDVs", "", "", true},
        {"setting of one", "[sincronismo]\nparalelos=1\n", "", false},
        {"option over the setting", "[sincronismo]\nparalelos=1\n", "--jobs 2", true},
        {"option of one over the default", "", "--jobs 1", false},
    };
    int v = 10;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        escreveIni(c.ajuste);
        // A sale whose item the central database refuses: one entry per cycle.
        pgtest::execSql(pdvs_[1], "delete from produtovenda; delete from venda");
        venda(2, ++v, 5, 1, 1, 10);
        pgtest::execSql(pdvs_[1], "update produtovenda set quantidade = 'NaN'");
        const Resultado r = ciclo(c.opcoes);
        EXPECT_EQ(r.status, 1) << r.erros;
        const std::vector<EntradaLog> log = Entradas(logErros());
        ASSERT_FALSE(log.empty());
        for (const EntradaLog& e : log)
            EXPECT_EQ(e.rotulo.find(" NOMEDB: " + pdvs_[1]) != std::string::npos, c.ladoALado)
                << e.rotulo;
    }
}

}  // namespace
}  // namespace e2e
