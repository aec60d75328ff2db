/*
 * Builds databases that hold the base schema with the update catalogue applied. On first use it
 * makes a model database, runs the base SQL into it and then AtualizaBanco over it. Every call
 * then clones a new database from that model.
 */
#include "support/SchemaDatabase.h"

#include <mutex>
#include <stdexcept>

#include "db/Connection.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/TextFile.h"

namespace pgtest {

const std::string& baseSchemaSql() {
    // Read on first call only. If the file reads empty, the throw leaves the static uninitialised,
    // so the next call tries again.
    static const std::string text = [] {
        const std::string path = std::string(VEX_SOURCE_DIR) + "/schema/base/base_schema.sql";
        std::string text = readTextFile(path);
        if (text.empty()) throw std::runtime_error("cannot read " + path);
        return text;
    }();
    return text;
}

std::string createSchemaDatabase(const std::string& prefix) {
    static std::once_flag built;
    static std::string model;
    std::call_once(built, [] {
        model = createDatabase("modelo");
        execSql(model, baseSchemaSql());
        db::Connection c;
        pointAt(c, model);
        pdv::AtualizaBanco(c);
    });
    const std::string name = createDatabase(prefix);
    // createDatabase gives an empty database; replace it with a copy of the model.
    dropDatabase(name);
    execSql("postgres", "CREATE DATABASE " + name + " TEMPLATE " + model + " STRATEGY FILE_COPY");
    return name;
}

}  // namespace pgtest
