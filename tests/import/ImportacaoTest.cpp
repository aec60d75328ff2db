// The import run over the roster, and the row-import steps every importer shares.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include <algorithm>

#include "ImportFixture.h"
#include "import/ImportaLinha.h"
#include "import/Importacao.h"
#include "motor/DataModules.h"

namespace importtest {
namespace {

// Adds stamp probes on the central caixa row of a test PDV, and the central tables whose versions
// must not move when a run has nothing to import.
class ImportacaoTest : public ImportFixture {
protected:
    // Returns the import stamp as text, or "nunca" when it is null, so a never-stamped PDV
    // compares against a plain string and failed expectations print the stamp.
    std::string carimbo(const PDVTeste& pdv) {
        return valorCentral("select coalesce(datahoraimportacao::text, 'nunca') from caixa "
                            "where codcaixa = " + std::to_string(pdv.codcaixa));
    }
    // True only for a stamp within the last minute of the central server's now(); Postgres sends a
    // boolean as "t", and a null stamp gives null, which reads as false here.
    bool carimbadoAgora(const PDVTeste& pdv) {
        return valorCentral("select datahoraimportacao >= now() - interval '1 minute' from "
                            "caixa where codcaixa = " + std::to_string(pdv.codcaixa)) == "t";
    }
    // Compared through versoesCentral before and after a run; caixa is left out because every run
    // writes its stamp there.
    const std::vector<std::string> tabelas_ = {"movimentoacumulado", "operadordecaixa", "logst",
                                               "venda", "pgtomovimentoecf", "contasareceber",
                                               "cheque", "livrocaixa"};
};

// With no PDV on the roster the run still reports its start, ends with an empty status and zero
// progress, and writes to none of the listed tables.
TEST_F(ImportacaoTest, EmptyRosterShowsTheStartAndClearsTheStatus) {
    const std::string antes = versoesCentral(tabelas_);
    pdv::DM1().configPDV.porta = "1";  // any PDV contacted would fail and be logged
    pdv::ExecutaImportacao();
    // The assertion stops the test before front() and back() are read, since on an empty vector
    // those calls are undefined.
    ASSERT_FALSE(frontEnd_.statuses.empty());
    EXPECT_EQ(frontEnd_.statuses.front(), "Iniciando Importação");
    EXPECT_EQ(frontEnd_.statuses.back(), "");
    EXPECT_EQ(frontEnd_.progressPosition(), 0);
    EXPECT_EQ(versoesCentral(tabelas_), antes);
    // An empty log also shows that no PDV was contacted on the port set above.
    EXPECT_EQ(log(), "");
}

// A reachable PDV with nothing pending is still stamped by the run.
TEST_F(ImportacaoTest, PDVWithNothingPendingIsStamped) {
    const PDVTeste pdv = adicionaPDV("001");
    pdv::ExecutaImportacao();
    EXPECT_TRUE(carimbadoAgora(pdv)) << carimbo(pdv);
}

// The run goes on past the PDV added with false and stamps the one after it, and it logs the
// failure under ConectaBancoPDV.
TEST_F(ImportacaoTest, UnreachablePDVKeepsItsStampAndTheRunGoesOn) {
    const PDVTeste fora = adicionaPDV("001", false);
    const PDVTeste dentro = adicionaPDV("002");
    // No where clause, so every caixa row gets the same old stamp; a stamp written by this run
    // then shows as recent.
    central("update caixa set datahoraimportacao = '2020-01-02 03:04:05'");
    pdv::ExecutaImportacao();
    EXPECT_EQ(carimbo(fora), "2020-01-02 03:04:05");
    EXPECT_TRUE(carimbadoAgora(dentro)) << carimbo(dentro);
    EXPECT_NE(log().find("ConectaBancoPDV"), std::string::npos) << log();
}

// The first run imports one closed movement with one operator row and marks it exported on the
// PDV; the second run then finds nothing pending.
TEST_F(ImportacaoTest, SecondRunWritesNothingButTheStamp) {
    const PDVTeste pdv = adicionaPDV("001");
    pgtest::execSql(pdv.banco,
                    "insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
                    "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', "
                    "'2024-05-01 18:30:00', false);"
                    "insert into operadordecaixa (codmovimentoacumulado, datahoraaberutra) values "
                    "(5, '2024-05-01 09:00:00')");
    pdv::ExecutaImportacao();
    ASSERT_EQ(valorCentral("select count(*) from operadordecaixa"), "1");
    ASSERT_EQ(pgtest::queryValue(pdv.banco, "select exportado from movimentoacumulado"), "t");
    const std::string antes = versoesCentral(tabelas_);
    // The stamp is reset after the snapshot, which is safe because caixa is not among the compared
    // tables, so only a second stamp can make it recent.
    central("update caixa set datahoraimportacao = '2020-01-02 03:04:05'");

    pdv::ExecutaImportacao();
    EXPECT_EQ(versoesCentral(tabelas_), antes);
    EXPECT_TRUE(carimbadoAgora(pdv)) << carimbo(pdv);
}

TEST_F(ImportacaoTest, StopRequestedLeavesEveryPDVForTheNextRun) {
    const PDVTeste pdv = adicionaPDV("001");
    pgtest::execSql(pdv.banco,
                    "insert into movimentoacumulado (codcaixa, datainicial, datafinal, exportado) "
                    "values (3, '2024-05-01 08:00:00', '2024-05-01 18:30:00', false)");
    // The flag is set before the run starts, so no movement is imported, no PDV is stamped and the
    // status still ends empty.
    frontEnd_.stop = true;
    pdv::ExecutaImportacao();
    EXPECT_EQ(carimbo(pdv), "nunca");
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "0");
    EXPECT_EQ(frontEnd_.status(), "");
}

// Each PDV holds one closed movement 5 with five unsynced sales and one payment per sale; the
// first PDV is cut off partway and must resume cleanly in a second run.
TEST_F(ImportacaoTest, PDVLostHalfWayIsLeftAloneForTheRestOfTheRun) {
    const PDVTeste perdido = adicionaPDV("001");
    const PDVTeste outro = adicionaPDV("002");
    // Adding g to 100 or 200 gives numeronf 101 to 105 and 201 to 205, so the ten sales stay
    // distinct once they reach central.
    for (const auto& [p, numeros] : {std::pair{&perdido, "100"}, std::pair{&outro, "200"}}) {
        pgtest::execSql(p->banco,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda) "
                        "values (1, '1', 65, '999');"
                        "insert into movimentoacumulado (codmovimentoacumulado, codcaixa, "
                        "datainicial, datafinal, exportado) values (5, 1, '2024-05-01 08:00:00', "
                        "'2024-05-01 18:00:00', false);"
                        "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
                        "codmovimentoacumulado, sincronizado) select g, 65, " +
                            std::string(numeros) +
                            " + g, 1, 5, false from generate_series(1, 5) g;"
                            "insert into pgtomovimentoecf (codvenda, codformapagamento, datahora) "
                            "select g, 1, '2024-05-01 10:00:00' from generate_series(1, 5) g");
    }
    // The old stamp on every caixa row lets the test tell which PDVs this run stamped.
    central("update caixa set datahoraimportacao = '2020-01-02 03:04:05'");
    // The first PDV vanishes while a later sale is being imported (once one is marked), and
    // stays away. What it had marked is counted once the tool's sessions are gone, through a
    // session of the test's own that the loss spares.
    std::unique_ptr<PGconn, void (*)(PGconn*)> testemunha(
        PQconnectdb(pgtest::conninfo(perdido.banco).c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(testemunha.get()), CONNECTION_OK);
    // Gives "?" instead of reading a missing value when the query fails; PQclear frees the result
    // on both paths.
    auto contaMarcadas = [&] {
        PGresult* r = PQexec(testemunha.get(), "select count(*) from venda where sincronizado");
        const std::string n = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : "?";
        PQclear(r);
        return n;
    };
    bool perdeu = false;
    std::string marcadas;
    // On the first "Recebe PGTO" status seen while at least one sale is marked, this refuses new
    // connections and terminates every other session on that database, waiting up to 5000 ms, then
    // records the marked count; perdeu keeps it from firing twice.
    frontEnd_.onStatus = [&](const std::string& s) {
        if (perdeu || s != "Recebe PGTO" || contaMarcadas() == "0") return;
        perdeu = true;
        central("alter database " + perdido.banco + " allow_connections false");
        central("select pg_terminate_backend(pid, 5000) from pg_stat_activity where datname = '" +
                perdido.banco + "' and pid <> " +
                std::to_string(PQbackendPID(testemunha.get())));
        marcadas = contaMarcadas();
    };
    // The hook is cleared after the first run, so the second run below goes through without it.
    pdv::ExecutaImportacao();
    frontEnd_.onStatus = nullptr;
    ASSERT_TRUE(perdeu);
    // The log is read before connections are allowed again, so it reflects the first run only.
    const std::string l = log();
    // Reopening lets queryValue below and the second run connect.
    central("alter database " + perdido.banco + " allow_connections true");

    // No connection attempt after the loss: nothing was refused by the closed database.
    EXPECT_EQ(l.find("not currently accepting connections"), std::string::npos) << l;
    // The loss itself must be logged.
    EXPECT_NE(l.find("conexão com o PDV perdida"), std::string::npos) << l;
    EXPECT_EQ(carimbo(perdido), "2020-01-02 03:04:05");
    // The sales marked before the loss stay marked; the one under way and the rest wait.
    EXPECT_EQ(pgtest::queryValue(perdido.banco, "select count(*) from venda where sincronizado"),
              marcadas);
    // The hook fires only once a count is nonzero, so marcadas lies between 1 and 4.
    EXPECT_LT(std::stoi(marcadas), 5);
    // The movement stays unexported because some of its sales were not imported.
    EXPECT_EQ(pgtest::queryValue(perdido.banco, "select exportado::text from movimentoacumulado"),
              "false");
    // The other PDV is served in full.
    EXPECT_TRUE(carimbadoAgora(outro)) << carimbo(outro);
    EXPECT_EQ(pgtest::queryValue(outro.banco, "select count(*) from venda where sincronizado"),
              "5");

    // The next run finishes what was left, without doubling what the first one wrote.
    pdv::ExecutaImportacao();
    EXPECT_EQ(pgtest::queryValue(perdido.banco, "select count(*) from venda where sincronizado"),
              "5");
    // Each total is 5 sales per PDV, so the sales already imported before the loss were not
    // inserted a second time.
    EXPECT_EQ(valorCentral("select count(*) from venda"), "10");
    EXPECT_EQ(valorCentral("select count(*) from pgtomovimentoecf"), "10");
    EXPECT_TRUE(carimbadoAgora(perdido)) << carimbo(perdido);
}

// The shared steps on a central dataset of operator rows.
class ImportacaoLinhaTest : public ImportFixture {};

// Movement 1 matches the row with code 3, so the query goes into Edit on it; movement 2 matches
// nothing, so the query goes into Insert with a new code taken from the sequence.
TEST_F(ImportacaoLinhaTest, InsereOuEditaAppendsOnlyWhenNoRowMatches) {
    central("insert into operadordecaixa (codoperadordecaixa, codmovimentoacumulado, "
            "datahoraaberutra) values (3, 1, '2024-05-01 09:00:00')");
    db::Query q(pdv::DM1().ZConnection1, "q");
    q.setSql("select * from operadordecaixa where codmovimentoacumulado = :m");
    struct Caso {
        int movimento;
        db::Query::State estado;
        const char* codigo;
    };
    const Caso casos[] = {{1, db::Query::State::Edit, "3"}, {2, db::Query::State::Insert, "4"}};
    // The row was inserted with an explicit code, so the sequence never moved; after setval to 3
    // the next value is 4.
    central("select setval('operadordecaixa_codoperadordecaixa_seq', 3)");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.movimento);
        // The query is closed and reopened so that the new parameter value selects the rows.
        q.close();
        q.param("m").setInteger(c.movimento);
        q.open();
        pdv::InsereOuEdita(q);
        EXPECT_EQ(q.state(), c.estado);
        EXPECT_EQ(q.fieldByName("codoperadordecaixa").asString(), c.codigo);
        // Cancelling drops the pending edit or insert, so nothing is written and each case sees
        // the same single row.
        q.cancel();
    }
    EXPECT_EQ(log(), "");
}

