/*
 * Caches column data of tables by name for one server identity. TableCatalog keeps TableInfo
 * entries keyed by table name, and query() is the catalog read that describes one table. follow()
 * and forget() empty the cache when the identity changes.
 */
#include "db/TableInfo.h"

namespace db {

// The comparison is exact, so the caller passes the name in its stored spelling; the result is
// null when nothing matches.
const ColumnInfo* TableInfo::column(const std::string& lowerName) const {
    for (const auto& c : columns)
        if (c.name == lowerName) return &c;
    return nullptr;
}

std::vector<std::string> TableInfo::primaryKey() const {
    std::vector<std::string> keys;
    for (const auto& c : columns)
        if (c.primaryKey) keys.push_back(c.name);
    return keys;
}

const std::string& TableCatalog::query() {
    // Reads the table given as $1. For each column it returns the name, type oid, formatted type,
    // default expression (or '') and primary-key membership, in column order, skipping system and
    // dropped columns.
    static const std::string sql =
        "SELECT a.attname, a.atttypid, format_type(a.atttypid, a.atttypmod), "
        "COALESCE(pg_get_expr(d.adbin, d.adrelid), ''), "
        "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
        "AND a.attnum = ANY (i.indkey)) "
        "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
        "a.attnum "
        "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum";
    return sql;
}

const TableInfo* TableCatalog::find(const std::string& lowerName) const {
    const auto it = tables_.find(lowerName);
    return it == tables_.end() ? nullptr : &it->second;
}

const TableInfo& TableCatalog::store(const std::string& lowerName, TableInfo info) {
    return tables_.emplace(lowerName, std::move(info)).first->second;
}

void TableCatalog::follow(const std::string& identity) {
    // The same identity keeps the cache; another identity clears it first.
    if (identity_ == identity) return;
    forget();
    identity_ = identity;
}

void TableCatalog::forget() {
    tables_.clear();
    ++generation_;
}

}  // namespace db
