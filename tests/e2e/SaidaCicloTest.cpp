// What a --once cycle prints: the start-up line, one line per PDV and run, the failures of
// an unreachable PDV on the error stream and the summary that points at the error log.
#include <gtest/gtest.h>

#include "CicloFixture.h"

namespace e2e {
namespace {

TEST_F(CicloTest, OnceWithAnUnreachablePdvPrintsOneLinePerPdvAndASummary) {
    movimentoFechado(1, 5, "2024-05-01");
    venda(1, 10, 5, 1, 2, 20);
    const std::string ausente = "pdv_ausente_" + std::to_string(::getpid());
    pgtest::execSql(central_, "update caixa set nomedb = '" + ausente + "' where codcaixa = 2");

    const Resultado r = ciclo();
    EXPECT_EQ(r.status, 1) << r.erros;
    const auto l = Linhas(r.saida);

    EXPECT_EQ(l.at(0), "Configurações: " + (pasta_ / "arquivo.ini").string() +
                           "; banco central " + central_ + " em 127.0.0.1:" +
                           std::to_string(pgtest::cluster().port) + ", usuário postgres");
    const std::string pdv1 = "001 " + pdvs_[0] + " ", pdv2 = "002 " + ausente + " ";
    EXPECT_TRUE(Contem(LinhaQueComeca(l, pdv1 + "importação: "),
                       "importação: 1 venda, 1 movimento, 0 falhas, "))
        << r.saida;
    EXPECT_TRUE(Contem(LinhaQueComeca(l, pdv2 + "importação: "), "inacessível, 1 falha, "))
        << r.saida;
    const std::string exp1 = LinhaQueComeca(l, pdv1 + "exportação: ");
    for (const char* t : {"produto 3", "codigobarra 4", "cliente 2", "funcionario 2", "caixa 1"})
        EXPECT_TRUE(Contem(exp1, t)) << exp1;
    EXPECT_TRUE(Contem(LinhaQueComeca(l, pdv2 + "exportação: "), "inacessível, 1 falha, "))
        << r.saida;

    // No row-level status lines without --verbose: the whole run fits on a screen.
    EXPECT_FALSE(Contem(r.saida, "Iniciando Importação")) << r.saida;
    EXPECT_FALSE(Contem(r.saida, "Exportando")) << r.saida;
    EXPECT_LE(l.size(), 14u) << r.saida;

    const std::string resumo = LinhaQueComeca(l, "Resumo do ciclo:");
    ASSERT_NE(resumo, "") << r.saida;
    const std::string linha1 = LinhaQueComeca(l, "  001 "), linha2 = LinhaQueComeca(l, "  002 ");
    EXPECT_TRUE(Contem(linha1, "1 venda, 1 movimento") && Contem(linha1, " ok")) << linha1;
    EXPECT_TRUE(Contem(linha2, ausente) && Contem(linha2, "inacessível")) << linha2;
    EXPECT_EQ(l.back(), "Log de erros: " + (pasta_ / "ValdrinoExportadorPDV.log").string() +
                            " (2 entradas novas)");

    // The PDV that cannot be reached is said once on the error stream, with its database, the
    // label and the server's message, though the start-up pass, the import and the export each
    // met it and each wrote it to the log.
    const std::string rotulo = "ConectaBancoPDV IP: 127.0.0.1 NOMEDB: " + ausente;
    int linhas = 0;
    for (const auto& linha : Linhas(r.erros)) {
        if (!Contem(linha, ausente)) continue;
        ++linhas;
        EXPECT_TRUE(Contem(linha, " " + rotulo + ": ")) << linha;
        EXPECT_TRUE(Contem(linha, ausente + "\"")) << linha;  // the server's own message
    }
    EXPECT_EQ(linhas, 1) << r.erros;
    const std::string log = logErros();
    int entradas = 0;
    for (auto p = log.find(rotulo); p != std::string::npos; p = log.find(rotulo, p + 1)) ++entradas;
    EXPECT_EQ(entradas, 3) << log;
}

TEST_F(CicloTest, VerboseAddsTheStatusLines) {
    const Resultado r = ciclo("--verbose");
    ASSERT_EQ(r.status, 0) << logErros();
    const std::string& out = r.saida;
    EXPECT_TRUE(Contem(out, "Iniciando Importação")) << out;
    EXPECT_TRUE(Contem(out, "Exportando Produto")) << out;
    EXPECT_TRUE(Contem(out, "Resumo do ciclo:")) << out;
}

}  // namespace
}  // namespace e2e
