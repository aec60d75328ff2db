/*
 * Rewrites SQL texts by splicing them rather than parsing them. skipQuotedOrComment and tokenize
 * mark strings, quoted names, dollar bodies, comments, parentheses and words, and tag each token
 * with its parenthesis depth. layoutOf finds the top-level WHERE and the first clause keyword of
 * the first statement. deleteWhere and addWhere then cut or insert text at those token offsets, so
 * everything outside the edited span keeps its spelling and spacing. parseParameters and
 * updatingTable walk the same lexer on their own, and the case helpers compare names on ASCII
 * letters only.
 */
#include "db/SqlText.h"

#include <algorithm>
#include <optional>

namespace db {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes >= 0x80 are parts of UTF-8 letters, which PostgreSQL accepts in identifiers.
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool isNameStart(char c) { return isAsciiLetter(c) || c == '_' || isHighByte(c); }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
// '$' continues an identifier in PostgreSQL, so "a$b$" is no dollar quote.
bool isWordChar(char c) { return isNameChar(c) || c == '$'; }

// Called with pos on the opening quote; returns the index after the closing quote. A doubled ''
// stays inside the string. With backslashEscapes a backslash also skips the next byte, so E'a\'b'
// ends at its last quote. An unclosed string runs to the end of the text.
std::size_t skipSingleQuoted(std::string_view s, std::size_t pos, bool backslashEscapes) {
    std::size_t i = pos + 1;
    while (i < s.size()) {
        if (backslashEscapes && s[i] == '\\') {
            i += 2;
        } else if (s[i] == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                i += 2;
            } else {
                return i + 1;
            }
        } else {
            ++i;
        }
    }
    return s.size();
}

// Length of a dollar-quote tag ("$$", "$BODY$") starting at pos, or 0 when there is none.
// A digit after '$' makes a positional parameter ($1), not a tag.
std::size_t dollarTagLength(std::string_view s, std::size_t pos) {
    // A '$' glued to a word belongs to that word, so no tag opens there.
    if (pos > 0 && isWordChar(s[pos - 1])) return 0;
    std::size_t i = pos + 1;
    // "$$" is the empty tag, two bytes long.
    if (i < s.size() && s[i] == '$') return 2;
    if (i >= s.size() || !isNameStart(s[i])) return 0;
    while (i < s.size() && isNameChar(s[i])) ++i;
    // The length counts both dollars: "$BODY$" at pos 0 stops with i at 5 and gives 5 + 1 - 0 = 6.
    // Without a closing '$', as in "$x+", there is no tag.
    return (i < s.size() && s[i] == '$') ? i + 1 - pos : 0;
}

enum class Kind { Word, Param, Quoted, LineComment, BlockComment, Open, Close, Semicolon, Other };

struct Token {
    Kind kind;
    std::size_t start;
    std::size_t end;
    int depth;  // parenthesis depth the token stands at
};

// Tokenizes the whole text with blanks dropped, including what follows the first ';'; callers cut
// the statement themselves.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    int depth = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        if (isBlank(c)) {
            ++pos;
            continue;
        }
        // Strings, quoted names, dollar bodies and comments each become one token, so keywords,
        // parentheses or ';' inside them are never seen. The first two bytes tell a comment from a
        // quoted token.
        if (std::size_t end = skipQuotedOrComment(s, pos); end > pos) {
            Kind kind = Kind::Quoted;
            if (s.substr(pos, 2) == "--") kind = Kind::LineComment;
            else if (s.substr(pos, 2) == "/*") kind = Kind::BlockComment;
            tokens.push_back({kind, pos, end, depth});
            pos = end;
            continue;
        }
        if (c == '(') {
            tokens.push_back({Kind::Open, pos, pos + 1, depth});
            ++depth;
            ++pos;
        } else if (c == ')') {
            // A ')' takes the depth of its matching '(', so both stand at the same depth. A stray
            // ')' at depth 0 leaves the depth at 0 instead of going negative.
            depth = std::max(depth - 1, 0);
            tokens.push_back({Kind::Close, pos, pos + 1, depth});
            ++pos;
        } else if (c == ';') {
            tokens.push_back({Kind::Semicolon, pos, pos + 1, depth});
            ++pos;
        } else if (c == ':' && pos + 1 < s.size() && s[pos + 1] == ':') {
            tokens.push_back({Kind::Other, pos, pos + 2, depth});
            pos += 2;
        } else if (c == ':' && pos + 1 < s.size() && isNameStart(s[pos + 1])) {
            std::size_t end = pos + 1;
            while (end < s.size() && isNameChar(s[end])) ++end;
            tokens.push_back({Kind::Param, pos, end, depth});
            pos = end;
        } else if (isWordChar(c)) {
            std::size_t end = pos;
            while (end < s.size() && isWordChar(s[end])) ++end;
            tokens.push_back({Kind::Word, pos, end, depth});
            pos = end;
        } else {
            tokens.push_back({Kind::Other, pos, pos + 1, depth});
            ++pos;
        }
    }
    return tokens;
}

