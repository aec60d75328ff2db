/*
 * Tests the text helpers of db/SqlText without a server. They cover turning named parameters into
 * $n placeholders, removing and adding the top-level WHERE clause, and finding the table after the
 * top-level FROM. They also cover quoting identifiers, the lexer step that skips a quoted piece or
 * comment, and ASCII-only case folding. Each group is a parameterised suite or a case table. The
 * same lexical rules recur throughout, so where, from or :name inside strings, E-strings, quoted
 * identifiers, dollar bodies and comments never count.
 */
#include "db/SqlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names a parameterised case after its `name` field.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    // Test names come from each case's name field, so names must be unique valid gtest
    // identifiers.
    return info.param.name;
}

// The central-version query: 23 scalar sub-selects, each with its own FROM, no top-level FROM.
std::string versionsQuery() {
    // Because every FROM and WHERE here sits inside parentheses, deleteWhere leaves this text
    // alone, addWhere appends at the very end, and updatingTable finds no table.
    const std::vector<std::string> tables = {
        "configuracao", "configuracao1", "configuracao2", "funcionario", "modelo",
        "serie",        "caixa",         "empresa",       "cliente",     "planoconta",
        "formapagamento", "cfop",        "aliquota",      "ncm",         "setor",
        "grupo",        "produto",       "codigobarras",  "produtocomposicao", "promocao",
        "corcaixa",     "scanntechconfig", "scanntechpromocao"};
    std::string sql = "select";
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // The first item follows "select" on a new line; each later one is preceded by a comma and
        // a new line.
        sql += i == 0 ? "\n  " : ",\n  ";
        sql += "(select COALESCE(max(id),0) from offline_" + tables[i] + " where id > 0) as " +
               tables[i];
    }
    return sql;
}

// The only WHERE is inside the parenthesised sub-select in the select list; the top level has FROM
// and GROUP BY but no WHERE.
const std::string kClientQuery =
    "select c.codcliente, c.nome,\n"
    "       c.limitecredito - coalesce((select sum(r.valor) from contasareceber r\n"
    "                                   where r.codcliente = c.codcliente and not r.pago), 0)"
    " as disponivel\n"
    "from cliente c\n"
    "group by c.codcliente, c.nome, c.limitecredito";

// ---------------------------------------------------------------- parseParameters

struct ParamCase {
    std::string name;
    std::string sql;
    std::string text;
    std::vector<std::string> params;
};

class SqlTextParameters : public testing::TestWithParam<ParamCase> {};

// parseParameters turns each :name into $n, numbering names by first appearance, and returns the
// names in that order.
TEST_P(SqlTextParameters, ReplacesNamesWithNumberedPlaceholders) {
    const ParamCase& c = GetParam();
    const db::ParsedSql parsed = db::parseParameters(c.sql);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.params, c.params);
}

