// The record transfer primitives against a real database.
#include "motor/Transferencia.h"

#include <gtest/gtest.h>

#include "ExportFixture.h"
#include "config/Log.h"

namespace pdvtest {
namespace {

using pdv::ListaIgnora;

// Fixture with one fresh database behind both ConPDV and ZConnection1, so source and target
// queries see the same tables. Tables s and t share every column name except only_s and only_t.
// The front end records alerts, and the error log goes to a folder of its own.
class Transferencia : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so separate test processes do not share one
        // error log.
        logDir_ = std::filesystem::temp_directory_path() / ("vextr_" + std::to_string(::getpid()));
        std::filesystem::create_directories(logDir_);
        pdv::DefinePastaDados(logDir_);
        pdv::CriaDataModules();
        pdv::setFrontEnd(&fe);
        dbname = pgtest::createDatabase("transf");
        pgtest::pointAt(pdv::DM1().ConPDV, dbname);
        pgtest::pointAt(pdv::DM1().ZConnection1, dbname);
        // One column per type group (text, integer, boolean, floating, timestamp, date, bytea,
        // uuid), each copied under its own null and zero rule.
        sql("create table s (id int primary key, txt varchar(20), i int, b boolean, "
            "f double precision, d timestamp, dt date, by bytea, o uuid, only_s int);"
            "create table t (id int primary key, txt varchar(20), i int, b boolean, "
            "f double precision, d timestamp, dt date, by bytea, o uuid, only_t int);");
    }
    void TearDown() override {
        pdv::setFrontEnd(nullptr);
        pdv::LiberaDataModules();
        pgtest::dropDatabase(dbname);
        // Called with an empty path before the folder is removed.
        pdv::DefinePastaDados({});
        std::filesystem::remove_all(logDir_);
    }
    void sql(const std::string& s) { pgtest::execSql(dbname, s); }
    std::string value(const std::string& s) { return pgtest::queryValue(dbname, s); }
    std::string log() const { return readText(pdv::CaminhoLogErros()); }

    // Copies s row 1 into t row 1 and applies it.
    void copy(const ListaIgnora& ignora, const std::string& sourceSql = "select * from s") {
        // Each table holds only row 1, so copying the current record of each dataset pairs s row 1
        // with t row 1.
        db::Query src(pdv::DM1().ConPDV, "src");
        src.setSql(sourceSql);
        db::Query dst(pdv::DM1().ConPDV, "dst");
        dst.setSql("select * from t");
        src.open();
        dst.open();
        dst.edit();
        EXPECT_TRUE(pdv::CopiaRegistro(dst, src, ignora));
        dst.applyUpdates();
    }

    RecordingFrontEnd fe;
    std::string dbname;
    std::filesystem::path logDir_;
};

