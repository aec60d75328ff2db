// Pruning of the central change logs and the full copy of a PDV that missed pruned entries.
#include <gtest/gtest.h>

#include "ExportFixture.h"
#include "export/MotorExportacao.h"
#include "export/Retencao.h"
#include "motor/Conexao.h"

namespace pdvtest {
namespace {

// Fixture with two registered PDVs, whose database names are kept in pdv1 and pdv2 for psql calls.
// Its helpers read a change log's ids and pick one log's report out of a prune result.
class Retencao : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdv1 = addPdv(1, "001");
        pdv2 = addPdv(2, "002");
    }
    // Brings both PDVs up to date, so each holds its own caixa row with its versions.
    void exportAll() { pdv::ExecutaExportacao(); }

    // Ids come back comma-joined in ascending order. An empty log gives "" through coalesce, so a
    // fully pruned log compares as an empty string.
    std::string ids(const std::string& log) {
        return cval("select coalesce(string_agg(id::text, ',' order by id), '') from " + log);
    }
    int maxId(const std::string& log) { return std::stoi(cval("select max(id) from " + log)); }
    // Linear search by log name. It throws when no report matches, so a missing log fails the test
    // instead of yielding a reference to nothing.
    const pdv::PodaLog& logOf(const pdv::ResultadoPoda& r, const std::string& log) {
        for (const auto& p : r.logs)
            if (p.log == log) return p;
        throw std::runtime_error("no report for " + log);
    }

    std::string pdv1, pdv2;
};

const char* const kSetor = "select codsetor, descricao from setor order by 1";
const char* const kProduto = "select codproduto, descricao, preco from produto order by 1";
const char* const kBarras =
    "select codcodigobarra, codproduto, codigobarra from codigobarra order by 1";

// Versions are given as offsets into the six setor entries: 1 is the first entry's id,
// 6 the newest; -1 and NULL are stored as they are.
TEST_F(Retencao, DeletesEntriesAtOrBelowTheLowestPdvVersionButNeverTheNewest) {
    // Each case sets both PDVs' setor versions and lists which of the six entries must survive the
    // prune.
    struct Caso {
        const char* nome;
        const char* versaoPdv1;
        const char* versaoPdv2;
        std::vector<int> restantes;  // offsets of the entries that must survive
    };
    // Prune rule as the cases show it: the lower of the two versions decides. For "6" and "2",
    // entries 1 and 2 go and 3 to 6 stay. Even at "6", "6" the newest entry is kept. A version of
    // -1 or NULL keeps everything.
    const Caso casos[] = {
        {"both in the middle", "4", "4", {5, 6}},
        {"lowest PDV decides", "6", "2", {3, 4, 5, 6}},
        {"both current keep only the newest", "6", "6", {6}},
        {"a PDV that never received the table", "6", "-1", {1, 2, 3, 4, 5, 6}},
        {"a NULL version reads as 0", "6", "NULL", {1, 2, 3, 4, 5, 6}},
    };
    // One export first, so each PDV has its caixa row to write versions into.
    exportAll();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every case starts from an empty setor table and log. Ids are read relative to the first
        // new entry, since they need not start again at 1.
        csql("delete from setor; truncate offline_setor;");
        // Three inserts, one update, one delete and one more insert make exactly six log entries,
        // hence max = min + 5.
        csql(
            "insert into setor values (1, 'a'), (2, 'b'), (3, 'c');"
            "update setor set descricao = 'x' where codsetor = 1;"
            "delete from setor where codsetor = 2; insert into setor values (4, 'd')");
        const int primeiro = std::stoi(cval("select min(id) from offline_setor"));
        ASSERT_EQ(maxId("offline_setor"), primeiro + 5);
        // Offset o maps to primeiro + o - 1. For example, with primeiro 40, "4" becomes 43. "NULL"
        // and "-1" go into the SQL verbatim.
        auto versao = [&](const char* v) {
            const std::string s = v;
            return (s == "NULL" || s == "-1") ? s : std::to_string(primeiro + std::stoi(s) - 1);
        };
        psql(pdv1, "update caixa set versao_setor = " + versao(c.versaoPdv1));
        psql(pdv2, "update caixa set versao_setor = " + versao(c.versaoPdv2));

        const pdv::ResultadoPoda r = pdv::PodaAlteracoes();

        ASSERT_TRUE(r.executada) << r.motivo;
        // The result carries one report per version slot, whether or not that log lost anything.
        EXPECT_EQ(r.logs.size(), static_cast<std::size_t>(pdv::kSlotsVersao));
        std::string esperado;
        // Builds the expected id list. Survivors {5, 6} with primeiro 40 give "44,45".
        for (int o : c.restantes)
            esperado += (esperado.empty() ? "" : ",") + std::to_string(primeiro + o - 1);
        EXPECT_EQ(ids("offline_setor"), esperado);
        const pdv::PodaLog& setor = logOf(r, "offline_setor");
        // Deleted count is six minus the survivors, and the oldest remaining id is the first
        // survivor's. For {3, 4, 5, 6} that is 2 deleted and primeiro + 2.
        EXPECT_EQ(setor.apagadas, 6 - static_cast<long>(c.restantes.size()));
        EXPECT_EQ(setor.maisAntiga, primeiro + c.restantes.front() - 1);
    }
    // Checked after all cases: no prune in this table may have written the error log.
    EXPECT_FALSE(std::filesystem::exists(pdv::CaminhoLogErros())) << log();
}

