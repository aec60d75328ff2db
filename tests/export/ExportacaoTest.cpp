// The export machinery and run against central and PDV databases of the real schema.
#include <gtest/gtest.h>

#include "ExportFixture.h"
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "export/Catalogo.h"
#include "export/LoteIncremental.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"
#include "motor/Paralelo.h"
#include "motor/ReservaContextos.h"

namespace pdvtest {
namespace {

// Fixture with one PDV registered as register 1 ('001'); each test drives single table exports or
// whole runs against it and compares the PDV's rows with the central database's rows.
class Exportacao : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        // The name of the PDV's database, used by atPdv and prepare.
        pdv1 = addPdv(1, "001");
    }
    // Positions the roster on the first PDV, connects it and reads the central versions.
    void prepare(int slotValue) {
        auto& dm = pdv::DM1();
        dm.QListaCaixa.refresh();
        dm.QListaCaixa.first();
        ASSERT_TRUE(conecta(pdv1));
        // Closing and reopening makes the central versions query read again, so versions logged
        // since the last open are seen; the tests repeat this after each central change.
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        // Every slot gets the same value, so -1 makes each table a full copy and 0 makes it
        // incremental from the log's start; tests then set single slots to the central version to
        // export only later changes.
        pdv::Versoes(sessao()).fill(slotValue);
    }
    // The highest id in the given central log table, or 0 when the log is empty (a truncated
    // offline_setor gives 0).
    int centralVersion(const std::string& log) {
        return std::stoi(cval("select coalesce(max(id), 0) from " + log));
    }
    // The qualified name reaches the base's member, which this helper of the same name hides; rows
    // come back as text with each row ending in "|\n", as the expected strings below show.
    std::string central(const std::string& select) { return rowsOf(this->ExportTest::central, select); }
    std::string atPdv(const std::string& select) { return rowsOf(pdv1, select); }

    std::string pdv1;
};

// Both queries order by key, so the PDV's text and the central text compare line by line.
const char* const kSetor = "select codsetor, descricao from setor order by 1";
const char* const kBarras = "select codcodigobarra, codproduto, codigobarra from codigobarra order by 1";

TEST_F(Exportacao, FullCopyLoadsAnEmptyTableInBulkAndUpdatesANonEmptyOneRowByRow) {
    csql("insert into codigobarra values (1, 10, '111'), (2, 20, '222'), (3, 30, '333')");
    // A statement-level trigger counts INSERT and UPDATE statements on the PDV's codigobarra,
    // telling a single COPY apart from row-by-row writes.
    psql(pdv1, "create table stmts (n int); insert into stmts values (0);"
               "create function count_stmt() returns trigger language plpgsql as "
               "$$ begin update stmts set n = n + 1; return null; end $$;"
               "create trigger ts after insert or update on codigobarra "
               "for each statement execute function count_stmt();");
    prepare(-1);
    ASSERT_TRUE(pdv::ExportaCodigobarra(sessao()));
    EXPECT_EQ(atPdv(kBarras), central(kBarras));
    EXPECT_EQ(pval(pdv1, "select n from stmts"), "1");  // one COPY
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SCodigoBarra], centralVersion("offline_codigobarra"));

    // The PDV drifts from central: one row changed, one deleted and one only on the PDV; the
    // counter restarts from 0.
    psql(pdv1, "update codigobarra set codigobarra = 'old' where codcodigobarra = 2;"
               "delete from codigobarra where codcodigobarra = 3;"
               "insert into codigobarra values (99, 1, 'pdv only'); update stmts set n = 0;");
    prepare(-1);
    ASSERT_TRUE(pdv::ExportaCodigobarra(sessao()));
    // A full copy into a non-empty table keeps rows that exist only on the PDV, such as 99.
    EXPECT_EQ(atPdv(kBarras), central(kBarras) + "99|1|pdv only|\n");
    // Row 1 matches central and gets no statement, so only two statements run: the update of row 2
    // and the insert of row 3.
    EXPECT_EQ(pval(pdv1, "select n from stmts"), "2");  // row 2 updated, row 3 inserted
}

