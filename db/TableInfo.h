#pragma once
// Columns, defaults and primary key of tables, as the catalog of one database describes them.
//
// Contract: a TableCatalog keeps what was read for the database it was read from (its
// identity); pointed at another one, or told to forget, it drops it all and changes its
// generation, so that what callers derived from it goes too.
#include <libpq-fe.h>

#include <map>
#include <string>
#include <vector>

namespace db {

struct ColumnInfo {
    std::string name;
    Oid type = 0;
    std::string typeName;     // format_type(), for casts
    std::string defaultExpr;  // empty when the column has no default
    bool primaryKey = false;
};

struct TableInfo {
    std::string name;  // as the catalog resolved it
    std::vector<ColumnInfo> columns;
    const ColumnInfo* column(const std::string& lowerName) const;
    std::vector<std::string> primaryKey() const;
};

class TableCatalog {
public:
    // The catalog read that describe() takes its rows from, with the table as $1.
    static const std::string& query();

    const TableInfo* find(const std::string& lowerName) const;
    // Keeps a table as the rows of query() describe it.
    const TableInfo& store(const std::string& lowerName, TableInfo info);
    // The session now reaches the database `identity`.
    void follow(const std::string& identity);
    void forget();
    unsigned generation() const { return generation_; }

private:
    std::string identity_;
    std::map<std::string, TableInfo> tables_;
    unsigned generation_ = 0;
};

}  // namespace db
