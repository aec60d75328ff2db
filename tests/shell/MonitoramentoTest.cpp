// The monitoring file's two contracts with its reader: label values escaped as the text
// format asks, and a file that is replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ShellTestSupport.h"
#include "app/headless/Monitoramento.h"

namespace {

using namespace shelltest;

TEST(EscapaRotuloMetrica, EscapesBackslashQuoteAndLineFeedOnly) {
    struct Caso {
        const char* valor;
        const char* escapado;
    };
    const Caso casos[] = {
        {"pdv01", "pdv01"},
        {"loja \"centro\"", "loja \\\"centro\\\""},
        {"C:\\pdv", "C:\\\\pdv"},
        {"a\nb", "a\\nb"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"Não\tÉ", "Não\tÉ"},
    };
    for (const Caso& c : casos) EXPECT_EQ(pdv::EscapaRotuloMetrica(c.valor), c.escapado) << c.valor;
}

std::vector<std::string> Arquivos(const std::filesystem::path& pasta) {
    std::vector<std::string> r;
    for (const auto& f : std::filesystem::directory_iterator(pasta))
        r.push_back(f.path().filename().string());
    return r;
}

TEST(GravaArquivoAtomico, AReaderOfTheOldFileKeepsItWholeAndTheNewOneIsReadableByOthers) {
    TempDir pasta;
    const auto arquivo = pasta.path() / "valdrino.prom";
    std::ofstream(arquivo) << "antigo 1\nantigo 2\n";
    std::ifstream leitor(arquivo);  // the collector, half-way through the old file
    std::string primeira;
    std::getline(leitor, primeira);

    pdv::GravaArquivoAtomico(arquivo, "novo\n");

    std::string resto((std::istreambuf_iterator<char>(leitor)), std::istreambuf_iterator<char>());
    EXPECT_EQ(primeira + "\n" + resto, "antigo 1\nantigo 2\n");
    EXPECT_EQ(readFile(arquivo), "novo\n");
    struct stat st {};
    ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(Arquivos(pasta.path()), std::vector<std::string>{"valdrino.prom"});
}

TEST(GravaArquivoAtomico, AFileThatCannotBeReplacedRaisesAndLeavesNothingBehind) {
    TempDir pasta;
    // The name is taken by a folder: the rename fails after the text was written.
    std::filesystem::create_directory(pasta.path() / "valdrino.prom");
    EXPECT_THROW(pdv::GravaArquivoAtomico(pasta.path() / "valdrino.prom", "novo\n"),
                 std::system_error);
    EXPECT_EQ(Arquivos(pasta.path()), std::vector<std::string>{"valdrino.prom"});
    // No folder to write in.
    EXPECT_THROW(pdv::GravaArquivoAtomico(pasta.path() / "nao-existe" / "v.prom", "novo\n"),
                 std::system_error);
}

}  // namespace