// Traced: in RepeatedNameCaseInsensitiveKeepsFirstSpelling, :Id and :ID are one name; both become
// $1 and the list keeps "Id", while :id_2 is a different name and becomes $2. In
// AfterEStringEndingInEscapedBackslash, the doubled backslash escapes itself, so the following
// quote closes the string and :sim lies outside it. A "::" cast never starts a parameter.
INSTANTIATE_TEST_SUITE_P(
    SqlText, SqlTextParameters,
    testing::Values(
        ParamCase{"AfterEqualsWithBlank", "select * from produto where codproduto =:codproduto",
                  "select * from produto where codproduto =$1", {"codproduto"}},
        ParamCase{"NoBlankAroundEquals",
                  "update caixa set datahoraexportacao=now() where codcaixa=:codcaixa;",
                  "update caixa set datahoraexportacao=now() where codcaixa=$1;", {"codcaixa"}},
        ParamCase{"SeveralInOrderOfFirstUse", "select * from t where b = :b and a=:a and c = :c",
                  "select * from t where b = $1 and a=$2 and c = $3", {"b", "a", "c"}},
        ParamCase{"RepeatedNameCaseInsensitiveKeepsFirstSpelling",
                  "select * from t where id=:Id or pai = :ID or avo = :id_2",
                  "select * from t where id=$1 or pai = $1 or avo = $2", {"Id", "id_2"}},
        ParamCase{"CastsAreNotParameters", "select :valor::numeric, codigo::text from t",
                  "select $1::numeric, codigo::text from t", {"valor"}},
        ParamCase{"InsideStringLiteral", "select ':nao', 'a'':nao' from t where a = :sim",
                  "select ':nao', 'a'':nao' from t where a = $1", {"sim"}},
        ParamCase{"InsideEStringWithEscapedQuote", "select E'it\\'s :nao' from t where a = :sim",
                  "select E'it\\'s :nao' from t where a = $1", {"sim"}},
        ParamCase{"AfterEStringEndingInEscapedBackslash", "select E'dir\\\\', :sim, ':nao'",
                  "select E'dir\\\\', $1, ':nao'", {"sim"}},
        ParamCase{"InsideQuotedIdentifier", "select \"a:nao\" from t where a = :sim",
                  "select \"a:nao\" from t where a = $1", {"sim"}},
        ParamCase{"InsideDollarQuotes", "select $$ :nao $$, $tag$ ' :nao $tag$, :sim",
                  "select $$ :nao $$, $tag$ ' :nao $tag$, $1", {"sim"}},
        ParamCase{"InsideLineComment", "select 1 -- filtro :nao\r\nfrom t where a = :sim",
                  "select 1 -- filtro :nao\r\nfrom t where a = $1", {"sim"}},
        ParamCase{"InsideNestedBlockComment", "select /* a /* :nao */ :nao2 */ :sim",
                  "select /* a /* :nao */ :nao2 */ $1", {"sim"}},
        ParamCase{"NoParameters", "select now()", "select now()", {}},
        ParamCase{"AtEndOfText", "delete from t where id =:id", "delete from t where id =$1",
                  {"id"}}),
    caseName<ParamCase>);

// ---------------------------------------------------------------- deleteWhere

struct DeleteCase {
    std::string name;
    std::string sql;
    std::string expected;
};

class SqlTextDeleteWhere : public testing::TestWithParam<DeleteCase> {};

// deleteWhere cuts the top-level WHERE up to the next top-level clause keyword, a semicolon, or
// the end of text. In the cases below, GROUP BY, ORDER BY, LIMIT, FOR UPDATE, RETURNING and UNION
// all stop it.
TEST_P(SqlTextDeleteWhere, RemovesOnlyTheTopLevelClause) {
    EXPECT_EQ(db::deleteWhere(GetParam().sql), GetParam().expected);
}

