// The start-up line names the settings file and the central database, never the password.
#include <gtest/gtest.h>

#include <fstream>

#include "ConfigTestSupport.h"
#include "config/LinhaInicio.h"

namespace {

TEST(LinhaInicio, NamesTheFileAndTheCentralDatabaseButNeverThePassword) {
    struct Caso {
        const char* nome;
        const char* ini;  // nullptr: no settings file
        std::vector<std::string> contem;
        std::vector<std::string> naoContem;
    };
    // Each case lists texts the line must hold and texts it must not. In the third case the
    // literal is split after \x1d so that the hex escape does not take in the letters that follow.
    const Caso casos[] = {
        {"sem arquivo", nullptr,
         {"não encontrado, usando os valores padrão", "banco central valdrino em 127.0.0.1:5432",
          "usuário postgres"},
         {"K72WRENTUB35"}},
        {"arquivo completo",
         "[bd]\nhost=db.loja\nnome=retaguarda\n[dadosbanco]\nlogin=sync\nsenha=segredo-123\n"
         "porta=6543\n",
         {"banco central retaguarda em db.loja:6543", "usuário sync"},
         {"segredo-123", "não encontrado", "valores padrão"}},
        {"senha embaralhada",
         "[dadosbanco]\nsenha=\x1d" "bj\ncriptografada=SIM\n",
         {"banco central valdrino em 127.0.0.1:5432", "usuário postgres"},
         {"\x1d" "bj", "K72WRENTUB35", "não encontrado"}},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        pdv::test::TempDir pasta;
        const auto ini = pasta.path() / "arquivo.ini";
        // When ini is nullptr, no file is written, so LinhaInicio gets a path that does not exist;
        // each case has its own folder.
        if (k.ini) std::ofstream(ini) << k.ini;
        const std::string linha = pdv::LinhaInicio(ini);
        // The line names the settings file's path whether or not the file exists.
        EXPECT_NE(linha.find(ini.string()), std::string::npos) << linha;
        for (const auto& t : k.contem) EXPECT_NE(linha.find(t), std::string::npos) << linha;
        // This catches the password as written and, in the third case, the stored scrambled text.
        // It also catches the "not found" wording when a file is present.
        for (const auto& t : k.naoContem) EXPECT_EQ(linha.find(t), std::string::npos) << linha;
    }
}

}  // namespace
