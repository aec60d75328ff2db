/*
 * Builds the lot-allocation module on the connection it is given. One dataset reads a sale item's
 * lot allocation by its allocation code, and one statement adds a quantity back onto a lot's
 * stock.
 */
#include "import/DMReceituario.h"

#include <memory>

#include "motor/SessaoPDV.h"

namespace pdv {

TDMReceituario::TDMReceituario(db::Connection& c)
    : TabLoteProdutovenda(c, "TabLoteProdutovenda"), QVoltaQTDLote(c, "QVoltaQTDLote"), conexao_(&c) {
    TabLoteProdutovenda.setSql(
        "SELECT lpv.codloteprodutovendanf, lpv.sequenciaprodutovenda, lpv.codproduto, "
        "lpv.codloteproduto, lpv.qlote, lpv.codvenda, lpv.cancelado, lpv.voltouestoque, "
        "lpv.codpedidovenda FROM loteprodutovendanf lpv where "
        "lpv.codloteprodutovendanf=:codloteprodutovendanf");
    QVoltaQTDLote.setSql(
        "update loteproduto set quantidadelote = quantidadelote +:quantidade where "
        "codloteproduto=:codloteproduto");
}

TDMReceituario& DMReceituario(SessaoPDV& s) {
    // The lambda captures the session by reference and passes s.retaguarda() as the connection the
    // module is built on.
    return s.modulos().obtem<TDMReceituario>(
        [&s] { return std::make_unique<TDMReceituario>(s.retaguarda()); });
}

}  // namespace pdv