// Only the first statement is examined, so the WHERE after the semicolon in OnlyFirstStatement
// stays. :order and t.order are names, not keywords. A line comment before WHERE keeps its
// newline, so the text after it is not swallowed by the comment. Sub-selects inside the clause are
// removed with it.
INSTANTIATE_TEST_SUITE_P(
    SqlText, SqlTextDeleteWhere,
    testing::Values(
        DeleteCase{"ToEndOfText", "select * from produto where codproduto =:codproduto",
                   "select * from produto"},
        DeleteCase{"BeforeGroupBy",
                   "SELECT codigo, deletado FROM offline_grupo WHERE id > :id GROUP BY codigo, "
                   "deletado ORDER BY deletado DESC, codigo",
                   "SELECT codigo, deletado FROM offline_grupo GROUP BY codigo, deletado ORDER "
                   "BY deletado DESC, codigo"},
        DeleteCase{"JoinAndOrderBy",
                   "select c.codcaixa, c.numerocaixa from caixa c inner join modeloserie ms on "
                   "ms.codmodeloserie = c.codmodeloserie where ms.modelo = '65' and c.pdvoffline "
                   "is true order by c.numerocaixa",
                   "select c.codcaixa, c.numerocaixa from caixa c inner join modeloserie ms on "
                   "ms.codmodeloserie = c.codmodeloserie order by c.numerocaixa"},
        DeleteCase{"UpdateKeepsSemicolon",
                   "update caixa set datahoraexportacao=now() where codcaixa=:codcaixa;",
                   "update caixa set datahoraexportacao=now();"},
        DeleteCase{"DeleteStatement", "delete from offline_grupo where id <= :id",
                   "delete from offline_grupo"},
        DeleteCase{"NoWhereUnchanged", "select * from produto order by codproduto",
                   "select * from produto order by codproduto"},
        DeleteCase{"WhereOnlyInSelectListSubselect", kClientQuery, kClientQuery},
        DeleteCase{"WhereInStringsAndComments",
                   "select 'where' as w, \"where\", $$where$$ from t /* where */ -- where\n"
                   "order by 1",
                   "select 'where' as w, \"where\", $$where$$ from t /* where */ -- where\n"
                   "order by 1"},
        DeleteCase{"WordsContainingWhere",
                   "select somewhere, where_x from t where where_x > 1 order by somewhere",
                   "select somewhere, where_x from t order by somewhere"},
        DeleteCase{"SubselectInsideClause",
                   "select * from venda v where v.codcliente in (select codcliente from cliente "
                   "where ativo order by 1 limit 5) and v.total > 0 order by v.data",
                   "select * from venda v order by v.data"},
        DeleteCase{"ClauseKeywordInsideString",
                   "select * from t where obs = 'x order by y' limit 10",
                   "select * from t limit 10"},
        DeleteCase{"ParameterNamedLikeKeyword", "select * from t where a = :order order by a",
                   "select * from t order by a"},
        DeleteCase{"QualifiedColumnNamedLikeKeyword", "select t.order from t where t.limit = 1",
                   "select t.order from t"},
        DeleteCase{"MultiLineCrLf",
                   "select *\r\nfrom produto\r\nWhere codgrupo = :g\r\n  and ativo\r\nORDER BY "
                   "nome\r\n",
                   "select *\r\nfrom produto\r\nORDER BY nome\r\n"},
        DeleteCase{"NoBlanksAroundClause", "select * from t where(a=1)order by a",
                   "select * from t order by a"},
        DeleteCase{"LineCommentBeforeWhereKeepsItsLineBreak",
                   "select * from t -- lista\nwhere a = 1;", "select * from t -- lista\n;"},
        DeleteCase{"BeforeForUpdate", "select * from t where id = :id for update",
                   "select * from t for update"},
        DeleteCase{"BeforeReturning", "update t set a = 1 where id = 2 returning a",
                   "update t set a = 1 returning a"},
        DeleteCase{"BeforeUnion", "select a from x where a > 1 union select a from y",
                   "select a from x union select a from y"},
        DeleteCase{"OnlyFirstStatement", "update a set x = 1; select * from b where c",
                   "update a set x = 1; select * from b where c"},
        DeleteCase{"VersionsQueryUnchanged", versionsQuery(), versionsQuery()}),
    caseName<DeleteCase>);

// ---------------------------------------------------------------- addWhere

struct AddCase {
    std::string name;
    std::string sql;
    std::string condition;
    std::string expected;
};

class SqlTextAddWhere : public testing::TestWithParam<AddCase> {};

// addWhere inserts " where condition" before the first top-level clause keyword, semicolon or
// trailing blanks. When a WHERE is already present, it appends " and condition" at the end of that
// clause instead.
TEST_P(SqlTextAddWhere, AddsConditionAtTopLevel) {
    EXPECT_EQ(db::addWhere(GetParam().sql, GetParam().condition), GetParam().expected);
}

