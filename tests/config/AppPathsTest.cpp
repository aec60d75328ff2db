/*
 * Checks that the path functions point at the executable's folder, that DefinePastaDados moves the
 * data folder, and that an empty path restores the default.
 */
#include "config/AppPaths.h"

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"

namespace pdv {
namespace {

TEST(AppPaths, DefaultsToTheExecutablesFolder) {
    // Clears any override, since one left in place would move every expected path.
    DefinePastaDados({});
    const auto folder = PastaExecutavel();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "test_config"));
    EXPECT_EQ(CaminhoExecutavel(), folder / "test_config");
    EXPECT_EQ(PastaDados(), folder);
    EXPECT_EQ(CaminhoArquivoIni(), folder / "arquivo.ini");
    // The executable is test_config, and the error log takes its name with ".log" added.
    EXPECT_EQ(CaminhoLogErros(), folder / "test_config.log");
    EXPECT_EQ(PastaLog(), folder / "LOG");
}

TEST(AppPaths, OverrideMovesAllThreeAndEmptyRestores) {
    test::TempDir dir;
    DefinePastaDados(dir.path());
    EXPECT_EQ(CaminhoArquivoIni(), dir.path() / "arquivo.ini");
    EXPECT_EQ(CaminhoLogErros(), dir.path() / "test_config.log");
    EXPECT_EQ(PastaLog(), dir.path() / "LOG");
    // After an empty override, the settings file is back beside the executable.
    DefinePastaDados({});
    EXPECT_EQ(CaminhoArquivoIni(), PastaExecutavel() / "arquivo.ini");
}

}  // namespace
}  // namespace pdv