bool isComment(const Token& t) { return t.kind == Kind::LineComment || t.kind == Kind::BlockComment; }

// A top-level keyword: a bare word at depth 0, not a qualified name part like "t.order".
bool isTopKeyword(std::string_view s, const std::vector<Token>& tokens, std::size_t i,
                  std::string_view keyword) {
    const Token& t = tokens[i];
    if (t.kind != Kind::Word || t.depth != 0) return false;
    // When the previous token is a '.' ending exactly where this word starts, the word is part of
    // a qualified name, as in "t.order", and never a keyword.
    if (i > 0 && tokens[i - 1].kind == Kind::Other && tokens[i - 1].end == t.start &&
        s[tokens[i - 1].start] == '.')
        return false;
    return equalsIgnoreCase(s.substr(t.start, t.end - t.start), keyword);
}

bool isClauseAfterWhere(std::string_view s, const std::vector<Token>& tokens, std::size_t i) {
    // Besides the clauses that may follow WHERE, set operators and RETURNING also end a WHERE
    // clause here.
    static constexpr std::string_view kClauses[] = {
        "group", "having", "window", "order",     "limit",  "offset",
        "fetch", "for",    "union",  "intersect", "except", "returning"};
    for (std::string_view k : kClauses)
        if (isTopKeyword(s, tokens, i, k)) return true;
    return false;
}

// Token layout of the first statement of a text (up to its first top-level ';').
struct Layout {
    std::vector<Token> tokens;
    std::size_t stmtTokens = 0;             // tokens before the top-level ';'
    std::optional<std::size_t> where;       // index of the WHERE keyword
    std::optional<std::size_t> nextClause;  // first clause keyword after WHERE (or anywhere)
};

// Only the first statement counts, because stmtTokens stops at the first ';' at depth 0. The scan
// keeps the first top-level WHERE and stops at the first clause keyword. When that keyword comes
// before any WHERE, as in "select a from t union select a from u where b", where stays empty and
// nextClause points at "union".
Layout layoutOf(std::string_view s) {
    Layout l;
    l.tokens = tokenize(s);
    l.stmtTokens = l.tokens.size();
    for (std::size_t i = 0; i < l.tokens.size(); ++i) {
        if (l.tokens[i].kind == Kind::Semicolon && l.tokens[i].depth == 0) {
            l.stmtTokens = i;
            break;
        }
    }
    for (std::size_t i = 0; i < l.stmtTokens; ++i) {
        if (!l.where && isTopKeyword(s, l.tokens, i, "where")) {
            l.where = i;
        } else if (isClauseAfterWhere(s, l.tokens, i)) {
            l.nextClause = i;
            break;
        }
    }
    return l;
}

// Index one past the last token of the WHERE clause.
std::size_t whereClauseEnd(const Layout& l) { return l.nextClause ? *l.nextClause : l.stmtTokens; }

bool hasTopLevelOr(std::string_view s, const std::vector<Token>& tokens, std::size_t from,
                   std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (isTopKeyword(s, tokens, i, "or")) return true;
    return false;
}