// An OR in the existing clause or in the condition is wrapped in parentheses so AND cannot bind
// into it; an OR already inside parentheses is left bare. When the text or clause ends in a line
// comment, a newline goes first, or the condition would be commented out. The condition is
// trimmed, and a blank one changes nothing.
INSTANTIATE_TEST_SUITE_P(
    SqlText, SqlTextAddWhere,
    testing::Values(
        AddCase{"CreatesBeforeOrderBy", "select * from t order by a", "a = 1",
                "select * from t where a = 1 order by a"},
        AddCase{"CreatesAtEnd", "select * from produto", "codproduto = 5",
                "select * from produto where codproduto = 5"},
        AddCase{"CreatesBeforeSemicolonAndTrailingBlanks", "select * from produto ;\n",
                "codproduto = 5", "select * from produto where codproduto = 5 ;\n"},
        AddCase{"CreatesInUpdate", "update caixa set datahoraexportacao=now();", "codcaixa = 3",
                "update caixa set datahoraexportacao=now() where codcaixa = 3;"},
        AddCase{"JoinsExistingWithAnd", "select * from produto where ativo", "codproduto = 5",
                "select * from produto where ativo and codproduto = 5"},
        AddCase{"JoinsBeforeGroupBy",
                "SELECT codigo, deletado FROM offline_grupo WHERE id > :id GROUP BY codigo, "
                "deletado ORDER BY deletado DESC, codigo",
                "codigo = 7",
                "SELECT codigo, deletado FROM offline_grupo WHERE id > :id and codigo = 7 GROUP "
                "BY codigo, deletado ORDER BY deletado DESC, codigo"},
        AddCase{"ExistingOrIsParenthesised", "select * from t where a = 1 or b = 2 order by a",
                "c = 3", "select * from t where (a = 1 or b = 2) and c = 3 order by a"},
        AddCase{"ConditionOrIsParenthesised", "select * from t where a = 1", "b = 2 or c = 3",
                "select * from t where a = 1 and (b = 2 or c = 3)"},
        AddCase{"OrInsideParenthesesNeedsNoWrap", "select * from t where (a or b) and c",
                "d", "select * from t where (a or b) and c and d"},
        AddCase{"ClientQuerySubselectInSelectList", kClientQuery, "c.codcliente = 10",
                "select c.codcliente, c.nome,\n"
                "       c.limitecredito - coalesce((select sum(r.valor) from contasareceber r\n"
                "                                   where r.codcliente = c.codcliente and not "
                "r.pago), 0) as disponivel\n"
                "from cliente c\n"
                "where c.codcliente = 10 group by c.codcliente, c.nome, c.limitecredito"},
        AddCase{"MultiLineCrLfWithoutWhere", "select *\r\nfrom produto\r\norder by nome\r\n",
                "codgrupo = 7", "select *\r\nfrom produto\r\nwhere codgrupo = 7 order by nome\r\n"},
        AddCase{"MultiLineExistingWhere", "select *\nfrom produto\nwhere ativo\norder by nome",
                "x = 1", "select *\nfrom produto\nwhere ativo and x = 1\norder by nome"},
        AddCase{"AfterTrailingLineComment", "select * from produto -- todos", "a = 1",
                "select * from produto -- todos\nwhere a = 1"},
        AddCase{"ExistingClauseEndingInLineComment",
                "select * from t where a = 1 -- ativos\norder by a", "b = 2",
                "select * from t where a = 1 -- ativos\nand b = 2\norder by a"},
        AddCase{"WhereInStringAndCommentIgnored", "select 'where' from t /* where */ order by 1",
                "a = 1", "select 'where' from t /* where */ where a = 1 order by 1"},
        AddCase{"WordContainingWhereIsNoKeyword", "select somewhere from t", "somewhere > 0",
                "select somewhere from t where somewhere > 0"},
        AddCase{"NoBlankBeforeClauseKeyword", "select * from f(1)limit 1", "a = 1",
                "select * from f(1) where a = 1 limit 1"},
        AddCase{"BeforeForUpdate", "select * from t for update", "id = 1",
                "select * from t where id = 1 for update"},
        AddCase{"ConditionIsTrimmed", "select * from t", "  a = 1 \n", "select * from t where a = 1"},
        AddCase{"EmptyConditionChangesNothing", "select * from t order by a", " ",
                "select * from t order by a"},
        AddCase{"VersionsQueryGetsClauseAtEnd", versionsQuery(), "1 = 1",
                versionsQuery() + " where 1 = 1"}),
    caseName<AddCase>);

// ---------------------------------------------------------------- key condition sequence

struct KeyCase {
    std::string name;
    std::string sql;
    std::string expected;  // after deleteWhere then addWhere("codgrupo = 7")
};

class SqlTextKeyCondition : public testing::TestWithParam<KeyCase> {};

