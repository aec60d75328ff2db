// The whole catalogue in real runs: a new PDV, a deleted product, a run with nothing to do.
#include <gtest/gtest.h>

#include <algorithm>

#include "ExportFixture.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"

namespace pdvtest {
namespace {

// What travels, per table, read the same way on both sides.
const char* const kTravelling[] = {
    "select codncm, ncm, descricao from ncm order by 1",
    "select to_jsonb(c) - 'versaobanco' - 'codconfiguracao' from configuracao c",
    "select to_jsonb(c) - 'codconfiguracao' from configuracao2 c",
    "select to_jsonb(c) - 'codconfiguracao' from configuracaonfce c",
    "select * from funcionario order by 1",
    "select * from modeloserie order by 1",
    "select codcaixa, numerocaixa, codmodeloserie, ip, nomedb, pdvoffline from caixa "
    "where codcaixa = 1",
    "select * from emitente order by 1",
    "select * from planoconta order by 1",
    "select * from formapagamento order by 1",
    "select * from cfop order by 1",
    "select * from aliquotaecf order by 1",
    "select * from setor order by 1",
    "select * from grupo order by 1",
    "select codproduto, codgrupo, descricao, unidademedida, quantidade, preco, cst, cti, ncm, "
    "inativo, tipo, precorevenda, cstcofins, cstpis, csosn, aliquotaicms, origem, modalidadest, "
    "codigoanp, classe, codalternativoa, codalternativob, codalternativoc, "
    "aliquotadiferenciadapis, aliquotadiferenciadacofins, aliquotaporunidadepis, "
    "aliquotaporunidadecofisn, precorevista, precominimo, permitivendernegativo, descanp, "
    "percentualglpderivadopetroleo, percentualgasnatual, percentualgastnaturalimportado, "
    "valorpartilhaglp, unidademedidatrib, codcfop from produto order by 1",
    "select * from codigobarra order by 1",
    "select * from produtoorigemfinal order by id",
    "select * from promocao order by 1",
    // Row by row, a NULL floating column arrives as 0.
    "select id, codpromocao, codproduto, precopromocao, coalesce(quantidademinima, 0) "
    "from promocaoproduto order by id",
    "select * from configuracaocorcaixa order by 1",
    "select * from config_scanntech order by id",
    "select * from promocaoscanntech order by id",
};

// The PDV stores limitecalculado as a column. Central has no such column, so kClienteCentral
// derives it for the comparison.
const char* const kClientePDV =
    "select codcliente, cnpjcpf, razaosocialnome, limite, inativo, limitecalculado from cliente "
    "order by 1";
// limitecalculado is limite minus the sum of receivables with valorrecebido = 0, and coalesce
// turns "none" into 0. Example: cliente 1 is 100 - 30 = 70, because the 5 row has valorrecebido 5.
// Cliente 2 is 50 - 0 = 50.
const char* const kClienteCentral =
    "select c.codcliente, c.cnpjcpf, c.razaosocialnome, c.limite, c.inativo, "
    "c.limite - coalesce((select sum(valor) from contasareceber r where r.codcliente = "
    "c.codcliente and r.valorrecebido = 0), 0) from cliente c order by 1";

// Every change the PDV's own triggers logged, except its caixa row (whose stamp travels back).
const char* const kPdvWrites =
    "select sum((xpath('/row/c/text()', query_to_xml('select count(*) as c from ' || table_name, "
    "false, true, '')))[1]::text::int) from information_schema.tables "
    "where table_name like 'offline\\_%' and table_name <> 'offline_caixa'";

// Fixture with a central database and one registered PDV. Every exported table gets rows, so each
// test can run the export and compare both sides. PDV-only state is set up alongside.
class Catalogo : public ExportTest {
protected:
    // The base SetUp runs first, then addPdv registers caixa 1 as "001". Product 10 is built from
    // product 20 in produtoorigemfinal, and both are in promotion 1. This gives the deletion and
    // full-copy tests links to follow.
    void SetUp() override {
        ExportTest::SetUp();
        pdv1 = addPdv(1, "001");
        // Central rows, at least one for each query in kTravelling and for cliente. Cliente 1 has
        // an unreceived receivable of 30 and a fully received one of 5, which feeds the
        // limitecalculado check.
        csql("insert into funcionario (codfuncionario, nome, usuario, senha, cargo, inativo) values (12, 'Ana', 'ana', 'x', 'caixa', false);"
             "insert into modeloserie values (2, '55', '1', 'NF-e', 10);"
             "insert into emitente (codemitente, razaosocial, codcidade) values (1, 'Loja', 3);"
             "insert into cliente (codcliente, razaosocialnome, limite) values (1, 'C1', 100), "
             "(2, 'C2', 50);"
             "insert into contasareceber (codcliente, valor, valorrecebido) values (1, 30, 0), "
             "(1, 5, 5);"
             "insert into planoconta values (1, 'Vendas', 'C');"
             "insert into formapagamento (codformapagamento, descricao) values (1, 'Dinheiro');"
             "insert into cfop values (5102, '5102', 'Venda');"
             "insert into aliquotaecf values (1, '18%', 18, 5102);"
             "insert into setor values (1, 'S');"
             "insert into grupo values (1, 'G', 1);"
             "insert into produto (codproduto, codgrupo, descricao, preco, precominimo, precocusto) "
             "values (10, 1, 'P10', 2.5, 1.25, 9), (20, 1, 'P20', 3, 0, 9);"
             "insert into codigobarra values (1, 10, '789'), (2, 20, '790');"
             "insert into produtoorigemfinal (codprodutofinal, codprodutoorigem, quantidade, tipo) "
             "values (10, 20, 2, 'C');"
             "insert into promocao values (1, 'Promo', '2024-01-01', '2024-12-31', false);"
             "insert into promocaoproduto (codpromocao, codproduto, precopromocao) "
             "values (1, 10, 2), (1, 20, 2.5);"
             "insert into configuracaocorcaixa default values;"
             "insert into config_scanntech (usuario) values ('u');"
             "insert into promocaoscanntech (titulo) values ('t');"
             "insert into ncm (ncm, descricao) values ('1', 'a'), ('2', 'b');"
             "update configuracao set razaosocial = 'Central';"
             "update configuracao2 set temposincronismopdv = 30000;"
             "insert into configuracaonfce default values;");
        // PDV-only state that the export must leave alone.
        psql(pdv1, "update configuracao set razaosocial = 'pdv', versaobanco = '1449';"
                   "insert into alteracaoquantidade (codproduto) values (10), (20);");
    }
    // Runs each travelling query on both databases and compares the result rows. SCOPED_TRACE tags
    // any mismatch with the query that produced it.
    void expectPdvEqualsCentral() {
        for (const char* q : kTravelling) {
            SCOPED_TRACE(q);
            EXPECT_EQ(rowsOf(pdv1, q), rowsOf(central, q));
        }
        // Cliente needs different queries on each side, because the PDV's stored limitecalculado
        // must match central's derived value.
        EXPECT_EQ(rowsOf(pdv1, kClientePDV), rowsOf(central, kClienteCentral));
    }
    // Value returned by addPdv. It is passed to psql, pval and rowsOf to address the PDV database.
    std::string pdv1;
};

// A fresh PDV gets all travelling tables from a single run, keeps its own versaobanco and records
// the central versions it received.
TEST_F(Catalogo, NewPdvReceivesEveryTableInOneRun) {
    pdv::ExecutaExportacao();
    expectPdvEqualsCentral();
    // kTravelling strips versaobanco from configuracao, so the PDV's own '1449' must survive the
    // run.
    EXPECT_EQ(pval(pdv1, "select versaobanco from configuracao"), "1449");
    // 100 limit minus 30 unreceived gives 70, per kClienteCentral.
    EXPECT_EQ(pval(pdv1, "select limitecalculado from cliente where codcliente = 1"), "70");
    // The stored versions are the central ones of the run.
    EXPECT_EQ(pval(pdv1, "select versao_produto || ',' || versao_promocaoscanntech from caixa"),
              cval("select (select max(id) from offline_produto) || ',' || "
                   "(select max(id) from offline_promocaoscanntech)"));
    // No error log file may exist after a clean run. On failure, the log text is printed.
    EXPECT_FALSE(std::filesystem::exists(pdv::CaminhoLogErros())) << log();
    // The central caixa row gets an export stamp. coalesce maps NULL to '-', so a missing stamp
    // fails the check.
    EXPECT_NE(cval("select coalesce(datahoraexportacao::text, '-') from caixa where codcaixa = 1"), "-");
}

// Checks which tables arrive through a single COPY and which through INSERT statements, and that
// both paths give the same data.
TEST_F(Catalogo, NewPdvLoadsTheLargeTablesInBulkAndTheOthersRowByRow) {
    // A reverse link 20→10 gives produtoorigemfinal a second row. Each listed table needs more
    // than one row, or one COPY and one INSERT would look the same.
    csql("insert into produtoorigemfinal (codprodutofinal, codprodutoorigem, quantidade, tipo) "
         "values (20, 10, 1, 'C')");
    // Insert statements per table on the PDV: a bulk load is one COPY; a row copy sends its rows
    // as INSERTs (rows of one batch may share a statement).
    psql(pdv1, "create table stmts (tabela text, tipo text, n int, primary key (tabela, tipo));"
               "create function count_stmt() returns trigger language plpgsql as "
               "$$ begin insert into stmts values (TG_TABLE_NAME, case when current_query() ilike "
               "'copy%' then 'copy' else 'insert' end, 1) on conflict (tabela, tipo) "
               "do update set n = stmts.n + 1; return null; end $$;");
    // One table to watch, and whether it is expected to arrive by bulk load.
    struct Case {
        const char* table;
        bool bulk;
    };
    // Five tables are expected as bulk loads and two as row copies.
    const Case cases[] = {{"produto", true},         {"codigobarra", true}, {"produtoorigemfinal", true},
                          {"cliente", true},         {"ncm", true},         {"promocaoproduto", false},
                          {"modeloserie", false}};
    // A statement-level trigger fires once per statement, not per row. So stmts counts statements,
    // split by whether current_query() starts with copy.
    for (const auto& c : cases)
        psql(pdv1, std::string("create trigger ts after insert on ") + c.table +
                       " for each statement execute function count_stmt()");
    // A single export run onto the fresh PDV.
    pdv::ExecutaExportacao();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Guards the premise that every watched table received at least two rows.
        EXPECT_EQ(pval(pdv1, std::string("select count(*) > 1 from ") + c.table), "t");
        // Row count as text, used as the upper bound for row-copy statements.
        const std::string rows = pval(pdv1, std::string("select count(*) from ") + c.table);
        // Sums the statement counts for this table and kind. A kind never seen has no stmts row,
        // and coalesce turns that into 0.
        auto statements = [&](const char* tipo) {
            return std::stoi(pval(pdv1, std::string("select coalesce(sum(n), 0) from stmts where "
                                                    "tabela = '") + c.table + "' and tipo = '" + tipo + "'"));
        };
        // Bulk tables take exactly one COPY, and row-copied ones none.
        EXPECT_EQ(statements("copy"), c.bulk ? 1 : 0);
        if (c.bulk) {
            // A bulk load must not also send the rows as INSERTs.
            EXPECT_EQ(statements("insert"), 0);
        } else {
            // Row copies send 1 to rows INSERTs, since a batch may share one statement. Example:
            // promocaoproduto has 2 rows, so 1 or 2 statements pass.
            EXPECT_GE(statements("insert"), 1);
            EXPECT_LE(statements("insert"), std::stoi(rows));
        }
    }
    // Whichever path each table took, the data must match central.
    expectPdvEqualsCentral();
}

// With nothing changed centrally, a second run must log no writes on the PDV except its caixa row.
TEST_F(Catalogo, SecondRunWritesNothingButTheVersions) {
    pdv::ExecutaExportacao();
    // Sums the rows of all offline_ log tables except offline_caixa, by running count(*) on each
    // through query_to_xml. The underscore is escaped so LIKE matches it literally.
    const std::string writes = pval(pdv1, kPdvWrites);
    // Row count of ncm after the first run, to catch a second full reload that changes it.
    const std::string tables = rowsOf(pdv1, "select count(*) from ncm");
    pdv::ExecutaExportacao();
    // An equal total means no PDV trigger logged any change outside caixa during the second run.
    EXPECT_EQ(pval(pdv1, kPdvWrites), writes);
    EXPECT_EQ(rowsOf(pdv1, "select count(*) from ncm"), tables);
    expectPdvEqualsCentral();
    // The stamp of the first run reached the PDV's caixa row.
    EXPECT_NE(pval(pdv1, "select coalesce(datahoraexportacao::text, '-') from caixa"), "-");
}

// Deleting a central product must remove it from the PDV along with every PDV row that points at
// it, while its neighbour stays untouched.
TEST_F(Catalogo, DeletedProductTakesItsLinksWithIt) {
    pdv::ExecutaExportacao();
    // Precondition: product 20's barcode reached the PDV, so its later absence means deletion.
    ASSERT_EQ(pval(pdv1, "select count(*) from codigobarra where codproduto = 20"), "1");
    csql("delete from produto where codproduto = 20");  // links stay centrally on purpose
    // Count of the PDV-only alteracaoquantidade rows for product 10, which the deletion must not
    // touch.
    const std::string before = pval(pdv1, "select count(*) from alteracaoquantidade where codproduto = 10");
    pdv::ExecutaExportacao();
    // Each query must give 0. produtoorigemfinal is checked on both columns, since product 20 is
    // the origin in product 10's link.
    for (const char* q : {"select count(*) from produto where codproduto = 20",
                          "select count(*) from codigobarra where codproduto = 20",
                          "select count(*) from produtoorigemfinal where codprodutoorigem = 20 or "
                          "codprodutofinal = 20",
                          "select count(*) from promocaoproduto where codproduto = 20",
                          "select count(*) from alteracaoquantidade where codproduto = 20"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(pval(pdv1, q), "0");
    }
    // The surviving product and its PDV-only rows keep their counts.
    EXPECT_EQ(pval(pdv1, "select count(*) from produto where codproduto = 10"), "1");
    EXPECT_EQ(pval(pdv1, "select count(*) from alteracaoquantidade where codproduto = 10"), before);
    // The status list must include the link-deletion step at least once.
    EXPECT_NE(std::find(fe.statuses.begin(), fe.statuses.end(), "Apagando Vínculos Produtos"),
              fe.statuses.end());
}

TEST_F(Catalogo, FullCopiesOfCfopAndPromocaoRefillWhatTheyEmpty) {
    pdv::ExecutaExportacao();
    // Only cfop and promocao are sent again in full; their dependants are current.
    psql(pdv1, "update caixa set versao_cfop = -1, versao_promocao = -1");
    // The second run sees versions -1 for cfop and promocao only, the case the preceding comment
    // sets up.
    pdv::ExecutaExportacao();
    expectPdvEqualsCentral();
    // aliquotaecf's row refers to cfop 5102. It must still be present after cfop's full copy.
    EXPECT_EQ(pval(pdv1, "select count(*) from aliquotaecf"), "1");
    // Both promocaoproduto rows of promotion 1 must be present after promocao's full copy.
    EXPECT_EQ(pval(pdv1, "select count(*) from promocaoproduto"), "2");
}

// The PDV's versions are written by the version store alone: a run cut short after the caixa
// step (here the store fails, as a crash there would leave it) keeps what the PDV had received.
TEST_F(Catalogo, RunCutShortBeforeTheVersionStoreLeavesThePdvVersionsAsTheyWere) {
    // A version column the tool does not know yet, on both sides.
    for (const auto& db : {central, pdv1})
        psql(db, "alter table caixa add column versao_futura integer default -1");
    // Central's value 99 differs from the PDV's 7 below, so an overwrite would show.
    csql("update caixa set versao_futura = 99 where codcaixa = 1");
    pdv::ExecutaExportacao();
    // Set after the first run. Every later check expects the PDV's 7 to stay.
    psql(pdv1, "update caixa set versao_futura = 7");
    // Every versao_ column of the PDV's row, by name.
    auto versoesPdv = [&] {
        // Lists every caixa column whose name starts with versao_, as key=value pairs in name
        // order. LIKE escapes the underscore.
        return pval(pdv1, "select string_agg(key || '=' || value, ',' order by key) from "
                          "jsonb_each_text((select to_jsonb(c) from caixa c)) "
                          "where key like 'versao\\_%'");
    };
    // Snapshot of all PDV versions before the failing run.
    const std::string antes = versoesPdv();
    // Precondition: the first run stored central's latest promocao log id.
    ASSERT_EQ(pval(pdv1, "select versao_promocao from caixa"),
              cval("select max(id) from offline_promocao"));

    // The first run's stamp logged the PDV's central caixa row: this run updates it on the PDV.
    psql(pdv1, "create function recusa_versoes() returns trigger language plpgsql as "
               "$$ begin raise exception 'versions not stored'; end $$;"
               "create trigger rv before update on caixa for each row "
               "when (new.versao_caixa is distinct from old.versao_caixa) "
               "execute function recusa_versoes()");
    // The trigger raises on any caixa update that changes versao_caixa, so storing the versions
    // fails.
    pdv::ExecutaExportacao();
    // The run must report the trigger's message. Otherwise the failure never happened and the next
    // check proves nothing.
    ASSERT_NE(log().find("versions not stored"), std::string::npos) << log();
    // Even the unknown versao_futura and every other version column must match the snapshot.
    EXPECT_EQ(versoesPdv(), antes);

    // With the trigger gone, the status list is cleared so only this run's statuses are counted.
    psql(pdv1, "drop trigger rv on caixa");
    fe.statuses.clear();
    pdv::ExecutaExportacao();
    for (const char* status : {"Exportando Promocao", "Exportando Promocao Produto",
                               "Exportando Configuracao de Cores",
                               "Exportando Configuracao Scanntech", "Exportando Promoção ScannTech"}) {
        SCOPED_TRACE(status);
        // These tables already hold central's versions from the first run, so their export steps
        // must not run.
        EXPECT_EQ(std::count(fe.statuses.begin(), fe.statuses.end(), status), 0);
    }
    // The column the tool does not know keeps the PDV's 7, not central's 99.
    EXPECT_EQ(pval(pdv1, "select versao_futura from caixa"), "7");
    // After the successful run, each stored version equals the latest central log id of its table.
    EXPECT_EQ(pval(pdv1, "select versao_promocao || ',' || versao_promocaoproduto || ',' || "
                         "versao_corcaixa || ',' || versao_config_scanntech || ',' || "
                         "versao_promocaoscanntech from caixa"),
              cval("select (select max(id) from offline_promocao) || ',' || "
                   "(select max(id) from offline_promocaoproduto) || ',' || "
                   "(select max(id) from offline_corcaixa) || ',' || "
                   "(select max(id) from offline_config_scanntech) || ',' || "
                   "(select max(id) from offline_promocaoscanntech)"));
    // The data itself must also match central after the interrupted and then completed runs.
    expectPdvEqualsCentral();
}

// Incremental updates to caixa, modeloserie and funcionario, each following its own rule about
// which side's values win.
TEST_F(Catalogo, IncrementalCaixaModeloSerieAndFuncionarioRules) {
    pdv::ExecutaExportacao();
    // State owned by the PDV: an occupied, open-day caixa and invoice number 135.
    psql(pdv1, "update caixa set status = 'Ocupado', diaaberto = true;"
               "update modeloserie set numeroinicionf = 135 where codmodeloserie = 1");
    // On central: caixa 1 is renamed and relabelled, caixa 7 is added, invoice number 120 is set
    // below the PDV's 135, and a new employee 13 is added.
    csql("update caixa set numerocaixa = '01', status = 'Central' where codcaixa = 1;"
         "insert into caixa (codcaixa, numerocaixa, codmodeloserie) values (7, '007', 2);"
         "update modeloserie set numeroinicionf = 120, descricao = 'nfce' where codmodeloserie = 1;"
         "insert into funcionario (codfuncionario, nome, usuario, senha, cargo, inativo) values (13, 'Bia', 'bia', 'y', 'caixa', false)");
    // Every funcionario insert on the PDV now fails, so employee 13 cannot arrive.
    psql(pdv1, "create function refuse() returns trigger language plpgsql as "
               "$$ begin raise exception 'no employee'; end $$;"
               "create trigger r before insert on funcionario for each row execute function refuse();");
    pdv::ExecutaExportacao();
    // numerocaixa takes central's '01', while status and diaaberto keep the PDV's values.
    EXPECT_EQ(pval(pdv1, "select numerocaixa || ',' || status || ',' || diaaberto from caixa"),
              "01,Ocupado,true");
    // Caixa 7 is not copied; the PDV still has only its own row.
    EXPECT_EQ(pval(pdv1, "select count(*) from caixa"), "1");
    // Here central's 120 did not replace the PDV's 135, while the description did update.
    EXPECT_EQ(pval(pdv1, "select numeroinicionf || ',' || descricao from modeloserie where codmodeloserie = 1"),
              "135,nfce");
    // Central's 150 is above the PDV's 135 and is expected to arrive.
    csql("update modeloserie set numeroinicionf = 150 where codmodeloserie = 1");
    pdv::ExecutaExportacao();
    EXPECT_EQ(pval(pdv1, "select numeroinicionf from modeloserie where codmodeloserie = 1"), "150");
    // The refused employee is logged by step name and trigger message.
    EXPECT_NE(log().find("ExportaFuncionario "), std::string::npos);
    EXPECT_NE(log().find("no employee"), std::string::npos);
    // The logged line carries the employee code and caixa "01", the number after the central
    // rename.
    EXPECT_NE(log().find(" - CODFUNCIONARIO:13 - CAIXA: 01"), std::string::npos) << log();
}

// The key texts every row statement of a table is sent with, byte for byte: the condition a
// code follows on each side, and the PDV key's expression that a batch's any(...) follows.
TEST(CatalogoChaves, KeysGiveTheirStatementTextsByteForByte) {
    // Expected key texts per table, in catalogue order: the central condition, the PDV condition,
    // the PDV condition on incremental runs, and the PDV key expression.
    struct Caso {
        const char* tabela;
        const char* central;
        const char* pdv;
        const char* pdvIncremental;
        const char* expressaoPDV;
    };
    // Trailing spaces are part of each expected text and differ between some entries. They are
    // compared exactly as written.
    const Caso casos[] = {
        {"ncm", "codncm = ", "codncm = ", "codncm = ", "codncm"},
        {"funcionario", "codfuncionario = ", "codfuncionario =", "codfuncionario =",
         "codfuncionario"},
        {"modeloserie", "codmodeloserie = ", "codmodeloserie = ", "codmodeloserie = ",
         "codmodeloserie"},
        {"caixa", "codcaixa = ", "codcaixa = ", "codcaixa = ", "codcaixa"},
        {"emitente", "codemitente = ", "codemitente = ", "codemitente = ", "codemitente"},
        {"cliente", "c.codcliente = ", "c.codcliente = ", "c.codcliente = ", "c.codcliente"},
        {"planoconta", "codplanoconta = ", "codplanoconta = ", "codplanoconta =", "codplanoconta"},
        {"formapagamento", "codformapagamento = ", "codformapagamento = ", "codformapagamento = ",
         "codformapagamento"},
        {"cfop", "codcfop = ", "codcfop = ", "codcfop = ", "codcfop"},
        {"aliquotaecf", "codaliquotaecf = ", "codaliquotaecf = ", "codaliquotaecf = ",
         "codaliquotaecf"},
        {"setor", "codsetor = ", "codsetor = ", "codsetor = ", "codsetor"},
        {"grupo", "codgrupo = ", "codgrupo = ", "codgrupo = ", "codgrupo"},
        {"produto", "codproduto = ", "codproduto = ", "codproduto = ", "codproduto"},
        {"codigobarra", "codcodigobarra = ", "codcodigobarra = ", "codcodigobarra = ",
         "codcodigobarra"},
        {"produtoorigemfinal", "id = ", "id = ", "id = ", "id"},
        {"promocao", "codpromocao = ", "codpromocao = ", "codpromocao = ", "codpromocao"},
        {"promocaoproduto", "id = ", "id = ", "id = ", "id"},
        {"configuracaocorcaixa", "codconfiguracaocorcaixa = ", "codconfiguracaocorcaixa = ",
         "codconfiguracaocorcaixa = ", "codconfiguracaocorcaixa"},
        {"config_scanntech", "id = ", "id = ", "id = ", "id"},
        {"promocaoscanntech", "id = ", "id = ", "id = ", "id"},
    };
    // The catalogue keeps ncm apart from the tables listed by key. Putting ncm first gives the
    // order that casos follows.
    const pdv::TabelasDoCatalogo catalogo = pdv::TabelasExportadas();
    std::vector<const pdv::TabelaExportada*> tabelas{catalogo.ncm};
    tabelas.insert(tabelas.end(), catalogo.porChave.begin(), catalogo.porChave.end());
    // Counts must match before indexing both arrays in step, so the loop cannot read past casos.
    ASSERT_EQ(tabelas.size(), std::size(casos));
    for (std::size_t i = 0; i < tabelas.size(); ++i) {
        const pdv::TabelaExportada& t = *tabelas[i];
        const Caso& c = casos[i];
        SCOPED_TRACE(c.tabela);
        EXPECT_EQ(t.tabela, c.tabela);
        // Compares each key's condition text and the PDV expression byte for byte.
        EXPECT_EQ(t.chaveCentral.condicao(), c.central);
        EXPECT_EQ(t.chavePDV.condicao(), c.pdv);
        EXPECT_EQ(t.chavePDVNoIncremental().condicao(), c.pdvIncremental);
        EXPECT_EQ(t.chavePDV.expressao(), c.expressaoPDV);
    }
}

}  // namespace
}  // namespace pdvtest
