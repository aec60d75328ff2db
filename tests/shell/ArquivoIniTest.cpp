// What the program makes of a settings file that does not say what its writer meant: a
// misspelt section of its own stops it before any connection (its built-in values would reach
// a database nobody configured), an unknown key or a value it cannot read is named once, and a
// password that other users may read is pointed out.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "ShellTestSupport.h"
#include "support/PgCluster.h"
#include "support/TcpProxy.h"

namespace {

using namespace shelltest;

// `texto` with every "@PORTA@" replaced by `porta`.
std::string ComPorta(std::string texto, int porta) {
    const std::string marca = "@PORTA@";
    for (auto p = texto.find(marca); p != std::string::npos; p = texto.find(marca, p))
        texto.replace(p, marca.size(), std::to_string(porta));
    return texto;
}

// Lines of `texto` that hold `trecho`.
int LinhasCom(const std::string& texto, const std::string& trecho) {
    int n = 0;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        auto fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        if (texto.substr(inicio, fim - inicio).find(trecho) != std::string::npos) ++n;
        inicio = fim + 1;
    }
    return n;
}

struct CasoSecao {
    const char* nome;
    std::string ini;       // @PORTA@: the trap that stands for the configured central server
    const char* modo;      // --export or --check
    int linha;             // of the misspelt section; 0: none, the program goes on to connect
    const char* escrita;   // the section as written
    const char* parecida;  // the section it resembles
};

void PrintTo(const CasoSecao& c, std::ostream* os) { *os << c.nome; }

class SecaoParecida : public ::testing::TestWithParam<CasoSecao> {};

TEST_P(SecaoParecida, StopsBeforeAnyConnectionOnlyForANearMissOfAnAbsentSection) {
    const CasoSecao& c = GetParam();
    // The configured central server, and the default port the built-in values lead to.
    pgtest::TcpProxy configurada("", 0);
    std::unique_ptr<pgtest::TcpProxy> padrao;
    try {
        padrao = std::make_unique<pgtest::TcpProxy>("", 0, "127.0.0.1", 5432);
    } catch (const std::system_error&) {
        // Taken here: the message still tells whether the program tried to connect.
    }
    TempDir pasta;
    std::ofstream(pasta.path() / "arquivo.ini") << ComPorta(c.ini, configurada.port());

    const Saida r = RodaPrograma(pasta.path(), {c.modo, "--dir", pasta.path().string()});
    const int tentativas = configurada.accepted() + (padrao ? padrao->accepted() : 0);
    if (c.linha == 0) {
        EXPECT_GE(tentativas, 1) << r.erros;
        EXPECT_EQ(r.erros.find("Configuração inválida"), std::string::npos) << r.erros;
        EXPECT_EQ((r.saida + r.erros).find("linha "), std::string::npos) << r.saida << r.erros;
        return;
    }
    EXPECT_EQ(r.status, 2) << r.saida << r.erros;
    EXPECT_EQ(tentativas, 0) << r.saida << r.erros;
    const std::string onde = "arquivo.ini, linha " + std::to_string(c.linha) + ": ";
    const std::string tudo = r.saida + r.erros;
    const auto p = tudo.find(onde);
    ASSERT_NE(p, std::string::npos) << tudo;
    const std::string linha = tudo.substr(p, tudo.find('\n', p) - p);
    EXPECT_NE(linha.find(c.escrita), std::string::npos) << linha;
    EXPECT_NE(linha.find(c.parecida), std::string::npos) << linha;
    EXPECT_EQ(tudo.find("segredo"), std::string::npos) << tudo;
    // --check writes nothing anywhere; the runs keep the reason in the error log.
    const std::string log = readFile(pasta.path() / "ValdrinoExportadorPDV.log");
    if (std::string(c.modo) == "--check")
        EXPECT_EQ(log, "");
    else
        EXPECT_NE(log.find(onde), std::string::npos) << log;
}

