// What an operator sees of a run through the built program: the start-up line and the
// service's schedule.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "ShellTestSupport.h"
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

TEST(RotacaoDoLog, TheProgramRotatesAtTheSizeTheSettingsFileSets) {
    TempDir pasta;
    EscreveIni(pasta.path(), "nenhum", PortaFechada(), PortaFechada());
    std::ofstream(pasta.path() / "arquivo.ini", std::ios::app) << "[log]\ntamanhomaximo=300\narquivos=1\n";
    const auto log = pasta.path() / "ValdrinoExportadorPDV.log";
    // Each run that cannot reach the central database logs its two alerts (about 300 bytes).
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RodaPrograma(pasta.path(), {"--once", "--dir", pasta.path().string()}).status, 2);
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_TRUE(std::filesystem::exists(log.string() + ".1"));
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".2"));
    EXPECT_LT(std::filesystem::file_size(log), 300u + 400u);
}

TEST(Servico, RunsItsFirstCycleAtOnceAndSaysWhenTheNextOneRuns) {
    TempDir pasta;
    const std::string banco = CriaBancoCentral();
    EscreveIni(pasta.path(), banco, pgtest::cluster().port, PortaFechada());
    pgtest::execSql(banco, "update configuracao2 set temposincronismopdv = 3600000");  // 1 h
    ProgramaEmCurso servico(pasta.path(), {"--headless", "--dir", pasta.path().string()});
    ASSERT_TRUE(servico.iniciado());
    // Far less than the hour the interval would make it wait before a first cycle.
    servico.aguardaSaida("Próximo ciclo: ", std::chrono::seconds(30));
    servico.sinal(SIGTERM);
    const std::optional<int> status = servico.espera(std::chrono::seconds(60));
    const std::string out = servico.saida();
    pgtest::dropDatabase(banco);

    const auto resumo = out.find("Resumo do ciclo:"), proximo = out.find("Próximo ciclo: ");
    ASSERT_NE(resumo, std::string::npos) << out;
    ASSERT_NE(proximo, std::string::npos) << out;
    EXPECT_LT(resumo, proximo);
    // The next cycle is an hour away: its time is not the time of the first one.
    const std::string linha = out.substr(proximo, out.find('\n', proximo) - proximo);
    EXPECT_EQ(out.find(linha.substr(std::string("Próximo ciclo: ").size())), proximo + std::string("Próximo ciclo: ").size())
        << out;
    ASSERT_TRUE(status.has_value()) << "still running 60 s after SIGTERM";
    EXPECT_EQ(*status, 0) << servico.erros();
}

}  // namespace
