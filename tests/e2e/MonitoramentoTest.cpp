// The monitoring file: after a cycle, each roster PDV's last import and export as central
// stamped them, the sales still waiting and the cycle's failures, in Prometheus' text format.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "CicloFixture.h"

namespace e2e {
namespace {

// A text-format file read back: the value of each sample by its name and labels as written,
// and the metrics that came with HELP and TYPE lines before their first sample.
struct Metricas {
    std::map<std::string, std::string> valores;
    std::set<std::string> descritas, malDescritas;
};

Metricas Le(const std::string& texto) {
    Metricas m;
    std::set<std::string> ajuda, tipo;
    for (const std::string& l : Linhas(texto)) {
        if (l.rfind("# HELP ", 0) == 0) {
            ajuda.insert(l.substr(7, l.find(' ', 7) - 7));
            continue;
        }
        if (l.rfind("# TYPE ", 0) == 0) {
            const auto nome = l.substr(7, l.find(' ', 7) - 7);
            if (l.substr(7 + nome.size()) == " gauge") tipo.insert(nome);
            continue;
        }
        // The value follows the last blank: a label value may hold blanks of its own.
        const auto espaco = l.rfind(' ');
        const std::string serie = l.substr(0, espaco);
        const std::string nome = serie.substr(0, serie.find('{'));
        if (ajuda.count(nome) && tipo.count(nome))
            m.descritas.insert(nome);
        else
            m.malDescritas.insert(nome);
        m.valores[serie] = l.substr(espaco + 1);
    }
    return m;
}

class Monitoramento : public CicloTest {
protected:
    void SetUp() override {
        CicloTest::SetUp();
        std::filesystem::create_directories(pasta_ / "metricas");
        escreveIni("[monitoramento]\narquivo=metricas/valdrino.prom\n");
    }
    std::string arquivo() const { return LeArquivo(pasta_ / "metricas" / "valdrino.prom"); }
    // The central stamp of a register in Unix seconds, as the server reads it back.
    double carimbo(int codcaixa, const char* coluna) {
        return std::stod(
            vc(std::string("select extract(epoch from ") + coluna +
               "::timestamptz) from caixa where codcaixa = " + std::to_string(codcaixa)));
    }
    static std::string serie(const std::string& nome, const std::string& caixa,
                             const std::string& nomedb) {
        return nome + "{caixa=\"" + caixa + "\",nomedb=\"" + nomedb + "\"}";
    }
};

TEST_F(Monitoramento, AfterEachCycleTheFileHoldsEachPdvsStampsPendingSalesAndFailures) {
    // PDV 1: two sales, one of which central refuses. PDV 2: a register number that needs
    // escaping. PDV 3: unreachable, its stamps from an earlier run.
    movimentoFechado(1, 5, "2024-05-01");
    venda(1, 10, 5, 1, 2, 20);
    venda(1, 11, 5, 2, 1, 8.5);
    pgtest::execSql(pdvs_[0], "update produtovenda set quantidade = 'NaN' where codvenda = 11");
    pgtest::execSql(central_, "update caixa set numerocaixa = '0\"\\2' where codcaixa = 2");
    const std::string ausente = "pdv_ausente_" + std::to_string(::getpid());
    pgtest::execSql(central_,
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                    "nomedb, datahoraimportacao, datahoraexportacao) values (3, '003', 65, "
                    "'127.0.0.1', true, '" +
                        ausente + "', '2024-01-02 03:04:05', '2024-01-02 03:04:06.5')");

    const auto antes = std::chrono::system_clock::now();
    Resultado r = ciclo();
    const auto depois = std::chrono::system_clock::now();
    EXPECT_EQ(r.status, 1) << r.saida << r.erros;

    Metricas m = Le(arquivo());
    EXPECT_TRUE(m.malDescritas.empty()) << arquivo();
    for (const char* nome :
         {"valdrino_pdv_ultima_importacao_timestamp_seconds",
          "valdrino_pdv_ultima_exportacao_timestamp_seconds", "valdrino_pdv_vendas_pendentes",
          "valdrino_pdv_falhas", "valdrino_ciclo_fim_timestamp_seconds",
          "valdrino_ciclo_duracao_seconds"})
        EXPECT_TRUE(m.descritas.count(nome)) << nome << "\n" << arquivo();

    struct Esperado {
        int codcaixa;
        std::string caixa, nomedb;
        const char* pendentes;  // nullptr: not known, left out
        const char* falhas;
    };
    const Esperado esperados[] = {
        {1, "001", pdvs_[0], "1", "1"},
        {2, "0\\\"\\\\2", pdvs_[1], "0", "0"},
        {3, "003", ausente, nullptr, "2"},
    };
    for (const Esperado& e : esperados) {
        SCOPED_TRACE(e.codcaixa);
        for (const auto& [metrica, coluna] :
             {std::pair{"valdrino_pdv_ultima_importacao_timestamp_seconds", "datahoraimportacao"},
              std::pair{"valdrino_pdv_ultima_exportacao_timestamp_seconds",
                        "datahoraexportacao"}}) {
            const auto v = m.valores.find(serie(metrica, e.caixa, e.nomedb));
            ASSERT_NE(v, m.valores.end()) << metrica << "\n" << arquivo();
            EXPECT_DOUBLE_EQ(std::stod(v->second), carimbo(e.codcaixa, coluna));
        }
        const auto p = m.valores.find(serie("valdrino_pdv_vendas_pendentes", e.caixa, e.nomedb));
        if (e.pendentes) {
            ASSERT_NE(p, m.valores.end()) << arquivo();
            EXPECT_EQ(p->second, e.pendentes);
        } else {
            EXPECT_EQ(p, m.valores.end()) << arquivo();
        }
        EXPECT_EQ(m.valores[serie("valdrino_pdv_falhas", e.caixa, e.nomedb)], e.falhas)
            << arquivo();
    }
    EXPECT_EQ(vp(1, "select count(*) from venda where not sincronizado"), "1");

    const double fim = std::stod(m.valores["valdrino_ciclo_fim_timestamp_seconds"]);
    const double duracao = std::stod(m.valores["valdrino_ciclo_duracao_seconds"]);
    auto segundos = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    EXPECT_GE(fim, segundos(antes) - 0.001);
    EXPECT_LE(fim, segundos(depois) + 0.001);
    EXPECT_GT(duracao, 0);
    EXPECT_LE(duracao, segundos(depois) - segundos(antes));

    // The next cycle, by another process, replaces the file: the refused sale came, the new
    // stamps are central's, and nothing is left behind in the folder.
    pgtest::execSql(pdvs_[0], "update produtovenda set quantidade = 1 where codvenda = 11");
    const double exportadoAntes = carimbo(1, "datahoraexportacao");
    r = ciclo();
    m = Le(arquivo());
    EXPECT_EQ(m.valores[serie("valdrino_pdv_vendas_pendentes", "001", pdvs_[0])], "0");
    EXPECT_EQ(m.valores[serie("valdrino_pdv_falhas", "001", pdvs_[0])], "0");
    const double exportado = std::stod(
        m.valores[serie("valdrino_pdv_ultima_exportacao_timestamp_seconds", "001", pdvs_[0])]);
    EXPECT_GT(exportado, exportadoAntes);
    EXPECT_DOUBLE_EQ(exportado, carimbo(1, "datahoraexportacao"));
    std::vector<std::string> arquivos;
    for (const auto& f : std::filesystem::directory_iterator(pasta_ / "metricas"))
        arquivos.push_back(f.path().filename().string());
    EXPECT_EQ(arquivos, std::vector<std::string>{"valdrino.prom"});
}

}  // namespace
}  // namespace e2e