const std::string kCentral =
    "[bd]\nhost=127.0.0.1\nnome=valdrino\n"
    "[dadosbanco]\nsenha=segredo\nporta=@PORTA@\ntimeout=3\n";

INSTANTIATE_TEST_SUITE_P(
    Settings, SecaoParecida,
    ::testing::Values(
        // The built-in central password would go to whatever answers on 127.0.0.1:5432.
        CasoSecao{"CentralDataMisspelt",
                  "[bd]\nhost=127.0.0.1\n\n[dadosbaco]\nsenha=segredo\nporta=@PORTA@\n", "--export",
                  4, "[dadosbaco]", "[dadosbanco]"},
        CasoSecao{"ServerSectionSwapped",
                  "[db]\nhost=10.255.0.1\n[dadosbanco]\nsenha=segredo\nporta=@PORTA@\n", "--export",
                  1, "[db]", "[bd]"},
        CasoSecao{"PdvSectionSwapped", kCentral + "[pvd]\nsenha=segredo\n", "--export", 8, "[pvd]",
                  "[pdv]"},
        CasoSecao{"LockSectionInCapitals", kCentral + "[TRAVAA]\npasta=/tmp\n", "--export", 8,
                  "[TRAVAA]", "[trava]"},
        CasoSecao{"LogSection", kCentral + "[lgo]\ntamanhomaximo=1K\n", "--export", 8, "[lgo]",
                  "[log]"},
        CasoSecao{"SyncSection", kCentral + "[sincronsimo]\nparalelos=1\n", "--export", 8,
                  "[sincronsimo]", "[sincronismo]"},
        CasoSecao{"MonitoringSection", kCentral + "[monitoramneto]\narquivo=/tmp/v.prom\n",
                  "--export", 8, "[monitoramneto]", "[monitoramento]"},
        CasoSecao{"CheckStopsToo", kCentral + "[pvd]\nsenha=segredo\n", "--check", 8, "[pvd]",
                  "[pdv]"},
        // Sections of other programs that share the file.
        CasoSecao{"NearMissOfAPresentSection", kCentral + "[pdv]\nporta=1\n[pdv2]\nx=1\n",
                  "--export", 0, "", ""},
        CasoSecao{"UnrelatedSection", kCentral + "[relatorios]\nimpressora=x\n", "--export", 0, "",
                  ""},
        CasoSecao{"ShortNameIsNotATypo",
                  "[ui]\ntema=escuro\n[dadosbanco]\nsenha=segredo\nporta=@PORTA@\n", "--export", 0,
                  "", ""}),
    [](const ::testing::TestParamInfo<CasoSecao>& info) { return info.param.nome; });

