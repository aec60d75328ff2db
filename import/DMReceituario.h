#pragma once
// Lot allocations of sale items, on the second central connection; created on first use.
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

class TDMReceituario {
public:
    explicit TDMReceituario(db::Connection& conexao);

    db::Connection& conexao() { return *conexao_; }

    db::Query TabLoteProdutovenda;
    db::Query QVoltaQTDLote;

private:
    db::Connection* conexao_;
};

// Creates the module on DMConexao().DBPostgres the first time (again when that connection
// was replaced).
TDMReceituario& DMReceituario();

}  // namespace pdv
