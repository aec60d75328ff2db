#pragma once
// The statements a session keeps prepared, by text, and the one path that runs a statement
// with parameters outside a pipeline.
//
// Contract: the runs send the same few texts for every row, so each is parsed and planned once,
// and again after 16, 64, 256... runs: a plan chosen while a table was nearly empty (a scan of
// it) stays the server's generic plan however large the table grows, and the session lives for a
// whole run. A plan that went stale (a table changed shape under a prepared text) is retried
// once, unprepared, since the server refused it before it ran; inside a transaction block,
// where that retry cannot run, a statement whose result follows a table's columns (a `*` list)
// goes unprepared. At most kMaxPrepared statements are kept; past that they are deallocated
// between transactions. What is kept goes when the session closes (forget()).
#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/Result.h"
#include "db/Statement.h"

namespace db {

class Session;

class PreparedStatements {
public:
    static constexpr std::size_t kMaxPrepared = 1000;

    explicit PreparedStatements(Session& session) : session_(session) {}
    PreparedStatements(const PreparedStatements&) = delete;
    PreparedStatements& operator=(const PreparedStatements&) = delete;

    // Row statements are worth preparing; transaction control and DDL are not.
    static bool worthPreparing(const std::string& sql);
    // Whether the statement's result type follows a table's columns (a `*` list).
    static bool resultFollowsTable(const std::string& sql);

    // Runs one statement on the connected session, with nothing else in flight, and returns
    // its checked answer.
    Result run(const std::string& sql, const std::vector<const char*>& values);
    // The name `sql` is prepared under, preparing it now (and waiting) when it is new; a failure
    // to prepare is thrown as the statement's own.
    std::string nameFor(const std::string& sql, int params);

    // Statements being prepared earlier in the same pipeline, by text: not yet usable by name
    // outside it.
    using Preparing = std::map<std::string, std::string>;
    // The name a pipeline runs a statement under: one already prepared, one being prepared
    // earlier in the same pipeline, or a new one whose PREPARE is sent now (`preparedNow`, its
    // answer to be read in turn, then remember()ed); empty when it goes unprepared.
    std::string nameInPipeline(const std::string& sql, int params, const Oid* types,
                               Preparing& preparing, bool& preparedNow);
    // `sql` is prepared under `name` on the server from now on.
    void remember(const std::string& sql, const std::string& name);
    // The session closed: nothing is prepared on it any more.
    void forget();

private:
    struct Prepared {
        std::string name;
        std::uint64_t runs = 0;
        std::uint64_t planAgainAt = 16;
    };
    // The name `sql` runs under now, counting the run; null when it is not prepared or is due
    // to be planned again (prepared anew under another name).
    const std::string* nameForRun(const std::string& sql);

    Session& session_;
    std::map<std::string, Prepared> prepared_;
    unsigned seq_ = 0;
    // Statements the session holds on the server, those left behind by planning again included.
    std::size_t onServer_ = 0;
};

// libpq's view of parameter values: pointers into `params`, which must outlive the send.
std::vector<const char*> parameterPointers(const std::vector<Value>& params);
// Sends `sql` as the prepared statement `name`, or unprepared when `name` is empty.
int sendStatement(PGconn* conn, const std::string& name, const std::string& sql,
                  const std::vector<const char*>& values, const Oid* types = nullptr);

}  // namespace db
