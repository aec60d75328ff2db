// Change-log pruning through the built program: `--prune` alone, and after a cycle when the
// settings file asks for it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "ShellTestSupport.h"
#include "app/headless/Headless.h"
#include "export/MotorExportacao.h"
#include "support/PgCluster.h"

namespace {

using namespace shelltest;

// Each case pairs arguments with whether LeOpcoes accepts them. `--prune` alone or next to `--dir`
// must give Modo::Poda. Alongside `--once` or `--export` it must be refused with an empty
// optional, so pruning runs as a mode of its own and never together with a cycle or an export.
TEST(LeOpcoesPoda, PruneIsAModeOfItsOwn) {
    struct Caso {
        std::vector<std::string> args;
        bool valida;
    };
    const Caso casos[] = {
        {{"--prune"}, true},
        {{"--dir", "d", "--prune"}, true},
        {{"--prune", "--once"}, false},
        {{"--export", "--prune"}, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.args.back());
        std::ostringstream erros;
        const auto o = pdv::LeOpcoes(c.args, erros);
        // The text LeOpcoes wrote to `erros` is shown only when acceptance differs from the case.
        // The mode is checked only for accepted cases, where `o` can be dereferenced.
        ASSERT_EQ(o.has_value(), c.valida) << erros.str();
        if (c.valida) {
            EXPECT_EQ(o->modo, pdv::Modo::Poda);
        }
    }
}

// SetUp seeds the central database with a modeloserie and a setor row that is then updated. This
// insert and update are what give the central's change log offline_setor entries for pruning to
// remove.
class PodaExecutavel : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = CriaBancoCentral();
        pgtest::execSql(central_,
                        "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                        "insert into setor values (1, 'a'); update setor set descricao = 'b'");
        std::filesystem::create_directories(travas_);
    }
    // Drops only the databases that were made. pdv_ stays empty unless pdvCom ran, and central_
    // stays empty if SetUp did not get that far.
    void TearDown() override {
        for (const auto& b : {central_, pdv_})
            if (!b.empty()) pgtest::dropDatabase(b);
    }

    // A reachable PDV whose own caixa row holds `versao` for every table.
    void pdvCom(const std::string& versao) {
        // The PDV is built with the central schema, so its own caixa table has the version columns
        // that pdvCom sets. The central registers it in the roster as codcaixa 7, pointing at that
        // database.
        pdv_ = CriaBancoCentral();
        pgtest::execSql(central_,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, "
                        "pdvoffline, nomedb) values (7, '1', 1, '127.0.0.1', true, '" +
                            pdv_ + "')");
        // Builds one update of the PDV's caixa row 7, with versao_regimetributario at -1 and each
        // column listed in kSlots at `versao`. For example, pdvCom("1000000") gives "update caixa
        // set versao_regimetributario = -1, <column> = 1000000, …" with one assignment per slot.
        std::string sql =
            "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
            "insert into caixa (codcaixa, numerocaixa, codmodeloserie) values (7, '1', 1);"
            "update caixa set versao_regimetributario = -1";
        for (const pdv::DescricaoSlot& slot : pdv::kSlots)
            sql += std::string(", ") + slot.coluna + " = " + versao;
        pgtest::execSql(pdv_, sql);
    }
    // Appends `extra`, for example "[sincronismo]\npodar=SIM\n", after the standard settings.
    void escreveIni(const std::string& extra = "") {
        EscreveIni(pasta_.path(), central_, pgtest::cluster().port, pgtest::cluster().port);
        std::ofstream(pasta_.path() / "arquivo.ini", std::ios::app) << extra;
    }

    // `--dir` is always added, so the program reads arquivo.ini from pasta_ and writes its error
    // log there.
    Saida roda(const std::vector<std::string>& args) {
        std::vector<std::string> comPasta = args;
        comPasta.insert(comPasta.end(), {"--dir", pasta_.path().string()});
        return RodaPrograma(pasta_.path(), comPasta);
    }
    std::string logErros() { return readFile(pasta_.path() / "ValdrinoExportadorPDV.log"); }
    // Returns the change-log ids in ascending order joined by commas, for example "1,2". Tests
    // compare this text before and after a run.
    std::string entradasSetor() {
        return pgtest::queryValue(
            central_, "select string_agg(id::text, ',' order by id) from offline_setor");
    }

