// What an operator sees of a run through the built program: the start-up line.
#include <gtest/gtest.h>

#include "ExecutavelRun.h"
#include "support/PgCluster.h"

namespace {

using namespace shelltest;

TEST(LinhaDeInicio, EveryRunNamesItsSettingsAndCentralDatabase) {
    TempDir semIni, comIni;
    EscreveIni(comIni.path(), "banco_que_nao_existe", PortaFechada(), PortaFechada());
    struct Caso {
        const char* nome;
        const TempDir& pasta;
        std::vector<std::string> contem;
    };
    const Caso casos[] = {
        {"sem arquivo", semIni,
         {(semIni.path() / "arquivo.ini").string() + " não encontrado, usando os valores padrão",
          "banco central valdrino em 127.0.0.1:5432, usuário postgres"}},
        {"com arquivo", comIni,
         {"Configurações: " + (comIni.path() / "arquivo.ini").string() + ";",
          "banco central banco_que_nao_existe em 127.0.0.1:", "usuário postgres"}},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        const Saida r = RodaPrograma(k.pasta.path(), {"--once", "--dir", k.pasta.path().string()});
        // Nothing answers there: the run cannot go on, but it said where it looked first.
        EXPECT_EQ(r.status, 2) << r.saida << r.erros;
        const std::string primeira = r.saida.substr(0, r.saida.find('\n'));
        for (const auto& t : k.contem) EXPECT_NE(primeira.find(t), std::string::npos) << r.saida;
        EXPECT_EQ(r.saida.find("K72WRENTUB35"), std::string::npos);
        EXPECT_EQ(r.erros.find("K72WRENTUB35"), std::string::npos);
    }
}

}  // namespace
