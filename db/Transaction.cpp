#include "db/Transaction.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstring>

#include "db/Error.h"

namespace db {

namespace {
// Savepoint names only need to differ within one session; connections may live on any thread.
std::atomic<unsigned> savepointSeq{0};

// Holds RELEASE SAVEPOINT for the next statement when it cannot fail: nothing queued or in
// flight and the block sound. False, holding nothing, otherwise.
bool holdRelease(Connection& c, const std::string& name) {
    if (!c.writer().idle() || !c.connected() || c.block().failed() ||
        PQtransactionStatus(c.session().raw()) != PQTRANS_INTRANS)
        return false;
    c.block().holdStep("RELEASE SAVEPOINT " + name);
    return true;
}
}  // namespace

Transaction::Transaction(Connection& connection) : connection_(connection) {
    TransactionBlock& block = connection_.block();
    // Held back, BEGIN and SAVEPOINT go with the first statement that runs in the transaction,
    // saving a round trip of their own. A block already aborted gets its SAVEPOINT at once, so
    // that its failure is raised here, where the step begins.
    // Writes still queued came before it: they are sent first (handle() does), so that none
    // of them lands inside the new savepoint.
    const bool held = block.pending() && connection_.writer().idle();
    const PGTransactionStatusType status =
        held ? PQTRANS_INTRANS : PQtransactionStatus(connection_.handle());
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
        savepoint_ = "vex_savepoint_" + std::to_string(++savepointSeq);
        if (status == PQTRANS_INERROR)
            connection_.execSimple("SAVEPOINT " + savepoint_);
        else
            block.holdStep("SAVEPOINT " + savepoint_);
    } else {
        block.holdBegin();
    }
}

void Transaction::commit() {
    if (!open_) return;
    TransactionBlock& block = connection_.block();
    if (nested()) {
        if (block.dropHeldSavepoint(savepoint_)) {
            open_ = false;  // nothing ran in it
            return;
        }
        // A release that could fail runs now, so that its failure stays with this step.
        if (!holdRelease(connection_, savepoint_))
            connection_.execSimple("RELEASE SAVEPOINT " + savepoint_);
        open_ = false;
        return;
    }
    if (block.beginHeld() && connection_.writer().queued() == 0) {
        // Nothing ran in it: there is no block on the server to end.
        block.dropHeld();
        open_ = false;
        return;
    }
    if (connection_.writer().commitBehind()) {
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
        if (nested() && connection_.block().dropHeldSavepoint(savepoint_)) {
            connection_.writer().dropQueued();  // written inside it, never sent
            return;
        }
        if (!connection_.connected()) {
            connection_.block().dropHeld();
            connection_.block().rolledBack();
            connection_.writer().dropQueued();
            connection_.writer().forgetUnreported();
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
