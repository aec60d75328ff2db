#pragma once
// Editing of SQL statement texts: named parameters and the top-level WHERE clause.
// Pure text work; nothing here talks to a server.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// A statement with its `:name` parameters replaced by `$1..$n` for libpq.
struct ParsedSql {
    std::string text;                 // the statement with $n placeholders
    std::vector<std::string> params;  // distinct parameter names, in order of first use; $k is params[k-1]
};

// Finds `:name` parameters (also right after `=` with no blank: "codcaixa=:codcaixa").
// Not parameters: `::` casts, text inside '...', E'...', "...", $tag$...$tag$ and comments.
// Names are letters, digits and '_' and compare case-insensitively (first spelling is kept).
ParsedSql parseParameters(std::string_view sql);

// Removes the top-level WHERE clause (keyword to the end of the clause) of a SELECT, UPDATE or
// DELETE text. WHERE inside parentheses, sub-selects, strings or comments is not touched.
// A text without a top-level WHERE comes back unchanged.
std::string deleteWhere(std::string_view sql);

// Adds `condition` to the top-level WHERE clause (joined with AND), or creates the clause
// placed before a top-level GROUP BY, HAVING, WINDOW, ORDER BY, LIMIT, OFFSET, FETCH or FOR,
// or at the end of the text (before a trailing ';').
std::string addWhere(std::string_view sql, std::string_view condition);

// The table named right after the top-level FROM of a SELECT (schema-qualified names kept,
// quotes removed, lower-cased unless quoted); empty when there is none.
std::string updatingTable(std::string_view sql);

// Lexer step shared with the script splitter: when a string ('...', E'...'), a quoted
// identifier, a dollar-quoted body or a comment starts at `pos`, returns the position just
// after it (the end of the text when it is never closed); otherwise returns `pos`.
std::size_t skipQuotedOrComment(std::string_view sql, std::size_t pos);

// Quotes an identifier for generated SQL: "name" with inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

// ASCII letters lower-cased, every other byte (UTF-8 included) kept, whatever the locale: how
// names of columns, fields, parameters, keywords and settings keys are compared.
char lowerAscii(char c);
std::string lowerAscii(std::string_view name);

// Equal once ASCII letters are lower-cased.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Quotes each part of a possibly schema-qualified table name ("public"."produto").
std::string quoteQualifiedName(std::string_view table);

// A PostgreSQL array literal of whole numbers ("{1,2,3}", "{}" when empty): the text of one
// `$n::int[]` or `$n::bigint[]` parameter, so that a statement naming many keys keeps one text.
template <class Inteiro>
std::string integerArrayLiteral(const std::vector<Inteiro>& values) {
    std::string s = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(values[i]);
    }
    return s + "}";
}

}  // namespace db