TEST_F(Exportacao, IncrementalEntriesInBothVariantsAndLogForms) {
    struct Case {
        const char* name;
        const char* change;  // central statements after the PDV is in step
    };
    const Case cases[] = {
        {"insert", "insert into setor values (5, 'five'); insert into codigobarra values (5, 1, '5')"},
        {"update", "update setor set descricao = 'one!' where codsetor = 1;"
                   "update codigobarra set codigobarra = '1!' where codcodigobarra = 1"},
        {"delete", "delete from setor where codsetor = 2; delete from codigobarra where codcodigobarra = 2"},
        {"delete and re-create",
         "delete from setor where codsetor = 1; insert into setor values (1, 'again');"
         "delete from codigobarra where codcodigobarra = 1; insert into codigobarra values (1, 7, 'again')"},
        {"update then delete",
         "update setor set descricao = 'x' where codsetor = 1; delete from setor where codsetor = 1;"
         "update codigobarra set codigobarra = 'x' where codcodigobarra = 1;"
         "delete from codigobarra where codcodigobarra = 1"},
        {"created and deleted between runs",
         "insert into setor values (8, 'short'); delete from setor where codsetor = 8;"
         "insert into codigobarra values (8, 1, 'short'); delete from codigobarra where codcodigobarra = 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Central and PDV start each case with identical rows, so only the case's change is left
        // to export.
        csql("delete from setor; delete from codigobarra;"
             "insert into setor values (1, 'one'), (2, 'two');"
             "insert into codigobarra values (1, 1, '1'), (2, 2, '2')");
        psql(pdv1, "delete from setor; delete from codigobarra;"
                   "insert into setor values (1, 'one'), (2, 'two');"
                   "insert into codigobarra values (1, 1, '1'), (2, 2, '2')");
        prepare(0);
        // Setting the slots to the current log maximum makes the export read only the entries the
        // change adds next.
        pdv::Versoes(sessao())[pdv::SSetor] = centralVersion("offline_setor");
        pdv::Versoes(sessao())[pdv::SCodigoBarra] = centralVersion("offline_codigobarra");
        csql(c.change);
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        ASSERT_TRUE(pdv::ExportaSetor(sessao()));
        ASSERT_TRUE(pdv::ExportaCodigobarra(sessao()));
        EXPECT_EQ(atPdv(kSetor), central(kSetor));
        EXPECT_EQ(atPdv(kBarras), central(kBarras));
        EXPECT_EQ(pdv::Versoes(sessao())[pdv::SSetor], centralVersion("offline_setor"));
        EXPECT_EQ(pdv::Versoes(sessao())[pdv::SCodigoBarra], centralVersion("offline_codigobarra"));
    }
    // No case may create the error log file at all.
    EXPECT_FALSE(std::filesystem::exists(pdv::CaminhoLogErros())) << log();
}

TEST_F(Exportacao, SlotAtCentralVersionIsLeftAloneAndMinusOneCopiesAnEmptyLog) {
    csql("insert into grupo values (1, 'g', null)");
    prepare(0);
    const int v = centralVersion("offline_grupo");
    // A slot already at the central version means nothing to do: the status stays "before", no row
    // is copied and the slot is unchanged.
    pdv::Versoes(sessao())[pdv::SGrupo] = v;
    fe.setStatus("before");
    ASSERT_TRUE(pdv::ExportaGrupo(sessao()));
    EXPECT_EQ(fe.status(), "before");
    EXPECT_EQ(pval(pdv1, "select count(*) from grupo"), "0");
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SGrupo], v);

    // Empty central log: version 0, a PDV at -1 still gets its full copy.
    psql(pdv1, "insert into setor values (9, 'stale')");
    csql("insert into setor values (1, 'a')");
    // After truncation the central version is 0, yet a slot at -1 still triggers a full copy; the
    // PDV-only row 9 survives it and the slot ends at 0.
    csql("truncate offline_setor");
    pdv::QVersaoCentral(sessao()).close();
    pdv::QVersaoCentral(sessao()).open();
    pdv::Versoes(sessao())[pdv::SSetor] = -1;
    ASSERT_TRUE(pdv::ExportaSetor(sessao()));
    EXPECT_EQ(fe.status(), "Exportando Setor");
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SSetor], 0);
    EXPECT_EQ(atPdv(kSetor), "1|a|\n9|stale|\n");
}

