// Rotation of the error log: its settings, and entries written past a small limit.
#include <gtest/gtest.h>

#include <fstream>

#include "ConfigTestSupport.h"
#include "config/AppPaths.h"
#include "config/Log.h"
#include "config/RotacaoLog.h"

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Le(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// LeConfigRotacao falls back to a 10 MiB limit and 5 kept files when the file or the section is
// missing. Section and key names ignore case and blanks around the equals sign, k and M multiply
// by 1024 and by 1024 twice, and any value it cannot read keeps its default.
TEST(RotacaoLog, SettingsAndTheirDefaults) {
    struct Caso {
        const char* nome;
        const char* ini;  // nullptr: no settings file
        std::uint64_t limite;
        int arquivos;
    };
    const Caso casos[] = {
        {"sem arquivo", nullptr, 10ull * 1024 * 1024, 5},
        {"sem seção", "[bd]\nhost=x\n", 10ull * 1024 * 1024, 5},
        {"bytes", "[log]\ntamanhomaximo=4096\narquivos=2\n", 4096, 2},
        {"sufixos", "[LOG]\nTamanhoMaximo = 512k\n", 512 * 1024, 5},
        {"mega", "[log]\ntamanhomaximo=3M\n", 3ull * 1024 * 1024, 5},
        {"zero desliga", "[log]\ntamanhomaximo=0\narquivos=0\n", 0, 0},
        {"inválidos ficam no padrão", "[log]\ntamanhomaximo=10 MB\narquivos=-1\n",
         10ull * 1024 * 1024, 5},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        pdv::test::TempDir pasta;
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is read on the next line.
        if (k.ini) std::ofstream(pasta.path() / "arquivo.ini") << k.ini;
        const pdv::ConfigRotacao c = pdv::LeConfigRotacao(pasta.path() / "arquivo.ini");
        EXPECT_EQ(c.limiteBytes, k.limite);
        EXPECT_EQ(c.arquivos, k.arquivos);
    }
}

class RotacaoLogArquivos : public ::testing::Test {
protected:
    void SetUp() override { pdv::DefinePastaDados(pasta_.path()); }
    void TearDown() override {
        // An empty configuration is set here, so the small limit of one test does not carry into
        // the next.
        pdv::DefineRotacaoLog({});
        pdv::DefinePastaDados({});
    }
    pdv::test::TempDir pasta_;
};

TEST_F(RotacaoLogArquivos, TheLogRotatesAtItsLimitAndKeepsTheNewestFiles) {
    // The limit is 300 bytes and two old files are kept, log.1 and log.2; a third rotation drops
    // the oldest file instead of creating log.3.
    pdv::DefineRotacaoLog({300, 2});
    const auto log = pdv::CaminhoLogErros();
    // Each entry is a little over 100 bytes: three fill a file past its limit.
    for (int i = 0; i < 20; ++i) pdv::GravaLog("Rotulo", "entrada " + std::to_string(i) + std::string(20, '.'));

    ASSERT_TRUE(std::filesystem::exists(log));
    const auto um = log.string() + ".1", dois = log.string() + ".2", tres = log.string() + ".3";
    ASSERT_TRUE(std::filesystem::exists(um));
    ASSERT_TRUE(std::filesystem::exists(dois));
    EXPECT_FALSE(std::filesystem::exists(tres));
    for (const auto& p : {log.string(), um, dois}) {
        SCOPED_TRACE(p);
        // A file reaches its limit by at most one entry.
        EXPECT_LT(std::filesystem::file_size(p), 300u + 130u);
        EXPECT_EQ(Le(p).rfind("Rotulo ", 0), 0u);  // whole entries only
    }
    // The newest entry is in the log, the ones before it in .1, then .2; the oldest are gone.
    EXPECT_NE(Le(log).find(":entrada 19."), std::string::npos);
    EXPECT_EQ(Le(um).find(":entrada 19."), std::string::npos);
    EXPECT_EQ(Le(dois).find(":entrada 0."), std::string::npos);
    std::string todos = Le(dois) + Le(um) + Le(log);
    std::size_t anterior = 0;
    int primeira = -1;
    for (int i = 0; i < 20; ++i) {
        const auto pos = todos.find(":entrada " + std::to_string(i) + ".");
        if (pos == std::string::npos) {
            EXPECT_EQ(primeira, -1) << "entry " << i << " missing after a kept one";
            continue;
        }
        if (primeira < 0) primeira = i;
        EXPECT_GE(pos, anterior) << i;
        anterior = pos;
    }
    EXPECT_GT(primeira, 0);  // something was dropped
}

TEST_F(RotacaoLogArquivos, ZeroNeverRotates) {
    pdv::DefineRotacaoLog({0, 5});
    // Each entry carries 50 characters plus its label, time and separator line, so twenty entries
    // pass 1000 bytes, and with a limit of 0 no .1 file ever appears.
    for (int i = 0; i < 20; ++i) pdv::GravaLog("Rotulo", std::string(50, 'x'));
    EXPECT_FALSE(std::filesystem::exists(pdv::CaminhoLogErros().string() + ".1"));
    EXPECT_GT(std::filesystem::file_size(pdv::CaminhoLogErros()), 1000u);
}

}  // namespace
