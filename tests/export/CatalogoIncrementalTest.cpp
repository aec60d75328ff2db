// Catalogue members after a PDV is current: what a second run sends, keeps and deletes.
#include <gtest/gtest.h>

#include "ExportFixture.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"

namespace pdvtest {
namespace {

// Lists the ncm rows by key, so the PDV's copy and the central table can be compared text for
// text.
const char* const kNcm = "select codncm, ncm, descricao from ncm order by 1";
// The PDV holds the client limit already worked out in limitecalculado, so its rows are compared
// with the central query below.
const char* const kClientePDV =
    "select codcliente, razaosocialnome, limite, limitecalculado from cliente order by 1";
// Works out on the central side the limit the PDV should hold: limite minus the open receivables
// (valorrecebido = 0). For example, client 1 has limit 100 and an open receivable of 30, which
// gives 70. Client 2 has no receivable, so coalesce turns the missing sum into 0 and the result
// stays 50.
const char* const kClienteCentral =
    "select c.codcliente, c.razaosocialnome, c.limite, "
    "c.limite - coalesce((select sum(valor) from contasareceber r where r.codcliente = "
    "c.codcliente and r.valorrecebido = 0), 0) from cliente c order by 1";

// Each test starts from a central database with one PDV, register 1, already registered. The
// central catalogue is seeded so that changes to a product, a promotion or a client reach
// dependent rows in several tables.
class CatalogoIncremental : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdv1 = addPdv(1, "001");
        // Product 30 has two barcodes (3 and 4), appears in two promotions and is linked both as a
        // final product and as an origin, so its deletion touches every kind of dependent row.
        csql("insert into emitente (codemitente, razaosocial, codcidade) values (1, 'Loja', 3);"
             "insert into cliente (codcliente, razaosocialnome, limite) values (1, 'C1', 100), "
             "(2, 'C2', 50);"
             "insert into contasareceber (codcliente, valor, valorrecebido) values (1, 30, 0);"
             "insert into setor values (1, 'S');"
             "insert into grupo values (1, 'G', 1);"
             "insert into produto (codproduto, codgrupo, descricao, preco) "
             "values (10, 1, 'P10', 2.5), (20, 1, 'P20', 3), (30, 1, 'P30', 4);"
             "insert into codigobarra values (1, 10, '789'), (2, 20, '790'), (3, 30, '791'), "
             "(4, 30, '792');"
             // 30 appears once as final and once as origin, so each link deletion shows.
             "insert into produtoorigemfinal (id, codprodutofinal, codprodutoorigem, quantidade) "
             "values (1, 10, 20, 1), (2, 30, 10, 1), (3, 10, 30, 1);"
             "insert into promocao values (1, 'A', '2024-01-01', '2024-12-31', false), "
             "(2, 'B', '2024-01-01', '2024-12-31', false), "
             "(3, 'C', '2024-01-01', '2024-12-31', false);"
             "insert into promocaoproduto (id, codpromocao, codproduto, precopromocao) "
             "values (1, 1, 10, 2), (2, 1, 20, 2), (3, 2, 10, 2), (4, 2, 30, 3), (5, 3, 20, 2);"
             "insert into ncm (ncm, descricao) values ('1', 'a'), ('2', 'b');"
             "insert into configuracaonfce default values;");
        // Quantity changes exist only on the PDV.
        psql(pdv1, "insert into alteracaoquantidade (codproduto) values (10), (30), (20), (30)");
    }

    // One complete export pass over every register. Most tests run it once to bring the PDV up to
    // date and again after a central edit, to see what the incremental pass changes.
    void run() { pdv::ExecutaExportacao(); }

    // Connected to the PDV with its stored versions loaded, as the run does before a table.
    void connectWithStoredVersions() {
        // Reproduces the state a run is in before it exports a table, so that a single Exporta*
        // call can be driven by hand.
        auto& dm = pdv::DM1();
        // Refreshes the register list and then moves to its first row, so the connection targets
        // register 1.
        dm.QListaCaixa.refresh();
        dm.QListaCaixa.first();
        ASSERT_TRUE(conecta(pdv1));
        // Closes and then reopens the version query on this session, so that the versions loaded
        // next come from a fresh open.
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        // Loads the PDV's stored versions. A version of -1 makes the next export of that table a
        // full copy.
        ASSERT_TRUE(pdv::CarregaVersoes(sessao()));
    }

