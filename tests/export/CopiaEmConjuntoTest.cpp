// The set-based full copy into a PDV table that already has rows, against the entry-by-entry
// copy on random tables of every field group: both PDVs must come out alike, rows, sequences
// and the log their triggers write.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "ExportFixture.h"
#include "export/Catalogo.h"
#include "export/CopiaEmConjunto.h"
#include "export/CopiaEmLotes.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"

namespace pdvtest {
namespace {

// A column type with the literals its random values are drawn from (the zero value of its
// group and NULL among them).
struct Tipo {
    // Column type text put as-is after the column name in both sides' create table statements.
    const char* sql;
    // SQL literals pasted verbatim into inserts and, on the PDV side, into column defaults; every
    // list has at least three entries, so the random pick below always has a range.
    std::vector<const char*> valores;
};

// Built once as a function-local static; the order matters because the "seq" column further down
// takes entry 5, the integer type.
const std::vector<Tipo>& tipos() {
    static const std::vector<Tipo> t = {
        {"varchar(20)", {"null", "''", "'a'", "'b'", "'Café'", "' '"}},
        {"text", {"null", "''", "'x'", "'longo texto'"}},
        {"char(4)", {"null", "''", "'ab'", "'abcd'"}},
        {"bytea", {"null", "''::bytea", "'\\x00ff'::bytea", "'\\x41'::bytea"}},
        {"smallint", {"null", "0", "1", "-7"}},
        {"integer", {"null", "0", "5", "2147483647"}},
        {"bigint", {"null", "0", "9", "-2147483648"}},
        {"boolean", {"null", "false", "true"}},
        {"real", {"null", "0", "0.1", "2.5", "-0"}},
        {"double precision", {"null", "0", "1.5", "0.1", "'NaN'", "1e300"}},
        {"numeric(12,3)", {"null", "0", "2.250", "7.5", "0.001"}},
        // Beyond a double's digits: values the double reading cannot tell apart.
        {"numeric", {"null", "0", "1.10", "3.14159265358979323846", "3.14159265358979323847"}},
        {"date", {"null", "'1899-12-30'", "'2024-05-01'", "'2000-02-29'"}},
        {"time", {"null", "'00:00:00'", "'12:30:00'", "'23:59:59.5'"}},
        {"timestamp", {"null", "'1899-12-30 00:00:00'", "'2024-05-01 10:00:00'",
                       "'2024-05-01 10:00:00.000001'"}},
        {"uuid", {"null", "'00000000-0000-0000-0000-000000000000'",
                  "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
        {"interval", {"null", "'0'", "'1 day'", "'2 hours'"}},
    };
    return t;
}

// A column of the random table. noCentral and noPDV say on which side it exists; with two 10%
// draws a column can also land on neither side and then appears in no table.
struct Coluna {
    std::string nome;
    const Tipo* tipo = nullptr;
    bool noCentral = true, noPDV = true;
    std::string padrao;  // PDV column default, empty: none
};

// Two LATIN1 PDV databases on the same cluster: pdvLinha receives the entry-by-entry copy,
// pdvConjunto the set-based one. Both go into pdvs so the base TearDown drops them.
class CopiaEmConjunto : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdvLinha = latin1SchemaDatabase("pdvlinha");
        pdvConjunto = latin1SchemaDatabase("pdvconj");
        pdvs.push_back(pdvLinha);
        pdvs.push_back(pdvConjunto);
    }
    void TearDown() override {
        // The tests switch both copy paths off; turning them back on before the base TearDown
        // keeps the setting from reaching the next test.
        pdv::DefineCopiaEmConjunto(true);
        pdv::DefineCopiaEmLotes(true);
        ExportTest::TearDown();
    }

    std::string pdvLinha, pdvConjunto;
};

// The table description the export engine takes, for a random table "aleatoria".
pdv::TabelaExportada tabela(const pdv::ListaIgnora& ignora) {
    pdv::TabelaExportada t;
    t.slot = pdv::SProduto;
    t.tabela = "aleatoria";
    t.rotulo = "ExportaAleatoria";
    t.nomeCentral = "QAleatoria";
    t.sqlCentral = "select * from aleatoria";
    t.nomePDV = "TabAleatoria";
    t.sqlPDV = "select * from aleatoria where cod = :cod";
    t.chaveCentral = t.chavePDV = pdv::Chave{.coluna = "cod"};
    t.nomeContador = "QContaAleatoria";
    t.sqlContador = "select count(*) as total from aleatoria";
    t.ignoraCopia = ignora;
    return t;
}

TEST_F(CopiaEmConjunto, WritesWhatTheEntryByEntryCopyWritesOnRandomTables) {
    // Each seed builds a new random schema and data set; seeding mt19937 with it makes a failing
    // seed reproducible from the trace.
    for (unsigned semente = 1; semente <= 40; ++semente) {
        SCOPED_TRACE("seed " + std::to_string(semente));
        std::mt19937 r(semente);
        // True when a draw from 1 to 100 is at most porCento, so chance(30) holds for 30 of the
        // 100 equally likely draws.
        auto chance = [&r](int porCento) {
            return std::uniform_int_distribution<int>(1, 100)(r) <= porCento;
        };
        auto sorteia = [&r](const std::vector<const char*>& v) -> std::string {
            return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(r)];
        };

        // Columns: every type at least once, some only on one side, some with defaults (one
        // drawn from a sequence), and an ignore list that names some in another case.
        std::vector<Coluna> colunas;
        for (const Tipo& tipo : tipos()) {
            // 40% of types get two columns, so the 17 types yield 17 to 34 columns, named c0, c1
            // and so on by position.
            const int vezes = chance(40) ? 2 : 1;
            for (int k = 0; k < vezes; ++k) {
                Coluna c;
                c.nome = "c" + std::to_string(colunas.size());
                c.tipo = &tipo;
                c.noCentral = !chance(10);
                c.noPDV = !chance(10);
                if (chance(30)) c.padrao = sorteia(tipo.valores);
                // A drawn "null" default is dropped, because an empty padrao means the column has
                // no default.
                if (c.padrao == "null") c.padrao.clear();
                colunas.push_back(c);
            }
        }
        // Integer column on the PDV with a default drawn from aleatoria_seq, present on the
        // central side only half the time, so some PDV rows take nextval; the sequence state is
        // compared at the end.
        colunas.push_back({"seq", &tipos()[5], chance(50), true, "nextval('aleatoria_seq')"});
        pdv::ListaIgnora ignora;
        for (const Coluna& c : colunas)
            if (chance(12)) ignora.push_back(chance(50) ? c.nome : "C" + c.nome.substr(1));

        // Starts by dropping the table, log table and sequence because each seed reuses the same
        // databases. Only the PDV side gets defaults and the registro table with a trigger that
        // logs cod and TG_OP for every insert or update.
        auto cria = [&](bool pdvLado) {
            std::string ddl = "drop table if exists aleatoria; drop table if exists registro;"
                              "drop sequence if exists aleatoria_seq; create sequence aleatoria_seq;"
                              "create table aleatoria (cod integer primary key";
            for (const Coluna& c : colunas) {
                if (pdvLado ? !c.noPDV : !c.noCentral) continue;
                ddl += ", " + c.nome + " " + c.tipo->sql;
                if (pdvLado && !c.padrao.empty()) ddl += " default " + c.padrao;
            }
            ddl += ");";
            if (pdvLado)
                ddl += "create table registro (id serial primary key, codigo integer, op text);"
                       "create function registra() returns trigger language plpgsql as $$ begin "
                       "insert into registro (codigo, op) values (new.cod, tg_op); return new; "
                       "end $$;"
                       "create trigger registra after insert or update on aleatoria for each row "
                       "execute function registra();";
            return ddl;
        };
        csql(cria(false));
        // Dropping the table removes its trigger but not the function, so the function is dropped
        // first; otherwise the create function in the DDL would fail from the second seed on.
        psql(pdvLinha, "drop function if exists registra() cascade;" + cria(true));
        psql(pdvConjunto, "drop function if exists registra() cascade;" + cria(true));

        // With comuns, columns present on both sides take the shared value, so the PDV row equals
        // the central one. i advances over every column, including ones absent here, so it stays
        // aligned with valores, which holds one entry per column.
        auto linha = [&](int cod, bool pdvLado, const std::vector<std::string>* comuns) {
            std::string cols = "cod", vals = std::to_string(cod);
            std::size_t i = 0;
            for (const Coluna& c : colunas) {
                const bool presente = pdvLado ? c.noPDV : c.noCentral;
                std::string v = comuns && c.noCentral && c.noPDV ? (*comuns)[i]
                                                                 : sorteia(c.tipo->valores);
                ++i;
                if (!presente) continue;
                cols += ", " + c.nome;
                vals += ", " + v;
            }
            return "insert into aleatoria (" + cols + ") values (" + vals + ");";
        };
        std::string sqlCentral, sqlPDV;
        int linhasCentrais = 0;
        // Codes 1 to 60; each is on the central side with 70% chance.
        for (int cod = 1; cod <= 60; ++cod) {
            std::vector<std::string> valores;
            for (const Coluna& c : colunas) valores.push_back(sorteia(c.tipo->valores));
            const bool noCentral = chance(70);
            if (noCentral) {
                sqlCentral += linha(cod, false, &valores);
                ++linhasCentrais;
            }
            // On the PDV: missing, equal, different, or a row of its own.
            const int destino = std::uniform_int_distribution<int>(0, 3)(r);
            if (destino == 0) continue;
            sqlPDV += linha(cod, true, noCentral && destino == 1 ? &valores : nullptr);
        }
        // Code 1000 lies outside 1 to 60, so it never matches a central row.
        sqlPDV += linha(1000, true, nullptr);  // never empty: the full copy compares rows
        csql(sqlCentral);
        // The literals are UTF-8 ('Café'), so the client encoding is set before inserting into the
        // LATIN1 database. Clearing registro afterwards drops the trigger entries from seeding,
        // leaving only the copy's writes.
        psql(pdvLinha, "set client_encoding to 'UTF8';" + sqlPDV + "delete from registro");
        psql(pdvConjunto, "set client_encoding to 'UTF8';" + sqlPDV + "delete from registro");

        const pdv::TabelaExportada t = tabela(ignora);
        // The error log file keeps growing across seeds; everything after this offset belongs to
        // this seed.
        const std::size_t logAntes = log().size();

        // The reference: the entry-by-entry copy through the table export.
        pdv::DefineCopiaEmConjunto(false);
        pdv::DefineCopiaEmLotes(false);
        ASSERT_TRUE(conecta(pdvLinha));
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        // Setting the slot to -1 lets the check below see that the export wrote a version.
        pdv::Versoes(sessao())[pdv::SProduto] = -1;
        ASSERT_TRUE(pdv::ExportaTabela(sessao(), t));
        EXPECT_NE(pdv::Versoes(sessao())[pdv::SProduto], -1) << log().substr(logAntes);

        // The set-based copy, which must not have left the table to the row paths.
        pdv::DefineCopiaEmConjunto(true);
        // Called directly, not through ExportaTabela, with queries named and written as the table
        // description gives them. A false return would mean it left the table to the row paths.
        ASSERT_TRUE(conecta(pdvConjunto));
        {
            db::Query central(pdv::DM1().ZConnection1, t.nomeCentral);
            central.setSql(t.sqlCentral);
            db::Query pdvQ(pdv::DM1().ConPDV, t.nomePDV);
            pdvQ.setSql(t.sqlPDV);
            ASSERT_TRUE(pdv::CopiaCompletaEmConjunto(sessao(), t, central, pdvQ));
        }
        // The set-based path must neither log nor alert on these inputs.
        EXPECT_EQ(log().substr(logAntes), "");
        EXPECT_TRUE(fe.alerts.empty());

        const std::string todas = "select * from aleatoria order by cod";
        EXPECT_EQ(rowsOf(pdvConjunto, todas), rowsOf(pdvLinha, todas));
        // Grouped counts per code and operation, not the id order, so only the number of inserts
        // and updates per row must match, not the order they were written in.
        const std::string registro = "select codigo, op, count(*) from registro group by 1, 2 order by 1, 2";
        EXPECT_EQ(rowsOf(pdvConjunto, registro), rowsOf(pdvLinha, registro));
        // Matching last_value and is_called shows both copies drew nextval the same number of
        // times.
        const std::string seq = "select last_value, is_called from aleatoria_seq";
        EXPECT_EQ(rowsOf(pdvConjunto, seq), rowsOf(pdvLinha, seq));
        // Makes sure the seed had rows to copy at all.
        EXPECT_GT(linhasCentrais, 0);
    }
}

// Rows the set-based copy cannot write as the record copy would: it writes nothing, and the
// table export then leaves what the entry-by-entry copy leaves, log and alerts included.
TEST_F(CopiaEmConjunto, LeavesToTheRowPathWhatItCannotDecideAndWritesNothing) {
    struct Caso {
        const char* nome;
        const char* central;  // after the common rows
        const char* pdv;      // after the common rows
        const char* sqlCentral;
        // True when the entry-by-entry export leaves a log entry or an alert for the case.
        bool falhaNaLinha;  // the row path logs or alerts it
    };
    // Cases: a euro sign, which LATIN1 cannot hold; price 666, refused by the PDV check recusa;
    // 5000000000 in the bigint valor on the PDV; and cod 1 twice in the central query through
    // union all.
    const Caso casos[] = {
        {"a row the PDV's encoding cannot hold", "insert into aleatoria values (5, 'Preço €', 1, 2)",
         "", "select * from aleatoria", true},
        {"a value the PDV refuses", "insert into aleatoria values (5, 'x', 1, 666)", "",
         "select * from aleatoria", true},
        {"a PDV value beyond the 32-bit reading", "",
         "update aleatoria set valor = 5000000000 where cod = 2", "select * from aleatoria", true},
        {"a key twice among the central rows", "", "",
         "select * from aleatoria union all select cod, 'outra', valor, preco from aleatoria "
         "where cod = 1", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const std::string ddl =
            "drop table if exists aleatoria; drop table if exists registro;"
            "drop function if exists registra() cascade;"
            "create table aleatoria (cod integer primary key, nome varchar(20), valor bigint, "
            "preco numeric(12,2));";
        const std::string comuns = "insert into aleatoria values (1, 'a', 1, 1.5), (2, 'b', 2, 0);";
        // Central row 1 gets nome 'c', so the copy always has an update to do besides the case's
        // change.
        csql(ddl + comuns + "update aleatoria set nome = 'c' where cod = 1;" + caso.central);
        // Each PDV gets the check that refuses price 666, the registro log with its trigger, the
        // common rows, its own row 9 and the case's change. The ';' before the delete separates it
        // even when caso.pdv is empty or has no semicolon of its own.
        for (const auto& db : {pdvLinha, pdvConjunto})
            psql(db, "set client_encoding to 'UTF8';" + ddl +
                         "alter table aleatoria add constraint recusa check (preco <> 666);"
                         "create table registro (id serial primary key, codigo integer, op text);"
                         "create function registra() returns trigger language plpgsql as $$ begin "
                         "insert into registro (codigo, op) values (new.cod, tg_op); return new; "
                         "end $$;"
                         "create trigger registra after insert or update on aleatoria for each "
                         "row execute function registra();" +
                         comuns + "insert into aleatoria values (9, 'own', 9, 9);" + caso.pdv +
                         ";delete from registro");
        // No ignore list; only the central query changes per case.
        pdv::TabelaExportada t = tabela({});
        t.sqlCentral = caso.sqlCentral;
        const std::string todas = "select * from aleatoria order by cod, nome";
        // Snapshot to prove the refused call leaves the table exactly as it was.
        const std::string antes = rowsOf(pdvConjunto, todas);

        ASSERT_TRUE(conecta(pdvConjunto));
        {
            db::Query central(pdv::DM1().ZConnection1, t.nomeCentral);
            central.setSql(t.sqlCentral);
            db::Query pdvQ(pdv::DM1().ConPDV, t.nomePDV);
            pdvQ.setSql(t.sqlPDV);
            EXPECT_FALSE(pdv::CopiaCompletaEmConjunto(sessao(), t, central, pdvQ));
        }
        EXPECT_EQ(rowsOf(pdvConjunto, todas), antes);
        // A zero count shows no trigger fired, so nothing was written even temporarily.
        EXPECT_EQ(pval(pdvConjunto, "select count(*) from registro"), "0");

        // The table export, with the set-based path first and without it.
        struct Saida {
            std::string log, alertas;
            int slot = 0;
        };
        // Batching stays on in both runs; only the set-based switch differs. Log timestamps in the
        // form dd/mm/yyyy hh:mm:ss become <hora> so runs in different seconds compare equal.
        auto exporta = [&](const std::string& db, bool conjunto) {
            pdv::DefineCopiaEmConjunto(conjunto);
            pdv::DefineCopiaEmLotes(true);
            EXPECT_TRUE(conecta(db));
            pdv::QVersaoCentral(sessao()).close();
            pdv::QVersaoCentral(sessao()).open();
            pdv::Versoes(sessao())[pdv::SProduto] = -1;
            const std::size_t logAntes = log().size();
            const std::size_t alertasAntes = fe.alerts.size();
            EXPECT_TRUE(pdv::ExportaTabela(sessao(), t));
            Saida s;
            s.log = std::regex_replace(log().substr(logAntes),
                                       std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"), "<hora>");
            for (std::size_t i = alertasAntes; i < fe.alerts.size(); ++i)
                s.alertas += fe.alerts[i].text + ";";
            s.slot = pdv::Versoes(sessao())[pdv::SProduto];
            return s;
        };
        const Saida linha = exporta(pdvLinha, false);
        // pdvConjunto is still in its seeded state, since the direct call above wrote nothing, so
        // both exports start from the same rows.
        const Saida conjunto = exporta(pdvConjunto, true);
        EXPECT_EQ(rowsOf(pdvConjunto, todas), rowsOf(pdvLinha, todas));
        // Ordered by id: both runs should end up on the row path, so the exact write order must
        // match.
        const std::string registro = "select codigo, op from registro order by id";
        EXPECT_EQ(rowsOf(pdvConjunto, registro), rowsOf(pdvLinha, registro));
        EXPECT_EQ(conjunto.log, linha.log);
        EXPECT_EQ(conjunto.alertas, linha.alertas);
        EXPECT_EQ(conjunto.slot, linha.slot);
        // Confirms the case does what its flag says: the first three make the row path log or
        // alert, the duplicate key does not.
        EXPECT_EQ(!(linha.log + linha.alertas).empty(), caso.falhaNaLinha) << linha.log;
    }
}

// The product export's full copy into a filled PDV table takes the set-based path: its writes
// go in one transaction, and the table and its change log come out as the entry-by-entry copy
// leaves them.
TEST_F(CopiaEmConjunto, TheProductFullCopyIntoAFilledTableGoesSetBased) {
    // 30 central products; quantidade is null for multiples of 3 and inativo is true for even
    // codes.
    csql("insert into setor values (1, 'S'); insert into grupo values (1, 'G', 1);"
         "insert into produto (codproduto, codgrupo, descricao, preco, quantidade, inativo) "
         "select g, 1, 'P' || g, g * 1.5, case when g % 3 = 0 then null else g end, g % 2 = 0 "
         "from generate_series(1, 30) g");
    // PDVs hold products 5 to 40, with descricao 'outra' for multiples of 4: 1 to 4 are missing, 5
    // to 30 overlap with some differing, 31 to 40 exist only there. escritas records the
    // transaction id of every written product row, and offline_produto is emptied so only the
    // export's entries remain.
    for (const auto& db : {pdvLinha, pdvConjunto})
        psql(db, "insert into setor values (1, 'S'); insert into grupo values (1, 'G', 1);"
                 "insert into produto (codproduto, codgrupo, descricao, preco) "
                 "select g, 1, case when g % 4 = 0 then 'outra' else 'P' || g end, g * 1.5 "
                 "from generate_series(5, 40) g;"
                 "create table escritas (tx bigint);"
                 "create function anota() returns trigger language plpgsql as $$ begin "
                 "insert into escritas values (txid_current()); return new; end $$;"
                 "create trigger anota after insert or update on produto for each row "
                 "execute function anota();"
                 "delete from offline_produto");
    auto exporta = [&](const std::string& db, bool conjunto) {
        pdv::DefineCopiaEmConjunto(conjunto);
        // Batches off, so the PDV without the set-based path copies entry by entry.
        pdv::DefineCopiaEmLotes(false);
        ASSERT_TRUE(conecta(db));
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        pdv::Versoes(sessao())[pdv::SProduto] = -1;
        EXPECT_TRUE(pdv::ExportaProduto(sessao()));
        EXPECT_NE(pdv::Versoes(sessao())[pdv::SProduto], -1);
    };
    const std::size_t logAntes = log().size();
    exporta(pdvLinha, false);
    exporta(pdvConjunto, true);
    EXPECT_EQ(log().substr(logAntes), "");
    // One distinct transaction id means the set-based copy wrote every row in a single
    // transaction; the entry-by-entry copy must show more than one.
    EXPECT_EQ(pval(pdvConjunto, "select count(distinct tx) from escritas"), "1");
    EXPECT_GT(std::stoi(pval(pdvLinha, "select count(distinct tx) from escritas")), 1);
    const std::string todas = "select * from produto order by codproduto";
    EXPECT_EQ(rowsOf(pdvConjunto, todas), rowsOf(pdvLinha, todas));
    // The change log is compared by code and deleted flag with counts, so the write order does not
    // matter.
    const std::string registro =
        "select codigo, deletado, count(*) from offline_produto group by 1, 2 order by 1, 2";
    EXPECT_EQ(rowsOf(pdvConjunto, registro), rowsOf(pdvLinha, registro));
    // Rows 31 to 40, which the central table lacks, stay.
    EXPECT_EQ(pval(pdvConjunto, "select count(*) from produto where codproduto > 30"), "10");
}

}  // namespace
}  // namespace pdvtest