// InsereOuEdita runs on a query that was never opened; rfind at position 0 checks that the log
// starts with its name and a space.
TEST_F(ImportacaoLinhaTest, InsereOuEditaLogsItsFailureUnderItsName) {
    db::Query q(pdv::DM1().ZConnection1, "q");
    q.setSql("select * from operadordecaixa");
    pdv::InsereOuEdita(q);  // never opened
    EXPECT_EQ(log().rfind("InsereOuEdita ", 0), 0u) << log();
}

// Called twice on a list holding "antigo", the list ends equal to the import names alone, so each
// call replaces the list and does not append to it.
TEST_F(ImportacaoLinhaTest, GetIgnoraReplacesTheListWithTheImportNames) {
    pdv::ListaIgnora lista = {"antigo"};
    pdv::GetIgnora(lista);
    pdv::GetIgnora(lista);
    EXPECT_EQ(lista, (pdv::ListaIgnora{"codvenda", "codmovimentoacumulado", "codnfce",
                                        "codxmlvenda", "codpgtomovimentoecf", "codcontasarecebeer",
                                        "codcheque", "sequencia", "codoperadordecaixa",
                                        "voltouestoque", "baixouestoque", "codproducao",
                                        "codlivrocaixa"}));
}

}  // namespace
}  // namespace importtest
