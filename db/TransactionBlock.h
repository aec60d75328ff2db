#pragma once
// What this side knows of the session's transaction block beyond what the server says: the
// BEGIN and savepoint steps that Transactions hold back, and a queued write that failed
// without the server failing the block.
//
// Contract: a Transaction's BEGIN, and the SAVEPOINT and RELEASE SAVEPOINT of nested ones, are
// held until the next statement and go with it in one round trip (runAfter(), or in front of
// the writes of a pipeline), so a transaction that runs nothing costs none. Held steps are sent
// once, in the order they were held. A block marked failed (writeFailed()) runs nothing more:
// every statement in it, the commit included, is refused with FailedWriteError until a
// rollback, which clears the mark; the refused statements never reach the server. Everything goes
// when the session closes (forget()).
#include <string>
#include <vector>

#include "db/Result.h"

namespace db {

class Session;
class PreparedStatements;

class TransactionBlock {
public:
    TransactionBlock(Session& session, PreparedStatements& prepared)
        : session_(session), prepared_(prepared) {}
    TransactionBlock(const TransactionBlock&) = delete;
    TransactionBlock& operator=(const TransactionBlock&) = delete;

    // A Transaction began and nothing has run in it yet.
    void holdBegin() { beginHeld_ = true; }
    bool beginHeld() const { return beginHeld_; }
    void holdStep(std::string step) { steps_.push_back(std::move(step)); }
    bool stepsHeld() const { return !steps_.empty(); }
    // Something held back waits to go before the next statement.
    bool pending() const { return beginHeld_ || !steps_.empty(); }
    // The held BEGIN and steps, in order; taken, so that they are sent once.
    std::vector<std::string> take();
    // Drops what is held: nothing of it reached the server, or the block is being undone.
    void dropHeld();
    void dropSteps() { steps_.clear(); }
    // For a savepoint whose SAVEPOINT is still held (nothing ran in it): drops it, and anything
    // held after it; false when it was sent already.
    bool dropHeldSavepoint(const std::string& name);

    // A transaction block is open on the server, or its BEGIN is held.
    bool open() const;

    // Runs a statement (with `$n` parameters) after the held control statements, all in one
    // pipeline: one round trip. Its answer, or the first failure, as exec would give it.
    Result runAfter(const std::string& sql, const std::vector<const char*>& values);
    // A simple-protocol text after the held control statements, in one simple query.
    Result runSimpleAfter(const std::string& sql);
    // Opens the block on the server now, running what is held on its own (before a direct use
    // of the handle, a COPY).
    void sendHeld();

    // A queued write failed with `message` and left the block open on the server: nothing more
    // may run in it.
    void writeFailed(const std::string& message) { failedWrite_ = message; }
    bool failed() const { return !failedWrite_.empty(); }
    // Throws FailedWriteError for `what` when the block is marked failed.
    void requireSound(const std::string& what) const;
    // The block was rolled back (to a savepoint, or whole): the failed write went with it.
    void rolledBack() { failedWrite_.clear(); }

    // The session closed: the block went with it.
    void forget();

private:
    Session& session_;
    PreparedStatements& prepared_;
    bool beginHeld_ = false;
    std::vector<std::string> steps_;
    std::string failedWrite_;  // the failed write's message; empty when none
};

}  // namespace db