TEST_F(Retencao, NothingIsPrunedWhenAPdvCannotBeReachedOrRead) {
    struct Caso {
        const char* nome;
        std::function<void()> estraga;
        const char* motivo;
    };
    // The first fault registers a third PDV whose database does not exist. The second removes a
    // version column pdv2's caixa row must have.
    const Caso casos[] = {
        {"unreachable",
         [this] {
             csql(
                 "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                 "nomedb) "
                 "values (3, '003', 1, '127.0.0.1', true, 'no_such_database')");
         },
         "PDV 003 (IP: 127.0.0.1 NOMEDB: no_such_database) inacessível"},
        {"versions unreadable",
         [this] { psql(pdv2, "alter table caixa drop column versao_grupo"); },
         "versões do PDV 002"},
    };
    // Two exports around an insert and an update leave offline_setor with two entries that every
    // PDV has already received.
    exportAll();
    csql("insert into setor values (1, 'a'); update setor set descricao = 'b'");
    exportAll();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        c.estraga();
        const std::string antes = ids("offline_setor");
        ASSERT_EQ(antes.find(','), antes.rfind(','));  // two entries, both held by every PDV

        const pdv::ResultadoPoda r = pdv::PodaAlteracoes();

        // A failure must stop the whole prune, leave the log untouched, and report its reason
        // three ways: in the result, in the error log, and as the single report line.
        EXPECT_FALSE(r.executada);
        EXPECT_NE(r.motivo.find(c.motivo), std::string::npos) << r.motivo;
        EXPECT_EQ(ids("offline_setor"), antes);
        EXPECT_NE(log().find("PodaAlteracoes "), std::string::npos);
        EXPECT_NE(log().find("nada podado: " + r.motivo), std::string::npos) << log();
        EXPECT_EQ(pdv::RelatorioPoda(r), std::vector<std::string>{"Nada podado: " + r.motivo});
        // Each fault is undone before the next case, so every case fails for its own reason only.
        csql("delete from caixa where codcaixa = 3");
        psql(pdv2, "alter table caixa add column if not exists versao_grupo integer default -1");
    }
}

