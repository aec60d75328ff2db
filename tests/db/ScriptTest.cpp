// Scripts run statement by statement, with a say per failed statement.
#include <gtest/gtest.h>

#include "db/Script.h"
#include "support/DbFixture.h"

namespace {

using pgtest::DbTest;

class ScriptTest : public DbTest {};

const char* kScript = R"(
create table produto (codproduto integer primary key, descricao text);
alter table produto add descricao text; -- repeated: fails, the rest still runs
insert into produto values (1, 'a;b');
CREATE OR REPLACE FUNCTION grava() RETURNS trigger AS $BODY$
BEGIN
  -- a ; inside the body
  INSERT INTO produto VALUES (NEW.codproduto + 100, 'log;');
  RETURN NEW; /* nested /* comment; */ still */
END;
$BODY$ LANGUAGE plpgsql;
insert into naoexiste values (1);
select E'it\'s; fine';
)";

TEST_F(ScriptTest, ContinueSkipsEachFailedStatement) {
    db::Script script(conn_);
    script.setSql(kScript);
    std::vector<int> failedLines;
    script.setErrorHandler([&](const db::ScriptStatement& s, const db::Error&) {
        failedLines.push_back(s.line);
        return db::ErrorAction::Continue;
    });
    EXPECT_EQ(script.execute(), 2);
    EXPECT_EQ(failedLines, (std::vector<int>{3, 12}));
    EXPECT_EQ(value("select descricao from produto where codproduto = 1"), "a;b");
    EXPECT_EQ(value("select count(*) from pg_proc where proname = 'grava'"), "1");
}

TEST_F(ScriptTest, EachStatementCommitsOnItsOwn) {
    db::Script script(conn_);
    script.setSql("create table t (a int); insert into t values (1); insert into t values ('x');");
    script.setErrorHandler([](const db::ScriptStatement&, const db::Error&) {
        return db::ErrorAction::Abort;
    });
    EXPECT_EQ(script.execute(), 1);
    // The first insert stays after the abort, so each statement was committed before the failing
    // one ran.
    EXPECT_EQ(value("select count(*) from t"), "1");
}

TEST_F(ScriptTest, WithoutHandlerTheFirstFailureIsRaised) {
    db::Script script(conn_);
    script.setSql("create table t (a int); insert into t values ('x'); insert into t values (2);");
    EXPECT_THROW(script.execute(), db::DatabaseError);
    // The failing insert raises before the third statement runs, leaving t created but empty.
    EXPECT_EQ(value("select count(*) from t"), "0");
}

}  // namespace
