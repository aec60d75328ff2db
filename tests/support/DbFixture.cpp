/*
 * Gives each test a freshly created database and a connected conn_ pointed at it, then disconnects
 * and drops that database afterwards.
 */
#include "support/DbFixture.h"

namespace pgtest {

void pointAt(db::Connection& c, const std::string& dbname) {
    const ClusterInfo& info = cluster();
    c.setServer(info.host);
    c.setPort(info.port);
    c.setUsername(info.user);
    // The cluster is initialised with trust authentication.
    c.setPassword("");
    c.setDatabase(dbname);
    c.setConnectTimeout(10);
}

void DbTest::SetUp() {
    dbname_ = createDatabase("t");
    pointAt(conn_, dbname_);
    conn_.connect();
}

void DbTest::TearDown() {
    conn_.disconnect();
    dropDatabase(dbname_);
}

}  // namespace pgtest
