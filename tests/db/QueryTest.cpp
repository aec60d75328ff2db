// Datasets against a real server: parameters, WHERE editing, field lists, cached updates.
#include <gtest/gtest.h>

#include "db/Error.h"
#include "db/Query.h"
#include "support/DbFixture.h"

namespace {

using db::FieldType;
using db::Query;
using pgtest::DbTest;

// Each test runs Query against the tables SetUp creates. The expected keys below follow from
// serial columns numbering rows from 1 in insert order, and grupo starts with no rows.
class QueryTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // Keys used later: caixa codcaixa 1 to 5 hold numerocaixa '2', '10', '3', '4', '5'. Modelo
        // '65' gets codmodeloserie 1 and '59' gets 2. offline_grupo ids 1 to 5 hold the listed
        // (codigo, deletado) pairs in order.
        sql(R"(
            create table modeloserie (codmodeloserie serial primary key, modelo varchar(2));
            create table caixa (codcaixa serial primary key, numerocaixa varchar(4),
                codmodeloserie integer, ip varchar(15), pdvoffline boolean default false,
                nomedb varchar(50), datahoraexportacao timestamp);
            insert into modeloserie (modelo) values ('65'), ('59');
            insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) values
              ('2', 1, '10.0.0.2', true, 'pdv2'), ('10', 1, '10.0.0.10', true, 'pdv10'),
              ('3', 2, '10.0.0.3', true, 'pdv3'), ('4', 1, '10.0.0.4', false, 'pdv4'),
              ('5', 1, '10.0.0.5', null, 'pdv5');
            create table grupo (codgrupo serial primary key, descricao varchar(40),
                margem numeric(15,2) default 0, criado timestamp default now());
            create table offline_grupo (id serial primary key, codigo integer,
                deletado boolean default false);
            insert into offline_grupo (codigo, deletado) values
              (7, false), (8, false), (7, true), (9, false), (7, false);
        )");
    }

    // Walks from first() until eof() and collects one field as text per row. It leaves the cursor
    // at the end, so a caller that reads a current row afterwards must move it back first.
    std::vector<std::string> column(Query& q, const std::string& field) {
        std::vector<std::string> out;
        for (q.first(); !q.eof(); q.next()) out.push_back(q.fieldByName(field).asString());
        return out;
    }
};

// Only caixa rows with model 1 and pdvoffline true qualify, which are '2' and '10'. Row '4' is
// false, '5' is null (which "is true" rejects) and '3' has model 2. Sorting varchar puts "10"
// before "2" because '1' sorts before '2'.
TEST_F(QueryTest, RosterStatementFiltersAndOrdersTextually) {
    Query q(conn_, "QListaCaixa");
    q.setSql(
        "select c.codcaixa, c.numerocaixa, c.ip, c.pdvoffline, c.nomedb from caixa c "
        "inner join modeloserie ms on ms.codmodeloserie = c.codmodeloserie "
        "where ms.modelo = '65' and c.pdvoffline is true order by c.numerocaixa");
    q.open();
    EXPECT_EQ(column(q, "numerocaixa"), (std::vector<std::string>{"10", "2"}));
}