    // Failures are written to the error log file, so the file existing means something was logged.
    // Most tests expect it to be absent.
    bool logged() const { return std::filesystem::exists(pdv::CaminhoLogErros()); }

    std::string pdv1;
};

TEST_F(CatalogoIncremental, NcmIsReloadedOnlyWhenTheRowCountsDiffer) {
    run();
    ASSERT_EQ(rowsOf(pdv1, kNcm), rowsOf(central, kNcm));
    // The PDV's ncm now differs from central in content but not in row count. Any row write or
    // truncate on ncm increments escritas.n.
    psql(pdv1, "update ncm set descricao = 'pdv' where ncm = '1';"
               "create table escritas (n int); insert into escritas values (0);"
               "create function conta() returns trigger language plpgsql as "
               "$$ begin update escritas set n = n + 1; return null; end $$;"
               "create trigger te after insert or update or delete on ncm "
               "for each row execute function conta();"
               "create trigger tt after truncate on ncm for each statement execute function conta();");
    run();
    // With equal counts the run must leave ncm alone: no trigger fired, and the PDV keeps its
    // edited description.
    EXPECT_EQ(pval(pdv1, "select n from escritas"), "0");
    EXPECT_EQ(pval(pdv1, "select descricao from ncm where ncm = '1'"), "pdv");

    struct Caso {
        const char* nome;
        bool noPdv;
        const char* sql;
    };
    const Caso casos[] = {
        {"PDV holds a row more", true,
         "insert into ncm (codncm, ncm, descricao) values (99, '9', 'pdv only')"},
        {"central holds a row more", false,
         "insert into ncm (codncm, ncm, descricao) values (3, '3', 'c')"},
    };
    // The cases run in sequence. After the first case the PDV matches central again, and the
    // second case makes the counts differ once more, this time on the central side.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The description is edited again before each run, so matching central afterwards shows a
        // real reload, not leftover rows.
        psql(pdv1, "update ncm set descricao = 'pdv' where ncm = '1'");
        if (c.noPdv) psql(pdv1, c.sql); else csql(c.sql);
        // The counter is reset so that the nonzero check counts only this run's writes.
        psql(pdv1, "update escritas set n = 0");
        run();
        EXPECT_EQ(rowsOf(pdv1, kNcm), rowsOf(central, kNcm));
        EXPECT_NE(pval(pdv1, "select n from escritas"), "0");
    }
    EXPECT_FALSE(logged()) << log();
}

