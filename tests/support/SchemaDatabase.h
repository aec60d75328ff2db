#pragma once
// Databases shaped like a real central or PDV database: the back office's base schema with
// the whole update catalogue applied.
#include <string>

namespace pgtest {

// The text of schema/base/base_schema.sql.
const std::string& baseSchemaSql();

// A new database with the base schema and every catalogue entry; copied from a template that
// is built once per process, since the catalogue takes far longer than a copy.
std::string createSchemaDatabase(const std::string& prefix);

}  // namespace pgtest