TEST_F(QueryTest, KeyConditionReplacesWhereBeforeGroupAndOrder) {
    struct Case {
        const char* name;
        const char* sql;
        const char* condition;
        std::vector<std::string> expected;
        const char* field;
    };
    // Expected rows, traced. codgrupo 2 exists once the three rows are inserted. codcaixa 2 is
    // numerocaixa '10'. id > 1 leaves (8,f),(7,t),(9,f),(7,f); these group to four rows and sort
    // deletado desc first, giving 7,7,8,9. pdvoffline alone picks '2','10','3', which sort as text
    // to 10,2,3.
    const Case cases[] = {
        {"plain select with parameter", "select * from grupo where codgrupo =:codgrupo",
         "codgrupo = 2", {"2"}, "codgrupo"},
        {"order by kept after the new clause",
         "select * from caixa c where c.ip = :ip order by c.numerocaixa desc", "codcaixa = 2",
         {"10"}, "numerocaixa"},
        {"grouped change log",
         "SELECT codigo, deletado FROM offline_grupo WHERE id > :id GROUP BY codigo, deletado "
         "ORDER BY deletado DESC, codigo",
         "id > 1", {"7", "7", "8", "9"}, "codigo"},
        {"no where at first", "select * from caixa order by numerocaixa", "pdvoffline",
         {"10", "2", "3"}, "numerocaixa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The not exists guard fills grupo with keys 1 to 3 only on the first pass, so every case
        // sees the same three rows.
        sql("insert into grupo (descricao) select 'g' from generate_series(1, 3)"
            " where not exists (select 1 from grupo)");
        Query q(conn_);
        q.setSql(c.sql);
        // Removing the existing WHERE first makes c.condition the only filter. The old clause's
        // :codgrupo or :ip parameter leaves with it, so nothing is left unbound at open.
        q.deleteWhere();
        q.addWhere(c.condition);
        q.open();
        // Printing q.sql() on a mismatch shows the rewritten statement text.
        EXPECT_EQ(column(q, c.field), c.expected) << q.sql();
    }
}

// Setting a parameter does not keep it alive: once its clause is removed, the name is unknown and
// looking it up throws.
TEST_F(QueryTest, ParameterOfRemovedWhereIsGone) {
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo =:codgrupo");
    q.param("codgrupo").setInteger(1);
    q.deleteWhere();
    EXPECT_THROW(q.param("codgrupo"), db::DatasetError);
    q.open();  // no parameter left to bind
    // With the filter gone the select reads all of grupo, which has no rows in this test, hence
    // zero.
    EXPECT_EQ(q.recordCount(), 0);
}

TEST_F(QueryTest, ParametersTravelAsValuesNotText) {
    // The quote, semicolon and comment marker would end the literal and start a new statement if
    // the value were pasted into the SQL text.
    const std::string hostile = "x'); drop table caixa; --";
    Query ins(conn_);
    ins.setSql("insert into grupo (descricao) values (:d)");
    ins.param("d").setString(hostile);
    EXPECT_EQ(ins.execute(), 1);
    Query q(conn_);
    q.setSql("select descricao from grupo where descricao = :d");
    // The parameter is written :d but looked up as "D", so parameter names must match regardless
    // of ASCII case.
    q.param("D").setString(hostile);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldByName("descricao").asString(), hostile);
    // caixa still holding its five rows shows the string was stored as data and never ran as SQL.
    EXPECT_EQ(value("select count(*) from caixa"), "5");
}

TEST_F(QueryTest, DeclaredFieldListExposesOnlyItsFields) {
    Query q(conn_);
    q.setSql("select * from caixa where codcaixa = :codcaixa");
    q.declareFields({{"codcaixa", FieldType::Integer}, {"ip", FieldType::String}});
    q.param("codcaixa").setInteger(1);
    q.open();
    ASSERT_EQ(q.fields().size(), 2u);
    EXPECT_EQ(q.fieldByName("ip").asString(), "10.0.0.2");
    EXPECT_EQ(q.findField("nomedb"), nullptr);

    // A declared field that the result does not contain makes open fail, rather than yielding an
    // empty field.
    Query bad(conn_);
    bad.setSql("select codcaixa from caixa");
    bad.declareFields({{"naoexiste", FieldType::Integer}});
    EXPECT_THROW(bad.open(), db::DatasetError);
}

// append on an empty result fills column defaults before any write. The serial key is already
// drawn, margem is 0, criado has a value from now(), and descricao, which has no default, stays
// null.
TEST_F(QueryTest, AppendDrawsSequenceDefaultAtOnce) {
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo = -1");
    q.open();
    q.append();
    const int key = q.fieldByName("codgrupo").asInteger();
    EXPECT_GT(key, 0);
    EXPECT_EQ(q.fieldByName("margem").asFloat(), 0.0);
    EXPECT_FALSE(q.fieldByName("criado").isNull());
    EXPECT_TRUE(q.fieldByName("descricao").isNull());
    q.fieldByName("descricao").setString("bebidas");
    q.applyUpdates();
    // The stored row carries the same key that was shown at append time.
    EXPECT_EQ(value("select codgrupo from grupo where descricao = 'bebidas'"),
              std::to_string(key));
    // A second append draws the next value.
    q.append();
    // Consecutive appends draw consecutive keys here, key + 1; cancel then drops this unsaved row.
    EXPECT_EQ(q.fieldByName("codgrupo").asInteger(), key + 1);
    q.cancel();
}

