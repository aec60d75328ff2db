// The compact headless output: one line per PDV and run, failures with their PDV on the
// error stream, and the summary table after the cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "ShellTestSupport.h"
#include "app/headless/Headless.h"
#include "app/headless/HeadlessFrontEnd.h"
#include "config/AppPaths.h"
#include "config/Log.h"

namespace {

using namespace shelltest;

// getline splits on '\n', so a trailing newline adds no empty final element.
std::vector<std::string> Linhas(const std::string& s) {
    std::vector<std::string> r;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

bool Contem(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// SetUp points the data folder at a temporary directory and installs fe_ as the front end, so
// PDVEmCurso and GravaLog report to it. TearDown removes it, so nothing reports to fe_ after the
// test.
class Resumo : public ::testing::Test {
protected:
    void SetUp() override {
        pdv::DefinePastaDados(pasta_.path());
        pdv::setFrontEnd(&fe_);
    }
    void TearDown() override {
        pdv::setFrontEnd(nullptr);
        pdv::DefinePastaDados({});
    }

    // Import and export of PDV 001 (two sales, a movement, two tables) and of an unreachable
    // PDV 002, reported as the engine reports them.
    void ciclo() { ciclo(fe_); }
    // Runs both phases on `fe`. In each phase, PDV 001 is reached and reports its work, then PDV
    // 002 is never reached and logs a two-line connection error. In the export phase, produto is
    // sent twice (3 + 2) and is expected to be summed to "produto 5". Counting cliente, that makes
    // "2 tabelas, 6 linhas".
    void ciclo(pdv::HeadlessFrontEnd& fe) {
        pdv::setFrontEnd(&fe);
        fe.iniciaCiclo();
        const pdv::PDVNaExecucao a{1, "001", "10.0.0.1", "pdv_a"}, b{2, "002", "10.0.0.2", "pdv_b"};
        for (pdv::Fase fase : {pdv::Fase::Importacao, pdv::Fase::Exportacao}) {
            {
                // The inner scope ends 001's PDVEmCurso before 002's starts, so each report is
                // credited to its own PDV.
                pdv::PDVEmCurso emCurso(fase, a);
                emCurso.alcancado();
                fe.setStatus("Recebe Venda 1");
                fe.setProgressMax(2);
                fe.setProgressPosition(1);
                if (fase == pdv::Fase::Importacao) {
                    fe.vendaImportada();
                    fe.vendaImportada();
                    fe.movimentoImportado();
                } else {
                    fe.linhasEnviadas("produto", 3);
                    fe.linhasEnviadas("cliente", 1);
                    fe.linhasEnviadas("produto", 2);
                }
            }
            // This object lives to the end of the loop body, so the following GravaLog is credited
            // to 002.
            pdv::PDVEmCurso emCurso(fase, b);
            pdv::GravaLog("ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv_b",
                          "connection refused\nIs the server running?\n");
        }
    }

    TempDir pasta_;
    std::ostringstream out_, err_;
    pdv::HeadlessFrontEnd fe_{out_, err_};
};

TEST_F(Resumo, OneLinePerPdvAndRunThenTheSummaryAndTheLogPath) {
    ciclo();
    fe_.imprimeResumo();
    const auto l = Linhas(out_.str());
    // Nine lines: four run lines (2 PDVs × 2 phases), the title, the header, one row per PDV and
    // the log-path line.
    ASSERT_EQ(l.size(), 9u) << out_.str();
    EXPECT_EQ(l[0].rfind("001 pdv_a importação: 2 vendas, 1 movimento, 0 falhas, ", 0), 0u) << l[0];
    EXPECT_EQ(l[1].rfind("002 pdv_b importação: inacessível, 1 falha, ", 0), 0u) << l[1];
    EXPECT_EQ(l[2].rfind("001 pdv_a exportação: produto 5, cliente 1, 0 falhas, ", 0), 0u) << l[2];
    EXPECT_EQ(l[3].rfind("002 pdv_b exportação: inacessível, 1 falha, ", 0), 0u) << l[3];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l[static_cast<std::size_t>(i)].back(), 's');
    EXPECT_EQ(l[4], "Resumo do ciclo:");
    EXPECT_TRUE(Contem(l[5], "Caixa") && Contem(l[5], "Importação") && Contem(l[5], "Situação"));
    // Columns line up by characters, accents included.
    EXPECT_EQ(l[6].find("pdv_a"), l[7].find("pdv_b"));
    EXPECT_EQ(l[5].find("Banco"), l[6].find("pdv_a"));
    EXPECT_TRUE(Contem(l[6], "2 vendas, 1 movimento") && Contem(l[6], "2 tabelas, 6 linhas") &&
                Contem(l[6], " ok"))
        << l[6];
    // " 2 " matches 002's two failures, one per phase, each shown as "1 falha" on its run line.
    EXPECT_TRUE(Contem(l[7], "inacessível") && Contem(l[7], " 2 ")) << l[7];
    // Two GravaLog calls in the cycle give "2 entradas novas".
    EXPECT_EQ(l[8], "Log de erros: " + pdv::CaminhoLogErros().string() + " (2 entradas novas)");

    // On the error stream on one line, with its PDV and database, and once: both runs met
    // the same unreachable PDV.
    const auto e = Linhas(err_.str());
    // GravaLog ran twice with the same text for the same PDV, yet only one line is printed. The
    // message's newlines are joined with " | ".
    ASSERT_EQ(e.size(), 1u) << err_.str();
    EXPECT_TRUE(Contem(e[0],
                       " 002 pdv_b ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv_b: "
                       "connection refused | Is the server running?"))
        << e[0];
    // Entry 1 of the tally is 002. Its last failure is the context and the message joined by ": ".
    EXPECT_EQ(fe_.apuracao().at(1).ultimaFalha,
              "ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv_b: connection refused | Is the server "
              "running?");
}

// A failure logged before the first iniciaCiclo counts toward cycle 1. Each cycle repeats the same
// failure and prints it once, so after cycle n the error stream has n lines. A different message
// prints at once, even within the same cycle.
TEST_F(Resumo, AnUnreachablePdvIsSaidOncePerCycle) {
    // The start-up pass belongs to the first cycle.
    pdv::GravaLog("ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv_b",
                  "connection refused\nIs the server running?\n");
    for (int ciclo = 1; ciclo <= 3; ++ciclo) {
        this->ciclo();
        fe_.imprimeResumo();
        EXPECT_EQ(Linhas(err_.str()).size(), static_cast<std::size_t>(ciclo)) << err_.str();
    }
    // A different message is news.
    pdv::GravaLog("ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv_b", "timeout expired");
    EXPECT_EQ(Linhas(err_.str()).size(), 4u) << err_.str();
}

// What a stop cut short, in the roster's order whatever order the PDVs were served in: a PDV
// stopped half-way with the sales still waiting, one the stop kept from being reached, one
// that could not be reached before the stop, and one never started.
TEST_F(Resumo, AStopMarksWhatItCutShortAndKeepsWhatFailedBeforeIt) {
    // With the stop handlers installed, raise(SIGTERM) requests a stop instead of ending the test
    // process. The request and the default handlers are restored afterwards so later tests are not
    // affected.
    pdv::InstalaSinaisParada();
    fe_.iniciaCiclo();
    const pdv::PDVNaExecucao a{1, "001", "h", "pdv_a"}, b{2, "002", "h", "pdv_b"},
        c{3, "003", "h", "pdv_c"}, d{4, "004", "h", "pdv_d"};
    // The roster is 001 to 004, but the PDVs are served as 003, 001, 002, and 004 is never served.
    // Run lines follow the serving order, while the summary rows follow the roster.
    fe_.rosterDaExecucao(pdv::Fase::Importacao, {a, b, c, d});
    {
        // 003 fails before the stop without being reached, so it stays "inacessível" rather than
        // "interrompido".
        pdv::PDVEmCurso emCurso(pdv::Fase::Importacao, c);
        pdv::GravaLog("ConectaBancoPDV IP: h NOMEDB: pdv_c", "connection refused");
    }
    {
        pdv::PDVEmCurso emCurso(pdv::Fase::Importacao, a);
        emCurso.alcancado();
        // Five sales to import, one done, then the stop inside 001's run: "1 venda, 4 pendentes".
        fe_.vendasAImportar(5);
        fe_.vendaImportada();
        std::raise(SIGTERM);
    }
    { pdv::PDVEmCurso emCurso(pdv::Fase::Importacao, b); }
    fe_.imprimeResumo();
    const std::string parada = fe_.textoParada();
    pdv::LimpaParadaSolicitada();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);

    const auto l = Linhas(out_.str());
    const auto resumo = std::find(l.begin(), l.end(), "Resumo do ciclo:");
    // From the title onward there must be the title, the header and four rows. `linhas` takes the
    // four rows.
    ASSERT_GE(l.end() - resumo, 6) << out_.str();
    const std::vector<std::string> linhas(resumo + 2, resumo + 6);
    struct Esperado {
        const char *inicio, *importacao, *situacao;
    };
    const Esperado esperados[] = {{"  001 ", " 1 venda, 4 pendentes ", " interrompido"},
                                  {"  002 ", " - ", " interrompido"},
                                  {"  003 ", " inacessível ", " inacessível"},
                                  {"  004 ", " - ", " interrompido"}};
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        EXPECT_EQ(linhas[i].rfind(esperados[i].inicio, 0), 0u) << linhas[i];
        EXPECT_TRUE(Contem(linhas[i], esperados[i].importacao)) << linhas[i];
        EXPECT_TRUE(linhas[i].ends_with(esperados[i].situacao)) << linhas[i];
    }
    EXPECT_TRUE(Contem(l[1], "001 pdv_a importação: 1 venda, 4 pendentes, interrompida, 0 falhas"))
        << out_.str();
    EXPECT_TRUE(Contem(l[2], "002 pdv_b importação: -, interrompida, 0 falhas")) << out_.str();
    // Only 001 left work pending, so the stop text lists just its four sales.
    EXPECT_EQ(parada,
              "interrompido por SIGTERM; o que não foi feito fica pendente para a próxima "
              "execução (pendentes: 001 pdv_a 4 vendas)");
}

