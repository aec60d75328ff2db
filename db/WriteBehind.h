#pragma once
// Write-behind for one connection: while a WriteBehind lives, Query::applyUpdates on that
// connection queues its INSERT, UPDATE and DELETE statements instead of waiting for each
// answer, and the queue goes to the server in one pipeline (libpq pipeline mode).
//
// Order: the queue is sent before any other statement runs on the connection (exec,
// execSimple, handle() for COPY, a Transaction's BEGIN, SAVEPOINT, RELEASE and COMMIT, a
// Query's open), when it reaches its limit, and at flush(). So a read after queued writes sees
// them, and a COMMIT or RELEASE sends them and reports their failure before it runs.
//
// Answers: every queued answer is checked. A server error raises the DatabaseError the
// synchronous path would raise; an UPDATE or DELETE that touched no row raises the DatasetError
// "Update failed: no row of <table> matched the key" (or "Delete failed: ..."). After the first
// failure nothing more of the queue counts, and the caller rolls back: a server error leaves the
// block aborted on the server; a write that matched no row leaves it marked failed here, so that
// every later statement in it, the commit included, raises FailedWriteError unsent until the
// rollback (outside a block the queue runs as one transaction of its own and none of it lands).
// Queued rows are not read back: the row a dataset keeps takes the values sent. Runs of queued
// one-row INSERTs, and of one-row UPDATEs of one shape, go joined (db/WriteQueue.h: same rows,
// same order, same triggers); a failure among them names the joined statement.
//
// The queue and its pipeline are kept by the connection's PipelinedWriter (db/PipelinedWriter.h);
// a WriteBehind is the scope that opens and ends them.
//
// The rule for callers: end the work with flush() or with the next statement on the connection
// (normally the Transaction's commit()). The destructor, when an exception unwinds it, drops
// the queue; otherwise it sends what is left. A failure it cannot throw, or writes it dropped,
// are raised by the connection's next statement, unless that is a rollback, which undoes them
// anyway; only a connection closed with such a failure unreported writes it to stderr.
//
// One per connection at a time: a second one on the same connection adds nothing (it shares
// the first one's queue, and its flush() sends all of it).
#include <cstddef>

#include "db/Connection.h"

namespace db {

class WriteBehind {
public:
    static constexpr std::size_t kDefaultLimit = 250;

    explicit WriteBehind(Connection& c, std::size_t limit = kDefaultLimit);
    ~WriteBehind();  // never throws
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Sends what is queued, checks every answer, throws the first failure.
    void flush();
    // Writes waiting to be sent.
    std::size_t queued() const;

private:
    Connection& c_;
    int uncaught_;
};

}  // namespace db