TEST_F(QueryTest, DeclaredDefaultExpressionWinsOverTheTables) {
    // The column default -1 competes with the declared default expression "(-7)", given as the
    // third member of the field entry.
    sql("alter table caixa add column versao_produto integer default -1");
    Query q(conn_);
    // codcaixa -5 matches nothing, so the dataset opens empty and ready for append.
    q.setSql("select codcaixa, versao_produto from caixa where codcaixa = -5");
    q.declareFields({{"codcaixa", FieldType::Integer}, {"versao_produto", FieldType::Integer, "(-7)"}});
    q.open();
    q.append();
    EXPECT_EQ(q.fieldByName("versao_produto").asInteger(), -7);
    q.cancel();
}

TEST_F(QueryTest, InsertLeavesUnassignedColumnsToTheTable) {
    // A column outside the field list takes its default when the row is written.
    sql("alter table grupo add column origem varchar(10) default 'central'");
    Query q(conn_);
    q.setSql("select codgrupo, descricao from grupo where codgrupo = -1");
    q.open();
    q.append();
    q.fieldByName("descricao").setString("x");
    q.applyUpdates();
    // The insert named only the selected columns, so the table's own default 'central' filled
    // origem.
    EXPECT_EQ(value("select origem from grupo where descricao = 'x'"), "central");
}

TEST_F(QueryTest, EditWritesOnlyChangedFieldsByKey) {
    // With grupo empty, this row gets codgrupo 1 and margem 1.5.
    sql("insert into grupo (descricao, margem) values ('a', 1.5)");
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo = 1");
    q.open();
    // Someone else changes another column meanwhile: our write must not undo it.
    sql("update grupo set margem = 9 where codgrupo = 1");
    // The dataset still holds the margem 1.5 it read at open. The write changes only descricao,
    // matched by codgrupo, so the server's 9 survives and reads back as "9.00" from numeric(15,2).
    q.edit();
    q.fieldByName("descricao").setString("b");
    q.applyUpdates();
    EXPECT_EQ(value("select descricao || ' ' || margem from grupo where codgrupo = 1"), "b 9.00");
    // After the write the row shows what the server stored.
    EXPECT_EQ(q.fieldByName("margem").asFloat(), 9.0);
}

TEST_F(QueryTest, UnchangedEditWritesNothing) {
    // The before-update trigger bumps escritas.n once per updated row, so any UPDATE that reached
    // grupo would show as n = 1.
    sql(R"(insert into grupo (descricao) values ('a');
           create table escritas (n integer);
           insert into escritas values (0);
           create function conta() returns trigger language plpgsql as
             $$ begin update escritas set n = n + 1; return new; end $$;
           create trigger tg_conta before update on grupo for each row execute function conta();)");
    Query q(conn_);
    q.setSql("select * from grupo");
    q.open();
    q.edit();
    // Both assignments repeat the stored values: 'a' and margem's default 0. The row therefore
    // counts as unchanged and no UPDATE is sent.
    q.fieldByName("descricao").setString("a");
    q.fieldByName("margem").setFloat(0);
    q.applyUpdates();
    EXPECT_EQ(value("select n from escritas"), "0");
}

TEST_F(QueryTest, EditOnEmptyDatasetAppends) {
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo = 42");
    q.open();
    // edit with no current row switches to Insert state instead of failing. The key 42 is then set
    // by hand rather than drawn.
    q.edit();
    EXPECT_EQ(q.state(), Query::State::Insert);
    q.fieldByName("codgrupo").setInteger(42);
    q.fieldByName("descricao").setString("novo");
    q.applyUpdates();
    EXPECT_EQ(value("select descricao from grupo where codgrupo = 42"), "novo");
}

