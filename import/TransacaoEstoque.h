#pragma once
// Groups the statements of one stock effect on a connection so that they hold or fail
// together. Opened outside a transaction it is the transaction; opened inside one it is a
// savepoint, so a step whose failure is tolerated can be undone without losing the rest.
#include <string>

#include "db/Connection.h"

namespace pdv {

class TransacaoEstoque {
public:
    explicit TransacaoEstoque(db::Connection& conexao);
    ~TransacaoEstoque();
    TransacaoEstoque(const TransacaoEstoque&) = delete;
    TransacaoEstoque& operator=(const TransacaoEstoque&) = delete;

    // Commits (or releases the savepoint); without it, the destructor undoes everything.
    void confirma();

private:
    db::Connection& conexao_;
    std::string savepoint_;  // empty: this object owns the whole transaction
    bool aberta_ = true;
};

}  // namespace pdv