    TempDir pasta_;
    std::filesystem::path travas_ = pasta_.path() / "travas";
    std::string central_, pdv_;
};

// Three cases: an empty roster, a roster PDV whose database 'pdvlonge' is never created, and a
// reachable PDV whose versions are all 1000000. Only the last one may delete entries. Only the
// unreachable one ends with status 1.
TEST_F(PodaExecutavel, PruneReportsPerLogOrWhyNothingWasPruned) {
    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        int status;
        std::vector<std::string> linhas;  // expected in stdout
        bool podou;
    };
    const Caso casos[] = {
        {"empty roster", [] {}, 0, {"Nada podado: nenhum PDV no roster"}, false},
        {"unreachable PDV",
         [this] {
             pgtest::execSql(
                 central_,
                 "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, "
                 "pdvoffline, nomedb) values (7, '1', 1, '127.0.0.1', true, 'pdvlonge')");
         },
         1,
         {"Nada podado: PDV 1 (IP: 127.0.0.1 NOMEDB: pdvlonge) inacessível"},
         false},
        {"PDV holding every entry",
         [this] { pdvCom("1000000"); },
         0,
         {"offline_setor: 1 entradas apagadas (menor versão dos PDVs 1000000, entrada mais antiga ",
          "Poda concluída: "},
         true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The fixture is rebuilt for each case. TearDown drops the previous databases, and pdv_ is
        // cleared so that a later TearDown does not drop a database that is already gone. pasta_
        // is kept across cases.
        TearDown();
        pdv_.clear();
        SetUp();
        c.prepara();
        escreveIni();
        const std::string antes = entradasSetor();
        // Precondition: the log holds at most two entries (at most one comma), so the pruned
        // case's "1 entradas apagadas" can be checked.
        ASSERT_EQ(antes.find(','), antes.rfind(','));

        const Saida r = roda({"--prune"});

        EXPECT_EQ(r.status, c.status) << r.erros << logErros();
        // The report once: every line of it a single time.
        for (const auto& l : c.linhas) {
            const auto primeira = r.saida.find(l);
            EXPECT_NE(primeira, std::string::npos) << r.saida;
            // Searching again from just past the first hit must fail, so each expected line
            // appears exactly once.
            EXPECT_EQ(r.saida.find(l, primeira + 1), std::string::npos) << r.saida;
        }
        std::istringstream linhas(r.saida);
        int porLog = 0;
        // rfind at position 0 tests for a prefix. Every stdout line starting with "offline_" is
        // one per-log report, and pruning must print exactly kSlotsVersao of them.
        for (std::string linha; std::getline(linhas, linha);)
            if (linha.rfind("offline_", 0) == 0) ++porLog;
        EXPECT_EQ(porLog, c.podou ? pdv::kSlotsVersao : 0) << r.saida;
        EXPECT_EQ(entradasSetor() != antes, c.podou) << antes;
        // Only the failing case must leave a PodaAlteracoes entry in the error log.
        if (c.status == 1) {
            EXPECT_NE(logErros().find("PodaAlteracoes "), std::string::npos) << logErros();
        }
    }
}

// The PDV's versions are all -1. With podar=SIM, the `--once` cycle must prune afterwards, leaving
// only the newest entry and printing "Poda concluída: ". Without the setting, older entries remain
// and nothing about pruning is printed.
TEST_F(PodaExecutavel, ACycleWithPodarSimPrunesAfterwards) {
    struct Caso {
        const char* ini;
        bool podou;
    };
    const Caso casos[] = {{"[sincronismo]\npodar=SIM\n", true}, {"", false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ini);
        TearDown();
        pdv_.clear();
        SetUp();
        pdvCom("-1");
        escreveIni(c.ini);

        const Saida r = roda({"--once"});

        EXPECT_EQ(r.status, 0) << r.erros << logErros();
        // Read after the run, so it is the newest entry that pruning is expected to keep.
        const std::string ultima =
            pgtest::queryValue(central_, "select max(id) from offline_setor");
        if (c.podou) {
            EXPECT_EQ(entradasSetor(), ultima);
            EXPECT_NE(r.saida.find("Poda concluída: "), std::string::npos) << r.saida;
        } else {
            EXPECT_NE(entradasSetor(), ultima);
            EXPECT_EQ(r.saida.find("Poda concluída: "), std::string::npos) << r.saida;
        }
    }
}

}  // namespace