// pdv2 leaves the roster, the central database deletes and changes rows, pdv1 receives it all
// and the logs are pruned; pdv2 comes back behind the oldest surviving entry.
TEST_F(Retencao, APdvBehindThePrunedRangeIsCopiedInFullAndACurrentOneStaysIncremental) {
    csql(
        "insert into setor values (1, 'a'), (2, 'b'), (3, 'c');"
        "insert into codigobarra values (1, 10, '111'), (2, 20, '222'), (3, 30, '333');"
        "insert into grupo values (1, 'G', 1);"
        "insert into produto (codproduto, codgrupo, descricao, preco) "
        "values (10, 1, 'P10', 2.5), (20, 1, 'P20', 3)");
    exportAll();
    ASSERT_EQ(rowsOf(pdv2, kSetor), rowsOf(central, kSetor));
    // pdv2's setor version before it leaves; the gap message later quotes it.
    const std::string versaoPdv2 = pval(pdv2, "select versao_setor from caixa");

    // pdvoffline false takes pdv2 off the roster, so it misses the changes that follow.
    csql("update caixa set pdvoffline = false where codcaixa = 2");
    csql(
        "delete from setor where codsetor = 2; update setor set descricao = 'A' where codsetor = 1;"
        "insert into setor values (4, 'd');"
        "delete from codigobarra where codcodigobarra = 2; insert into codigobarra values (4, 40, "
        "'444');"
        "delete from produto where codproduto = 20; update produto set preco = 4 where codproduto "
        "= 10");
    exportAll();
    // With pdv2 off the roster the prune still removes entries from both logs, so pdv2's stored
    // version falls behind the oldest surviving entry.
    const pdv::ResultadoPoda r = pdv::PodaAlteracoes();
    ASSERT_TRUE(r.executada) << r.motivo;
    ASSERT_GT(logOf(r, "offline_setor").apagadas, 0);
    ASSERT_GT(logOf(r, "offline_codigobarra").apagadas, 0);

    // Rows only a PDV holds show which path ran: the full copy of a gap removes them, the
    // incremental path never looks at them.
    psql(pdv1, "insert into setor values (91, 'pdv1 only')");
    psql(pdv2, "insert into setor values (92, 'pdv2 only')");
    // A product deleted through the full copy takes its PDV-side rows along, as its deletion
    // entry would have.
    psql(pdv2, "insert into alteracaoquantidade (codproduto) values (20), (10)");
    csql("update caixa set pdvoffline = true where codcaixa = 2");
    // Fresh changes after the prune give the current pdv1 something to receive incrementally.
    csql(
        "update setor set descricao = 'C' where codsetor = 3; insert into codigobarra values (5, "
        "50, '555')");
    exportAll();

    EXPECT_EQ(rowsOf(pdv2, kSetor), rowsOf(central, kSetor));
    EXPECT_EQ(rowsOf(pdv2, kBarras), rowsOf(central, kBarras));
    EXPECT_EQ(rowsOf(pdv2, kProduto), rowsOf(central, kProduto));
    EXPECT_EQ(pval(pdv2, "select string_agg(codproduto::text, ',') from alteracaoquantidade"),
              "10");
    // pdv1 keeps its own row 91, which proves it stayed incremental. pdv2 lost row 92 because its
    // table was copied whole.
    EXPECT_EQ(rowsOf(pdv1, kSetor), rowsOf(central, kSetor) + "91|pdv1 only|\n");
    EXPECT_EQ(rowsOf(pdv1, kBarras), rowsOf(central, kBarras));
    for (const auto& db : {pdv1, pdv2}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(pval(db, "select versao_setor from caixa"),
                  cval("select max(id) from offline_setor"));
    }
    const std::string texto = log();
    EXPECT_NE(texto.find("ExportaSetor "), std::string::npos) << texto;
    EXPECT_NE(
        texto.find("versão " + versaoPdv2 + " abaixo da entrada mais antiga de offline_setor"),
        std::string::npos)
        << texto;
    EXPECT_NE(texto.find("ExportaCodigobarra "), std::string::npos) << texto;
    // One gap message per table: pdv1 was not taken for a gap.
    EXPECT_EQ(texto.find("offline_setor", texto.find("offline_setor") + 1), std::string::npos)
        << texto;
}

TEST_F(Retencao, PruningAfterACycleFollowsTheSetting) {
    struct Caso {
        const char* podar;
        bool poda;
    };
    // Only the exact text "SIM" enables pruning; empty, lower-case and other values do not.
    const Caso casos[] = {{"SIM", true}, {"", false}, {"sim", false}, {"NAO", false}};
    exportAll();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.podar);
        // Each round adds two new entries, so a prune always has something to remove.
        csql("insert into setor values (1, 'a'); delete from setor where codsetor = 1");
        exportAll();
        const std::string antes = ids("offline_setor");
        pdv::DM1().configSincronismo.podar = c.podar;
        pdv::PodaAposCiclo();
        EXPECT_EQ(ids("offline_setor") == antes, !c.poda) << antes;
        if (c.poda) {
            // With both PDVs current after the export, a prune leaves only the newest entry.
            EXPECT_EQ(ids("offline_setor"), std::to_string(maxId("offline_setor")));
        }
    }
}

}  // namespace
}  // namespace pdvtest