// Running the pair twice must give the same text, so the second pass has to remove the first
// pass's clause rather than join it.
TEST_P(SqlTextKeyCondition, DeleteThenAddLeavesExactlyThatCondition) {
    const std::string once = db::addWhere(db::deleteWhere(GetParam().sql), "codgrupo = 7");
    EXPECT_EQ(once, GetParam().expected);
    // Repeating the pair on its own result must not pile conditions up.
    EXPECT_EQ(db::addWhere(db::deleteWhere(once), "codgrupo = 7"), GetParam().expected);
}

// MultiLine traced: the removal leaves only the line break after "from grupo". addWhere puts its
// clause before such trailing blanks, so the result still ends in "\r\n". In
// SubselectWithItsOwnWhere, only the outer g.ativo clause is replaced.
INSTANTIATE_TEST_SUITE_P(
    SqlText, SqlTextKeyCondition,
    testing::Values(
        KeyCase{"Parameterised", "select * from grupo where codgrupo =:codgrupo",
                "select * from grupo where codgrupo = 7"},
        KeyCase{"WithGroupAndOrder",
                "SELECT codigo, deletado FROM offline_grupo WHERE id > :id GROUP BY codigo, "
                "deletado ORDER BY deletado DESC, codigo",
                "SELECT codigo, deletado FROM offline_grupo where codgrupo = 7 GROUP BY codigo, "
                "deletado ORDER BY deletado DESC, codigo"},
        KeyCase{"WithoutWhere", "select * from grupo order by codgrupo",
                "select * from grupo where codgrupo = 7 order by codgrupo"},
        KeyCase{"MultiLine", "select *\r\nfrom grupo\r\nwhere codgrupo = -1\r\n",
                "select *\r\nfrom grupo where codgrupo = 7\r\n"},
        KeyCase{"SubselectWithItsOwnWhere",
                "select g.*, (select count(*) from produto p where p.codgrupo = g.codgrupo) as n "
                "from grupo g where g.ativo order by g.nome",
                "select g.*, (select count(*) from produto p where p.codgrupo = g.codgrupo) as n "
                "from grupo g where codgrupo = 7 order by g.nome"}),
    caseName<KeyCase>);

// ---------------------------------------------------------------- updatingTable

struct TableCase {
    std::string name;
    std::string sql;
    std::string expected;
};

class SqlTextUpdatingTable : public testing::TestWithParam<TableCase> {};