// Without the verbose flag, status texts and progress are not printed. The third constructor
// argument turns them on, and position 1 of 2 shows as "  1/2 (50%)". The PDV run line appears in
// both cases.
TEST_F(Resumo, StatusLinesAndProgressOnlyWhenVerbose) {
    ciclo();
    EXPECT_FALSE(Contem(out_.str(), "Recebe Venda 1"));
    EXPECT_FALSE(Contem(out_.str(), "1/2"));

    std::ostringstream out, err;
    pdv::HeadlessFrontEnd detalhado(out, err, true);
    ciclo(detalhado);
    EXPECT_TRUE(Contem(out.str(), "Recebe Venda 1"));
    EXPECT_TRUE(Contem(out.str(), "  1/2 (50%)"));
    EXPECT_TRUE(Contem(out.str(), "001 pdv_a importação: 2 vendas"));
}

// An empty cycle prints only the title and "nenhum PDV na lista", with no log line. After a full
// cycle, a new cycle must reset the tally. 001, reached for export with nothing sent, gives
// "nenhuma tabela alterada", and its row shows "0 tabelas, 0 linhas" and "-" for import. The four
// lines are the run line, the title, the header and one row, with no log line because nothing was
// logged in that cycle.
TEST_F(Resumo, ACleanCycleNamesNoLogAndAnEmptyRosterSaysSo) {
    fe_.iniciaCiclo();
    fe_.imprimeResumo();
    EXPECT_EQ(out_.str(), "Resumo do ciclo:\n  nenhum PDV na lista\n");

    // The tally starts again with each cycle; the log is named only for new entries.
    ciclo();
    out_.str("");
    fe_.iniciaCiclo();
    {
        pdv::PDVEmCurso emCurso(pdv::Fase::Exportacao, {1, "001", "h", "pdv_a"});
        emCurso.alcancado();
    }
    fe_.imprimeResumo();
    const auto l = Linhas(out_.str());
    ASSERT_EQ(l.size(), 4u) << out_.str();
    EXPECT_EQ(l[0].rfind("001 pdv_a exportação: nenhuma tabela alterada, 0 falhas, ", 0), 0u);
    EXPECT_TRUE(Contem(l[3], "0 tabelas, 0 linhas")) << l[3];
    EXPECT_TRUE(Contem(l[3], " - ")) << l[3];  // no import in this cycle
}

