// The window-less modes: the command line, the printing front end and, through the built
// executable, the exit statuses and the stop signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ShellTestSupport.h"
#include "app/headless/Headless.h"
#include "app/headless/HeadlessFrontEnd.h"
#include "app/shell/InstanceLock.h"
#include "config/AppPaths.h"
#include "config/Log.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

using namespace shelltest;

// Each case pairs a command line with whether LeOpcoes accepts it and, when it does, the mode and
// data folder it yields.
TEST(LeOpcoes, CommandLines) {
    struct Caso {
        std::vector<std::string> args;
        bool valida;
        pdv::Modo modo;
        std::string pasta;
    };
    // With no arguments the mode is the window and there is no folder. A repeated --export is
    // still accepted. Two different modes, --dir with no value and an unknown flag are all
    // refused.
    const Caso casos[] = {
        {{}, true, pdv::Modo::Janela, ""},
        {{"--headless"}, true, pdv::Modo::Servico, ""},
        {{"--once"}, true, pdv::Modo::Ciclo, ""},
        {{"--export", "--dir", "/srv/pdv"}, true, pdv::Modo::Exportacao, "/srv/pdv"},
        {{"--dir", "d", "--once"}, true, pdv::Modo::Ciclo, "d"},
        {{"--help"}, true, pdv::Modo::Ajuda, ""},
        {{"--export", "--export"}, true, pdv::Modo::Exportacao, ""},
        {{"--export", "--once"}, false, {}, ""},
        {{"--dir"}, false, {}, ""},
        {{"--exportar"}, false, {}, ""},
    };
    for (const Caso& k : casos) {
        std::string linha;
        for (const auto& a : k.args) linha += a + " ";
        // The joined arguments are traced so that a failing case shows its command line.
        SCOPED_TRACE(linha);
        std::ostringstream erros;
        // LeOpcoes returns an empty optional when it refuses a line and writes the reason to
        // `erros`. A refused line must leave a non-empty message. The mode and folder are checked
        // only for accepted lines.
        const auto o = pdv::LeOpcoes(k.args, erros);
        ASSERT_EQ(o.has_value(), k.valida);
        if (!k.valida) {
            EXPECT_FALSE(erros.str().empty());
            continue;
        }
        EXPECT_EQ(o->modo, k.modo);
        EXPECT_EQ(o->pasta, k.pasta);
    }
}

class HeadlessFrontEndTest : public ::testing::Test {
protected:
    // Each test writes its error log into a fresh temporary folder. TearDown clears the setting so
    // that it does not outlive the folder.
    void SetUp() override { pdv::DefinePastaDados(pasta_.path()); }
    void TearDown() override { pdv::DefinePastaDados({}); }
    TempDir pasta_;
    std::ostringstream out_, err_;
    // Progress and status lines go to out_, while alerts and errors go to err_. Both streams are
    // inspected by the tests.
    pdv::HeadlessFrontEnd fe_{out_, err_, /*detalhado=*/true};
};

// Splits captured text into lines without their line feeds. A last line with no line feed is still
// kept, and empty text gives an empty list.
std::vector<std::string> linhas(const std::string& s) {
    std::vector<std::string> r;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

TEST_F(HeadlessFrontEndTest, ProgressIsPrintedPerTenthAndWhenFull) {
    struct Caso {
        int max;
        std::vector<std::string> esperado;
    };
    // With max 1000, only position 1 (at 0%) and each tenth up to 1000 are printed. With max 3,
    // every step crosses a tenth, so all three print, and the percentage is truncated (2/3 gives
    // 66%). With max 0, nothing is printed.
    const Caso casos[] = {
        {1000, {"  1/1000 (0%)", "  100/1000 (10%)", "  200/1000 (20%)", "  300/1000 (30%)",
                "  400/1000 (40%)", "  500/1000 (50%)", "  600/1000 (60%)", "  700/1000 (70%)",
                "  800/1000 (80%)", "  900/1000 (90%)", "  1000/1000 (100%)"}},
        {3, {"  1/3 (33%)", "  2/3 (66%)", "  3/3 (100%)"}},
        {0, {}},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.max);
        // Emptying the stream and setting the position to 0 before the new max makes each case
        // start from an empty bar.
        out_.str("");
        fe_.setProgressPosition(0);
        fe_.setProgressMax(k.max);
        for (int i = 1; i <= k.max; ++i) fe_.setProgressPosition(i);
        EXPECT_EQ(linhas(out_.str()), k.esperado);
        // After the loop, the front end reports the last position and max it was given, including
        // 0 for the empty case.
        EXPECT_EQ(fe_.progressPosition(), k.max);
        EXPECT_EQ(fe_.progressMax(), k.max);
    }
    // A new table starts the bar again.
    out_.str("");
    // A fresh max of 2 must print both of its steps. This shows that the tenths already printed
    // for the previous table do not hold back the new ones.
    fe_.setProgressPosition(0);
    fe_.setProgressMax(2);
    fe_.setProgressPosition(1);
    fe_.setProgressPosition(2);
    EXPECT_EQ(linhas(out_.str()).size(), 2u);
}