TEST_F(QueryTest, DeleteRemovesRowAndEmptyDatasetRefuses) {
    // Keys become 1 for 'a' and 2 for 'b', so the select below targets 'b'.
    sql("insert into grupo (descricao) values ('a'), ('b')");
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo = 2");
    q.open();
    q.deleteRecord();
    q.applyUpdates();
    EXPECT_EQ(value("select string_agg(descricao, ',') from grupo"), "a");

    // Reopening rereads key 2, which is now gone, leaving the dataset empty.
    q.close();
    q.open();
    ASSERT_TRUE(q.isEmpty());
    try {
        q.deleteRecord();
        FAIL() << "delete on an empty dataset went through";
    } catch (const db::DatasetError& e) {
        // The message text itself is checked, so changing its wording breaks this test.
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
    }
}

TEST_F(QueryTest, ApplyUpdatesIsCommittedAtOnce) {
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo = -1");
    q.open();
    // With no transaction open on conn_, the apply is committed on its own.
    q.append();
    q.fieldByName("descricao").setString("visivel");
    q.applyUpdates();
    // Another session sees it without any further step on ours.
    EXPECT_EQ(value("select count(*) from grupo where descricao = 'visivel'"), "1");
}

TEST_F(QueryTest, SeveralChangesFollowTheCallersTransaction) {
    // A caller that opened a transaction decides the fate of what ApplyUpdates wrote; a failed
    // apply undoes only its own rows and leaves the caller's work and transaction usable.
    struct Case {
        const char* name;
        const char* secondRow;  // too long for descricao: the apply fails
        const char* callerEnd;
        const char* rowsAfter;  // rows of grupo once the caller's transaction ended
    };
    // 60 characters exceed descricao's varchar(40), so the server rejects the second row.
    const std::string tooLong(60, 'x');
    const Case cases[] = {
        {"caller rolls back", "segundo", "ROLLBACK", ""},
        {"caller commits", "segundo", "COMMIT", "chamador,primeiro,segundo"},
        {"failed apply keeps the caller's row", tooLong.c_str(), "COMMIT", "chamador"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from grupo");
        // The caller's own transaction wraps both its insert and whatever applyUpdates writes.
        conn_.execSimple("BEGIN");
        conn_.exec("insert into grupo (descricao) values ($1)", {std::string("chamador")});
        Query q(conn_);
        q.setSql("select * from grupo where codgrupo = -1");
        q.open();
        for (const char* d : {"primeiro", c.secondRow}) {
            q.append();
            q.fieldByName("descricao").setString(d);
        }
        // Compares contents, so only the third case expects the apply to throw.
        if (std::string(c.secondRow) == tooLong) {
            EXPECT_THROW(q.applyUpdates(), db::DatabaseError);
        } else {
            q.applyUpdates();
        }
        // Nothing is visible to others before the caller ends its transaction.
        EXPECT_EQ(value("select count(*) from grupo"), "0");
        conn_.execSimple(c.callerEnd);
        // chamador is inserted before append draws keys for primeiro and segundo, so ordering by
        // codgrupo lists chamador first.
        EXPECT_EQ(value("select coalesce(string_agg(descricao, ',' order by codgrupo), '') "
                        "from grupo"),
                  c.rowsAfter);
    }
}

TEST_F(QueryTest, UpdateOfVanishedRowFails) {
    sql("insert into grupo (descricao) values ('a')");
    Query q(conn_);
    q.setSql("select * from grupo");
    q.open();
    // Another statement deletes the row after open. The update by key then matches no row, which
    // surfaces as DatasetError rather than a server DatabaseError.
    sql("delete from grupo");
    q.edit();
    q.fieldByName("descricao").setString("b");
    EXPECT_THROW(q.applyUpdates(), db::DatasetError);
}

TEST_F(QueryTest, AssigningOutsideEditModeFails) {
    sql("insert into grupo (descricao) values ('a')");
    Query q(conn_);
    q.setSql("select * from grupo");
    q.open();
    // A freshly opened dataset accepts no assignment until edit() or append() is called.
    EXPECT_THROW(q.fieldByName("descricao").setString("b"), db::DatasetError);
}

TEST_F(QueryTest, EmptyResultReadsZeroValues) {
    Query q(conn_);
    q.setSql("select * from grupo where codgrupo = -1");
    q.open();
    // With no current row, reads give zero values: 0 for the integer, "" for the text, and isNull
    // for the timestamp.
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.fieldByName("codgrupo").asInteger(), 0);
    EXPECT_EQ(q.fieldByName("descricao").asString(), "");
    EXPECT_TRUE(q.fieldByName("criado").isNull());
}

}  // namespace