// updatingTable returns the first name after the top-level FROM. Unquoted parts are lowered and
// the schema is kept; quoted parts keep their case with doubled quotes undone. A following alias
// or join is ignored, and the result is "" when there is no top-level FROM or a sub-select follows
// it.
TEST_P(SqlTextUpdatingTable, NamesTheTableAfterTopLevelFrom) {
    EXPECT_EQ(db::updatingTable(GetParam().sql), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    SqlText, SqlTextUpdatingTable,
    testing::Values(
        TableCase{"Plain", "select * from produto where codproduto =:codproduto", "produto"},
        TableCase{"LowerCasedAndSchemaKept", "SELECT * FROM Public.Produto p", "public.produto"},
        TableCase{"QuotedKeepsCase", "select * from \"Produto\"", "Produto"},
        TableCase{"QuotedWithDoubledQuote", "select * from sch.\"My\"\"T\" t", "sch.My\"T"},
        TableCase{"AliasAndJoinIgnored",
                  "select c.codcaixa from caixa c inner join modeloserie ms on ms.codmodeloserie "
                  "= c.codmodeloserie",
                  "caixa"},
        TableCase{"FromInsideParenthesesSkipped",
                  "select extract(year from v.data), (select max(id) from offline_x) from venda v",
                  "venda"},
        TableCase{"FromInStringAndCommentSkipped",
                  "select 'from x' as a /* from y */ from\n  -- from z\n  t", "t"},
        TableCase{"NoFrom", "select now()", ""},
        TableCase{"SubselectAfterFrom", "select * from (select 1) x", ""},
        TableCase{"VersionsQuery", versionsQuery(), ""}),
    caseName<TableCase>);

// ---------------------------------------------------------------- quoteIdentifier

TEST(SqlTextQuoteIdentifier, QuotesAndDoublesInnerQuotes) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Each inner quote is doubled and the whole is wrapped: a"b"" has three quotes, which become
    // six, plus the two outer ones.
    const Case cases[] = {
        {"plain", "produto", "\"produto\""},
        {"mixed case kept", "MeuCampo", "\"MeuCampo\""},
        {"inner quotes doubled", "a\"b\"\"", "\"a\"\"b\"\"\"\"\""},
        {"empty", "", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(db::quoteIdentifier(c.in), c.out) << c.name;
}

// ---------------------------------------------------------------- lexer step

TEST(SqlTextSkipQuotedOrComment, FindsTheEndOfEachKind) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t pos;
        std::size_t expected;
    };
    // skipQuotedOrComment returns the index just past the string, identifier, dollar body or
    // comment that starts at pos, or pos itself when none starts there. An unterminated one runs
    // to the text's length. E is an E-string prefix only at a word start, and $ opens no tag after
    // an identifier character or before a digit.
    const Case cases[] = {
        {"string with doubled quote", "'a''b' x", 0, 6},
        {"e-string escapes", "E'a\\'b' x", 0, 7},
        {"e only after a word boundary", "somE'a' x", 3, 3},
        {"quoted identifier", "\"a;b\" x", 0, 5},
        {"quoted identifier with doubled quote", "\"a\"\";b\" x", 0, 7},
        {"dollar tag", "$fn$ a $x$ b $fn$ x", 0, 17},
        {"dollar tag is case sensitive", "$a$ $A$ $a$ x", 0, 11},
        {"positional parameter is no tag", "$1$ x", 0, 0},
        {"dollar inside identifier is no tag", "a$b$ c $b$", 1, 1},
        {"line comment stops before newline", "-- a\nb", 0, 4},
        {"nested block comment", "/* a /* b */ c */ x", 0, 17},
        {"plain code", "select", 0, 0},
        {"unterminated string runs to end", "'abc", 0, 4},
        {"unterminated comment runs to end", "/* /* */", 0, 8},
        {"unterminated dollar body runs to end", "$$ abc", 0, 6},
    };
    // Traced: in "$fn$ a $x$ b $fn$ x" the inner $x$ does not close the body, which ends after the
    // second $fn$, at 17. A line comment ends at 4, before its newline.
    for (const Case& c : cases)
        EXPECT_EQ(db::skipQuotedOrComment(c.text, c.pos), c.expected) << c.name;
}

// ---------------------------------------------------------------- ASCII case folding

// Names compare with only A-Z folded: UTF-8 bytes and everything else stay as they are.
TEST(SqlTextCaseFolding, FoldsOnlyAsciiLetters) {
    // equalsIgnoreCase is checked in both argument orders, so it must be symmetric; each lowerA is
    // what lowerAscii must return for a.
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        std::string lowerA;
        bool equal;
    };
    // "@" and "`" differ by one bit, as upper and lower case letters do, but they are not letters,
    // so they stay unequal. Accented letters are multibyte UTF-8 whose cases use different bytes,
    // so DESCRIÇÃO and descrição differ. By contrast, the untouched bytes of AÇÃO match those in
    // aÇÃo.
    const Case cases[] = {
        {"mixed case", "CodProduto", "CODPRODUTO", "codproduto", true},
        {"letters next to the range", "@[`{", "@[`{", "@[`{", true},
        {"no folding across the range", "@", "`", "@", false},
        {"accented letters are bytes", "DESCRIÇÃO", "descrição", "descriÇÃo", false},
        {"accented bytes kept", "AÇÃO", "aÇÃo", "aÇÃo", true},
        {"digits and underscore", "Campo_1", "campo_1", "campo_1", true},
        {"different lengths", "nome", "nomes", "nome", false},
        {"empty", "", "", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::lowerAscii(c.a), c.lowerA) << c.name;
        EXPECT_EQ(db::equalsIgnoreCase(c.a, c.b), c.equal) << c.name;
        EXPECT_EQ(db::equalsIgnoreCase(c.b, c.a), c.equal) << c.name;
    }
    // The single-character overload folds the same way; a byte outside ASCII is returned
    // unchanged.
    EXPECT_EQ(db::lowerAscii('Q'), 'q');
    EXPECT_EQ(db::lowerAscii('\xC7'), '\xC7');
}

}  // namespace