TEST_F(Exportacao, FailureInTheMiddleOfTheLogKeepsEarlierEntriesAndTheSlot) {
    prepare(0);
    pdv::Versoes(sessao())[pdv::SSetor] = centralVersion("offline_setor");
    const int before = pdv::Versoes(sessao())[pdv::SSetor];
    csql("insert into setor select g, 's' || g from generate_series(1, 8) g");
    // The PDV refuses setor 5, so entries 1 to 4 are applied, 5 to 8 are not, and the export still
    // returns true.
    psql(pdv1, "create function refuse() returns trigger language plpgsql as "
               "$$ begin if new.codsetor = 5 then raise exception 'setor 5 refused'; end if; "
               "return new; end $$;"
               "create trigger r before insert on setor for each row execute function refuse();");
    pdv::QVersaoCentral(sessao()).close();
    pdv::QVersaoCentral(sessao()).open();
    ASSERT_TRUE(pdv::ExportaSetor(sessao()));
    EXPECT_EQ(pval(pdv1, "select string_agg(codsetor::text, ',' order by 1) from setor"), "1,2,3,4");
    // The slot stays at its old version, so the entries that failed are still pending for the next
    // export.
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SSetor], before);
    EXPECT_NE(log().find("ExportaSetor "), std::string::npos);
    EXPECT_NE(log().find("setor 5 refused"), std::string::npos);

    psql(pdv1, "drop trigger r on setor");
    // With the trigger gone, the same pending entries go through and the slot reaches the central
    // version.
    ASSERT_TRUE(pdv::ExportaSetor(sessao()));
    EXPECT_EQ(atPdv(kSetor), central(kSetor));
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SSetor], centralVersion("offline_setor"));
}

TEST_F(Exportacao, FailedBulkLoadLeavesTheSlotAtMinusOne) {
    csql("insert into codigobarra values (1, 10, '111')");
    psql(pdv1, "create function refuse() returns trigger language plpgsql as "
               "$$ begin raise exception 'no load'; end $$;"
               "create trigger r before insert on codigobarra for each row execute function refuse();");
    prepare(-1);
    // A refused bulk load still returns true, but the slot stays at -1 and the failure is logged
    // under "CopiaTabela ", so the next run copies again.
    ASSERT_TRUE(pdv::ExportaCodigobarra(sessao()));
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SCodigoBarra], -1);
    EXPECT_NE(log().find("CopiaTabela "), std::string::npos);
}

TEST_F(Exportacao, StopBetweenEntriesLeavesTheSlotUnmoved) {
    prepare(0);
    pdv::Versoes(sessao())[pdv::SSetor] = centralVersion("offline_setor");
    const int before = pdv::Versoes(sessao())[pdv::SSetor];
    csql("insert into setor select g, 's' || g from generate_series(1, 6) g");
    pdv::QVersaoCentral(sessao()).close();
    pdv::QVersaoCentral(sessao()).open();
    int rows = 0;
    fe.onEvents = [&] {
        // Counts event callbacks while the progress range is the six new entries and asks to stop
        // on the third.
        if (fe.progressMax() == 6 && ++rows == 3) fe.stop = true;
    };
    // A stop is honoured between batches: batches of one entry stop between entries.
    pdv::DefineTamanhoLote(1);
    EXPECT_FALSE(pdv::ExportaSetor(sessao()));
    // Restored by hand because this fixture's TearDown does not reset the batch size.
    pdv::DefineTamanhoLote(0);
    // Batches of one entry let the stop take effect after three rows; the run returns false and
    // the slot is unmoved.
    EXPECT_EQ(pval(pdv1, "select count(*) from setor"), "3");
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SSetor], before);
}

class Run : public Exportacao {};

