// One pass over the roster, one PDV at a time: the calling thread is its only worker, in the
// main modules and on the front end it already has, as a walk over the roster.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/FrontEnd.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/RecordingFrontEnd.h"
#include "support/SchemaDatabase.h"
#include "motor/SessaoPDV.h"

namespace {

const std::vector<pdv::PDVNaExecucao> kPdvs = {
    {1, "001", "h1", "pdv1"}, {2, "002", "h2", "pdv2"}, {3, "003", "h3", "pdv3"}};

class Passagem : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = pgtest::createSchemaDatabase("passagem");
        pgtest::execSql(
            central_,
            "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
            "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
            "values (1, '001', 1, 'h1', true, 'pdv1'), (2, '002', 1, 'h2', true, 'pdv2'), "
            "(3, '003', 1, 'h3', true, 'pdv3')");
        pdv::CriaDataModules();
        pgtest::pointAt(pdv::DM1().ZConnection1, central_);
        pdv::DM1().QListaCaixa.open();
        pdv::setFrontEnd(&fe_);
    }
    void TearDown() override {
        pdv::setFrontEnd(nullptr);
        pdv::LiberaDataModules();
        pgtest::dropDatabase(central_);
    }

    std::string central_;
    pgtest::RecordingFrontEnd fe_;
};

TEST_F(Passagem, OneAtATimeTheCallingThreadServesEachPdvInRosterOrderAsARosterWalk) {
    struct Caso {
        const char* nome;
        std::optional<int> falsoEm, paradaApos, erroEm;  // codcaixa
        std::vector<int> servidos;
        bool erro;
    };
    const Caso casos[] = {
        {"every PDV", {}, {}, {}, {1, 2, 3}, false},
        {"the work ends the pass", 2, {}, {}, {1, 2}, false},
        {"a stop request", {}, 1, {}, {1}, false},
        {"an error is raised after the PDV it escaped", {}, {}, 2, {1, 2}, true},
    };
    const pdv::TDM1* principal = &pdv::DM1();
    const std::thread::id chamador = std::this_thread::get_id();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fe_.stop = false;
        fe_.progressMoves = 0;
        std::vector<int> servidos;
        auto passe = [&] {
            pdv::ServePDVs(pdv::Fase::Exportacao, kPdvs, 1, [&](pdv::SessaoPDV& s) {
                const pdv::PDVNaExecucao& p = s.pdv();
                servidos.push_back(p.codcaixa);
                EXPECT_EQ(std::this_thread::get_id(), chamador);
                EXPECT_FALSE(s.modulosProprios());
                EXPECT_EQ(&s.dm1(), principal);
                EXPECT_EQ(&s.frontEnd(), &fe_);
                EXPECT_EQ(&pdv::frontEnd(), &fe_);
                // The main roster keeps its rows, its current one being the PDV at hand.
                db::Query& roster = pdv::DM1().QListaCaixa;
                EXPECT_EQ(roster.recordCount(), 3);
                EXPECT_EQ(roster.fieldByName("codcaixa").asInteger(), p.codcaixa);
                if (c.paradaApos == p.codcaixa) fe_.stop = true;
                if (c.erroEm == p.codcaixa) throw std::runtime_error("falha");
                return c.falsoEm != p.codcaixa;
            });
        };
        if (c.erro)
            EXPECT_THROW(passe(), std::runtime_error);
        else
            EXPECT_NO_THROW(passe());
        EXPECT_EQ(servidos, c.servidos);
        // The bar is the work's: the pass shows no count of PDVs on it.
        EXPECT_EQ(fe_.progressMoves, 0);
    }
}

}  // namespace
