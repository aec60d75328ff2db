// How many PDVs a cycle serves at once: --jobs, [sincronismo] paralelos and the default.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "app/headless/Headless.h"
#include "config/Paralelo.h"

namespace {

TEST(LeOpcoesJobs, JobsGoesWithTheWindowlessRunsAndTakesOneToSixtyFour) {
    struct Caso {
        std::vector<std::string> args;
        bool valida;
        std::optional<int> jobs;
    };
    const Caso casos[] = {
        {{"--once"}, true, std::nullopt},
        {{"--once", "--jobs", "3"}, true, 3},
        {{"--jobs", "1", "--headless"}, true, 1},
        {{"--export", "--jobs", "64"}, true, 64},
        {{"--once", "--jobs", "0"}, false, {}},
        {{"--once", "--jobs", "65"}, false, {}},
        {{"--once", "--jobs", "-2"}, false, {}},
        {{"--once", "--jobs", "dois"}, false, {}},
        {{"--once", "--jobs", "2x"}, false, {}},
        {{"--once", "--jobs"}, false, {}},
        {{"--jobs", "2"}, false, {}},             // the window
        {{"--check", "--jobs", "2"}, false, {}},  // nothing to serve
        {{"--prune", "--jobs", "2"}, false, {}},
    };
    for (const Caso& k : casos) {
        std::string linha;
        for (const auto& a : k.args) linha += a + " ";
        SCOPED_TRACE(linha);
        std::ostringstream erros;
        const auto o = pdv::LeOpcoes(k.args, erros);
        ASSERT_EQ(o.has_value(), k.valida);
        if (!k.valida) {
            EXPECT_NE(erros.str().find("--jobs"), std::string::npos) << erros.str();
            continue;
        }
        EXPECT_EQ(o->jobs, k.jobs);
    }
}

TEST(ParalelosEfetivos, OptionWinsOverSettingAndTheDefaultIsTheSmallerOfFourAndTheRoster) {
    struct Caso {
        const char* nome;
        std::optional<int> opcao;
        std::string ajuste;
        int roster;
        int esperado;
    };
    const Caso casos[] = {
        {"default, large roster", std::nullopt, "", 20, 4},
        {"default, roster of three", std::nullopt, "", 3, 3},
        {"default, one PDV", std::nullopt, "", 1, 1},
        {"default, empty roster", std::nullopt, "", 0, 1},
        {"setting", std::nullopt, "8", 20, 8},
        {"setting with blanks before", std::nullopt, " 2", 20, 2},
        {"setting above the roster", std::nullopt, "8", 5, 5},
        {"option over setting", 2, "8", 20, 2},
        {"option one over setting", 1, "8", 20, 1},
        {"option above the roster", 16, "", 6, 6},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(pdv::ParalelosEfetivos(c.opcao, c.ajuste, c.roster), c.esperado);
    }
    // A setting no run may take is refused, not read as the default.
    EXPECT_THROW(pdv::ParalelosEfetivos(std::nullopt, "0", 5), std::runtime_error);
    EXPECT_NO_THROW(pdv::ParalelosEfetivos(3, "0", 5));
}

}  // namespace
