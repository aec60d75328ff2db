// How many PDVs a cycle serves at once: --jobs, [sincronismo] paralelos and the default.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/headless/Headless.h"
#include "app/headless/HeadlessFrontEnd.h"
#include "motor/Paralelo.h"

namespace {

TEST(LeOpcoesJobs, JobsGoesWithTheWindowlessRunsAndTakesOneToSixtyFour) {
    struct Caso {
        std::vector<std::string> args;
        bool valida;
        std::optional<int> jobs;
    };
    // --jobs takes a whole number from 1 to 64, and only alongside --once, --headless or --export.
    // Values out of range, not numeric, with trailing characters or missing are refused, as are
    // the window, --check and --prune, each with a message naming --jobs. Without --jobs, the jobs
    // field stays empty.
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
    // The option wins, then the setting, and otherwise 4. The result is capped at the roster size,
    // yet an empty roster still gives 1. For example, a setting of 8 with 5 PDVs gives 5.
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

// Four workers report at once through their own front ends: every line comes out whole and
// names its PDV, and each PDV's tally holds its own sales and failures only.
TEST(HeadlessParalelo, WorkersLinesComeOutWholeAndTheirTalliesApart) {
    std::ostringstream out, err;
    // detalhado is true, so every status line is printed.
    pdv::HeadlessFrontEnd fe(out, err, /*detalhado=*/true);
    fe.iniciaCiclo();
    // 3000 sales with a failure every 100th (3000/30) give 30 failures for each worker.
    constexpr int kVendas = 3000, kFalhas = 30;
    std::vector<std::thread> workers;
    std::atomic<int> prontos{0};
    for (int k = 1; k <= 4; ++k) {
        workers.emplace_back([&fe, &prontos, k] {
            // Each worker reports through its own FrontEndDoPDV over the shared fe. It is tagged
            // with its PDV number 00k and database pdvk, which the regexes expect.
            const pdv::PDVNaExecucao pdv{k, "00" + std::to_string(k), "h" + std::to_string(k),
                                         "pdv" + std::to_string(k)};
            pdv::FrontEndDoPDV proprio(fe);
            proprio.definePDV(pdv::Fase::Importacao, pdv);
            proprio.inicioPDV(pdv::Fase::Importacao, pdv);
            // All four under way before any reports.
            for (++prontos; prontos < 4;) std::this_thread::yield();
            for (int v = 1; v <= kVendas; ++v) {
                if (v % 16 == 0) std::this_thread::yield();
                proprio.setStatus("Recebe Venda " + std::to_string(v));
                proprio.vendaImportada();
                if (v % (kVendas / kFalhas) == 0)
                    proprio.falhaRegistrada("RecebeVendas", "venda " + std::to_string(v));
            }
            proprio.fimPDV(pdv::Fase::Importacao, true);
        });
    }
    for (auto& t : workers) t.join();

    // After the joins, apuracao must hold one tally for each of the four PDVs.
    ASSERT_EQ(fe.apuracao().size(), 4u);
    for (const pdv::ApuracaoPDV& a : fe.apuracao()) {
        SCOPED_TRACE(a.pdv.nomedb);
        EXPECT_EQ(a.importacao.vendas, kVendas);
        EXPECT_EQ(a.importacao.falhas, kFalhas);
    }
    // The \1 backreference makes a line's number and database name agree. A line whose parts came
    // from two workers therefore fails to match.
    const std::regex status(R"(\S+ \S+ 00([1-4]) pdv\1 Recebe Venda \d+)");
    const std::regex fim("00([1-4]) pdv\\1 importação: " + std::to_string(kVendas) +
                         " vendas, 0 movimentos, " + std::to_string(kFalhas) +
                         R"( falhas, \d+\.\d s)");
    const std::regex falha(R"(\S+ \S+ 00([1-4]) pdv\1 RecebeVendas: venda \d+)");
    std::istringstream linhasOut(out.str()), linhasErr(err.str());
    int nStatus = 0, nFim = 0, nFalha = 0;
    // Any stdout line that is neither a status line nor an end line is a failure. This catches
    // lines that were broken apart or mixed.
    for (std::string l; std::getline(linhasOut, l);) {
        if (std::regex_match(l, status)) ++nStatus;
        else if (std::regex_match(l, fim)) ++nFim;
        else ADD_FAILURE() << "linha: " << l;
    }
    for (std::string l; std::getline(linhasErr, l);) {
        if (std::regex_match(l, falha)) ++nFalha;
        else ADD_FAILURE() << "linha de erro: " << l;
    }
    // Every status, end and failure line is printed: 12000 status lines, 4 end lines and 120
    // failure lines.
    EXPECT_EQ(nStatus, 4 * kVendas);
    EXPECT_EQ(nFim, 4);
    EXPECT_EQ(nFalha, 4 * kFalhas);
}

}  // namespace
