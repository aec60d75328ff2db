// The example settings file that the install ships: it must name every key the program reads,
// each with its default and a comment, and raise no warning when copied as it is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "config/RotacaoLog.h"
#include "config/Settings.h"
#include "db/SqlText.h"

namespace pdv {
namespace {

const std::filesystem::path kExemplo =
    std::filesystem::path(VEX_SOURCE_DIR) / "packaging" / "arquivo.ini.exemplo";

std::vector<std::string> Linhas(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> linhas;
    for (std::string l; std::getline(in, l);) linhas.push_back(l);
    return linhas;
}

TEST(ExemploSettings, NamesEveryKeyWithItsDefaultAndAComment) {
    ASSERT_TRUE(std::filesystem::exists(kExemplo)) << kExemplo;
    const IniFile ini(kExemplo);
    const std::vector<std::string> linhas = Linhas(kExemplo);
    Settings padrao = LeSettings(kExemplo.parent_path() / "nao-existe.ini");
    Settings exemplo = LeSettings(kExemplo);

    for (const ChaveSettings& c : ChavesSettings()) {
        const IniFile::Entry* achada = nullptr;
        for (const IniFile::Section& s : ini.sections())
            if (db::equalsIgnoreCase(s.name, c.secao))
                for (const IniFile::Entry& e : s.entries)
                    if (!achada && db::equalsIgnoreCase(e.key, c.chave)) achada = &e;
        ASSERT_NE(achada, nullptr) << "[" << c.secao << "] " << c.chave;
        // The line above the key says what it is.
        ASSERT_GE(achada->line, 2);
        EXPECT_EQ(linhas[achada->line - 2].rfind(";", 0), 0u)
            << "[" << c.secao << "] " << c.chave << ": " << linhas[achada->line - 2];
        // Its value is the default; a password is a placeholder to replace.
        if (c.campo && std::string(c.chave) != "senha")
            EXPECT_EQ(c.campo(exemplo), c.campo(padrao)) << "[" << c.secao << "] " << c.chave;
    }
    const ConfigRotacao rotacao = LeConfigRotacao(kExemplo), rotacaoPadrao;
    EXPECT_EQ(rotacao.limiteBytes, rotacaoPadrao.limiteBytes);
    EXPECT_EQ(rotacao.arquivos, rotacaoPadrao.arquivos);
}

TEST(ExemploSettings, HoldsOnlyOurSectionsAndRaisesNoWarning) {
    const Settings s = LeSettings(kExemplo);
    EXPECT_EQ(s.secaoParecida, "");
    EXPECT_TRUE(s.avisos.empty()) << ::testing::PrintToString(s.avisos);
    EXPECT_NO_THROW(ValidaSettings(s));
    const IniFile ini(kExemplo);
    std::vector<std::string> secoes;
    for (const IniFile::Section& s : ini.sections()) secoes.push_back(s.name);
    EXPECT_EQ(secoes, SecoesSettings());
}

}  // namespace
}  // namespace pdv