TEST_F(HeadlessFrontEndTest, StatusLinesArePrintedOnceAndClearingPrintsNothing) {
    // A repeated status is printed once, and an empty status clears without printing, so these
    // four calls give two lines. status() keeps the last text, and nothing reaches stderr.
    fe_.setStatus("Exportando Produto");
    fe_.setStatus("Exportando Produto");
    fe_.setStatus("");
    fe_.setStatus("Recebendo Vendas");
    const auto l = linhas(out_.str());
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("Exportando Produto"), std::string::npos);
    EXPECT_NE(l[1].find("Recebendo Vendas"), std::string::npos);
    EXPECT_EQ(fe_.status(), "Recebendo Vendas");
    EXPECT_TRUE(err_.str().empty());
}

TEST_F(HeadlessFrontEndTest, AlertsAndErrorsGoToStderrAndTheLogWithoutWaiting) {
    // EntradasGravadasLog counts the entries written to the error log, so the two alerts and the
    // error must add exactly three.
    const auto antes = pdv::EntradasGravadasLog();
    // showAlert returns false for both alert kinds. A confirmation is therefore never taken as
    // given, and nothing waits for a key.
    EXPECT_FALSE(fe_.showAlert("Campo não copiado", pdv::TTipoAlerta::TAPressioneESC, "", ""));
    EXPECT_FALSE(fe_.showAlert("Confirma?", pdv::TTipoAlerta::TAConfirmaCancela, "", ""));
    fe_.showError("deu errado");
    EXPECT_EQ(pdv::EntradasGravadasLog(), antes + 3);
    const std::string log = readFile(pdv::CaminhoLogErros());
    // The log begins with the first alert's "Alerta " prefix. Each entry ends with a colon, its
    // message and a line feed, and the error entry starts on its own line with "Erro ".
    EXPECT_EQ(log.rfind("Alerta ", 0), 0u);
    EXPECT_NE(log.find(":Campo não copiado\n"), std::string::npos);
    EXPECT_NE(log.find("\nErro "), std::string::npos);
    EXPECT_NE(log.find(":deu errado\n"), std::string::npos);
    EXPECT_NE(err_.str().find("Campo não copiado"), std::string::npos);
    EXPECT_NE(err_.str().find("deu errado"), std::string::npos);
    // Alerts and errors reach err_ only, so out_ stays empty.
    EXPECT_TRUE(out_.str().empty());
}

TEST_F(HeadlessFrontEndTest, AnUnwritableLogIsOnlyMentioned) {
    // Pointing the data folder at a missing directory makes the log write fail. showError must not
    // throw, and it must mention GravaLog on stderr instead.
    pdv::DefinePastaDados(pasta_.path() / "nao-existe");
    EXPECT_NO_THROW(fe_.showError("deu errado"));
    EXPECT_NE(err_.str().find("GravaLog"), std::string::npos);
}

// The built program, beside the folder of this test binary.
std::filesystem::path Executavel() {
    // canonical resolves /proc/self/exe to the test binary's real path. The two parent_path calls
    // drop the file name and then its folder.
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
           "ValdrinoExportadorPDV";
}


// Each test gets a temporary folder with its own lock folder, travas_. If central() was called,
// the test also gets a central database, which is dropped in TearDown.
class ExecutavelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The built program must exist before any test runs it, and the failure message prints the
        // path that was looked for.
        ASSERT_TRUE(std::filesystem::exists(Executavel())) << Executavel();
        std::filesystem::create_directories(travas_);
    }
    void TearDown() override {
        if (!banco_.empty()) pgtest::dropDatabase(banco_);
    }

    // Runs the program with `args`, its lock folder our own, and waits for it.
    Saida roda(const std::vector<std::string>& args) { return RodaPrograma(pasta_.path(), args); }
    std::string logErros() { return readFile(pasta_.path() / "ValdrinoExportadorPDV.log"); }
    // Creates a central database and writes arquivo.ini pointing at it on the test cluster's port,
    // with a closed port as the second one. Calling it again writes a fresh settings file.
    void central() {
        banco_ = CriaBancoCentral();
        EscreveIni(pasta_.path(), banco_, pgtest::cluster().port, PortaFechada());
    }

    TempDir pasta_;
    // This member must stay declared after pasta_, because it is initialised from it and members
    // initialise in declaration order.
    std::filesystem::path travas_ = pasta_.path() / "travas";
    std::string banco_;
};