TEST_F(Transferencia, CopiaRegistroNullAndZeroRulesPerGroup) {
    struct Case {
        const char* column;
        const char* source;
        const char* target;
        const char* expected;  // as the server prints it; "<null>" for NULL
    };
    // A NULL source becomes 0 in the floating and integer groups, "" for text, false for booleans
    // and a fixed date for timestamps and dates, but only over a non-NULL target. Over a NULL
    // target it stays NULL, except in the floating group. A zero integer source also leaves a NULL
    // target NULL. A NULL uuid is copied as NULL.
    const Case cases[] = {
        {"f", "null", "null", "0"},
        {"f", "0", "2.5", "0"},
        {"f", "2.5", "null", "2.5"},
        {"f", "'NaN'", "1", "NaN"},
        {"f", "1", "'NaN'", "1"},
        {"i", "null", "7", "0"},
        {"i", "0", "null", "<null>"},
        {"i", "9", "7", "9"},
        {"txt", "null", "'abc'", ""},
        {"txt", "null", "null", "<null>"},
        {"txt", "'x'", "'y'", "x"},
        {"b", "null", "true", "false"},
        {"b", "null", "null", "<null>"},
        {"b", "true", "false", "true"},
        {"d", "null", "'2024-05-01 10:00'", "1899-12-30 00:00:00"},
        {"d", "null", "null", "<null>"},
        {"d", "'2024-05-01 10:00:01.5'", "null", "2024-05-01 10:00:01.5"},
        {"dt", "null", "'2024-05-01'", "1899-12-30"},
        {"by", "'\\x0102'", "null", "\\x0102"},
        {"by", "null", "'\\x01'", "\\x"},
        {"o", "null", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "<null>"},
        {"o", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "null",
         "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.source + " -> " + c.target);
        // Both tables are emptied so each case starts from exactly its own two rows.
        sql("delete from s; delete from t;");
        sql(std::string("insert into s (id, ") + c.column + ") values (1, " + c.source + ")");
        sql(std::string("insert into t (id, ") + c.column + ") values (1, " + c.target + ")");
        copy({});
        // coalesce tells a NULL apart from an empty string, which the text cases need.
        EXPECT_EQ(value(std::string("select coalesce(") + c.column + "::text, '<null>') from t"),
                  c.expected);
    }
    EXPECT_TRUE(fe.alerts.empty());
}

TEST_F(Transferencia, IgnoreListAndFieldsPresentOnOneSideOnly) {
    struct Case {
        ListaIgnora ignora;
        const char* expected;  // txt|i|only_t after the copy
    };
    // Ignore entries match the whole field name in any letter case: "tx" ignores nothing. only_t
    // has no source field and keeps 5, and only_s has no target field.
    const Case cases[] = {
        {{}, "new|2|5"},
        {{"TXT"}, "old|2|5"},
        {{"txt", "Txt", "TXT"}, "old|2|5"},
        {{"I", "txt"}, "old|1|5"},
        {{"tx"}, "new|2|5"},
        {{"only_t"}, "new|2|5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        sql("delete from s; delete from t;"
            "insert into s (id, txt, i, only_s) values (1, 'new', 2, 9);"
            "insert into t (id, txt, i, only_t) values (1, 'old', 1, 5);");
        copy(c.ignora);
        EXPECT_EQ(value("select txt || '|' || i || '|' || only_t from t"), c.expected);
    }
    // A source without the target's field leaves that field alone.
    sql("update t set txt = 'keep', i = 1");
    // A source holding only id and i updates i alone; txt keeps "keep".
    copy({}, "select id, i from s");
    EXPECT_EQ(value("select txt || '|' || i from t"), "keep|2");
}

// The same two datasets, reopened on other columns or copied with another ignore list, copy
// by the names they hold now.
TEST_F(Transferencia, DatasetsReopenedOnOtherColumnsCopyByTheNamesTheyHoldNow) {
    struct Case {
        const char* fonte;
        ListaIgnora ignora;
        const char* expected;  // txt|i after the copy
    };
    // Fields are matched by name, not position: the swapped column order copies the same values. A
    // field absent from the source, or ignored, keeps the target's value.
    const Case cases[] = {
        {"select id, txt, i from s", {}, "new|2"},
        {"select id, i, txt from s", {}, "new|2"},
        {"select id, i, txt from s", {"txt"}, "old|2"},
        {"select id, 'swap' as txt, 7 as i from s", {}, "swap|7"},
        {"select id, txt from s", {}, "new|1"},
        {"select id, i, txt from s", {"i"}, "new|1"},
    };
    // The same two query objects serve every case, so each copy must use the columns of the
    // current open, not those of the first.
    db::Query src(pdv::DM1().ConPDV, "src");
    db::Query dst(pdv::DM1().ConPDV, "dst");
    dst.setSql("select id, txt, i from t");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fonte) + " / " + std::to_string(c.ignora.size()));
        sql("delete from s; delete from t;"
            "insert into s (id, txt, i) values (1, 'new', 2);"
            "insert into t (id, txt, i) values (1, 'old', 1);");
        src.close();
        src.setSql(c.fonte);
        src.open();
        dst.close();
        dst.open();
        dst.edit();
        EXPECT_TRUE(pdv::CopiaRegistro(dst, src, c.ignora));
        dst.applyUpdates();
        EXPECT_EQ(value("select txt || '|' || i from t"), c.expected);
    }
    // Still open, the same two copied with another ignore list.
    sql("update t set txt = 'old', i = 1");
    dst.close();
    dst.open();
    dst.edit();
    // The first copy is cancelled and the second, ignoring txt, leaves txt at "old" while i
    // becomes 2. Each call applies its own ignore list.
    EXPECT_TRUE(pdv::CopiaRegistro(dst, src, {}));
    dst.cancel();
    dst.edit();
    EXPECT_TRUE(pdv::CopiaRegistro(dst, src, {"txt"}));
    dst.applyUpdates();
    EXPECT_EQ(value("select txt || '|' || i from t"), "old|2");
}

