// The summary after a cycle reads like the roster: its rows in the roster's order however the
// PDVs were served, and for each PDV that got nothing, why.
#include <gtest/gtest.h>

#include "CicloFixture.h"

namespace e2e {
namespace {

// The summary's rows: the lines after "Resumo do ciclo:" and its heading, up to the first that
// is not a row.
std::vector<std::string> LinhasDoResumo(const std::string& saida) {
    const auto l = Linhas(saida);
    std::vector<std::string> r;
    auto i = std::find(l.begin(), l.end(), "Resumo do ciclo:");
    if (i == l.end() || ++i == l.end()) return r;
    for (++i; i != l.end() && i->rfind("  ", 0) == 0; ++i) r.push_back(*i);
    return r;
}

// The columns of a summary row, split at runs of two blanks or more.
std::vector<std::string> Colunas(const std::string& linha) {
    std::vector<std::string> r;
    std::string atual;
    int brancos = 0;
    for (char c : linha) {
        if (c == ' ') {
            ++brancos;
            continue;
        }
        if (brancos >= 2 && !atual.empty()) {
            r.push_back(atual);
            atual.clear();
        } else if (brancos == 1) {
            atual += ' ';
        }
        brancos = 0;
        atual += c;
    }
    if (!atual.empty()) r.push_back(atual);
    return r;
}

class ResumoRoster : public CicloTest {
protected:
    void TearDown() override {
        for (const auto& b : outros_) pgtest::dropDatabase(b);
        CicloTest::TearDown();
    }
    std::vector<std::string> outros_;
};

TEST_F(ResumoRoster, RowsFollowTheRosterWhenPdvsAreServedSideBySide) {
    // Registers 010 to 012 come between 002 and the end, whatever order they were added in.
    for (const char* numero : {"012", "010", "011"}) novoPDV(numero);
    for (int c = 1; c <= 5; ++c) {
        movimentoFechado(c, 5, "2024-05-01");
        venda(c, 10, 5, 1, 1, 10);
    }

    for (const char* jobs : {"4", "1"}) {
        SCOPED_TRACE(jobs);
        const Resultado r = ciclo(std::string("--jobs ") + jobs);
        ASSERT_EQ(r.status, 0) << r.saida << r.erros << logErros();
        std::vector<std::string> numeros;
        for (const auto& linha : LinhasDoResumo(r.saida)) numeros.push_back(Colunas(linha).at(0));
        EXPECT_EQ(numeros, (std::vector<std::string>{"001", "002", "010", "011", "012"}))
            << r.saida;
    }
}

// Each PDV that got nothing says why: a database that answers but is not a prepared PDV, the
// central database itself, a second row that reaches a database another row reached, one that
// cannot be reached.
TEST_F(ResumoRoster, APdvThatGetsNothingSaysWhy) {
    outros_.push_back(pgtest::createDatabase("vazio"));
    const std::string ausente = "pdv_ausente_" + std::to_string(::getpid());
    novoPDV("003");
    novoPDV("004");
    novoPDV("005");
    pgtest::execSql(central_, "update caixa set nomedb = '" + outros_[0] +
                                  "' where codcaixa = 2;"
                                  "update caixa set nomedb = '" +
                                  central_ +
                                  "' where codcaixa = 3;"
                                  "update caixa set nomedb = '" +
                                  pdvs_[0] +
                                  "' where codcaixa = 4;"
                                  "update caixa set nomedb = '" +
                                  ausente + "' where codcaixa = 5;");
    struct Esperado {
        const char* numero;
        const char* situacao;
    };
    const Esperado esperados[] = {{"001", "ok"},
                                  {"002", "não preparado"},
                                  {"003", "não preparado"},
                                  {"004", "repetido"},
                                  {"005", "inacessível"}};
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Resultado r = ciclo(std::string("--jobs ") + jobs);
        EXPECT_EQ(r.status, 1) << r.saida << r.erros;
        const auto linhas = LinhasDoResumo(r.saida);
        ASSERT_EQ(linhas.size(), std::size(esperados)) << r.saida;
        for (std::size_t i = 0; i < linhas.size(); ++i) {
            const auto c = Colunas(linhas[i]);
            ASSERT_EQ(c.size(), 6u) << linhas[i];
            EXPECT_EQ(c[0], esperados[i].numero) << linhas[i];
            EXPECT_EQ(c[5], esperados[i].situacao) << linhas[i];
            // Neither run served it: both columns say why.
            if (i > 0) {
                EXPECT_EQ(c[2], esperados[i].situacao) << linhas[i];
                EXPECT_EQ(c[3], esperados[i].situacao) << linhas[i];
            }
        }
    }
}

}  // namespace
}  // namespace e2e