TEST_F(ExecutavelTest, ExportWithAnUnreachableCentralCannotRun) {
    // Both ports are closed, so the run cannot connect. Status 2 means the run could not start,
    // the alert reaches stderr and an "Alerta " entry reaches the log.
    EscreveIni(pasta_.path(), "nenhum", PortaFechada(), PortaFechada());
    const Saida r = roda({"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 2) << r.erros;
    EXPECT_NE(r.erros.find("Não foi possível estabelecer conexão com o Banco de dados!"),
              std::string::npos)
        << r.erros;
    EXPECT_NE(logErros().find("Alerta "), std::string::npos);
}

TEST_F(ExecutavelTest, ExportWhileAnotherInstanceRunsCannotRun) {
    central();
    // The variable is set only while the in-process lock is built, so the lock is taken in the
    // folder that RodaPrograma hands the child. It is removed straight after so that it does not
    // carry into later tests.
    setenv("VEX_LOCK_DIR", travas_.c_str(), 1);
    pdv::InstanceLock outra;
    unsetenv("VEX_LOCK_DIR");
    ASSERT_TRUE(outra.acquired());
    const Saida r = roda({"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.erros.find("ValdrinoExportadorPDV Já Está Sendo Executado!"), std::string::npos)
        << r.erros;
}

TEST_F(ExecutavelTest, ExportOnAGoodCentralWithAnEmptyRosterSucceeds) {
    // A reachable central with no PDVs gives status 0, an empty error log and the title line on
    // stdout.
    central();
    const Saida r = roda({"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 0) << r.erros << logErros();
    EXPECT_EQ(logErros(), "");
    EXPECT_NE(r.saida.find("Valdrino Importador / Exportador PDV Offline V.39 - Início: "),
              std::string::npos)
        << r.saida;
}

TEST_F(ExecutavelTest, AnUnreachablePdvIsLoggedAndTheRunReportsFailures) {
    central();
    pgtest::execSql(banco_,
                    "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                    "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
                    "values ('1', 1, '127.0.0.1', true, 'pdvlonge')");
    const Saida r = roda({"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 1) << r.erros;
    EXPECT_NE(logErros().find("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: pdvlonge "), std::string::npos)
        << logErros();
}

// A command line the program does not understand: why, in one line, and where to look.
TEST_F(ExecutavelTest, ABadCommandLineSaysWhyInOneLine) {
    struct Caso {
        std::vector<std::string> args;
        const char* motivo;
    };
    // Each case gives the text that the one-line message must quote: an unknown flag, the first of
    // two modes, an out-of-range --jobs, or --json.
    const Caso casos[] = {
        {{"--exportar"}, "--exportar"},
        {{"--once", "--export"}, "--once"},
        {{"--jobs", "0", "--once"}, "--jobs"},
        {{"--json"}, "--json"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.args[0]);
        const Saida r = roda(c.args);
        EXPECT_EQ(r.status, 2);
        // A refused command line prints nothing on stdout.
        EXPECT_EQ(r.saida, "");
        ASSERT_FALSE(r.erros.empty());
        // The only line feed must be the last character, so the message is exactly one line.
        EXPECT_EQ(r.erros.find('\n'), r.erros.size() - 1) << r.erros;
        EXPECT_NE(r.erros.find(c.motivo), std::string::npos) << r.erros;
        EXPECT_NE(r.erros.find("use --help"), std::string::npos) << r.erros;
    }
}

TEST_F(ExecutavelTest, AMissingDataFolderCannotRun) {
    // A --dir that does not exist ends the run with status 2.
    const Saida r = roda({"--once", "--dir", (pasta_.path() / "nao-existe").string()});
    EXPECT_EQ(r.status, 2);
}

TEST_F(ExecutavelTest, TheServiceStopsOnSigterm) {
    central();
    // The interval setting is set to 0, and the test then relies on the signal alone to end the
    // service's wait.
    pgtest::execSql(banco_, "update configuracao2 set temposincronismopdv = 0");
    ProgramaEmCurso servico(pasta_.path(), {"--headless", "--dir", pasta_.path().string()});
    ASSERT_TRUE(servico.iniciado());
    // Once it is armed and waiting (it prints what it waits for), it is asked to stop.
    ASSERT_TRUE(servico.aguardaSaida("aguardando SIGTERM/SIGINT", std::chrono::seconds(60)))
        << servico.saida() << servico.erros();
    // A service that had already exited would make the signal check meaningless, so it must still
    // be running here.
    ASSERT_TRUE(servico.rodando()) << "the service ended by itself: " << servico.saida();
    servico.sinal(SIGTERM);
    // Nothing but the signal ends its wait: no cycle is due.
    const std::optional<int> status = servico.espera(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "still running 60 s after SIGTERM";
    // Being stopped by SIGTERM is a normal end for the service, so it exits with 0.
    EXPECT_EQ(*status, 0) << servico.saida() << servico.erros();
}

// A lock file that cannot be used (a link in its place, a folder others can write to, set in
// arquivo.ini or by VEX_LOCK_DIR) keeps the tool from running, and the message names the file.
TEST_F(ExecutavelTest, ALockFileThatCannotBeUsedKeepsTheToolFromRunning) {
    central();
    const auto aberta = pasta_.path() / "aberta";
    std::filesystem::create_directory(aberta);
    ::chmod(aberta.c_str(), 0777);
    // Adds a [trava] folder that anyone may write to (0777) to the settings written by central().
    // The expected message shows that this folder is used instead of the VEX_LOCK_DIR that
    // RodaPrograma sets.
    std::ofstream(pasta_.path() / "arquivo.ini", std::ios::app)
        << "[trava]\npasta=" << aberta.string() << "\n";
    Saida r = roda({"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 2) << r.erros;
    EXPECT_NE(r.erros.find((aberta / "ValdrinoExportadorPDV.lock").string()), std::string::npos)
        << r.erros;

    central();  // a fresh settings file, the lock folder from VEX_LOCK_DIR again
    const auto alvo = pasta_.path() / "alvo.txt";
    std::ofstream(alvo) << "dados";
    // In the second case, a symlink stands in place of the lock file. The run is refused, and the
    // link's target must keep its contents.
    std::filesystem::create_symlink(alvo, travas_ / "ValdrinoExportadorPDV.lock");
    r = roda({"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 2) << r.erros;
    EXPECT_NE(r.erros.find((travas_ / "ValdrinoExportadorPDV.lock").string()), std::string::npos)
        << r.erros;
    EXPECT_EQ(readFile(alvo), "dados");
}

// A one-shot run that SIGTERM or SIGINT cuts short says so with its own status, and what it
// did not reach stays pending.
TEST_F(ExecutavelTest, ARunStoppedBySignalExitsThreeAndLeavesThePdvPending) {
    struct Caso {
        const char* modo;
        int sinal;
    };
    // --once is stopped by SIGTERM and --export by SIGINT; both must exit with 3.
    const Caso casos[] = {{"--once", SIGTERM}, {"--export", SIGINT}};
    central();
    const std::string pdvBanco = pgtest::createSchemaDatabase("pdvparado");
    // Rewrites the settings with both ports on the test cluster, so the PDV database can be
    // reached, unlike with central()'s closed second port.
    EscreveIni(pasta_.path(), banco_, pgtest::cluster().port, pgtest::cluster().port);
    pgtest::execSql(banco_,
                    "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                    "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
                    "values ('1', 1, '127.0.0.1', true, '" +
                        pdvBanco + "')");
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.modo);
        ProgramaEmCurso execucao(pasta_.path(), {k.modo, "--dir", pasta_.path().string()});
        ASSERT_TRUE(execucao.iniciado());
        // The title is printed when start-up is over; each run then waits a second first.
        ASSERT_TRUE(execucao.aguardaSaida(" - Início: ", std::chrono::seconds(60)))
            << execucao.saida() << execucao.erros();
        // The signal arrives right after the title, during the wait before the first run.
        execucao.sinal(k.sinal);
        const std::optional<int> status = execucao.espera(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 3) << execucao.saida();
        // No caixa row has an import or export time, so the PDV stays pending for a later run.
        EXPECT_EQ(pgtest::queryValue(banco_,
                                     "select count(*) from caixa where datahoraimportacao "
                                     "is not null or datahoraexportacao is not null"),
                  "0");
    }
    pgtest::dropDatabase(pdvBanco);
    // --help lists exit status 3 as the interrupted run.
    EXPECT_NE(roda({"--help"}).saida.find("3 interrompido"), std::string::npos);
}

}  // namespace