TEST_F(Transferencia, CampoIgnoradoComparesWithoutAsciiCase) {
    EXPECT_TRUE(pdv::CampoIgnorado("codconfiguracao", {"CODCONFIGURACAO"}));
    EXPECT_TRUE(pdv::CampoIgnorado("VersaoBanco", {"x", "versaobanco"}));
    EXPECT_FALSE(pdv::CampoIgnorado("codconfiguracao", {}));
    EXPECT_FALSE(pdv::CampoIgnorado("codconfiguracao", {"codconfiguracao2"}));
    ListaIgnora l;
    // Adding the same text twice keeps both entries; no duplicate check is made.
    pdv::AdicionaTexto("a", l);
    pdv::AdicionaTexto("a", l);
    EXPECT_EQ(l, (ListaIgnora{"a", "a"}));
}

// An entry ending in '*' names every field that begins with what comes before it.
TEST_F(Transferencia, CampoIgnoradoTakesATrailingStarAsAPrefix) {
    struct Caso {
        const char* campo;
        bool ignorado;
    };
    // "versao_" itself matches, with nothing after the prefix. "versao" is too short, and the
    // prefix must stand at the start of the name.
    const Caso casos[] = {{"versao_produto", true}, {"VERSAO_Futura", true}, {"versao_", true},
                          {"versao", false},        {"xversao_produto", false},
                          {"codversao_x", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.campo);
        EXPECT_EQ(pdv::CampoIgnorado(c.campo, {"largura_item", "versao_*"}), c.ignorado);
    }
    // Without the star the name must match whole.
    EXPECT_FALSE(pdv::CampoIgnorado("versao_produto", {"versao_"}));
}

TEST_F(Transferencia, FailureAtFifthFieldKeepsEarlierFieldsAndAlertsWithItsName) {
    sql("create table f5 (c1 int primary key, c2 int, c3 int, c4 int, c5 int, c6 int);"
        "insert into f5 values (1, 0, 0, 0, 0, 0)");
    db::Query src(pdv::DM1().ConPDV, "src");
    // c5 does not fit the 32-bit reading of the integer group.
    src.setSql("select 1 as c1, 2 as c2, 3 as c3, 4 as c4, 5000000000::bigint as c5, 6 as c6");
    db::Query dst(pdv::DM1().ConPDV, "dst");
    dst.setSql("select * from f5");
    src.open();
    dst.open();
    dst.edit();
    bool copiou = true;
    // Failure comes back as false, not as an exception.
    EXPECT_NO_THROW(copiou = pdv::CopiaRegistro(dst, src, {}));
    EXPECT_FALSE(copiou);
    // Applying the edit still writes the four fields copied before the failure, while c5 and c6
    // keep 0. The one alert names only the failing field.
    dst.applyUpdates();
    EXPECT_EQ(value("select concat_ws(',', c1, c2, c3, c4, c5, c6) from f5"), "1,2,3,4,0,0");
    ASSERT_EQ(fe.alerts.size(), 1u);
    EXPECT_EQ(fe.alerts[0].text, "c5");
    EXPECT_EQ(fe.alerts[0].kind, pdv::TTipoAlerta::TAPressioneESC);
}

TEST_F(Transferencia, UnchangedRowWritesNothing) {
    // The trigger counts row updates on t, so the copies below show whether each one wrote.
    sql("create table writes (n int); insert into writes values (0);"
        "create function count_write() returns trigger language plpgsql as "
        "$$ begin update writes set n = n + 1; return new; end $$;"
        "create trigger tw before update on t for each row execute function count_write();"
        "insert into s values (1, 'a', 0, false, 0, '2024-01-02 03:04:05', '2024-01-02', "
        "'\\x01', null, 1);"
        "insert into t (id) values (1);");
    copy({});
    EXPECT_EQ(value("select n from writes"), "1");
    // Repeating the copy of an identical row fires no update, so the count stays at 1.
    copy({});
    copy({});
    EXPECT_EQ(value("select n from writes"), "1");
    // Zero and false sources leave NULL targets NULL, except in the floating group.
    EXPECT_EQ(value("select concat_ws(',', txt, coalesce(i::text, '-'), coalesce(b::text, '-'), "
                    "f, d, dt) from t"),
              "a,-,-,0,2024-01-02 03:04:05,2024-01-02");
}

