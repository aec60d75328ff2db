// cmake --install into a staging folder (DESTDIR): the program, the example settings and a
// service unit that systemd accepts.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "CicloFixture.h"

namespace e2e {
namespace {

int Roda(const std::string& cmd, std::string& saida) {
    const auto arquivo = std::filesystem::temp_directory_path() /
                         ("vex_inst_" + std::to_string(::getpid()) + ".out");
    const int st = std::system((cmd + " >'" + arquivo.string() + "' 2>&1").c_str());
    saida = LeArquivo(arquivo);
    std::filesystem::remove(arquivo);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Instalacao : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(raiz_); }
    void TearDown() override { std::filesystem::remove_all(raiz_); }
    const std::filesystem::path raiz_ =
        std::filesystem::temp_directory_path() / ("vex_destdir_" + std::to_string(::getpid()));
};

TEST_F(Instalacao, InstallsTheProgramTheExampleSettingsAndAServiceUnit) {
    const auto build = Executavel().parent_path();
    std::string saida;
    ASSERT_EQ(Roda("DESTDIR='" + raiz_.string() + "' cmake --install '" + build.string() +
                       "' --prefix /usr",
                   saida),
              0)
        << saida;

    const auto programa = raiz_ / "usr/bin/ValdrinoExportadorPDV";
    const auto exemplo = raiz_ / "usr/share/valdrino-exportador-pdv/arquivo.ini.exemplo";
    const auto unidade = raiz_ / "usr/lib/systemd/system/valdrino-exportador-pdv.service";
    ASSERT_TRUE(std::filesystem::exists(programa));
    ASSERT_TRUE(std::filesystem::exists(exemplo));
    ASSERT_TRUE(std::filesystem::exists(unidade));

    ASSERT_EQ(Roda("'" + programa.string() + "' --version", saida), 0) << saida;
    EXPECT_EQ(saida.rfind("ValdrinoExportadorPDV ", 0), 0u) << saida;

    // The example names every key of the settings file.
    const std::string ini = LeArquivo(exemplo);
    for (const char* chave : {"[bd]", "host=", "nome=", "[dadosbanco]", "login=", "senha=",
                              "criptografada=", "porta=", "timeout=", "[pdv]", "[log]",
                              "tamanhomaximo=", "arquivos="})
        EXPECT_NE(ini.find(chave), std::string::npos) << chave;

    // The unit runs the installed program headless on its state folder.
    const std::string texto = LeArquivo(unidade);
    EXPECT_NE(texto.find("\nExecStart=/usr/bin/ValdrinoExportadorPDV --headless --dir "
                         "/var/lib/valdrino-exportador-pdv\n"),
              std::string::npos)
        << texto;
    EXPECT_NE(texto.find("\nStateDirectory=valdrino-exportador-pdv\n"), std::string::npos);
    // systemctl stop during a cycle ends the program with 3, after a cycle that logged failures
    // with 1: neither may leave the unit failed. 2 (it could not run) is a failure to restart.
    std::set<std::string> sucesso;
    std::istringstream linhas(texto);
    for (std::string linha; std::getline(linhas, linha);) {
        if (linha.rfind("SuccessExitStatus=", 0) != 0) continue;
        std::istringstream valores(linha.substr(linha.find('=') + 1));
        for (std::string v; valores >> v;) sucesso.insert(v);
    }
    EXPECT_EQ(sucesso, (std::set<std::string>{"1", "3"})) << texto;

    if (Roda("command -v systemd-analyze", saida) != 0) GTEST_SKIP() << "no systemd-analyze here";
    // systemd checks that the program exists: point the unit at the staged copy, nothing else.
    const auto verificar = raiz_ / "verificar" / "valdrino-exportador-pdv.service";
    std::filesystem::create_directories(verificar.parent_path());
    std::string ajustado = texto;
    const std::string de = "ExecStart=/usr/bin/", para = "ExecStart=" + (raiz_ / "usr/bin").string() + "/";
    ajustado.replace(ajustado.find(de), de.size(), para);
    std::ofstream(verificar) << ajustado;
    EXPECT_EQ(Roda("systemd-analyze verify '" + verificar.string() + "'", saida), 0) << saida;
    EXPECT_EQ(saida, "");
}

}  // namespace
}  // namespace e2e
