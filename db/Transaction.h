#pragma once
// Groups statements on a connection so that they hold or fail together. Opened outside a
// transaction it is the transaction; opened inside one it is a savepoint, so a nested step
// can be undone without losing the caller's work, and the caller's transaction is never
// committed early. BEGIN, SAVEPOINT, RELEASE and COMMIT first send the writes a WriteBehind
// holds on the connection (a failure among them fails the commit); a rollback drops them.
// BEGIN and SAVEPOINT are held by the connection's TransactionBlock (db/TransactionBlock.h) until
// the first statement in the transaction, so one that runs nothing costs no round trip. In a
// block a queued write failed, the commit raises FailedWriteError and the destructor rolls back.
#include <string>

#include "db/Connection.h"

namespace db {

class Transaction {
public:
    explicit Transaction(Connection& connection);  // sends BEGIN or SAVEPOINT
    ~Transaction();                                // undoes what was not committed; never throws
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // COMMIT, or RELEASE of the savepoint. A top-level transaction that a failed statement
    // had already aborted throws ClientError instead of reporting a commit that did not
    // happen; a savepoint that cannot be released stays open for the destructor to undo.
    void commit();

    bool nested() const { return !savepoint_.empty(); }

private:
    Connection& connection_;
    std::string savepoint_;  // empty: this object owns the whole transaction
    bool open_ = true;
};

}  // namespace db
