/*
 * Sends the BEGIN and savepoint steps that Transactions held back together with the next
 * statement, and keeps the mark of a failed queued write. take() hands out the held steps once, in
 * order; runSimpleAfter() and sendHeld() put them in front of a simple query. runAfter() sends
 * each held step as its own pipelined query ahead of the statement, which may be prepared, and
 * reads every answer before it reports the first failure. dropHeld(), dropHeldSavepoint() and
 * forget() discard held steps that never reached the server.
 */
#include "db/TransactionBlock.h"

#include <algorithm>

#include "db/Error.h"
#include "db/PreparedStatements.h"
#include "db/Session.h"

namespace db {

// BEGIN always comes first because it is kept as a flag and not in steps_. For example, a held
// BEGIN with steps {"SAVEPOINT s"} gives {"BEGIN", "SAVEPOINT s"}. Both are cleared, so a second
// take() returns nothing.
std::vector<std::string> TransactionBlock::take() {
    std::vector<std::string> out;
    if (beginHeld_) out.push_back("BEGIN");
    beginHeld_ = false;
    for (std::string& step : steps_) out.push_back(std::move(step));
    steps_.clear();
    return out;
}

void TransactionBlock::dropHeld() {
    beginHeld_ = false;
    steps_.clear();
}

bool TransactionBlock::dropHeldSavepoint(const std::string& name) {
    // Everything held after the savepoint's own SAVEPOINT was held inside it, so it is dropped
    // along with it. A held BEGIN is kept.
    const auto it = std::find(steps_.begin(), steps_.end(), "SAVEPOINT " + name);
    if (it == steps_.end()) return false;
    steps_.erase(it, steps_.end());
    return true;
}

bool TransactionBlock::open() const {
    PGconn* c = session_.raw();
    // Held steps count as an open block even before the server has heard of it. Without a
    // connection, only they count.
    return pending() || (c && PQtransactionStatus(c) != PQTRANS_IDLE);
}

void TransactionBlock::requireSound(const std::string& what) const {
    if (failedWrite_.empty()) return;
    throw FailedWriteError(what + " refused: a queued write of the transaction block failed (" +
                               failedWrite_ + "); only a rollback runs in it now",
                           failedWrite_);
}

void TransactionBlock::forget() {
    // This is dropHeld() plus clearing the failed-write mark, so a closed session leaves neither
    // behind.
    dropHeld();
    failedWrite_.clear();
}

namespace {

// Held control statements run ahead of `sql` in one simple query.
std::string afterControl(const std::vector<std::string>& control, const std::string& sql) {
    // Each control statement ends with "; ", so {"BEGIN"} with "SELECT 1" gives "BEGIN; SELECT 1".
    // With the empty sql that sendHeld() passes, the text ends in "; ".
    std::string text;
    for (const std::string& c : control) text += c + "; ";
    return text + sql;
}

}  // namespace

Result TransactionBlock::runSimpleAfter(const std::string& sql) {
    // One simple query: what was held runs first, in the same round trip.
    return session_.check(session_.run(afterControl(take(), sql)), sql);
}

void TransactionBlock::sendHeld() {
    // take() empties the held steps before the run, so they are gone from the block whatever the
    // server answers.
    const std::string control = afterControl(take(), "");
    session_.check(session_.run(control), control);
}

Result TransactionBlock::runAfter(const std::string& sql, const std::vector<const char*>& values) {
    const std::vector<std::string> control = take();
    const int n = static_cast<int>(values.size());
    // This object lives to the end of the function, so the control statements, the statement and
    // the sync all go out before any answer is read.
    const PipelineMode pipeline(session_);
    PGconn* conn = session_.raw();
    auto refused = [this]() { session_.giveUp("statement not sent: " + session_.lastError()); };
    for (const std::string& c : control)
        if (!PQsendQueryParams(conn, c.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            refused();
    // Inside the block a stale plan could not be retried: `*` lists go unprepared, as in exec.
    PreparedStatements::Preparing preparing;
    bool preparedNow = false;
    // A statement whose result follows the table is sent unnamed. Otherwise nameInPipeline may add
    // a PREPARE to this pipeline and set preparedNow, which adds one answer to read.
    const std::string name =
        PreparedStatements::resultFollowsTable(sql)
            ? std::string()
            : prepared_.nameInPipeline(sql, n, nullptr, preparing, preparedNow);
    if (!sendStatement(conn, name, sql, values) || PQpipelineSync(conn) != 1) refused();

    Session::Waiting wait(session_.statementTimeout());
    // The control statements, the PREPARE if any, the statement: the last answer of each, up
    // to its closing null result; freed on every way out.
    const std::size_t statement = control.size() + (preparedNow ? 1 : 0);
    std::vector<PGresult*> got(statement + 1, nullptr);
    struct Free {
        std::vector<PGresult*>& r;
        ~Free() {
            for (PGresult* p : r) PQclear(p);
        }
    } free{got};
    // Each query in the pipeline yields results up to a null one. Only the last result of each
    // query is kept, and earlier ones are freed. A connection that is no longer OK goes to lost().
    for (std::size_t k = 0; k < got.size(); ++k) {
        for (;;) {
            session_.waitForResult(wait);
            PGresult* r = PQgetResult(conn);
            if (PQstatus(conn) != CONNECTION_OK) {
                PQclear(r);
                session_.lost();
            }
            if (!r) break;
            PQclear(got[k]);
            got[k] = r;
        }
    }
    // The sync's own answer is read here so that the next query on the session does not see it.
    session_.readSync(wait);
    auto take = [&](std::size_t k) {
        PGresult* r = got[k];
        got[k] = nullptr;
        return r;
    };
    // The first failure, as the one-statement path would report it.
    for (std::size_t k = 0; k < control.size(); ++k)
        if (!got[k] || PQresultStatus(got[k]) != PGRES_COMMAND_OK)
            return session_.check(take(k), control[k]);
    if (preparedNow) {
        const std::size_t k = control.size();
        if (!got[k] || PQresultStatus(got[k]) != PGRES_COMMAND_OK)
            return session_.check(take(k), sql);
        // The name is remembered only after its PREPARE succeeded, so a failed one is prepared
        // again the next time.
        prepared_.remember(sql, name);
    }
    return session_.check(take(statement), sql);
}

}  // namespace db
