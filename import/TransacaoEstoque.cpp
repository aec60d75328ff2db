/*
 * Opens a transaction on a PostgreSQL connection, or a numbered savepoint when one is already
 * open; confirma commits or releases it, otherwise the destructor undoes it.
 */
#include "import/TransacaoEstoque.h"

#include <libpq-fe.h>

namespace pdv {

namespace {
// Shared by every instance, so each nested savepoint gets a fresh name.
int contadorSavepoint = 0;
}

TransacaoEstoque::TransacaoEstoque(db::Connection& conexao) : conexao_(conexao) {
    const PGTransactionStatusType estado = PQtransactionStatus(conexao_.handle());
    if (estado == PQTRANS_INTRANS || estado == PQTRANS_INERROR) {
        savepoint_ = "estoque_" + std::to_string(++contadorSavepoint);
        conexao_.execSimple("SAVEPOINT " + savepoint_);
    } else {
        conexao_.execSimple("BEGIN");
    }
}

void TransacaoEstoque::confirma() {
    if (!aberta_) return;
    conexao_.execSimple(savepoint_.empty() ? "COMMIT" : "RELEASE SAVEPOINT " + savepoint_);
    aberta_ = false;
}

TransacaoEstoque::~TransacaoEstoque() {
    if (!aberta_) return;
    try {
        if (!conexao_.connected()) return;  // the server already dropped the transaction
        if (savepoint_.empty()) {
            conexao_.execSimple("ROLLBACK");
        } else {
            conexao_.execSimple("ROLLBACK TO SAVEPOINT " + savepoint_);
            // Releasing after the rollback drops the savepoint while the enclosing transaction
            // goes on.
            conexao_.execSimple("RELEASE SAVEPOINT " + savepoint_);
        }
    } catch (...) {
        // Undoing is best effort: a broken connection has lost the transaction anyway.
    }
}

}  // namespace pdv
