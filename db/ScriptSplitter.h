#pragma once
// Splits a SQL script into statements at ';'.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace db {

struct ScriptStatement {
    std::string text;    // the statement without its ';', blanks around it trimmed
    std::size_t offset;  // byte offset of the statement's first character in the script
    int line;            // 1-based line of that character
};

// A ';' ends a statement except inside single-quoted strings ('' doubles a quote; E'...'
// strings also take backslash escapes), double-quoted identifiers, dollar-quoted bodies with
// any tag ($$, $BODY$, $fn$ ...), "--" comments (to the end of the line) and /* */ comments
// (which nest). Statements that hold nothing but blanks and comments are dropped.
std::vector<ScriptStatement> splitScript(std::string_view script);

}  // namespace db