// `--verbose` sets `detalhado` with each of `--once`, `--headless` and `--export`. Without it,
// `detalhado` is false.
TEST(LeOpcoesVerbose, VerboseGoesWithEveryWindowlessMode) {
    std::ostringstream erros;
    for (const char* modo : {"--once", "--headless", "--export"}) {
        const auto o = pdv::LeOpcoes({modo, "--verbose"}, erros);
        ASSERT_TRUE(o.has_value()) << modo;
        EXPECT_TRUE(o->detalhado);
    }
    EXPECT_FALSE(pdv::LeOpcoes({"--once"}, erros)->detalhado);
}

// `--json` is accepted only together with `--check`, in either order. `--check` cannot be combined
// with `--once`. Accepted cases are Modo::Verificacao.
TEST(LeOpcoesVerificacao, JsonOnlyWithCheck) {
    struct Caso {
        std::vector<std::string> args;
        bool valida, json;
    };
    const Caso casos[] = {
        {{"--check"}, true, false},
        {{"--json", "--check"}, true, true},
        {{"--json"}, false, false},
        {{"--once", "--json"}, false, false},
        {{"--check", "--once"}, false, false},
    };
    for (const Caso& k : casos) {
        std::ostringstream erros;
        const auto o = pdv::LeOpcoes(k.args, erros);
        ASSERT_EQ(o.has_value(), k.valida) << k.args[0];
        if (!o) continue;
        EXPECT_EQ(o->modo, pdv::Modo::Verificacao);
        EXPECT_EQ(o->json, k.json);
    }
}