namespace {

// A read sent ahead: taken by the open that matches it, let go by anything else. Each run of
// the statement draws from a sequence, so the runs can be counted.
class PrefetchTest : public DbTest {
protected:
    // contada returns k unchanged but calls nextval once for each row it is evaluated on. Being
    // volatile, it is not skipped or folded, so corridas counts the rows each run touched.
    void SetUp() override {
        DbTest::SetUp();
        sql("create sequence corridas; create table g (k integer primary key, v text);"
            "insert into g select n, 'v' || n from generate_series(1, 5) n;"
            "create function contada(k integer) returns integer language sql volatile as "
            "$$ select k + 0 * nextval('corridas')::integer $$;");
    }
};

TEST_F(PrefetchTest, TheMatchingOpenTakesTheReadAndAnythingElseLetsItGo) {
    enum class Then { SameOpen, SentAgain, OtherKeys, OtherStatement };
    struct Case {
        const char* name;
        Then then;
        const char* rows;  // what the second open reads
        const char* draws;  // two rows a run: 2 for one run, 4 for two
    };
    // Traced cases. With the same keys, open takes the sent read: one run. A second prefetch
    // before open adds no run. New keys discard the sent read, which already ran, and open runs
    // again with {1,3}. Another statement first also lets the read go, so open reruns with {2,4}.
    const Case cases[] = {
        {"the same text and keys", Then::SameOpen, "2,4", "2"},
        {"sent again before it was taken: still one run", Then::SentAgain, "2,4", "2"},
        {"other keys", Then::OtherKeys, "1,3", "4"},
        {"another statement first", Then::OtherStatement, "2,4", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // setval with false makes the next nextval return 1, so last_value equals the number of
        // draws since this reset.
        sql("select setval('corridas', 1, false)");
        Query q(conn_, "QG");
        // :chaves is followed by a cast, so the parameter travels as the text '{2,4}' and the
        // server turns it into an int array.
        q.setSql("select contada(k) as k, v from g where k = any(:chaves::int[]) order by k");
        q.param("chaves").setString("{2,4}");
        q.prefetch();
        if (c.then == Then::SentAgain) q.prefetch();
        if (c.then == Then::OtherKeys) q.param("chaves").setString("{1,3}");
        if (c.then == Then::OtherStatement) {
            // The other statement receives its own answer, count 5, not the pending read's rows.
            EXPECT_STREQ(conn_.exec("select count(*) from g").value(0, 0), "5");
        }
        q.open();
        std::string rows;
        for (q.first(); !q.eof(); q.next())
            rows += (rows.empty() ? "" : ",") + q.fieldByName("k").asString();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(value("select last_value from corridas"), c.draws);
        // The connection must still answer a plain statement after each case.
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");
    }
}

}  // namespace

namespace {

// A statement sent ahead is answered, to its callback, before anything else uses the
// connection, whatever that is and however the statement ended.
class AheadTest : public pgtest::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // k is the primary key, so inserting a key that is already present fails with unique
        // violation, SQLSTATE 23505.
        sql("create table u (k integer primary key)");
    }
};

