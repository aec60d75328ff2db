#include "import/DMReceituario.h"

#include <memory>

#include "motor/DataModules.h"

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


TDMReceituario& DMReceituario() {
    TDMConexao& dm = DMConexao();
    return dm.anexos.obtem<TDMReceituario>([&dm] { return std::make_unique<TDMReceituario>(dm.DBPostgres); });
}

}  // namespace pdv