// The condition as it goes after AND: parenthesised when its own OR would bind looser.
std::string preparedCondition(std::string_view condition) {
    // Blanks are trimmed so a blank condition comes out empty and no padding is spliced into the
    // statement.
    std::size_t b = 0, e = condition.size();
    while (b < e && isBlank(condition[b])) ++b;
    while (e > b && isBlank(condition[e - 1])) --e;
    std::string_view c = condition.substr(b, e - b);
    const std::vector<Token> tokens = tokenize(c);
    std::string out(c);
    // A trailing "--" comment would swallow what follows on the same line.
    if (!tokens.empty() && tokens.back().kind == Kind::LineComment) out += '\n';
    // Example: "a = 1 or b = 2" becomes "(a = 1 or b = 2)", so after AND it stays one term. An OR
    // inside parentheses stands at depth 1 and needs no wrapping.
    if (hasTopLevelOr(c, tokens, 0, tokens.size())) out = "(" + out + ")";
    return out;
}

}  // namespace

// Each branch returns the end of one construct starting at pos. Any other byte returns pos itself,
// which callers read as "nothing here".
std::size_t skipQuotedOrComment(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return pos;
    const char c = s[pos];
    const char next = pos + 1 < s.size() ? s[pos + 1] : '\0';
    if (c == '\'') return skipSingleQuoted(s, pos, false);
    // E or e opens an escape string only when it starts a word. In "some'x'" the e ends the word
    // "some", so the quote opens an ordinary string.
    if ((c == 'E' || c == 'e') && next == '\'' && (pos == 0 || !isWordChar(s[pos - 1])))
        return skipSingleQuoted(s, pos + 1, true);
    if (c == '"') {
        std::size_t i = pos + 1;
        while (i < s.size()) {
            if (s[i] != '"') {
                ++i;
            } else if (i + 1 < s.size() && s[i + 1] == '"') {
                i += 2;  // "" is a quote inside the name
            } else {
                return i + 1;
            }
        }
        return s.size();
    }
    // A line comment ends before its newline, which stays outside the token.
    if (c == '-' && next == '-') {
        std::size_t nl = s.find('\n', pos + 2);
        return nl == std::string_view::npos ? s.size() : nl;
    }
    if (c == '/' && next == '*') {
        int level = 1;
        std::size_t i = pos + 2;
        while (i < s.size() && level > 0) {
            if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
                ++level;
                i += 2;
            } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
                --level;
                i += 2;
            } else {
                ++i;
            }
        }
        return level == 0 ? i : s.size();
    }
    if (c == '$') {
        const std::size_t tagLen = dollarTagLength(s, pos);
        if (tagLen == 0) return pos;
        // The closing tag must be spelled exactly like the opening one, so "$a$ $b$ $a$" is one
        // body.
        const std::size_t close = s.find(s.substr(pos, tagLen), pos + tagLen);
        return close == std::string_view::npos ? s.size() : close + tagLen;
    }
    return pos;
}

// Copies the text while renumbering. Quoted parts and comments are appended verbatim, so a ':'
// inside them never becomes a parameter.
ParsedSql parseParameters(std::string_view sql) {
    ParsedSql out;
    out.text.reserve(sql.size());
    std::vector<std::string> lowerNames;
    std::size_t pos = 0;
    while (pos < sql.size()) {
        if (std::size_t end = skipQuotedOrComment(sql, pos); end > pos) {
            out.text.append(sql.substr(pos, end - pos));
            pos = end;
            continue;
        }
        const char c = sql[pos];
        if (c == ':' && pos + 1 < sql.size() && sql[pos + 1] == ':') {
            out.text.append("::");
            pos += 2;
            continue;
        }
        if (c == ':' && pos + 1 < sql.size() && isNameStart(sql[pos + 1])) {
            std::size_t end = pos + 1;
            while (end < sql.size() && isNameChar(sql[end])) ++end;
            const std::string_view name = sql.substr(pos + 1, end - pos - 1);
            const std::string key = lowerAscii(name);
            auto it = std::find(lowerNames.begin(), lowerNames.end(), key);
            // The number is computed before the push: a new name is found at end(), whose offset
            // equals the count of names so far. So ":Id = :x or :ID" gives "$1 = $2 or $1", with
            // params Id and x.
            std::size_t number = static_cast<std::size_t>(it - lowerNames.begin()) + 1;
            if (it == lowerNames.end()) {
                lowerNames.push_back(key);
                out.params.emplace_back(name);
            }
            out.text += '$';
            out.text += std::to_string(number);
            pos = end;
            continue;
        }
        // Copy a whole word so that a '$' or 'E' inside it is never read as a quote start.
        if (isWordChar(c)) {
            std::size_t end = pos;
            while (end < sql.size() && isWordChar(sql[end])) ++end;
            out.text.append(sql.substr(pos, end - pos));
            pos = end;
            continue;
        }
        out.text += c;
        ++pos;
    }
    return out;
}

