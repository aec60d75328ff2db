#pragma once
// One row written to a table by its key, as a dataset posts it: which columns get which values,
// and which key finds the row, before any SQL is made of it.
//
// Contract: text() is the one statement the row takes on its own, its parameters being the
// written values, then the key values; a writer may send it, or join it with neighbours of the
// same shape (db/WriteQueue.h), the rows, their order and their triggers staying the same.
#include <libpq-fe.h>

#include <string>
#include <vector>

#include "db/Statement.h"

namespace db {

struct RowWrite {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Insert;
    std::string table;                 // quoted
    std::vector<std::string> columns;  // quoted: those inserted or set
    std::vector<Oid> columnTypes;      // 0 where unknown
    std::vector<Value> values;
    std::vector<std::string> keys;  // quoted: the key columns (updates and deletes)
    std::vector<Oid> keyTypes;      // 0 where unknown
    std::vector<Value> keyValues;
    // An UPDATE or DELETE that touches no row fails with this message.
    std::string noRowMessage;

    // "INSERT INTO t (a, b) VALUES ($1, $2)", "UPDATE t SET a = $1 WHERE k = $2",
    // "DELETE FROM t WHERE k = $1"; an INSERT with no column takes DEFAULT VALUES.
    std::string text() const;
    // The values, then the key values.
    std::vector<Value> parameters() const;
    // Whether an UPDATE sets one of its own key columns (moves the row to another key).
    bool setsKey() const;
};

}  // namespace db