// For each one-row configuration table, viaja selects the columns that come from central and doPdv
// selects the columns the PDV keeps as its own.
TEST_F(CatalogoIncremental, SingleRowTablesFollowTheCentralRowOnlyAfterItChanges) {
    struct Caso {
        const char* tabela;
        const char* editaPdv;
        const char* editaCentral;
        const char* viaja;     // what must equal the central row once it changed
        const char* doPdv;     // what the PDV keeps as its own
        const char* esperado;
    };
    const Caso casos[] = {
        {"configuracao", "update configuracao set razaosocial = 'pdv', versaobanco = '7', codconfiguracao = 5",
         "update configuracao set razaosocial = 'Central', restaurante = true",
         "select to_jsonb(c) - 'versaobanco' - 'codconfiguracao' from configuracao c",
         "select codconfiguracao || ',' || versaobanco from configuracao", "5,7"},
        {"configuracao2", "update configuracao2 set temposincronismopdv = 1, codconfiguracao = 5",
         "update configuracao2 set temposincronismopdv = 45000, pdvconfirmaimpressaotef = true",
         "select to_jsonb(c) - 'codconfiguracao' from configuracao2 c",
         "select codconfiguracao from configuracao2", "5"},
        {"configuracaonfce", "update configuracaonfce set codconfiguracao = 5",
         "update configuracaonfce set codconfiguracao = codconfiguracao + 10",
         "select to_jsonb(c) - 'codconfiguracao' from configuracaonfce c",
         "select codconfiguracao from configuracaonfce", "5"},
    };
    // With no configuracaonfce row on the PDV, the first run must add one. The row count check
    // then confirms there is exactly one.
    psql(pdv1, "delete from configuracaonfce");  // a PDV without the row gets one appended
    run();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tabela);
        const std::string conta = std::string("select count(*) from ") + c.tabela;
        EXPECT_EQ(pval(pdv1, conta), "1");
        EXPECT_EQ(rowsOf(pdv1, c.viaja), rowsOf(central, c.viaja));
    }
    for (const auto& c : casos) psql(pdv1, c.editaPdv);
    std::vector<std::string> antes;
    // Snapshot of each PDV row after the local edits. With no central change, the next run must
    // leave the rows exactly like this.
    for (const auto& c : casos) antes.push_back(rowsOf(pdv1, std::string("select * from ") + c.tabela));
    run();  // no central change: the PDV's edits stay
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        SCOPED_TRACE(casos[i].tabela);
        EXPECT_EQ(rowsOf(pdv1, std::string("select * from ") + casos[i].tabela), antes[i]);
    }
    // For configuracaonfce, the central edit touches only codconfiguracao, which the PDV keeps.
    // That is still a central change, yet the PDV keeps its own 5.
    for (const auto& c : casos) csql(c.editaCentral);
    run();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tabela);
        EXPECT_EQ(rowsOf(pdv1, c.viaja), rowsOf(central, c.viaja));
        // The PDV-owned columns survive the central update. For configuracao that means
        // codconfiguracao 5 and versaobanco 7, giving "5,7".
        EXPECT_EQ(pval(pdv1, c.doPdv), c.esperado);
        EXPECT_EQ(pval(pdv1, std::string("select count(*) from ") + c.tabela), "1");
    }
    // The PDV's versaobanco of 7 never travels back to central.
    EXPECT_NE(cval("select versaobanco from configuracao"), "7");
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, EmptyPdvConfigurationRowIsAppendedWithTheCentralKey) {
    // configuracao's key has no default; configuracao2's sequence would give the PDV its own.
    csql("update configuracao2 set codconfiguracao = 7");
    // Both tables are emptied on the PDV, so the run has to append each row, including the central
    // key.
    psql(pdv1, "delete from configuracao; delete from configuracao2");
    run();
    for (const char* tabela : {"configuracao", "configuracao2"}) {
        SCOPED_TRACE(tabela);
        const std::string linha =
            std::string("select to_jsonb(c) - 'versaobanco' from ") + tabela + " c";
        EXPECT_EQ(pval(pdv1, std::string("select count(*) from ") + tabela), "1");
        EXPECT_EQ(rowsOf(pdv1, linha), rowsOf(central, linha));
    }
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, PartCopiedRowStopsItsTableUntilItCopiesWhole) {
    struct Caso {
        const char* tabela;  // gets a column "teto" that the PDV holds in 32 bits only
        const char* edita;   // central edits; teto above 2^31 cannot be copied
        const char* conserta;
        const char* veja;
        const char* aposFalha;
        const char* aposConserto;
        const char* rotulo;
        const char* versao;
    };
    const Caso casos[] = {
        {"promocao",
         "update promocao set descricao = 'antes' where codpromocao = 2;"
         "update promocao set descricao = 'nova', teto = 5000000000 where codpromocao = 1;"
         "update promocao set descricao = 'depois' where codpromocao = 3",
         "update promocao set teto = 5 where codpromocao = 1",
         "select string_agg(descricao || ':' || coalesce(teto::text, '-'), ',' "
         "order by codpromocao) from promocao",
         "A:-,antes:-,C:-", "nova:5,antes:-,depois:-", "ExportaPromocao", "versao_promocao"},
        {"configuracao2", "update configuracao2 set temposincronismopdv = 45000, teto = 5000000000",
         "update configuracao2 set teto = 5",
         "select temposincronismopdv || ':' || coalesce(teto::text, '-') from configuracao2",
         "60000:-", "45000:5", "ExportaConfiguracao2", "versao_configuracao2"},
    };
    for (const auto& c : casos) {
        // teto is a bigint on central but an integer on the PDV. Any central value above
        // 2147483647 cannot be written into the PDV row.
        csql(std::string("alter table ") + c.tabela + " add column teto bigint");
        psql(pdv1, std::string("alter table ") + c.tabela + " add column teto integer");
    }
    // The first run copies teto as null, so each case starts with the PDV current.
    run();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tabela);
        const std::string versao = std::string("select ") + c.versao + " from caixa";
        // The table's stored version before the failing run. It must stay the same, so the next
        // run tries the same changes again.
        const std::string antes = pval(pdv1, versao);
        fe.alerts.clear();
        // For promocao the edits are made to rows 2, 1 and 3 in that order. The expected
        // "A:-,antes:-,C:-" shows that row 2 was written, while the failing row 1 and the later
        // row 3 were not.
        csql(c.edita);
        run();
        EXPECT_EQ(pval(pdv1, c.veja), c.aposFalha);
        // The version does not move past a change that was only partly copied.
        EXPECT_EQ(pval(pdv1, versao), antes);
        // The log names both the export routine's label and the column that failed.
        EXPECT_NE(log().find(c.rotulo), std::string::npos) << log();
        EXPECT_NE(log().find("teto"), std::string::npos) << log();
        // Exactly one alert is raised, and its text is just the column name.
        ASSERT_EQ(fe.alerts.size(), 1u);
        EXPECT_EQ(fe.alerts[0].text, "teto");
        // With teto set to 5 the row fits. The next run then copies every pending change and
        // advances the version.
        csql(c.conserta);
        run();
        EXPECT_EQ(pval(pdv1, c.veja), c.aposConserto) << log();
        EXPECT_NE(pval(pdv1, versao), antes);
    }
}