// Cuts out the WHERE keyword and its tokens up to the next clause keyword or the statement's ';',
// together with the blanks before WHERE. Whatever follows the clause is kept as written.
std::string deleteWhere(std::string_view sql) {
    const Layout l = layoutOf(sql);
    if (!l.where) return std::string(sql);
    const std::vector<Token>& t = l.tokens;
    const std::size_t w = *l.where;
    const std::size_t endIdx = whereClauseEnd(l);
    const std::size_t contentEnd = t[endIdx - 1].end;  // endIdx > w, so the WHERE itself at least

    // Blanks before WHERE go too, but not the line break that ends a "--" comment.
    std::size_t gapStart = t[w].start;
    // The floor is the end of the token before WHERE. After a "--" comment it sits one byte
    // further, so the newline that closes the comment survives.
    const std::size_t floor =
        w == 0 ? 0 : t[w - 1].end + (t[w - 1].kind == Kind::LineComment ? 1 : 0);
    while (gapStart > floor && isBlank(sql[gapStart - 1])) --gapStart;

    std::string out(sql.substr(0, gapStart));
    // A blank is put back only when two non-blank bytes would otherwise touch. For example, "from
    // t where (a=1)order by b" gives "from t order by b".
    const bool leftSolid = gapStart > 0 && !isBlank(sql[gapStart - 1]);
    const bool rightSolid = contentEnd < sql.size() && !isBlank(sql[contentEnd]) &&
                            sql[contentEnd] != ';' && sql[contentEnd] != ')';
    if (leftSolid && rightSolid) out += ' ';
    out.append(sql.substr(contentEnd));
    return out;
}

// Handles three cases in order: join an existing top-level WHERE, open a WHERE before the first
// clause keyword, or append one after the last token of the first statement.
std::string addWhere(std::string_view sql, std::string_view condition) {
    const std::string cond = preparedCondition(condition);
    // A condition made only of blanks leaves the text unchanged.
    if (cond.empty()) return std::string(sql);
    const Layout l = layoutOf(sql);
    const std::vector<Token>& t = l.tokens;

    if (l.where) {
        const std::size_t w = *l.where;
        const std::size_t endIdx = whereClauseEnd(l);
        // Example: "select * from t where" with "a=1" gives "select * from t where a=1".
        if (endIdx == w + 1) {  // "where" with nothing after it
            std::string out(sql.substr(0, t[w].end));
            out += ' ' + cond;
            if (t[w].end < sql.size() && !isBlank(sql[t[w].end]) && sql[t[w].end] != ';')
                out += ' ';
            out.append(sql.substr(t[w].end));
            return out;
        }
        const std::size_t condStart = t[w + 1].start;
        const std::size_t contentEnd = t[endIdx - 1].end;
        const bool endsInLineComment = t[endIdx - 1].kind == Kind::LineComment;
        // AND binds tighter than OR: keep the old condition whole.
        const bool wrap = hasTopLevelOr(sql, t, w + 1, endIdx);

        // Example: "where a=1 or b=2 order by c" with "x=3" gives "where (a=1 or b=2) and x=3
        // order by c".
        std::string out(sql.substr(0, condStart));
        if (wrap) out += '(';
        out.append(sql.substr(condStart, contentEnd - condStart));
        // When the old condition ends in a "--" comment, the closing parenthesis or the AND goes
        // on a new line so the comment cannot swallow it.
        if (wrap) out += endsInLineComment ? "\n)" : ")";
        out += (endsInLineComment && !wrap) ? "\nand " : " and ";
        out += cond;
        // A blank separates the new condition from a following non-blank byte other than ';'.
        if (contentEnd < sql.size() && !isBlank(sql[contentEnd]) && sql[contentEnd] != ';')
            out += ' ';
        out.append(sql.substr(contentEnd));
        return out;
    }

    if (l.nextClause) {
        const std::size_t p = t[*l.nextClause].start;
        std::string out(sql.substr(0, p));
        // Example: "select a from t order by a" with "b=1" gives "select a from t where b=1 order
        // by a".
        if (p > 0 && !isBlank(sql[p - 1])) out += ' ';
        out += "where " + cond + ' ';
        out.append(sql.substr(p));
        return out;
    }

    // At the end of the statement, before its ';' and trailing blanks.
    const std::size_t last = l.stmtTokens;
    // There are no tokens before the ';' (an empty text, only blanks, or a bare ';'). WHERE then
    // goes just before the ';' or at the end, with no blank added.
    if (last == 0) {
        std::string out(sql);
        std::size_t p = l.stmtTokens < t.size() ? t[l.stmtTokens].start : sql.size();
        out.insert(p, "where " + cond);
        return out;
    }
    const Token& lastTok = t[last - 1];
    std::string out(sql.substr(0, lastTok.end));
    // After a trailing "--" comment, WHERE starts a new line. The ';' and any trailing blanks
    // after the last token stay after the condition.
    out += lastTok.kind == Kind::LineComment ? "\nwhere " : " where ";
    out += cond;
    out.append(sql.substr(lastTok.end));
    return out;
}

