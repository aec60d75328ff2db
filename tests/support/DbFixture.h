#pragma once
// A fresh database per test, with a data-access connection pointed at it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/Connection.h"
#include "support/PgCluster.h"

namespace pgtest {

// Points a data-access connection at a database of the test cluster.
void pointAt(db::Connection& c, const std::string& dbname);

class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void sql(const std::string& text) { execSql(dbname_, text); }
    std::string value(const std::string& text) { return queryValue(dbname_, text); }

    std::string dbname_;
    db::Connection conn_;
};

}  // namespace pgtest
