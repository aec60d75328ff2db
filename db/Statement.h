#pragma once
// A statement's text with its `$n` parameter values, as every layer of a connection passes it.
#include <optional>
#include <string>
#include <vector>

namespace db {

using Value = std::optional<std::string>;  // a value in the server's text form; nullopt is NULL

struct Statement {
    std::string sql;
    std::vector<Value> params;
};

}  // namespace db
