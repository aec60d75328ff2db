// Worker contexts kept from one pass over the roster to the next: the central sessions they
// hold, sessions opened while a run waits, and contexts that follow the main connection when
// its parameters change.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/Connection.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "motor/ReservaContextos.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"
#include "motor/SessaoPDV.h"

namespace {

const char* const kRoster =
    "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) values "
    "(1, '001', 1, 'h1', true, 'pdv1'), (2, '002', 1, 'h2', true, 'pdv2'), "
    "(3, '003', 1, 'h3', true, 'pdv3')";

const std::vector<pdv::PDVNaExecucao> kPdvs = {
    {1, "001", "h1", "pdv1"}, {2, "002", "h2", "pdv2"}, {3, "003", "h3", "pdv3"}};

// What the workers of a pass saw of their central sessions.
struct Passe {
    std::set<std::string> pids, bancos;
    // Every worker's run had modules of its own, and the main ones refused it.
    bool modulosProprios = true;
    bool principaisRecusados = true;
};

class ReservaContextos : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = pgtest::createSchemaDatabase("reserva");
        pgtest::execSql(central_, kRoster);
        pdv::CriaDataModules();
        pgtest::pointAt(pdv::DM1().ZConnection1, central_);
    }
    void TearDown() override {
        pdv::LiberaDataModules();
        for (const std::string& b : {central_, outro_})
            if (!b.empty()) pgtest::dropDatabase(b);
    }

    // A pass over the three PDVs, two at a time, each noting its central session. The first
    // two wait for each other, so that both workers (and both contexts) take a PDV.
    Passe passe() {
        Passe p;
        std::mutex m;
        std::condition_variable juntos;
        int comecados = 0;
        const pdv::TDM1* principal = &pdv::DM1();
        pdv::ServePDVs(pdv::Fase::Importacao, kPdvs, 2, [&](pdv::SessaoPDV& s) {
            const db::Result r = s.central().exec(
                "select pg_backend_pid()::text, current_database()::text");
            bool recusado = false;
            try {
                pdv::DM1();
            } catch (const std::logic_error&) {
                recusado = true;
            }
            std::unique_lock<std::mutex> l(m);
            p.modulosProprios = p.modulosProprios && s.modulosProprios() && &s.dm1() != principal;
            p.principaisRecusados = p.principaisRecusados && recusado;
            p.pids.insert(r.value(0, 0));
            p.bancos.insert(r.value(0, 1));
            ++comecados;
            juntos.notify_all();
            juntos.wait_for(l, std::chrono::seconds(10), [&] { return comecados >= 2; });
            return true;
        });
        return p;
    }

    // The sessions open on a database, other than the one asking.
    static std::set<std::string> sessoes(const std::string& banco, const std::string& filtro = "") {
        std::set<std::string> pids;
        const std::string lista = pgtest::queryValue(
            "postgres", "select coalesce(string_agg(pid::text, ','), '') from pg_stat_activity "
                        "where datname = '" + banco + "'" + filtro);
        std::size_t i = 0;
        while (i < lista.size()) {
            const std::size_t j = std::min(lista.find(',', i), lista.size());
            pids.insert(lista.substr(i, j - i));
            i = j + 1;
        }
        return pids;
    }

    // Sessions end on the server shortly after the client lets them go.
    static bool encerradas(const std::set<std::string>& pids, const std::string& banco) {
        for (int i = 0; i < 250; ++i) {
            bool alguma = false;
            for (const std::string& p : sessoes(banco)) alguma = alguma || pids.count(p);
            if (!alguma) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string central_, outro_;
};

TEST_F(ReservaContextos, TheNextPassWorksInTheSameSessionsUntilTheMainConnectionMoves) {
    const Passe primeiro = passe();
    ASSERT_EQ(primeiro.pids.size(), 2u);
    EXPECT_TRUE(primeiro.modulosProprios);
    EXPECT_TRUE(primeiro.principaisRecusados) << "a worker's work cannot reach the main modules";
    EXPECT_EQ(pdv::ContextosGuardados(), 2u);

    const Passe segundo = passe();
    EXPECT_EQ(segundo.pids, primeiro.pids) << "the kept contexts' sessions serve the next pass";

    // Settings that point the main connection elsewhere take the kept contexts with them.
    outro_ = pgtest::createSchemaDatabase("reserva_outro");
    pgtest::execSql(outro_, kRoster);
    pgtest::pointAt(pdv::DM1().ZConnection1, outro_);
    const Passe terceiro = passe();
    EXPECT_EQ(terceiro.bancos, std::set<std::string>{outro_});
    EXPECT_TRUE(encerradas(primeiro.pids, central_)) << "sessions on the old database end";

    pdv::LiberaDataModules();
    EXPECT_EQ(pdv::ContextosGuardados(), 0u);
    EXPECT_TRUE(encerradas(terceiro.pids, outro_)) << "freeing the modules ends the sessions";
    pdv::CriaDataModules();
}

TEST_F(ReservaContextos, SessionsOpenedWhileARunWaitsAreTheOnesItsPassTakes) {
    { const pdv::AquecimentoContextos nada(1, true); }
    EXPECT_EQ(pdv::ContextosGuardados(), 0u) << "one PDV at a time takes no context";

    { const pdv::AquecimentoContextos aquece(2, /*retaguarda=*/true); }
    EXPECT_EQ(pdv::ContextosGuardados(), 2u);
    EXPECT_EQ(sessoes(central_, " and application_name = 'ValdrinoRetaguarda'").size(), 2u)
        << "each context's second central connection is open too";

    const std::set<std::string> abertas = sessoes(central_);
    for (const std::string& pid : passe().pids)
        EXPECT_TRUE(abertas.count(pid)) << "session " << pid << " was opened by the pass";
}

TEST_F(ReservaContextos, AWarmUpThatCannotConnectLeavesTheFailureToTheWorkers) {
    db::Connection& principal = pdv::DM1().ZConnection1;
    const int porta = principal.port();
    principal.setPort(1);  // nothing listens there
    principal.setConnectTimeout(2);
    EXPECT_NO_THROW({ const pdv::AquecimentoContextos aquece(2, true); });
    EXPECT_EQ(pdv::ContextosGuardados(), 2u);
    EXPECT_THROW(passe(), std::exception) << "the worker meets the failure itself";

    principal.setPort(porta);
    EXPECT_EQ(passe().bancos, std::set<std::string>{central_});
}

}  // namespace
