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
    // Held back, BEGIN and SAVEPOINT go with the first statement that runs in the transaction,
    // saving a round trip of their own. A block already aborted gets its SAVEPOINT at once, so
    // that the failure comes here, as it always did.
    // Writes still queued came before it: they are sent first (handle() does), so that none
    // of them lands inside the new savepoint.
    const bool held = connection_.controlPending() && connection_.queue_.empty() &&
                      !connection_.pipelineOpen_;
    const PGTransactionStatusType status =
        held ? PQTRANS_INTRANS : PQtransactionStatus(connection_.handle());
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
        savepoint_ = "vex_savepoint_" + std::to_string(++savepointSeq);
        if (status == PQTRANS_INERROR)
            connection_.execSimple("SAVEPOINT " + savepoint_);
        else
            connection_.pendingSteps_.push_back("SAVEPOINT " + savepoint_);
    } else {
        connection_.beginPending_ = true;
    }
}

void Transaction::commit() {
    if (!open_) return;
    if (nested()) {
        if (connection_.dropHeldSavepoint(savepoint_)) {
            open_ = false;  // nothing ran in it
            return;
        }
        // A release that could fail runs now, so that its failure stays with this step.
        if (!connection_.holdRelease(savepoint_))
            connection_.execSimple("RELEASE SAVEPOINT " + savepoint_);
        open_ = false;
        return;
    }
    if (connection_.beginPending_ && connection_.queue_.empty()) {
        // Nothing ran in it: there is no block on the server to end.
        connection_.beginPending_ = false;
        connection_.pendingSteps_.clear();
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
        if (nested() && connection_.dropHeldSavepoint(savepoint_)) {
            connection_.queue_.clear();  // written inside it, never sent
            return;
        }
        if (!connection_.connected()) {
            connection_.beginPending_ = false;
            connection_.pendingSteps_.clear();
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
