// The show sequence against a central database with a roster of PDVs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "ShellTestSupport.h"
#include "app/shell/Principal.h"
#include "config/AppPaths.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

using namespace shelltest;

// Each test gets its own central database, data folder and recording front end, so roster rows
// never leak between tests.
class RosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        banco_ = CriaBancoCentral();
        pdv::DefinePastaDados(pasta_.path());
        pdv::setFrontEnd(&fe);
        pdv::CriaDataModules();
        // Code 1 is model '65' and code 2 is model '55'. caixa() takes the code, not the model
        // text.
        sql("insert into modeloserie (codmodeloserie, modelo) values (1, '65'), (2, '55')");
    }
    // TearDown undoes SetUp in reverse order: the data modules are released before the front end
    // and folder are cleared, and the database is dropped last.
    void TearDown() override {
        pdv::LiberaDataModules();
        pdv::setFrontEnd(nullptr);
        pdv::DefinePastaDados({});
        pgtest::dropDatabase(banco_);
    }
    void sql(const std::string& s) { pgtest::execSql(banco_, s); }
    // offline is spliced in as raw SQL, so "true", "false" and "null" become literals. The
    // database name is "pdv" plus the number, so caixa("10", 1, "true") registers pdv10 at
    // 127.0.0.1.
    void caixa(const char* numero, int modelo, const char* offline) {
        sql(std::string("insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
                        "values ('") + numero + "', " + std::to_string(modelo) + ", '127.0.0.1', " +
            offline + ", 'pdv" + numero + "')");
    }
    // Reads the whole error log at the path CaminhoLogErros gives, as one string.
    std::string logErros() { return readFile(pdv::CaminhoLogErros()); }

    TempDir pasta_;
    std::string banco_;
    RecordingFrontEnd fe;
    FakeControles c;
};

TEST_F(RosterTest, OnlyOfflineModel65RegistersInTextualOrderAndUnreachableOnesAreLogged) {
    // The PDV port is a closed one, so every PDV connection attempt is refused rather than timed
    // out.
    EscreveIni(pasta_.path(), banco_, pgtest::cluster().port, PortaFechada(), 3);
    caixa("2", 1, "true");
    caixa("10", 1, "true");
    caixa("1", 1, "true");
    // Rows 3, 4 and 5 are each excluded for one reason only: model 55, online, and an unknown
    // offline flag.
    caixa("3", 2, "true");    // model 55
    caixa("4", 1, "false");   // online
    caixa("5", 1, "null");
    struct Caso {
        const char* nome;
        std::optional<int> paralelos;
        // Only with a single worker is the log order fixed; side by side, entries may interleave.
        bool emOrdem;  // one after another, the log follows the roster
    };
    for (const Caso& caso : {Caso{"one after another", 1, true},
                             Caso{"side by side (the default: all three)", std::nullopt, false}}) {
        SCOPED_TRACE(caso.nome);
        // The log is removed each pass, so the second case cannot find entries written by the
        // first.
        std::filesystem::remove(pdv::CaminhoLogErros());
        pdv::DefineParalelosOpcao(caso.paralelos);
        pdv::TFPrincipal principal(c, {});
        principal.FormShow();
        // Reset right after the show, because the fixture does not restore this option and later
        // tests would inherit it.
        pdv::DefineParalelosOpcao(std::nullopt);

        std::vector<std::string> numeros;
        db::Query& q = pdv::DM1().QListaCaixa;
        for (q.first(); !q.eof(); q.next())
            numeros.push_back(q.fieldByName("numerocaixa").asString());
        // The order is textual: "10" sorts before "2" because '1' < '2'. Numeric order would give
        // 1, 2, 10.
        EXPECT_EQ(numeros, (std::vector<std::string>{"1", "10", "2"}));

        // Each unreachable PDV is written to the error log under its own label and skipped.
        const std::string log = "\n" + logErros();
        for (const char* n : {"1", "10", "2"}) {
            const std::string rotulo =
                std::string("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: pdv") + n + " ";
            const auto entrada = log.find("\n" + rotulo);
            ASSERT_NE(entrada, std::string::npos) << rotulo;
            // A PDV that refuses is given up at once: its failure is the refusal, never its
            // connect time-out waited out.
            const std::string linha = log.substr(entrada, log.find('\n', entrada + 1) - entrada);
            EXPECT_NE(linha.find("Connection refused"), std::string::npos) << linha;
        }
        EXPECT_EQ(log.find("timeout expired"), std::string::npos) << log;
        // With one worker, the first ConectaBancoPDV entry anywhere in the log must be the one for
        // pdv1, the head of the roster.
        if (caso.emOrdem)
            EXPECT_EQ(log.find("\nConectaBancoPDV"),
                      log.find("\nConectaBancoPDV IP: 127.0.0.1 NOMEDB: pdv1 "))
                << "walked in roster order";
        for (const char* n : {"3", "4", "5"})
            EXPECT_EQ(log.find(std::string("NOMEDB: pdv") + n + " "), std::string::npos) << n;
        // Start-up still finishes, with nothing shown to the user.
        EXPECT_TRUE(principal.pronto());
        EXPECT_TRUE(fe.alerts.empty());
        EXPECT_TRUE(c.timer);
        EXPECT_EQ(fe.progressPosition(), 0) << "the bar is left empty";
    }
}

