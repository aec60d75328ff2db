// A PDV slow to answer in its import, with PDVs served side by side: the built program must
// export every other PDV meanwhile, not hold their exports until the slow import ends.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <thread>

#include "ShellTestSupport.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

using namespace shelltest;
using Clock = std::chrono::steady_clock;

TEST(PdvLento, ThePdvsWhoseImportEndedAreExportedWhileASlowOneStillImports) {
    const std::string central = CriaBancoCentral();
    const std::string rapido = pgtest::createSchemaDatabase("pdv");
    const std::string lento = pgtest::createSchemaDatabase("pdv");
    pgtest::execSql(central,
                    "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                    "nomedb) values (1, '001', 1, '127.0.0.1', true, '" + lento + "'), "
                    "(2, '002', 1, '127.0.0.1', true, '" + rapido + "')");
    TempDir pasta;
    EscreveIni(pasta.path(), central, pgtest::cluster().port, pgtest::cluster().port);

    // The first PDV's sales cannot be read until this transaction ends: its import waits.
    PGconn* bloqueio = PQconnectdb(pgtest::conninfo(lento).c_str());
    ASSERT_EQ(PQstatus(bloqueio), CONNECTION_OK);
    PQclear(PQexec(bloqueio, "begin; lock table venda in access exclusive mode"));

    auto execucao = std::async(std::launch::async, [&] {
        return RodaPrograma(pasta.path(), {"--once", "--jobs", "2", "--dir", pasta.path().string()});
    });
    auto exportado = [&](int codcaixa) {
        return pgtest::queryValue(central, "select datahoraexportacao is not null from caixa "
                                           "where codcaixa = " + std::to_string(codcaixa)) == "t";
    };
    auto importacaoEsperando = [&] {
        return pgtest::queryValue(lento, "select count(*) from pg_stat_activity where datname = '" +
                                             lento + "' and wait_event_type = 'Lock'") != "0";
    };
    const auto limite = Clock::now() + std::chrono::seconds(90);
    bool rapidoExportadoDuranteEspera = false;
    while (Clock::now() < limite &&
           execucao.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (exportado(2)) {
            rapidoExportadoDuranteEspera = importacaoEsperando();
            break;
        }
    }
    EXPECT_TRUE(rapidoExportadoDuranteEspera)
        << "the second PDV was not exported while the first one's import waited";
    EXPECT_FALSE(exportado(1));

    // Once the slow PDV answers, its import and export end the cycle as usual.
    PQclear(PQexec(bloqueio, "rollback"));
    PQfinish(bloqueio);
    const Saida s = execucao.get();
    EXPECT_EQ(s.status, 0) << s.saida << s.erros;
    EXPECT_TRUE(exportado(1)) << s.saida << s.erros;
    EXPECT_EQ(pgtest::queryValue(central, "select count(*) from caixa where "
                                          "datahoraimportacao is null"),
              "0");
    pgtest::dropDatabase(lento);
    pgtest::dropDatabase(rapido);
    pgtest::dropDatabase(central);
}

}  // namespace
