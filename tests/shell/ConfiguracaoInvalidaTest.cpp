// A settings file with a value that no connection may take: the program stops before it
// connects anywhere, so the configured password never reaches a server nobody configured.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "ShellTestSupport.h"
#include "support/TcpProxy.h"

namespace {

using namespace shelltest;

struct Caso {
    const char* nome;
    std::string dadosbanco;  // lines put first in [dadosbanco] (the first occurrence counts)
    std::string pdv;         // the same for [pdv]
    std::string onde;        // "[section] key" that the message names
    bool vaiPara5432;        // a half-applied setting would fall back to the default port
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class ConfiguracaoInvalida : public ::testing::TestWithParam<Caso> {};

TEST_P(ConfiguracaoInvalida, StopsStartUpBeforeAnyConnection) {
    const Caso& c = GetParam();
    // Traps that count the connections made to them: the configured port, and the default
    // port that a half-applied setting would fall back to.
    pgtest::TcpProxy configurada("", 0);
    std::unique_ptr<pgtest::TcpProxy> padrao;
    try {
        padrao = std::make_unique<pgtest::TcpProxy>("", 0, "127.0.0.1", 5432);
    } catch (const std::system_error&) {
        if (c.vaiPara5432) GTEST_SKIP() << "port 5432 is taken on this machine";
    }

    TempDir pasta;
    {
        std::ofstream ini(pasta.path() / "arquivo.ini");
        ini << "[bd]\nhost=127.0.0.1\nnome=valdrino\n"
            << "[dadosbanco]\n" << c.dadosbanco << "login=postgres\nsenha=segredo-central\n"
            << "porta=" << configurada.port() << "\ntimeout=3\n"
            << "[pdv]\n" << c.pdv << "senha=segredo-pdv\nporta=" << configurada.port() << "\n";
    }
    const Saida r = RodaPrograma(pasta.path(), {"--export", "--dir", pasta.path().string()});
    const std::string& mensagens = r.erros;

    EXPECT_EQ(r.status, 2) << mensagens;
    EXPECT_EQ(configurada.accepted(), 0) << mensagens;
    if (padrao) EXPECT_EQ(padrao->accepted(), 0) << mensagens;
    EXPECT_NE(mensagens.find("arquivo.ini, " + c.onde + ": "), std::string::npos) << mensagens;
    EXPECT_EQ(mensagens.find("segredo"), std::string::npos) << mensagens;
    EXPECT_NE(readFile(pasta.path() / "ValdrinoExportadorPDV.log").find(c.onde), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfiguracaoInvalida,
    ::testing::Values(
        Caso{"CentralPortWithLetter", "porta=6710x\n", "", "[dadosbanco] porta", true},
        Caso{"CentralScrambledPasswordInvalid", "senha=\xFF\xFE\ncriptografada=SIM\n", "",
             "[dadosbanco] senha", true},
        Caso{"CentralTimeoutZero", "timeout=0\n", "", "[dadosbanco] timeout", false},
        Caso{"CentralCommandTimeoutZero", "timeoutcomando=0\n", "",
             "[dadosbanco] timeoutcomando", false},
        Caso{"PdvPortWithLetter", "", "porta=6710x\n", "[pdv] porta", false},
        Caso{"PdvTimeoutZero", "", "timeout=0\n", "[pdv] timeout", false},
        Caso{"PdvScrambledPasswordInvalid", "", "senha=\xC3\ncriptografada=SIM\n", "[pdv] senha",
             false}),
    [](const ::testing::TestParamInfo<Caso>& info) { return info.param.nome; });

}  // namespace