TEST_F(Run, EmptyRosterOnlyResetsTheWindow) {
    // With no offline PDV left, the run only clears the status to "" once and resets progress to
    // 0; no PDV gets an export stamp.
    csql("update caixa set pdvoffline = false");
    fe.setStatus("x");
    fe.setProgressPosition(5);
    pdv::ExecutaExportacao();
    EXPECT_EQ(fe.status(), "");
    EXPECT_EQ(fe.progressPosition(), 0);
    EXPECT_EQ(fe.statuses, (std::vector<std::string>{"x", ""}));
    EXPECT_EQ(cval("select coalesce(datahoraexportacao::text, '-') from caixa"), "-");
}

TEST_F(Run, UnreachablePdvIsSkippedAndEveryOtherStoresTheRunsVersions) {
    const std::string pdv2 = addPdv(2, "002");
    // Register 3 names a database that does not exist, so connecting to it fails.
    csql("insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
         "values (3, '000', 1, '127.0.0.1', true, 'no_such_database')");
    csql("insert into setor values (1, 'a')");
    const int versaoSetor = centralVersion("offline_setor");
    // The central database changes while the first PDV is exported.
    int started = 0;
    fe.onStatus = [&](const std::string& s) {
        // On the first PDV's start, central gains a second setor row mid-run.
        if (s == "Iniciando Exportaçao" && ++started == 1) csql("insert into setor values (2, 'b')");
    };
    pdv::ExecutaExportacao();
    // Only the two reachable PDVs get as far as "Iniciando Exportaçao".
    EXPECT_EQ(started, 2);
    for (const auto& db : {pdv1, pdv2}) {
        SCOPED_TRACE(db);
        // Both PDVs store the setor version read before the mid-run insert, and each PDV's caixa
        // holds one row.
        EXPECT_EQ(pval(db, "select versao_setor from caixa"), std::to_string(versaoSetor));
        EXPECT_EQ(pval(db, "select count(*) from caixa"), "1");
    }
    // Entries logged during the run still reach the PDVs exported after them.
    EXPECT_EQ(pval(pdv2, "select count(*) from setor"), "2");
    EXPECT_EQ(cval("select count(*) from caixa where datahoraexportacao is not null"), "2");
    EXPECT_EQ(cval("select coalesce(datahoraexportacao::text, '-') from caixa where codcaixa = 3"), "-");
    // The unreachable PDV is logged with its IP and database name, and gets no stamp.
    EXPECT_NE(log().find("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: no_such_database"), std::string::npos);
    EXPECT_EQ(fe.status(), "");
    EXPECT_EQ(fe.progressPosition(), 0);
}

TEST_F(Run, PdvWhoseVersionsCannotBeLoadedGetsNothing) {
    // Without this column the PDV's versions cannot be loaded, so it gets no rows and no stamp,
    // and the failure is logged under "CarregaVersoes ".
    psql(pdv1, "alter table caixa drop column versao_grupo");
    csql("insert into setor values (1, 'a')");
    pdv::ExecutaExportacao();
    EXPECT_EQ(pval(pdv1, "select count(*) from setor"), "0");
    EXPECT_EQ(cval("select coalesce(datahoraexportacao::text, '-') from caixa"), "-");
    EXPECT_NE(log().find("CarregaVersoes "), std::string::npos);
}

// What the pauses of a PDV side by side see: how many PDVs have begun their export.
struct Pausas {
    std::mutex m;
    std::condition_variable mudou;
    int iniciados = 0, emTabelas = 0, maximoEmTabelas = 0;
    bool esperouDemais = false;
};
// A global because esperaOTerceiro is passed as a plain function and cannot capture the test's
// local Pausas.
Pausas* pausas = nullptr;

// A PDV's closing pauses last until the PDV after the two at work has begun.
void esperaOTerceiro(int milissegundos) {
    // Only pauses of 500 ms are held; any other duration returns at once.
    if (milissegundos != 500) return;
    std::unique_lock<std::mutex> l(pausas->m);
    // Waits up to 10 seconds for a third PDV to begin; with two workers this only succeeds if a
    // PDV in its closing pauses frees its place. A timeout sets esperouDemais.
    if (!pausas->mudou.wait_for(l, std::chrono::seconds(10), [] { return pausas->iniciados >= 3; }))
        pausas->esperouDemais = true;
}

