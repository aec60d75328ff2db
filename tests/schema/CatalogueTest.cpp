// The embedded schema-update catalogue, and what base schema + catalogue build in a real
// database: change logs, triggers, synchronisation columns, and a harmless second pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/Error.h"
#include "db/ScriptSplitter.h"
#include "schema/Catalogue.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"

namespace {

using pdv::AtualizacaoBanco1;

// Reads the base schema from the source tree in binary mode, so its line breaks reach the server
// as stored. It throws runtime_error if the file cannot be opened, which stops SetUpTestSuite
// before any entry runs.
std::string readBaseSchema() {
    const auto path = std::filesystem::path(VEX_SOURCE_DIR) / "schema" / "base" / "base_schema.sql";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A null cell becomes "<null>", the same convention the runner test uses; at() throws out_of_range
// for a column past the end of the row.
std::string value(const pgtest::Row& row, std::size_t column) {
    return row.at(column).value_or("<null>");
}

// One connection for the whole suite: per-statement connections would dominate the run time.
db::Connection& conn() {
    // A function-local static is built on first use and shared by the suite setup and every test;
    // SetUpTestSuite connects it and TearDownTestSuite disconnects it.
    static db::Connection connection;
    return connection;
}

// Copies each cell using its stored length, and keeps null as nullopt, so callers can tell a null
// cell from an empty one. Errors from execSimple propagate to the caller.
std::vector<pgtest::Row> rows(const std::string& sql) {
    const db::Result result = conn().execSimple(sql);
    std::vector<pgtest::Row> out;
    for (int i = 0; i < result.rows(); ++i) {
        pgtest::Row row;
        for (int j = 0; j < result.columns(); ++j) {
            if (result.isNull(i, j))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(std::string(result.value(i, j), result.length(i, j)));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Returns the first column of the first row and throws if there is none, so a query that returns
// no row fails the test. Unlike value(), a null cell here comes back as an empty string.
std::string one(const std::string& sql) {
    const auto result = rows(sql);
    if (result.empty() || result[0].empty()) throw std::runtime_error("no row: " + sql);
    return result[0][0].value_or("");
}

// The result is discarded. The setup passes several semicolon-separated statements to it in a
// single string.
void run(const std::string& sql) { conn().execSimple(sql); }

// ---------------------------------------------------------------------------------------------
// The catalogue as data.

TEST(CatalogueData, HoldsExactly1450PositionsAndNoMore) {
    // Positions run from 0 to 1449; SQLBanco throws out_of_range on both sides of that range,
    // including -1.
    const auto& list = AtualizacaoBanco1().ListaAtualizacoes;
    EXPECT_EQ(list.Count(), 1450);
    EXPECT_NO_THROW(list.SQLBanco(0));
    EXPECT_NO_THROW(list.SQLBanco(1449));
    EXPECT_THROW(list.SQLBanco(1450), std::out_of_range);
    EXPECT_THROW(list.SQLBanco(-1), std::out_of_range);
}

TEST(CatalogueData, EntriesTheSynchronisationNeedsHaveContent) {
    const auto& list = AtualizacaoBanco1().ListaAtualizacoes;
    // These are the positions the synchronisation relies on. Each must have text, and that text
    // must split into at least one statement, so an entry made only of comments would fail here.
    for (int position : {0,    1,    2,    3,    53,   239,  312,  564,  593,  683,
                         808,  815,  1059, 1062, 1218, 1219, 1220, 1221, 1222, 1225,
                         1239, 1240, 1268, 1277, 1308, 1320, 1366, 1369, 1387, 1449}) {
        SCOPED_TRACE("entry " + std::to_string(position));
        EXPECT_FALSE(list.SQLBanco(position).empty());
        EXPECT_FALSE(db::splitScript(list.SQLBanco(position).text()).empty());
    }
    // Positions without a file are empty entries that still count.
    EXPECT_TRUE(list.SQLBanco(4).empty());
    EXPECT_TRUE(list.SQLBanco(1448).empty());
}

TEST(CatalogueData, EntryTextKeepsItsLines) {
    // A "--" comment ends at its line break: joining the lines must keep the next line as code.
    const auto& entry = AtualizacaoBanco1().ListaAtualizacoes.SQLBanco(1219);
    // SQL holds the entry one line per element; text() joins those lines back into one script for
    // splitScript.
    ASSERT_GT(entry.SQL.size(), 100u);
    EXPECT_EQ(entry.SQL.front(), "ALTER TABLE caixa ADD ip varchar(15);");
    // No stored line may keep a CR or LF, which shows that splitLines removed every kind of line
    // break.
    for (const auto& line : entry.SQL) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    // The expected total is 3 + 6 + 20 + 3 + 80 = 112 statements. A lost line break after a "--"
    // comment would merge the next statement into the comment and lower this count.
    const auto statements = db::splitScript(entry.text());
    // 3 caixa columns, 2 x 3 key statements, 20 versao_ columns, 3 marks, 20 x 4 per log.
    EXPECT_EQ(statements.size(), 3u + 6u + 20u + 3u + 80u);
}

// Each case gives an input and the lines expected from it. For "a\r\nb\r\n", CRLF counts as one
// break and the final break adds no empty line, which gives {"a", "b"}. A lone CR also splits, and
// a blank line between two breaks is kept as "".
TEST(CatalogueData, SplitLinesHandlesEveryLineBreak) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no_break", "select 1;", {"select 1;"}},
        {"final_break_adds_nothing", "a;\n", {"a;"}},
        {"blank_line_kept", "a\n\nb", {"a", "", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lone_cr", "a\rb", {"a", "b"}},
        {"comment_then_code", "-- c;\nselect 1;", {"-- c;", "select 1;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pdv::splitLines(c.text), c.lines);
    }
}

// ---------------------------------------------------------------------------------------------
// Base schema + catalogue, applied the way the runner applies it: every statement on its own in
// autocommit, failures ignored; then the whole catalogue once more over the same database.

struct Failure {
    // The position of the entry, and the full text of the statement that raised DatabaseError.
    int entry;
    std::string statement;
};

// Entries run in position order, so each entry sees what the earlier ones built. Every statement
// runs separately, and a DatabaseError is recorded and skipped rather than stopping the pass. Only
// that exception type is caught here.
std::vector<Failure> applyCatalogue(db::Connection& conn) {
    std::vector<Failure> failures;
    const auto& list = AtualizacaoBanco1().ListaAtualizacoes;
    for (int i = 0; i < list.Count(); ++i) {
        for (const auto& statement : db::splitScript(list.SQLBanco(i).text())) {
            try {
                conn.execSimple(statement.text);
            } catch (const db::DatabaseError&) {
                failures.push_back({i, statement.text});
            }
        }
    }
    return failures;
}

// Everything a second pass could disturb, as text: columns with types and defaults,
// constraints, indexes, triggers and function bodies of the public schema.
std::string structureSnapshot() {
    // Each row becomes its cells joined by "|" and ended by a newline. Every query has an ORDER
    // BY, so two snapshots of an unchanged database compare equal as strings.
    std::string snapshot;
    const char* queries[] = {
        "select table_name, column_name, data_type, coalesce(character_maximum_length, 0), "
        "is_nullable, coalesce(column_default, '') from information_schema.columns "
        "where table_schema = 'public' order by 1, 2",
        "select conrelid::regclass::text, conname, pg_get_constraintdef(oid) from pg_constraint "
        "where connamespace = 'public'::regnamespace order by 1, 2",
        "select indexrelid::regclass::text, pg_get_indexdef(indexrelid) from pg_index i "
        "join pg_class c on c.oid = i.indrelid where c.relnamespace = 'public'::regnamespace "
        "order by 1",
        "select tgrelid::regclass::text, tgname, pg_get_triggerdef(oid) from pg_trigger "
        "where not tgisinternal order by 1, 2",
        "select proname, prosrc, provolatile, procost::text from pg_proc "
        "where pronamespace = 'public'::regnamespace order by 1",
    };
    // The trigger query is not limited to the public schema; it only leaves out internal triggers
    // such as those that enforce constraints.
    for (const char* query : queries) {
        for (const auto& row : rows(query)) {
            for (std::size_t i = 0; i < row.size(); ++i) snapshot += value(row, i) + "|";
            snapshot += "\n";
        }
    }
    return snapshot;
}

// Counts are keyed by table name in an ordered map, so comparing two maps checks both the set of
// tables and every table's count. The table name is put into the query unquoted.
std::map<std::string, std::string> rowCounts() {
    std::map<std::string, std::string> counts;
    for (const auto& row : rows("select tablename from pg_tables where schemaname = 'public'")) {
        const std::string table = value(row, 0);
        counts[table] = one("select count(*) from " + table);
    }
    return counts;
}

// All the heavy work happens once in SetUpTestSuite. The tests then read the recorded failures,
// snapshots and counts, and query the same database. The tests write to that database too, so they
// insert rows under keys of their own.
class CatalogueDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The returned name is kept so TearDownTestSuite can drop the database.
        dbname_ = pgtest::createDatabase("catalogue");
        const auto started = std::chrono::steady_clock::now();
        pgtest::pointAt(conn(), dbname_);
        conn().connect();
        // The link rows are inserted before the catalogue runs. This lets
        // LinkTablesAreKeyedByIdAndExistingRowsGotOne check that the catalogue gave existing rows
        // an id.
        run(readBaseSchema());
        // A back office that already has link rows before they get their id keys.
        run("insert into produto (codproduto, descricao) values (1, 'Kit'), "
            "(2, 'Parte A'), (3, 'Parte B');"
            "insert into produtoorigemfinal values (1, 2, 0.5, 'Composto'), "
            "(1, 3, 2, 'Composto');"
            "insert into promocao (codpromocao, descricao) values (1, 'Natal');"
            "insert into promocaoproduto (codpromocao, codproduto) values (1, 2), "
            "(1, 3);");
        // The first pass's failures are kept for the failure test, and its elapsed time is printed
        // for information only.
        firstPass_ = applyCatalogue(conn());
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::cout << "[ catalogue ] base schema + 1450 entries applied in " << elapsed.count()
                  << " ms\n";

        // Data in the tables the catalogue created, so a repeated entry that drops or
        // re-inserts shows in the row counts.
        run("insert into config_scanntech (usuario) values ('loja');"
            "insert into promocaoscanntech (titulo, status) values ('Leve 3', 'ativa');"
            "insert into caixa (numerocaixa) values ('001');"
            "insert into ncm (ncm, descricao) values ('22021000', 'Agua');");
        // The snapshot and counts are taken after the extra inserts and before the second pass,
        // and are compared with those taken after it.
        firstStructure_ = structureSnapshot();
        countsBefore_ = rowCounts();
        secondPass_ = applyCatalogue(conn());
        countsAfter_ = rowCounts();
        secondStructure_ = structureSnapshot();
    }

    static void TearDownTestSuite() {
        conn().disconnect();
        // dbname_ stays empty if setup failed before createDatabase returned, and the guard then
        // skips the drop.
        if (!dbname_.empty()) pgtest::dropDatabase(dbname_);
    }

    std::string q(const std::string& sql) { return one(sql); }
    void exec(const std::string& sql) { run(sql); }
    // Entries of a log after a given id, as "codigo:deletado" in id order.
    std::vector<std::string> logAfter(const std::string& log, const std::string& id) {
        std::vector<std::string> entries;
        for (const auto& row :
             rows("select codigo, deletado from " + log + " where id > " + id + " order by id"))
            entries.push_back(value(row, 0) + ":" + value(row, 1));
        return entries;
    }
    // coalesce turns an empty log into "0", so logAfter then returns every entry.
    std::string lastId(const std::string& log) {
        return q("select coalesce(max(id), 0) from " + log);
    }

    // These inline statics are defined in the class and filled once per suite, so every test sees
    // the same values.
    static inline std::string dbname_;
    static inline std::vector<Failure> firstPass_;
    static inline std::vector<Failure> secondPass_;
    static inline std::string firstStructure_;
    static inline std::string secondStructure_;
    static inline std::map<std::string, std::string> countsBefore_;
    static inline std::map<std::string, std::string> countsAfter_;
};

// Each expected pair is an entry and a piece of the statement meant to fail; the comments give the
// reason for each.
TEST_F(CatalogueDatabase, FirstPassOverTheBaseSchemaFailsOnlyWhereObjectsAlreadyExist) {
    // Each: entry, and the start of the statement (past its comments) meant to fail.
    const std::multiset<std::pair<int, std::string>> expected = {
        {0, "ALTER TABLE configuracao ADD versaobanco"},           // the base already has it
        {3, "CREATE TABLE configuracaonfce"},                      // entry 2 created it
        {3, "CREATE TABLE configuracaocorcaixa"},                  // entry 2 created it
        {1219, "ALTER TABLE venda ADD codmovimentoacumulado"},     // entry 1218 added it
        {1240, "DROP TRIGGER tg_grava_offline_controle_cliente"},  // nothing to drop yet
    };
    std::multiset<std::pair<int, std::string>> actual;
    // A failure that matches an expected pair is reduced to that prefix, and any other failure
    // keeps its full text, so an unexpected failure shows up in the diff. Multiset equality
    // requires exactly these five failures, each happening once.
    for (const auto& f : firstPass_) {
        std::string prefix;
        for (const auto& e : expected) {
            if (e.first == f.entry && f.statement.find(e.second) != std::string::npos)
                prefix = e.second;
        }
        actual.insert({f.entry, prefix.empty() ? f.statement : prefix});
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(CatalogueDatabase, SecondPassChangesNeitherStructureNorData) {
    // The second pass must hit failures, yet leave structure and row counts as they were. The
    // counts of 1 show that rows inserted after the first pass survived it.
    EXPECT_FALSE(secondPass_.empty());  // the repeated creations do fail, and are skipped
    EXPECT_EQ(secondStructure_, firstStructure_);
    EXPECT_EQ(countsAfter_, countsBefore_);
    EXPECT_EQ(countsAfter_.at("configuracao2"), "1");
    EXPECT_EQ(countsAfter_.at("config_scanntech"), "1");
    EXPECT_EQ(countsAfter_.at("promocaoscanntech"), "1");
}

// One captured pair: the log table, the master table whose changes it records, the master's key
// column that is written into codigo, the trigger on the master, and the expected name of the
// log's primary key.
struct Captured {
    const char* log;
    const char* master;
    const char* key;
    const char* trigger;
    const char* pk;
};

// The 23 logs the synchronisation reads, then the 8 it does not.
const std::vector<Captured> kCaptured = {
    {"offline_configuracao", "configuracao", "codconfiguracao", "tg_offline_configuracao",
     "pkoffline_configuracao"},
    {"offline_configuracao2", "configuracao2", "codconfiguracao", "tg_offline_configuracao2",
     "pkoffline_configuracao2"},
    {"offline_configuracaonfce", "configuracaonfce", "codconfiguracao",
     "tg_offline_configuracaonfce", "pkoffline_configuracaonfce"},
    {"offline_funcionario", "funcionario", "codfuncionario", "tg_offline_funcionario",
     "pkoffline_funcionario"},
    {"offline_modeloserie", "modeloserie", "codmodeloserie", "tg_offline_modeloserie",
     "pkoffline_modeloserie"},
    {"offline_caixa", "caixa", "codcaixa", "tg_offline_caixa", "pkoffline_offline_caixa"},
    {"offline_regimetributario", "regimetributario", "codregime", "tg_offline_regimetributario",
     "pkoffline_regimetributario"},
    {"offline_emitente", "emitente", "codemitente", "tg_offline_emitente", "pkoffline_emitente"},
    {"offline_cliente", "cliente", "codcliente", "tg_offline_cliente", "pkoffline_cliente"},
    {"offline_planoconta", "planoconta", "codplanoconta", "tg_offline_planoconta",
     "pkoffline_planoconta"},
    {"offline_formapagamento", "formapagamento", "codformapagamento", "tg_offline_formapagamento",
     "pkoffline_formapagamento"},
    {"offline_cfop", "cfop", "codcfop", "tg_offline_cfop", "pkoffline_cfop"},
    {"offline_aliquotaecf", "aliquotaecf", "codaliquotaecf", "tg_offline_aliquotaecf",
     "pkoffline_aliquotaecf"},
    {"offline_setor", "setor", "codsetor", "tg_offline_setor", "pkoffline_setor"},
    {"offline_grupo", "grupo", "codgrupo", "tg_offline_grupo", "pkoffline_grupo"},
    {"offline_produto", "produto", "codproduto", "tg_offline_produto", "pkoffline_produto"},
    {"offline_codigobarra", "codigobarra", "codcodigobarra", "tg_offline_codigobarra",
     "pkoffline_codigobarra"},
    {"offline_produtoorigemfinal", "produtoorigemfinal", "id", "tg_offline_produtoorigemfinal",
     "pkoffline_produtoorigemfinal"},
    {"offline_promocao", "promocao", "codpromocao", "tg_grava_offline_promocao",
     "pkoffline_promocao"},
    {"offline_promocaoproduto", "promocaoproduto", "id", "tg_grava_offline_promocaoproduto",
     "pkoffline_promocaoproduto"},
    {"offline_corcaixa", "configuracaocorcaixa", "codconfiguracaocorcaixa", "tg_offline_corcaixa",
     "pkoffline_corcaixa"},
    {"offline_config_scanntech", "config_scanntech", "id", "tg_offline_config_scanntech",
     "pkoffline_config_scanntech"},
    {"offline_promocaoscanntech", "promocaoscanntech", "id", "tg_offline_promocaoscanntech",
     "pkoffline_promocaoscanntech"},
    {"offline_marca", "marca", "codmarca", "tg_offline_marca", "pkoffline_marca"},
    {"offline_unidademedida", "unidademedida", "codunidademedida", "tg_offline_unidademedida",
     "pkoffline_unidademedida"},
    {"offline_tabelaprecoproduto", "tabelaprecoproduto", "codtabpreco",
     "tg_offline_tabelaprecoproduto", "pkoffline_tabelaprecoproduto"},
    {"offline_tabelaprecovendedor", "tabelaprecovendedor", "codtabelaprecovendedor",
     "tg_offline_tabelaprecovendedor", "pkoffline_tabelaprecovendedor"},
    {"offline_tabelaprecounidademedida", "tabelaprecounidademedida", "codtabprecounidmedida",
     "tg_offline_tabelaprecounidademedida", "pkoffline_tabelaprecounidademedida"},
    {"offline_vendedor", "vendedor", "codvendedor", "tg_offline_vendedor", "pkoffline_vendedor"},
    {"offline_vinculoprodutocfop", "vinculoprodutocfop", "codvinculoprodutocfop",
     "tg_offline_vinculoprodutocfop", "pkoffline_vinculoprodutocfop"},
    {"offline_produtopedidovenda", "produtopedidovenda", "codprodutopedidovenda",
     "tg_offline_produtopedidovenda", "pkoffline_produtopedidovenda"},
};

// Each log must have exactly three columns, in this order: id (integer, not null, fed by its own
// sequence), codigo (nullable integer) and deletado (boolean, default false).
TEST_F(CatalogueDatabase, ChangeLogsHaveExactlyIdCodigoDeletadoAndTheirNamedKey) {
    for (const auto& c : kCaptured) {
        SCOPED_TRACE(c.log);
        std::vector<std::string> columns;
        for (const auto& row :
             rows(std::string("select column_name, data_type, is_nullable, "
                              "coalesce(column_default, '') from information_schema.columns "
                              "where table_name = '") +
                  c.log + "' order by ordinal_position"))
            columns.push_back(value(row, 0) + " " + value(row, 1) + " " + value(row, 2) + " " +
                              value(row, 3));
        const std::vector<std::string> expected = {
            std::string("id integer NO nextval('") + c.log + "_id_seq'::regclass)",
            "codigo integer YES ", "deletado boolean YES false"};
        EXPECT_EQ(columns, expected);
        // One constraint and one index: the primary key on id, under its own name.
        EXPECT_EQ(
            q(std::string("select string_agg(conname || ' ' || pg_get_constraintdef(oid), ',')"
                          " from pg_constraint where conrelid = '") +
              c.log + "'::regclass and contype <> 'n'"),
            std::string(c.pk) + " PRIMARY KEY (id)");
        EXPECT_EQ(q(std::string("select count(*) from pg_index where indrelid = '") + c.log +
                    "'::regclass"),
                  "1");
    }
}

// The trigger function of each log is named "grava_" followed by the log name. It must fire AFTER
// INSERT, UPDATE or DELETE, once for each row, and be a zero-argument plpgsql function that is
// volatile ('v'), has cost 100, is owned by postgres and returns trigger.
TEST_F(CatalogueDatabase, EveryCapturedTableHasItsRowTriggerAfterEachChange) {
    for (const auto& c : kCaptured) {
        SCOPED_TRACE(c.trigger);
        const std::string function = std::string("grava_") + c.log;
        EXPECT_EQ(q(std::string("select pg_get_triggerdef(oid) from pg_trigger where tgrelid = '") +
                    c.master + "'::regclass and tgname = '" + c.trigger + "'"),
                  std::string("CREATE TRIGGER ") + c.trigger +
                      " AFTER INSERT OR DELETE OR UPDATE ON public." + c.master +
                      " FOR EACH ROW EXECUTE FUNCTION " + function + "()");
        EXPECT_EQ(q("select l.lanname || ' ' || p.provolatile::text || ' ' || p.procost || ' ' || "
                    "pg_get_userbyid(p.proowner) || ' ' || pg_get_function_result(p.oid) "
                    "from pg_proc p join pg_language l on l.oid = p.prolang where p.proname = '" +
                    function + "' and p.pronargs = 0"),
                  "plpgsql v 100 postgres trigger");
    }
    // The receivables trigger hangs on contasareceber, not on a captured table.
    EXPECT_EQ(q("select pg_get_triggerdef(oid) from pg_trigger "
                "where tgname = 'tg_grava_offline_controle_cliente'"),
              "CREATE TRIGGER tg_grava_offline_controle_cliente AFTER INSERT OR DELETE OR UPDATE "
              "ON public.contasareceber FOR EACH ROW EXECUTE FUNCTION "
              "grava_offline_controle_cliente()");
    // Nothing else hangs on the captured tables but the receivables trigger.
    EXPECT_EQ(q("select count(*) from pg_trigger where not tgisinternal"),
              std::to_string(kCaptured.size() + 1));
}

// For each captured table, one insert, one update and one delete of the same row must log three
// entries under that row's key, with deletado false, false, then true.
TEST_F(CatalogueDatabase, EachLogRecordsInsertUpdateAndDeleteUnderTheMasterKey) {
    // Inserts that need more than the key; each returns the new row's key.
    const std::map<std::string, std::string> inserts = {
        {"configuracao", "insert into configuracao (codconfiguracao) values (71) returning 71"},
        {"produtoorigemfinal",
         "insert into produtoorigemfinal (codprodutofinal, codprodutoorigem) values (2, 3) "
         "returning id"},
        {"promocaoproduto",
         "insert into promocaoproduto (codpromocao, codproduto) values (1, 1) returning id"},
    };
    for (const auto& c : kCaptured) {
        SCOPED_TRACE(c.log);
        const std::string key = c.key;
        std::string insert;
        // A table listed in inserts uses its own statement; any other id-keyed table takes default
        // values; all the rest set their key to 71.
        if (auto it = inserts.find(c.master); it != inserts.end()) {
            insert = it->second;
        } else if (key == "id") {
            insert = std::string("insert into ") + c.master + " default values returning id";
        } else {
            insert = std::string("insert into ") + c.master + " (" + key +
                     ") values (71) returning " + key;
        }
        const std::string before = lastId(c.log);
        const std::string code = q(insert);
        const std::string where = " where " + key + " = " + code;
        // The update sets the key to itself, so nothing changes, yet the update must still be
        // logged.
        exec(std::string("update ") + c.master + " set " + key + " = " + key + where);
        exec(std::string("delete from ") + c.master + where);
        EXPECT_EQ(logAfter(c.log, before),
                  (std::vector<std::string>{code + ":f", code + ":f", code + ":t"}));
    }
}

// The update logs the old key 500 with false, and the delete then logs 501 with true. On an
// update, only the key from before the change is recorded.
TEST_F(CatalogueDatabase, UpdateThatChangesTheKeyLogsTheOldKeyOnly) {
    exec("insert into produto (codproduto, descricao) values (500, 'Cafe')");
    const std::string before = lastId("offline_produto");
    exec("update produto set codproduto = 501 where codproduto = 500");
    exec("delete from produto where codproduto = 501");
    EXPECT_EQ(logAfter("offline_produto", before), (std::vector<std::string>{"500:f", "501:t"}));
}

TEST_F(CatalogueDatabase, UpdateOfManyRowsLogsEveryRowEvenWithoutChange) {
    exec("insert into grupo (codgrupo, descricao) values (601, 'a'), (602, 'b'), (603, 'c')");
    const std::string before = lastId("offline_grupo");
    exec("update grupo set descricao = descricao where codgrupo between 601 and 603");
    auto entries = logAfter("offline_grupo", before);
    // Sorting makes the order in which one statement's rows were logged irrelevant; each of the
    // three rows must appear once even though no value changed.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"601:f", "602:f", "603:f"}));
}

// Each insert, update or delete on a receivable that has a client must log that client once with
// deletado false, and must raise cliente.controle by one.
TEST_F(CatalogueDatabase, ReceivableChangesLogItsClientThroughControle) {
    const std::string client =
        q("insert into cliente (razaosocialnome, limite) values ('Ana', 100) returning codcliente");
    struct Step {
        const char* name;
        std::string sql;
    };
    const std::vector<Step> steps = {
        {"insert",
         "insert into contasareceber (codcliente, documento, valor, valorrecebido) values (" +
             client + ", 'D1', 30, 0)"},
        {"update", "update contasareceber set valorrecebido = 30 where documento = 'D1'"},
        {"delete", "delete from contasareceber where documento = 'D1'"},
    };
    // A new client starts at controle's default of 0, so after the three steps the expected values
    // are 1, 2 and 3.
    int controle = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = lastId("offline_cliente");
        exec(step.sql);
        EXPECT_EQ(logAfter("offline_cliente", before), std::vector<std::string>{client + ":f"});
        EXPECT_EQ(q("select controle from cliente where codcliente = " + client),
                  std::to_string(++controle));
    }
}

// With codcliente left unset, none of the three changes may add anything to offline_cliente.
TEST_F(CatalogueDatabase, ReceivableWithoutClientLogsNothing) {
    const std::string before = lastId("offline_cliente");
    exec("insert into contasareceber (documento, valor) values ('SEMCLIENTE', 10)");
    exec("update contasareceber set valor = 11 where documento = 'SEMCLIENTE'");
    exec("delete from contasareceber where documento = 'SEMCLIENTE'");
    EXPECT_TRUE(logAfter("offline_cliente", before).empty());
}

TEST_F(CatalogueDatabase, CaixaHoldsTwentyThreeVersionsDefaultingToMinusOne) {
    // These 23 names follow the order of the first 23 logs in kCaptured, with "offline_" removed,
    // which is why the list has "corcaixa" and not configuracaocorcaixa.
    const std::vector<std::string> names = {"configuracao",
                                            "configuracao2",
                                            "configuracaonfce",
                                            "funcionario",
                                            "modeloserie",
                                            "caixa",
                                            "regimetributario",
                                            "emitente",
                                            "cliente",
                                            "planoconta",
                                            "formapagamento",
                                            "cfop",
                                            "aliquotaecf",
                                            "setor",
                                            "grupo",
                                            "produto",
                                            "codigobarra",
                                            "produtoorigemfinal",
                                            "promocao",
                                            "promocaoproduto",
                                            "corcaixa",
                                            "config_scanntech",
                                            "promocaoscanntech"};
    std::set<std::string> expected;
    // information_schema shows the default as the expression '-1'::integer, so the expected text
    // matches that form.
    for (const auto& n : names) expected.insert("versao_" + n + " integer '-1'::integer");
    std::set<std::string> actual;
    for (const auto& row :
         rows("select column_name, data_type, column_default from information_schema.columns "
              "where table_name = 'caixa' and column_name like 'versao\\_%'"))
        actual.insert(value(row, 0) + " " + value(row, 1) + " " + value(row, 2));
    EXPECT_EQ(actual, expected);
    // A row the export never reached takes the full path for every table.
    EXPECT_EQ(q("select versao_promocaoscanntech from caixa where numerocaixa = '001'"), "-1");
}

TEST_F(CatalogueDatabase, SynchronisationColumnsHaveTheirTypesAndDefaults) {
    struct Column {
        const char* table;
        const char* column;
        const char* type;
        // Holds the default expression as pg_get_expr prints it.
        const char* defaultValue;  // "<null>" for none
    };
    const std::vector<Column> columns = {
        {"caixa", "ip", "character varying(15)", "<null>"},
        {"caixa", "pdvoffline", "boolean", "false"},
        {"caixa", "nomedb", "character varying(50)", "<null>"},
        {"caixa", "datahoraexportacao", "timestamp without time zone", "<null>"},
        {"caixa", "datahoraimportacao", "timestamp without time zone", "<null>"},
        {"caixa", "codvenda", "character varying(15)", "<null>"},
        {"caixa", "status", "character varying(50)", "'Livre'::character varying"},
        {"caixa", "datadiaaberto", "timestamp without time zone", "<null>"},
        {"caixa", "qtdemcontigencia", "integer", "0"},
        {"caixa", "largura_descricao", "integer", "50"},
        {"caixa", "largura_un", "integer", "5"},
        {"configuracao", "versaobanco", "character varying(20)", "<null>"},
        {"configuracao2", "temposincronismopdv", "integer", "60000"},
        {"cliente", "limitecalculado", "double precision", "0"},
        {"cliente", "controle", "integer", "0"},
        {"venda", "codmovimentoacumulado", "integer", "<null>"},
        {"venda", "sincronizado", "boolean", "false"},
        {"venda", "obscomandos", "character varying(200)", "<null>"},
        {"movimentoacumulado", "exportado", "boolean", "false"},
        {"movimentoacumulado", "scanntech_enviado", "boolean", "false"},
        {"produtovenda", "baixouestoque", "boolean", "false"},
        {"produtovenda", "estoquesecundario", "boolean", "false"},
        {"produtovenda", "scanntech_codpromo", "double precision", "<null>"},
        {"produto", "permitivendernegativo", "boolean", "false"},
        {"produto", "quantidadeestoquesecundario", "double precision", "0"},
        {"produto", "venderestoquesecundario", "boolean", "false"},
        {"loteprodutovendanf", "voltouestoque", "boolean", "false"},
        {"producaoproduto", "estoquesecundario", "boolean", "false"},
        {"logst", "codcaixafechamento", "integer", "<null>"},
        {"logst", "datafechamento", "date", "<null>"},
        {"logst", "datahorasolicitacao", "timestamp without time zone", "now()"},
        {"promocaoscanntech", "status", "character varying(100)", "<null>"},
        {"config_scanntech", "minutosentreconsultapromocao", "integer", "30"},
        {"ncm", "codreceita", "character varying(10)", "<null>"},
    };
    for (const auto& c : columns) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        // format_type with the typmod shows lengths such as varchar(15). The left join leaves the
        // default null when there is none, and value() shows that as "<null>".
        const auto found = rows(std::string("select format_type(a.atttypid, a.atttypmod), "
                                            "pg_get_expr(d.adbin, d.adrelid) from pg_attribute a "
                                            "left join pg_attrdef d on d.adrelid = a.attrelid and "
                                            "d.adnum = a.attnum where a.attrelid = '") +
                                c.table + "'::regclass and a.attname = '" + c.column + "'");
        // Exactly one row means the column exists in that table.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(value(found[0], 0), c.type);
        EXPECT_EQ(value(found[0], 1), c.defaultValue);
    }
    // configuracao2 must hold a row with codconfiguracao 1.
    EXPECT_EQ(q("select count(*) from configuracao2 where codconfiguracao = 1"), "1");
}

TEST_F(CatalogueDatabase, LinkTablesAreKeyedByIdAndExistingRowsGotOne) {
    struct Link {
        const char* table;
        const char* pk;
    };
    // tabelaprecoproduto is keyed by codtabpreco; the other two link tables are keyed by id.
    for (const Link& l : {Link{"produtoorigemfinal", "pkprodutoorigemfinal"},
                          Link{"promocaoproduto", "pkpromocaoproduto"},
                          Link{"tabelaprecoproduto", "pk_tabelaprecoproduto"}}) {
        SCOPED_TRACE(l.table);
        const std::string keyColumn =
            std::string(l.table) == "tabelaprecoproduto" ? "codtabpreco" : "id";
        EXPECT_EQ(q(std::string("select conname || ' ' || pg_get_constraintdef(oid) from "
                                "pg_constraint where contype = 'p' and conrelid = '") +
                    l.table + "'::regclass"),
                  std::string(l.pk) + " PRIMARY KEY (" + keyColumn + ")");
    }
    // The rows that were there before entry 1219 were numbered.
    EXPECT_EQ(q("select count(distinct id) from produtoorigemfinal where codprodutofinal = 1"),
              "2");
    EXPECT_EQ(q("select count(distinct id) from promocaoproduto where codpromocao = 1 and "
                "codproduto in (2, 3)"),
              "2");
}

}  // namespace
