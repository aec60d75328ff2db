#pragma once
// Lot allocations of sale items, on the second central connection.
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

class SessaoPDV;

class TDMReceituario {
public:
    explicit TDMReceituario(db::Connection& conexao);

    db::Connection& conexao() { return *conexao_; }

    db::Query TabLoteProdutovenda;
    db::Query QVoltaQTDLote;

private:
    db::Connection* conexao_;
};

// The run's module, on its second central connection; made on first use.
TDMReceituario& DMReceituario(SessaoPDV& s);

}  // namespace pdv
