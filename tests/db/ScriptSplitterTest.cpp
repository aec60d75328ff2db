/*
 * Checks db::splitScript against a table of scripts and the statements each must yield. Each
 * statement is its text without the terminating semicolon or surrounding blanks, the byte offset
 * where that text starts, and the 1-based line of that offset. Stmt copies those three members
 * from each ScriptStatement, so whole vectors compare with the defaulted == and print through
 * operator<< when they differ. The cases cover what must not split: semicolons inside strings,
 * E-strings, quoted identifiers, tagged dollar bodies, and line or nested block comments. They
 * also check that blank or comment-only pieces are dropped.
 */
#include "db/ScriptSplitter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Stmt {
    std::string text;
    std::size_t offset;
    int line;
    bool operator==(const Stmt&) const = default;
};

// Lets gtest print a mismatching statement readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Stmt& s) {
    return os << "{\"" << s.text << "\", offset " << s.offset << ", line " << s.line << "}";
}

struct SplitCase {
    std::string name;
    std::string script;
    std::vector<Stmt> expected;
};

class ScriptSplitterCases : public testing::TestWithParam<SplitCase> {};

TEST_P(ScriptSplitterCases, SplitsAtTopLevelSemicolons) {
    std::vector<Stmt> got;
    for (const db::ScriptStatement& s : db::splitScript(GetParam().script))
        got.push_back({s.text, s.offset, s.line});
    EXPECT_EQ(got, GetParam().expected);
}

const std::string kDollarFunction =
    "create or replace function f() returns int as $$\n"
    "begin\n"
    "  perform 1; return 1;\n"
    "end; $$ language plpgsql";

const std::string kBodyWithInnerTag =
    "create function g() returns void as $BODY$\n"
    "begin\n"
    "  execute $x$ update t set a = ';'; $x$;\n"
    "  raise notice $$ ; $$;\n"
    "end;\n"
    "$BODY$ language plpgsql";

const std::string kTrigger =
    "CREATE TRIGGER tg AFTER INSERT ON grupo FOR EACH ROW EXECUTE PROCEDURE fn_grupo()";

// Each case is named by its name field, which gtest needs unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    ScriptSplitter, ScriptSplitterCases,
    testing::Values(
        SplitCase{"DollarDollarBody", kDollarFunction + ";\nselect 1;",
                  {{kDollarFunction, 0, 1}, {"select 1", kDollarFunction.size() + 2, 5}}},
        SplitCase{"BodyTagContainingOtherTags", kBodyWithInnerTag + ";" + kTrigger,
                  {{kBodyWithInnerTag, 0, 1}, {kTrigger, kBodyWithInnerTag.size() + 1, 6}}},
        SplitCase{"LowerCaseAndNamedTags",
                  "create function h() returns int as $body$ select 1; $body$ language sql;"
                  "do $fn$ begin null; end $fn$;",
                  {{"create function h() returns int as $body$ select 1; $body$ language sql", 0,
                    1},
                   {"do $fn$ begin null; end $fn$", 72, 1}}},
        SplitCase{"TagsAreCaseSensitive", "do $BODY$ begin null; $body$ ; end $BODY$;select 2",
                  {{"do $BODY$ begin null; $body$ ; end $BODY$", 0, 1}, {"select 2", 42, 1}}},
        SplitCase{"EStringEscapes",
                  "insert into t values (E'it\\'s; ok', E'c:\\\\');select 3",
                  {{"insert into t values (E'it\\'s; ok', E'c:\\\\')", 0, 1},
                   {"select 3", 45, 1}}},
        SplitCase{"BackslashInPlainStringIsNoEscape", "select 'c:\\';select 4",
                  {{"select 'c:\\'", 0, 1}, {"select 4", 13, 1}}},
        SplitCase{"DoubledQuoteInString", "insert into t values ('a''; b');select 5",
                  {{"insert into t values ('a''; b')", 0, 1}, {"select 5", 32, 1}}},
        SplitCase{"QuotedIdentifier", "create table \"a;b\" (x int);select 6",
                  {{"create table \"a;b\" (x int)", 0, 1}, {"select 6", 27, 1}}},
        SplitCase{"LineCommentWithSemicolonAndQuote",
                  "select 7 -- don't; split\nfrom t;\nselect 8;",
                  {{"select 7 -- don't; split\nfrom t", 0, 1}, {"select 8", 33, 3}}},
        SplitCase{"NestedBlockComments", "/* a /* b; */ c; ' */ select 9; select 10",
                  {{"/* a /* b; */ c; ' */ select 9", 0, 1}, {"select 10", 32, 1}}},
        SplitCase{"OffsetsAndLinesWithCrLf", "\n\n  select 1;\r\n  select 2\n;\n\nselect 3",
                  {{"select 1", 4, 3}, {"select 2", 17, 4}, {"select 3", 29, 7}}},
        SplitCase{"EmptyAndCommentOnlyStatementsDropped",
                  ";; ;\n-- nada; aqui\n;/* so; comentario */;select 1;;select 2;  \n-- fim\n",
                  {{"select 1", 41, 3}, {"select 2", 51, 3}}},
        SplitCase{"PositionalParametersAreNoDollarQuotes",
                  "prepare q(int, int) as select $1 + $2;execute q(1, 2);",
                  {{"prepare q(int, int) as select $1 + $2", 0, 1}, {"execute q(1, 2)", 38, 1}}},
        SplitCase{"DollarInsideIdentifier", "select cod$x$ from t;select '$x$'",
                  {{"select cod$x$ from t", 0, 1}, {"select '$x$'", 21, 1}}},
        SplitCase{"UnterminatedStringRunsToEnd", "select 'abc; select 2",
                  {{"select 'abc; select 2", 0, 1}}},
        SplitCase{"EmptyScript", "  \n\t", {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