TEST_F(CatalogoIncremental, DeletedProductTakesEachKindOfDependentRow) {
    run();
    // Every link was copied: 10<20, 30<10 and 10<30.
    ASSERT_EQ(pval(pdv1, "select count(*) from produtoorigemfinal"), "3");
    // The central links stay on purpose: only the product's deletion may remove them.
    csql("delete from produto where codproduto = 30");
    run();
    // After product 30 is deleted, links 2 and 3 (where 30 is the final product or the origin),
    // barcodes 3 and 4, promotion item 4 (2:30) and both of 30's quantity changes are all gone.
    // The quantity changes were inserted as 10,30,20,30, so ordering by key leaves "10,20".
    const std::pair<const char*, const char*> restantes[] = {
        {"select string_agg(codproduto::text, ',' order by 1) from produto", "10,20"},
        {"select string_agg(codprodutofinal || '<' || codprodutoorigem, ',' order by id) "
         "from produtoorigemfinal", "10<20"},
        {"select string_agg(codproduto::text, ',' order by codalteracaoquantidade) "
         "from alteracaoquantidade", "10,20"},
        {"select string_agg(codcodigobarra::text, ',' order by 1) from codigobarra", "1,2"},
        {"select string_agg(codpromocao || ':' || codproduto, ',' order by id) from promocaoproduto",
         "1:10,1:20,2:10,3:20"},
    };
    for (const auto& [sql, esperado] : restantes) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(pval(pdv1, sql), esperado);
    }
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, ProductDeletedAndCreatedAgainArrivesWithItsNewData) {
    run();
    // Product 30 is deleted with its barcodes and created again with new data and a new barcode 5.
    // Product 10 gets only a price update.
    csql("delete from codigobarra where codproduto = 30;"
         "delete from produto where codproduto = 30;"
         "insert into produto (codproduto, codgrupo, descricao, preco, precominimo) "
         "values (30, 1, 'P30 nova', 7.5, 6);"
         "insert into codigobarra values (5, 30, '793');"
         "update produto set preco = 9 where codproduto = 10;");
    run();
    const char* const produtos =
        "select codproduto, codgrupo, descricao, preco, precominimo from produto order by 1";
    // Only the columns set on central are compared. After the run the recreated 30 carries its new
    // description and prices, not the old row.
    EXPECT_EQ(rowsOf(pdv1, produtos), rowsOf(central, produtos));
    const char* const barras = "select * from codigobarra order by 1";
    // Barcodes 3 and 4 are gone on the PDV and barcode 5 has arrived.
    EXPECT_EQ(rowsOf(pdv1, barras), rowsOf(central, barras));
    // The deletion entry ran (30's quantity changes went); the plain update deleted nothing.
    EXPECT_EQ(pval(pdv1, "select string_agg(codproduto::text, ',' order by codalteracaoquantidade) "
                         "from alteracaoquantidade"),
              "10,20");
    EXPECT_FALSE(logged()) << log();
}

