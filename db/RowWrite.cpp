/*
 * Builds the SQL text and the parameter list of one RowWrite. text() numbers its placeholders in
 * the same order that parameters() lays out values: the written values first, then the key values,
 * so the two must stay in step.
 */
#include "db/RowWrite.h"

#include <algorithm>

namespace db {

std::string RowWrite::text() const {
    std::size_t n = 0;
    // Both lambdas share one counter, so in an UPDATE the key placeholders carry on after the SET
    // ones: columns a and b with key k give "SET a = $1, b = $2 WHERE k = $3".
    auto placeholder = [&n]() { return "$" + std::to_string(++n); };
    auto keyCondition = [&]() {
        std::string where;
        for (const std::string& k : keys) {
            where += where.empty() ? " WHERE " : " AND ";
            where += k + " = " + placeholder();
        }
        return where;
    };
    switch (kind) {
        case Kind::Insert: {
            // With no column to write, every column of the new row takes its default.
            if (columns.empty()) return "INSERT INTO " + table + " DEFAULT VALUES";
            std::string cols, vals;
            for (const std::string& c : columns) {
                if (!cols.empty()) {
                    cols += ", ";
                    vals += ", ";
                }
                cols += c;
                vals += placeholder();
            }
            return "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")";
        }
        case Kind::Update: {
            std::string sets;
            for (const std::string& c : columns) {
                if (!sets.empty()) sets += ", ";
                sets += c + " = " + placeholder();
            }
            // With an empty keys list, keyCondition adds nothing, and the statement applies to
            // every row of the table; the same holds for the DELETE below.
            return "UPDATE " + table + " SET " + sets + keyCondition();
        }
        case Kind::Delete:
            break;
    }
    return "DELETE FROM " + table + keyCondition();
}

std::vector<Value> RowWrite::parameters() const {
    std::vector<Value> params = values;
    params.insert(params.end(), keyValues.begin(), keyValues.end());
    return params;
}

// Names are compared exactly as stored, quoting and case included.
bool RowWrite::setsKey() const {
    return std::any_of(columns.begin(), columns.end(), [&](const std::string& c) {
        return std::find(keys.begin(), keys.end(), c) != keys.end();
    });
}

}  // namespace db