// Scans to the first top-level FROM and returns empty at a top-level ';' or at the end. Comments
// between name parts are skipped. A part that is neither a word nor a quoted identifier, such as a
// sub-select's '(' or a string, ends the name, or yields empty when it comes first.
std::string updatingTable(std::string_view sql) {
    const std::vector<Token> t = tokenize(sql);
    std::size_t i = 0;
    while (i < t.size() && !(t[i].kind == Kind::Semicolon && t[i].depth == 0) &&
           !isTopKeyword(sql, t, i, "from"))
        ++i;
    if (i >= t.size() || t[i].kind == Kind::Semicolon) return {};

    auto nextCode = [&](std::size_t k) {
        while (k < t.size() && isComment(t[k])) ++k;
        return k;
    };
    // One name part: an unquoted word (lower-cased) or a "quoted" identifier (kept as written).
    auto part = [&](std::size_t k) -> std::optional<std::string> {
        if (k >= t.size()) return std::nullopt;
        std::string_view text = sql.substr(t[k].start, t[k].end - t[k].start);
        // A word starting with a digit is a number, not a name.
        if (t[k].kind == Kind::Word && !isDigit(text[0])) return lowerAscii(text);
        if (t[k].kind == Kind::Quoted && text.front() == '"' && text.size() >= 2 &&
            text.back() == '"') {
            std::string out;
            text = text.substr(1, text.size() - 2);
            for (std::size_t j = 0; j < text.size(); ++j) {
                out += text[j];
                // Inside a quoted identifier "" stands for one quote, so "a""b" yields a"b.
                if (text[j] == '"' && j + 1 < text.size() && text[j + 1] == '"') ++j;
            }
            return out;
        }
        return std::nullopt;
    };

    std::size_t k = nextCode(i + 1);
    auto first = part(k);
    if (!first) return {};
    std::string name = *first;
    while (true) {
        const std::size_t dot = nextCode(k + 1);
        // Parts continue only across a '.' token: `public."Produto" p` gives public.Produto.
        if (dot >= t.size() || t[dot].kind != Kind::Other || sql[t[dot].start] != '.') break;
        k = nextCode(dot + 1);
        auto more = part(k);
        if (!more) break;
        name += '.' + *more;
    }
    return name;
}

// Example: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Splits at every '.' without regard to quotes. "public.produto" gives "public"."produto", and a
// name with no dot is quoted whole.
std::string quoteQualifiedName(std::string_view table) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = table.find('.', start);
        // out is non-empty after the first part because quoteIdentifier always yields at least two
        // quotes, so the dot goes only between parts.
        if (!out.empty()) out += '.';
        out += quoteIdentifier(table.substr(start, dot == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Texts of different lengths fail before any byte is compared.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace db