// The links of a recreated product are not in their own tables' change logs, so they must still
// come back in the same run that restores the product.
TEST_F(CatalogoIncremental, ProductCreatedAgainGetsBackItsUnchangedLinksInTheSameRun) {
    run();
    // The links stay untouched centrally, so their own change logs hold nothing new.
    csql("delete from produto where codproduto = 30;"
         "insert into produto (codproduto, codgrupo, descricao, preco) values (30, 1, 'P30', 4)");
    run();
    const char* const tabelas[] = {
        "select * from codigobarra order by 1",
        "select * from produtoorigemfinal order by id",
        "select id, codpromocao, codproduto, precopromocao from promocaoproduto order by id",
    };
    for (const char* sql : tabelas) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(rowsOf(pdv1, sql), rowsOf(central, sql));
    }
    // Product 30's quantity changes exist only on the PDV, so they do not come back after the
    // deletion.
    EXPECT_EQ(pval(pdv1, "select string_agg(codproduto::text, ',' order by codalteracaoquantidade) "
                         "from alteracaoquantidade"),
              "10,20");
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, DeletedPromotionTakesItsItemsOnThePdv) {
    run();
    struct Caso {
        const char* nome;
        const char* sql;
        const char* promocoes;
        const char* itens;
    };
    // The cases build on each other. The second case starts with promotion 1 already gone.
    const Caso casos[] = {
        // Items left centrally: only the promotion's own deletion can remove them.
        {"items kept centrally", "delete from promocao where codpromocao = 1", "2,3", "2:10,2:30,3:20"},
        {"edited, then deleted with its items",
         "update promocao set descricao = 'x' where codpromocao = 2;"
         "delete from promocaoproduto where codpromocao = 2;"
         "delete from promocao where codpromocao = 2",
         "3", "3:20"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        csql(c.sql);
        run();
        // The first case ends with promotions 2 and 3 and items 2:10, 2:30 and 3:20, even though
        // promotion 1's items are still on central.
        EXPECT_EQ(pval(pdv1, "select string_agg(codpromocao::text, ',' order by 1) from promocao"),
                  c.promocoes);
        EXPECT_EQ(pval(pdv1, "select string_agg(codpromocao || ':' || codproduto, ',' order by id) "
                             "from promocaoproduto"),
                  c.itens);
    }
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, EmitenteShowsItsStatusOnTheFullCopyOnly) {
    run();
    csql("update emitente set razaosocial = 'Loja Nova' where codemitente = 1;"
         "insert into emitente (codemitente, razaosocial) values (2, 'Filial')");
    const char* const emitentes = "select * from emitente order by 1";

    connectWithStoredVersions();
    // A stored version that is not -1 sends ExportaEmitente down its incremental path.
    ASSERT_GE(pdv::Versoes(sessao())[pdv::SEmitente], 0);
    // A known status is set and the counters are cleared, so any status or progress the call
    // reports can be seen.
    fe.setStatus("antes");
    fe.statuses.clear();
    fe.progressMoves = 0;
    ASSERT_TRUE(pdv::ExportaEmitente(sessao()));
    EXPECT_EQ(rowsOf(pdv1, emitentes), rowsOf(central, emitentes));
    // The incremental copy brings in the new and changed rows without reporting a status or moving
    // the progress bar.
    EXPECT_TRUE(fe.statuses.empty());
    EXPECT_EQ(fe.status(), "antes");
    EXPECT_EQ(fe.progressMoves, 0);

    // The PDV edit makes sure the full copy below really rewrites the rows.
    psql(pdv1, "update emitente set razaosocial = 'pdv'");
    // A version of -1 forces a full copy. Only that path reports "Exportando Emitente", and it
    // still never moves the progress bar.
    pdv::Versoes(sessao())[pdv::SEmitente] = -1;
    ASSERT_TRUE(pdv::ExportaEmitente(sessao()));
    EXPECT_EQ(rowsOf(pdv1, emitentes), rowsOf(central, emitentes));
    EXPECT_EQ(fe.statuses, std::vector<std::string>{"Exportando Emitente"});
    EXPECT_EQ(fe.progressMoves, 0);
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, ClienteDeletionsComeFirstAndReceivablesResendTheLimit) {
    run();
    ASSERT_EQ(rowsOf(pdv1, kClientePDV), rowsOf(central, kClienteCentral));
    struct Caso {
        const char* nome;
        const char* sql;
        const char* limite1;
    };
    // The cases run in sequence. In the first, client 1 comes back with limit 200 and the open
    // receivable of 30, giving 170. Client 2 goes, and client 3 nets to nothing. The second case
    // changes only receivables: a new open 20 gives 200-30-20 = 150. In the third, everything is
    // paid, so the limit is the full 200.
    const Caso casos[] = {
        {"1 deleted and created again, 2 deleted, 3 created and deleted",
         "delete from cliente where codcliente = 1;"
         "insert into cliente (codcliente, razaosocialnome, limite) values (1, 'C1 nova', 200);"
         "delete from cliente where codcliente = 2;"
         "insert into cliente (codcliente, razaosocialnome, limite) values (3, 'C3', 10);"
         "delete from cliente where codcliente = 3",
         "170"},
        {"new open receivable",
         "insert into contasareceber (codcliente, valor, valorrecebido) values (1, 20, 0)", "150"},
        {"receivables paid", "update contasareceber set valorrecebido = valor where codcliente = 1",
         "200"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        csql(c.sql);
        run();
        // A receivable change alone, with the client row untouched, must still resend the
        // recalculated limit.
        EXPECT_EQ(rowsOf(pdv1, kClientePDV), rowsOf(central, kClienteCentral));
        EXPECT_EQ(pval(pdv1, "select limitecalculado from cliente where codcliente = 1"), c.limite1);
    }
    // After all the cases, only client 1 remains on the PDV.
    EXPECT_EQ(pval(pdv1, "select string_agg(codcliente::text, ',' order by 1) from cliente"), "1");
    EXPECT_FALSE(logged()) << log();
}

TEST_F(CatalogoIncremental, CaixaKeepsThePdvsOperatingColumnsAndOnlyItsOwnRow) {
    // Central also holds register 7, but the PDV must receive only its own row.
    csql("insert into caixa (codcaixa, numerocaixa, codmodeloserie) values (7, '007', 1)");
    run();
    ASSERT_EQ(pval(pdv1, "select string_agg(codcaixa::text, ',') from caixa"), "1");

    struct Coluna {
        const char* nome;
        const char* noPdv;
        const char* noCentral;
    };
    const Coluna colunas[] = {
        {"status", "Ocupado", "Central"},
        {"codvenda", "77", "1"},
        {"modeloimpressoragaveta", "pdvM", "cM"},
        {"portaimpressoragaveta", "COM1", "COM9"},
        {"tamanhofontelistaprodutos", "12", "9"},
        {"negritofontelistaprodutos", "true", "false"},
        {"diaaberto", "true", "false"},
        {"datadiaaberto", "2024-05-01 00:00:00", "2023-01-01 00:00:00"},
        {"operadoraberto", "true", "false"},
        {"codfuncionarioaberturadia", "12", "99"},
        {"emcontigencia", "true", "false"},
        {"datahoraentradacontigencia", "2024-05-01 10:00:00", "2023-01-01 00:00:00"},
        {"qtdemcontigencia", "3", "0"},
        {"atualizarcontigencia", "true", "false"},
        {"codmovimentoacumulado", "44", "1"},
        {"largura_item", "11", "21"},
        {"largura_codigo", "15", "25"},
        {"largura_descricao", "51", "61"},
        {"largura_quantidade", "12", "22"},
        {"largura_un", "6", "16"},
        {"largura_unitario", "13", "23"},
        {"largura_total", "14", "24"},
    };
    // Each operating column gets a different value on the PDV and on central, so the run shows
    // which side wins.
    for (const auto& c : colunas) {
        psql(pdv1, std::string("update caixa set ") + c.nome + " = '" + c.noPdv + "'");
        csql(std::string("update caixa set ") + c.nome + " = '" + c.noCentral + "' where codcaixa = 1");
    }
    // numerocaixa is not one of the PDV-kept columns. Register 1's new number has to travel, and
    // register 7's must not arrive.
    csql("update caixa set numerocaixa = '01' where codcaixa = 1;"
         "update caixa set numerocaixa = '08' where codcaixa = 7");
    run();
    for (const auto& c : colunas) {
        SCOPED_TRACE(c.nome);
        // After the incremental run, every operating column still holds the PDV's value.
        EXPECT_EQ(pval(pdv1, std::string("select ") + c.nome + "::text from caixa"), c.noPdv);
    }
    EXPECT_EQ(pval(pdv1, "select string_agg(codcaixa || ':' || numerocaixa, ',') from caixa"), "1:01");

    // A full copy rebuilds the row: operating state from central, widths from the defaults.
    psql(pdv1, "update caixa set versao_caixa = -1");
    run();
    // The full copy takes status from central ("Central"). largura_item comes out as 10, which is
    // neither the PDV's 11 nor central's 21. Exactly one row is left.
    EXPECT_EQ(pval(pdv1, "select status || ',' || largura_item || ',' || count(*) over () from caixa"),
              "Central,10,1");
    EXPECT_FALSE(logged()) << log();
}

}  // namespace
}  // namespace pdvtest