// Both the central and the PDV ports are closed, so the show fails at the central connection.
TEST_F(RosterTest, AnUnreachableCentralShowsTwoAlertsAndEndsTheShowAtTheRoster) {
    EscreveIni(pasta_.path(), banco_, PortaFechada(), PortaFechada());
    pdv::TFPrincipal principal(c, {});
    EXPECT_ANY_THROW(principal.FormShow());
    EXPECT_FALSE(principal.conectado());
    EXPECT_FALSE(principal.pronto());
    // Exactly two alerts are raised, and the second one carries the connection message.
    ASSERT_EQ(fe.alerts.size(), 2u);
    EXPECT_EQ(fe.alerts[1].text, "Não foi possível estabelecer conexão com o Banco de dados!");
    // Half-ready: nothing after the failing step was done.
    EXPECT_FALSE(c.timer);
    EXPECT_FALSE(c.tmTempo);
    EXPECT_EQ(c.titulo, pdv::kTituloPrincipal);
    EXPECT_TRUE(c.botoesHabilitados);
}

// Side by side, the start-up pass still brings every PDV's schema to the catalogue's end.
TEST_F(RosterTest, SideBySideTheStartUpBringsEveryPdvToTheLastVersion) {
    EscreveIni(pasta_.path(), banco_, pgtest::cluster().port, pgtest::cluster().port);
    std::vector<std::string> pdvs;
    std::string ultima;
    for (int i = 1; i <= 3; ++i) {
        // Each database starts at the last version. ultima keeps the version read from the last
        // one created, which the final check expects all three to share.
        pdvs.push_back(pgtest::createSchemaDatabase("pdvversao"));
        ultima = pgtest::queryValue(pdvs.back(), "select versaobanco from configuracao");
        // One entry behind.
        pgtest::execSql(pdvs.back(), "update configuracao set versaobanco = '" +
                                         std::to_string(std::stoi(ultima) - 1) + "'");
        // nomedb is the real database name here, so every PDV connection succeeds and its schema
        // pass runs.
        sql("insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) values ('" +
            std::to_string(i) + "', 1, '127.0.0.1', true, '" + pdvs.back() + "')");
    }
    pdv::DefineParalelosOpcao(3);
    pdv::TFPrincipal principal(c, {});
    principal.FormShow();
    pdv::DefineParalelosOpcao(std::nullopt);
    std::vector<std::string> versoes;
    // Each PDV database is dropped here, because the fixture drops only the central one.
    for (const std::string& b : pdvs) {
        versoes.push_back(pgtest::queryValue(b, "select versaobanco from configuracao"));
        pgtest::dropDatabase(b);
    }
    EXPECT_EQ(versoes, std::vector<std::string>(3, ultima));
    EXPECT_TRUE(principal.pronto());
    // The error log must hold no AtualizaBancosPDV entry, meaning no PDV update failed.
    EXPECT_EQ(logErros().find("AtualizaBancosPDV"), std::string::npos) << logErros();
}

// The schema pass lets the window handle events; no button or box may start a run meanwhile.
TEST_F(RosterTest, NoRunCanStartWhileStartUpUpdatesThePdvs) {
    const std::string pdvBanco = pgtest::createSchemaDatabase("pdvinicio");
    EscreveIni(pasta_.path(), banco_, pgtest::cluster().port, pgtest::cluster().port);
    sql("insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) values ('1', 1, "
        "'127.0.0.1', true, '" +
        pdvBanco + "')");
    // With the box unticked, the buttons end enabled after start-up, so keeping them disabled
    // during it is a real change the test can see.
    c.marcado = false;  // manual mode: the buttons are enabled once start-up is over
    int execucoes = 0, eventos = 0;
    // Both run callbacks bump the same counter, so any run started during start-up shows up as a
    // non-zero count.
    pdv::TFPrincipal principal(c, {[&] { ++execucoes; }, [&] { ++execucoes; }});
    // The hook fires each time the window processes events during the schema pass. Every click is
    // tried there, and none may run or re-enable anything.
    fe.onEvents = [&] {
        ++eventos;
        EXPECT_FALSE(c.botoesHabilitados);
        EXPECT_FALSE(c.automaticoHabilitado);
        principal.btnExportacaoClick();
        principal.btnImportacaoClick();
        principal.cbAutomaticoClick();
        EXPECT_FALSE(c.botoesHabilitados);
    };
    principal.FormShow();
    // Cleared before principal goes out of scope, since the hook captures it by reference and fe
    // is a fixture member.
    fe.onEvents = nullptr;
    pgtest::dropDatabase(pdvBanco);
    // Without at least one event, the checks inside the hook would have proved nothing.
    EXPECT_GT(eventos, 0);
    EXPECT_EQ(execucoes, 0);
    EXPECT_TRUE(principal.pronto());
    EXPECT_TRUE(c.botoesHabilitados);
    EXPECT_TRUE(c.automaticoHabilitado);
    // Once start-up is over, the same click does run, showing the earlier zero came from the
    // guard.
    principal.btnExportacaoClick();
    EXPECT_EQ(execucoes, 1);
}

}  // namespace