// Accepted `--verify` cases are Modo::Conferencia. `--pdv` and `--dias` each need a value, and
// `--dias` must be a positive whole number, so "0" and "7x" are refused. `--pdv` is refused with
// `--check`, `--dias` with `--once`, and `--verify` with `--check`. Every refusal's message must
// mention `--help`, and `dias` is compared as 0 when absent.
TEST(LeOpcoesVerificacao, VerifyTakesJsonOneRegisterAndTheDays) {
    struct Caso {
        std::vector<std::string> args;
        bool valida;
        std::string pdv;
        int dias;  // 0: none given
    };
    const Caso casos[] = {
        {{"--verify"}, true, "", 0},
        {{"--verify", "--json", "--pdv", "002"}, true, "002", 0},
        {{"--dias", "30", "--verify"}, true, "", 30},
        {{"--verify", "--pdv"}, false, "", 0},
        {{"--verify", "--dias", "0"}, false, "", 0},
        {{"--verify", "--dias", "7x"}, false, "", 0},
        {{"--verify", "--dias"}, false, "", 0},
        {{"--check", "--pdv", "001"}, false, "", 0},
        {{"--once", "--dias", "3"}, false, "", 0},
        {{"--verify", "--check"}, false, "", 0},
    };
    for (const Caso& k : casos) {
        std::ostringstream erros;
        const auto o = pdv::LeOpcoes(k.args, erros);
        ASSERT_EQ(o.has_value(), k.valida) << k.args[0] << " " << k.args.back();
        if (!o) {
            EXPECT_NE(erros.str().find("--help"), std::string::npos);
            continue;
        }
        EXPECT_EQ(o->modo, pdv::Modo::Conferencia);
        EXPECT_EQ(o->pdv, k.pdv);
        EXPECT_EQ(o->dias.value_or(0), k.dias);
    }
}

}  // namespace