// Unknown keys and values the program cannot read: one line each, on the error stream and in
// the error log, and the run goes on (on the defaults) as it would without them.
TEST(AvisosDoArquivoIni, NameEachIgnoredKeyAndValueOnceAndTheRunGoesOn) {
    TempDir pasta;
    const std::string banco = CriaBancoCentral();
    std::ofstream(pasta.path() / "arquivo.ini")
        << "[bd]\nhost=127.0.0.1\nnome=" << banco << "\n"
        << "[dadosbanco]\nlogin=postgres\nsenha=\nporta=" << pgtest::cluster().port
        << "\ntimeout=5\nsenah=segredo-digitado\n"
        << "[pdv]\nsenha=\nporta=" << PortaFechada() << "\ntimeout=2\ntimeotu=3\n"
        << "[sincronismo]\npodar=sim\nparalelos=2\n"
        << "[log]\ntamanhomaximo=10MB\narquivos=5\n"
        << "[outroprograma]\nqualquer=1\n";
    const Saida r = RodaPrograma(pasta.path(), {"--export", "--dir", pasta.path().string()});
    const std::string log = readFile(pasta.path() / "ValdrinoExportadorPDV.log");

    EXPECT_EQ(r.status, 0) << r.saida << r.erros << log;
    const struct {
        const char* trecho;
        int linha;
    } avisos[] = {
        {"[dadosbanco] senah=", 9},
        {"[pdv] timeotu=3", 14},
        {"[sincronismo] podar=sim", 16},
        {"[log] tamanhomaximo=10MB", 19},
    };
    for (const auto& a : avisos) {
        EXPECT_EQ(LinhasCom(r.erros, a.trecho), 1) << a.trecho << "\n" << r.erros;
        EXPECT_EQ(
            LinhasCom(r.erros, "arquivo.ini, linha " + std::to_string(a.linha) + ": " + a.trecho),
            1)
            << r.erros;
        EXPECT_EQ(LinhasCom(log, a.trecho), 1) << a.trecho << "\n" << log;
    }
    // A mistyped password key keeps its value to itself.
    EXPECT_EQ((r.saida + r.erros + log).find("segredo-digitado"), std::string::npos);
    // Known keys and other programs' sections are not mentioned.
    for (const char* calado : {"paralelos", "arquivos", "outroprograma", "timeout="})
        EXPECT_EQ((r.erros + log).find(calado), std::string::npos) << calado << "\n" << r.erros;
    EXPECT_EQ(LinhasCom(r.erros, "arquivo.ini, linha "), 4) << r.erros;
    pgtest::dropDatabase(banco);
}

struct CasoPermissao {
    const char* nome;
    std::filesystem::perms modo;
    const char* senha;
    const char* avisoModo;  // the mode the warning names; nullptr: no warning
};

void PrintTo(const CasoPermissao& c, std::ostream* os) { *os << c.nome; }

class PermissaoArquivoIni : public ::testing::TestWithParam<CasoPermissao> {};

TEST_P(PermissaoArquivoIni, APasswordOthersMayReadIsPointedOutOnce) {
    using std::filesystem::perms;
    const CasoPermissao& c = GetParam();
    TempDir pasta;
    const auto ini = pasta.path() / "arquivo.ini";
    std::ofstream(ini) << "[dadosbanco]\nsenha=" << c.senha << "\nporta=" << PortaFechada()
                       << "\ntimeout=2\n";
    std::filesystem::permissions(ini, c.modo);
    const Saida r = RodaPrograma(pasta.path(), {"--check", "--dir", pasta.path().string()});
    EXPECT_EQ(r.status, 2) << r.erros;
    if (!c.avisoModo) {
        EXPECT_EQ(r.erros.find("modo 0"), std::string::npos) << r.erros;
        return;
    }
    EXPECT_EQ(LinhasCom(r.erros, std::string("modo ") + c.avisoModo), 1) << r.erros;
    EXPECT_EQ(LinhasCom(r.erros, ini.string()), 1) << r.erros;
    EXPECT_EQ(r.erros.find(c.senha), std::string::npos) << r.erros;
}

using std::filesystem::perms;

INSTANTIATE_TEST_SUITE_P(
    Settings, PermissaoArquivoIni,
    ::testing::Values(CasoPermissao{"ReadableByAll",
                                    perms::owner_read | perms::owner_write | perms::group_read |
                                        perms::others_read,
                                    "segredo-central", "0644"},
                      CasoPermissao{"ReadableByTheGroup",
                                    perms::owner_read | perms::owner_write | perms::group_read,
                                    "segredo-central", "0640"},
                      CasoPermissao{"ReadableByOthersOnly",
                                    perms::owner_read | perms::owner_write | perms::others_read,
                                    "segredo-central", "0604"},
                      CasoPermissao{"OwnerOnly", perms::owner_read | perms::owner_write,
                                    "segredo-central", nullptr},
                      CasoPermissao{"NoPasswordInTheFile",
                                    perms::owner_read | perms::owner_write | perms::group_read |
                                        perms::others_read,
                                    "", nullptr}),
    [](const ::testing::TestParamInfo<CasoPermissao>& info) { return info.param.nome; });

}  // namespace
