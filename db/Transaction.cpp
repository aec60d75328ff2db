#include "db/Transaction.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstring>

#include "db/Error.h"

namespace db {

namespace {
// Savepoint names only need to differ within one session; connections may live on any thread.
std::atomic<unsigned> savepointSeq{0};
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    const bool inBlock = connection_.beginPending_ || [&] {
        const PGTransactionStatusType status = PQtransactionStatus(connection_.handle());
        return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
    }();
    if (inBlock) {
        savepoint_ = "vex_savepoint_" + std::to_string(++savepointSeq);
        connection_.execSimple("SAVEPOINT " + savepoint_);
    } else {
        // Sent with the first statement that runs in it, saving a round trip of its own.
        connection_.beginPending_ = true;
    }
}

void Transaction::commit() {
    if (!open_) return;
    if (nested()) {
        connection_.execSimple("RELEASE SAVEPOINT " + savepoint_);
        open_ = false;
        return;
    }
    if (connection_.beginPending_ && connection_.queue_.empty()) {
        // Nothing ran in it: there is no block on the server to end.
        connection_.beginPending_ = false;
        open_ = false;
        return;
    }
    if (connection_.commitBehind()) {
        open_ = false;
        return;
    }
    Result r = connection_.execSimple("COMMIT");
    open_ = false;
    // The server answers COMMIT of an aborted transaction with a rollback, not an error.
    if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0)
        throw ClientError("COMMIT rolled back: a statement of the transaction had failed");
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        // Writes still queued by a WriteBehind belong to what is undone.
        if (!connection_.connected()) {
            connection_.beginPending_ = false;
            connection_.queue_.clear();
            connection_.unreported_ = nullptr;
            return;  // the server already dropped the transaction
        }
        connection_.execRollback(nested() ? "ROLLBACK TO SAVEPOINT " + savepoint_ +
                                                "; RELEASE SAVEPOINT " + savepoint_
                                          : std::string("ROLLBACK"));
    } catch (...) {
        // Undoing is best effort: a broken connection has lost the transaction anyway.
    }
}

}  // namespace db
