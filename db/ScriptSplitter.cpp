/*
 * Walks the script byte by byte. skipQuotedOrComment jumps over strings, quoted identifiers,
 * dollar bodies and comments, so only a bare ';' ends a statement. finish trims each statement and
 * records its text, offset and line.
 */
#include "db/ScriptSplitter.h"

#include "db/SqlText.h"

namespace db {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool startsComment(std::string_view s, std::size_t pos) {
    const std::string_view two = s.substr(pos, 2);
    return two == "--" || two == "/*";
}

}  // namespace

std::vector<ScriptStatement> splitScript(std::string_view script) {
    std::vector<ScriptStatement> out;
    std::size_t stmtStart = 0;
    bool hasCode = false;
    // Lines are counted incrementally from the previous statement's offset.
    std::size_t countedTo = 0;
    int line = 1;

    // Runs on each ';' and once at the end of the script, so a last statement without ';' is kept:
    // "a;;b" gives "a" and "b", and the empty middle statement is dropped.
    auto finish = [&](std::size_t end) {
        if (hasCode) {
            std::size_t b = stmtStart, e = end;
            while (b < e && isBlank(script[b])) ++b;
            while (e > b && isBlank(script[e - 1])) --e;
            // countedTo only moves forward, because each statement starts after the previous one,
            // so newlines are counted once over the whole script however many statements it holds.
            for (; countedTo < b; ++countedTo)
                if (script[countedTo] == '\n') ++line;
            out.push_back({std::string(script.substr(b, e - b)), b, line});
        }
        hasCode = false;
    };

    std::size_t pos = 0;
    while (pos < script.size()) {
        const char c = script[pos];
        if (isBlank(c)) {
            ++pos;
            continue;
        }
        if (std::size_t end = skipQuotedOrComment(script, pos); end > pos) {
            // A comment does not mark a statement as code. A comment before code stays in the
            // statement's text, since finish trims blanks only.
            if (!startsComment(script, pos)) hasCode = true;
            pos = end;
            continue;
        }
        if (c == ';') {
            finish(pos);
            stmtStart = pos + 1;
            ++pos;
            continue;
        }
        // '$' or 'E' inside a word is no quote start: skipQuotedOrComment checks the byte before.
        hasCode = true;
        ++pos;
    }
    finish(script.size());
    return out;
}

}  // namespace db
