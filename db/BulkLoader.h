#pragma once
// Fills a table through COPY ... FROM STDIN; each column of the table takes the source field
// of the same name, and columns that the source lacks take their defaults.
#include <cstdint>
#include <string>

#include "db/Connection.h"

namespace db {

class Query;

class BulkLoader {
public:
    explicit BulkLoader(Connection& target) : target_(&target) {}

    void setTableName(std::string table) { table_ = std::move(table); }
    const std::string& tableName() const { return table_; }

    // Streams the rows of `sourceSql` (a statement without parameters) from the source server
    // straight into the table: COPY TO STDOUT there, COPY FROM STDIN here, piece by piece,
    // never holding the whole table. Returns the rows loaded.
    std::int64_t loadFromQuery(Connection& source, const std::string& sourceSql);

    // Loads every row of an open dataset.
    std::int64_t loadFromDataset(Query& source);

private:
    Connection* target_;
    std::string table_;
};

}  // namespace db
