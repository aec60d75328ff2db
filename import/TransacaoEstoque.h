#pragma once
// Groups the statements of one stock effect on a connection so that they hold or fail
// together: a transaction at top level, a savepoint when nested (db::Transaction).
#include "db/Transaction.h"

namespace pdv {

class TransacaoEstoque : public db::Transaction {
public:
    using db::Transaction::Transaction;
    // Commits (or releases the savepoint); without it, the destructor undoes everything.
    void confirma() { commit(); }
};

}  // namespace pdv