TEST_F(Transferencia, CopiaTabelaLoadsTheWholeTableWhateverWhereItCarries) {
    // A second database holds the target, so the source query on ZConnection1 and the target on
    // ConPDV are different tables of the same name.
    const std::string pdvDb = pgtest::createDatabase("transf_pdv");
    pgtest::execSql(pdvDb, "create table dst (id int primary key, nome text)");
    pgtest::pointAt(pdv::DM1().ConPDV, pdvDb);
    sql("create table dst (id int primary key, nome text);"
        "insert into dst select g, 'n' || g from generate_series(1, 5) g");
    struct Case {
        const char* sourceSql;
    };
    // Every source carries a filter or parameter, yet all five rows arrive each time.
    const Case cases[] = {
        {"select * from dst where id = 2"},
        {"select * from dst where id = :id"},
        {"select id, nome from dst d where d.id > 3 order by id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sourceSql);
        pgtest::execSql(pdvDb, "delete from dst");
        db::Query q(pdv::DM1().ZConnection1, "QDst");
        q.setSql(c.sourceSql);
        EXPECT_TRUE(pdv::CopiaTabela(pdv::DM1().ConPDV, "dst", q));
        EXPECT_EQ(pgtest::queryValue(pdvDb, "select string_agg(id || nome, ',' order by id) from dst"),
                  "1n1,2n2,3n3,4n4,5n5");
    }
    db::Query q(pdv::DM1().ZConnection1, "QDst");
    q.setSql("select * from dst");
    // A target table that does not exist gives false and an error log entry under "CopiaTabela ".
    EXPECT_FALSE(pdv::CopiaTabela(pdv::DM1().ConPDV, "missing_table", q));
    EXPECT_NE(log().find("CopiaTabela "), std::string::npos);
    // The connection is closed first, since PostgreSQL refuses to drop a database that still has
    // connections.
    pdv::DM1().ConPDV.disconnect();
    pgtest::dropDatabase(pdvDb);
}

TEST_F(Transferencia, ApagaRegistroDeletesTheCurrentRowOrNothing) {
    sql("insert into t (id) values (1), (2)");
    db::Query q(pdv::DM1().ConPDV, "TabT");
    q.setSql("select * from t where id = 3");
    q.open();
    // On an empty result there is no current row, so nothing is deleted.
    pdv::ApagaRegistro(q);
    EXPECT_EQ(value("select count(*) from t"), "2");
    q.close();
    // The old filter is cleared before the new one, so the query now selects only id 2, and
    // deleting it leaves id 1.
    q.deleteWhere();
    q.addWhere("id = 2");
    q.open();
    pdv::ApagaRegistro(q);
    EXPECT_EQ(value("select string_agg(id::text, ',') from t"), "1");
    EXPECT_FALSE(std::filesystem::exists(pdv::CaminhoLogErros()));
    // A failing delete is logged under its fixed label with the dataset's name.
    sql("create function no_delete() returns trigger language plpgsql as "
        "$$ begin raise exception 'locked row'; end $$;"
        "create trigger nd before delete on t for each row execute function no_delete();");
    q.close();
    q.deleteWhere();
    q.addWhere("id = 1");
    q.open();
    // The trigger makes the delete fail. The failure is swallowed and logged with the fixed label,
    // the dataset name and the server's message.
    EXPECT_NO_THROW(pdv::ApagaRegistro(q));
    EXPECT_NE(log().find("RecebeCheque "), std::string::npos);
    EXPECT_NE(log().find("TabT - "), std::string::npos);
    EXPECT_NE(log().find("locked row"), std::string::npos);
}

TEST_F(Transferencia, ProgressStartsAtZeroAndAdvancesByOne) {
    sql("insert into t (id) values (1), (2), (3)");
    db::Query q(pdv::DM1().ConPDV, "q");
    q.setSql("select * from t");
    q.open();
    // Position starts at 7 so the test can see IniciaProgresso reset it to 0, with the maximum set
    // to the row count of 3.
    fe.setProgressPosition(7);
    pdv::IniciaProgresso(q);
    EXPECT_EQ(fe.progressPosition(), 0);
    EXPECT_EQ(fe.progressMax(), 3);
    int events = 0;
    fe.onEvents = [&] { ++events; };
    // Each advance moves the position by one and processes pending events once: two calls give
    // position 2 and two events.
    pdv::AvancaProgresso();
    pdv::AvancaProgresso();
    EXPECT_EQ(fe.progressPosition(), 2);
    EXPECT_EQ(events, 2);
    q.close();
    // An empty result sets the maximum to 0.
    q.addWhere("id > 10");
    q.open();
    pdv::IniciaProgresso(q);
    EXPECT_EQ(fe.progressMax(), 0);
}

}  // namespace
}  // namespace pdvtest