TEST_F(Run, SideBySideAPdvInItsClosingPausesGivesItsPlaceToTheNext) {
    const std::string pdv2 = addPdv(2, "002"), pdv3 = addPdv(3, "003");
    csql("insert into setor values (1, 'a')");
    Pausas p;
    pausas = &p;
    fe.onStatus = [&](const std::string& s) {
        std::lock_guard<std::mutex> l(p.m);
        if (s == "Iniciando Exportaçao") {
            ++p.iniciados;
            // emTabelas counts PDVs between "Iniciando Exportaçao" and "Salvando Versões", and
            // maximoEmTabelas keeps its peak.
            p.maximoEmTabelas = std::max(p.maximoEmTabelas, ++p.emTabelas);
        } else if (s == "Salvando Versões") {
            --p.emTabelas;
        }
        p.mudou.notify_all();
    };
    pdv::DefineEsperaExportacao(esperaOTerceiro);
    pdv::DefineParalelosOpcao(2);
    pdv::ExecutaExportacao();
    // Restores the default worker count, and the pointer is cleared before p goes out of scope.
    pdv::DefineParalelosOpcao(std::nullopt);
    pausas = nullptr;

    EXPECT_FALSE(p.esperouDemais) << "the third PDV waited for the pauses of the first two";
    EXPECT_EQ(p.iniciados, 3);
    EXPECT_EQ(p.maximoEmTabelas, 2);  // never more than two at their tables
    for (const auto& db : {pdv1, pdv2, pdv3}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(pval(db, "select count(*) from setor"), "1");
        EXPECT_EQ(pval(db, "select versao_setor from caixa"),
                  std::to_string(centralVersion("offline_setor")));
    }
    EXPECT_EQ(cval("select count(*) from caixa where datahoraexportacao is not null"), "3");
}

// The workers' contexts outlive a run; the next run in the same process, in the same sessions,
// reads the central changes of its own cycle.
TEST_F(Run, SideBySideTheNextRunInTheSameSessionsBringsWhatChangedSince) {
    const std::string pdv2 = addPdv(2, "002"), pdv3 = addPdv(3, "003");
    pdv::DefineParalelosOpcao(2);
    csql("insert into setor values (1, 'a')");
    pdv::ExecutaExportacao();
    // Three contexts remain after the run: two for the workers and one for a PDV in its closing
    // pauses.
    const std::size_t guardados = pdv::ContextosGuardados();
    EXPECT_EQ(guardados, 3u);  // two at work and one more for a PDV in its closing pauses
    csql("insert into setor values (2, 'b'); update setor set descricao = 'a2' where codsetor = 1");
    pdv::ExecutaExportacao();
    pdv::DefineParalelosOpcao(std::nullopt);
    // The second run reuses those contexts rather than adding more, yet still brings both the
    // insert and the update.
    EXPECT_EQ(pdv::ContextosGuardados(), guardados);
    for (const auto& db : {pdv1, pdv2, pdv3}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(pval(db, "select string_agg(descricao, ',' order by codsetor) from setor"), "a2,b");
        EXPECT_EQ(pval(db, "select versao_setor from caixa"),
                  std::to_string(centralVersion("offline_setor")));
    }
}

TEST_F(Run, StopRequestedMidRunStoresFinishedTablesAndWritesNoStamp) {
    csql("insert into setor values (1, 'a')");
    fe.onStatus = [&](const std::string& s) {
        // Setor is already done when Grupo starts, so its version is stored, while produto stays
        // at -1.
        if (s == "Exportando Grupo") fe.stop = true;
    };
    pdv::ExecutaExportacao();
    // An interrupted run writes no export stamp and still clears the status.
    EXPECT_EQ(cval("select coalesce(datahoraexportacao::text, '-') from caixa"), "-");
    EXPECT_EQ(pval(pdv1, "select versao_setor from caixa"), std::to_string(centralVersion("offline_setor")));
    EXPECT_EQ(pval(pdv1, "select versao_produto from caixa"), "-1");
    EXPECT_EQ(fe.status(), "");
}

}  // namespace
}  // namespace pdvtest