TEST_F(AheadTest, TheAnswerReachesItsCallbackBeforeTheNextUseOfTheConnection) {
    enum class Then { Statement, Take, Disconnect, ServerGone };
    struct Case {
        const char* name;
        const char* key;  // 1 is there already: the insert fails
        Then then;
        const char* outcome;  // what the callback got
    };
    const Case cases[] = {
        {"answered before the next statement", "2", Then::Statement, "1 row"},
        {"a failure goes to the callback, not to the next statement", "1", Then::Statement,
         "23505"},
        {"taken on request", "3", Then::Take, "1 row"},
        {"a connection closed before the answer", "4", Then::Disconnect, "connection"},
        {"a session ended by the server", "5", Then::ServerGone, "connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from u; insert into u values (1)");
        std::string outcome;
        std::vector<std::string> order;
        // Makes sure a session exists, so there is a backend to terminate and a connection to
        // close.
        conn_.exec("select 1");  // connected
        if (c.then == Then::ServerGone) {
            // Ends the session before the statement is sent: its answer never comes.
            const std::string pid = conn_.exec("select pg_backend_pid()").value(0, 0) ;
            // This runs through another session. The second argument makes the server wait up to
            // 5000 ms for the termination to complete.
            sql("select pg_terminate_backend(" + pid + ", 5000)");
        }
        try {
            conn_.execAhead("insert into u values ($1)", {std::string(c.key)},
                            [&](const db::Result& r, std::exception_ptr f) {
                                order.push_back("answer");
                                try {
                                    if (f) std::rethrow_exception(f);
                                    outcome = std::to_string(r.affected()) + " row";
                                } catch (const db::DatabaseError& e) {
                                    outcome = e.sqlState();
                                } catch (const db::ConnectionError&) {
                                    outcome = "connection";
                                }
                            });
        } catch (const db::ConnectionError&) {
            outcome = "connection";  // the send itself met the closed session
        }
        // Each case then uses the connection in its own way. In the Statement cases, the callback
        // must run before exec returns.
        switch (c.then) {
            case Then::Statement:
            case Then::ServerGone:
                try {
                    conn_.exec("select count(*) from u");
                    order.push_back("statement");
                } catch (const db::ConnectionError&) {
                    order.push_back("statement failed");
                }
                break;
            case Then::Take:
                conn_.takeAhead();
                break;
            case Then::Disconnect:
                conn_.disconnect();
                break;
        }
        EXPECT_EQ(outcome, c.outcome);
        // Checked only for Statement: the callback's entry must come before the statement's.
        if (c.then == Then::Statement) {
            ASSERT_EQ(order.size(), 2u);
            EXPECT_EQ(order[0], "answer");
        }
        // Nothing is left for a later statement, which runs normally.
        conn_.takeAhead();
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");
    }
}

// Sent ahead more than once, a statement runs prepared (a generic plan, not a new plan at each
// send); a statement that cannot be prepared gets its failure as its answer, as when it runs.
TEST_F(AheadTest, AStatementSentAgainRunsPreparedAndAFailureToPrepareIsItsAnswer) {
    struct Case {
        const char* name;
        const char* sql;
        const char* outcome;  // of the second send
        const char* prepared;  // sessions's prepared statements with this text
    };
    // The insert's second send, with key 2, writes one row and leaves exactly one prepared
    // statement with that text. The missing table answers 42P01 (undefined table) and leaves none
    // prepared.
    const Case cases[] = {
        {"a row write", "insert into u values ($1 + 10)", "1 row", "1"},
        {"a table that is not there", "insert into nao_existe values ($1)", "42P01", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from u");
        std::string outcome;
        for (const char* key : {"1", "2"}) {
            // outcome is overwritten by each send, so after the loop it holds the second send's
            // answer.
            conn_.execAhead(c.sql, {std::string(key)}, [&](const db::Result& r, std::exception_ptr f) {
                try {
                    if (f) std::rethrow_exception(f);
                    outcome = std::to_string(r.affected()) + " row";
                } catch (const db::DatabaseError& e) {
                    outcome = e.sqlState();
                }
            });
            // Taking the answer before the next send makes each callback run within its own loop
            // pass.
            conn_.takeAhead();
        }
        EXPECT_EQ(outcome, c.outcome);
        // pg_prepared_statements lists only the current session's statements, so the count must
        // come from conn_ itself.
        EXPECT_STREQ(conn_.exec("select count(*) from pg_prepared_statements where statement = $1",
                                {std::string(c.sql)})
                         .value(0, 0),
                     c.prepared);
        EXPECT_STREQ(conn_.exec("select 1").value(0, 0), "1");
    }
}

}  // namespace
