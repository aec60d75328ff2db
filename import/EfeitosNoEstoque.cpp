/*
 * Decides which stock effects an imported item still owes central and makes them in a fixed order:
 * the decrease, or the path's hook when none is owed, then the return. A subclass supplies only
 * how the decrease is made and how the item's production is read again after it.
 */
#include "import/EfeitosNoEstoque.h"

#include "import/Estoque.h"

namespace pdv {

namespace {

bool Devida(db::Query& pdv, db::Query& item, const char* marca) {
    return pdv.fieldByName(marca).asBoolean() && !item.fieldByName(marca).asBoolean();
}

}  // namespace

bool BaixaDevida(db::Query& pdv, db::Query& item) { return Devida(pdv, item, "baixouestoque"); }

bool VoltaDevida(db::Query& pdv, db::Query& item) { return Devida(pdv, item, "voltouestoque"); }

void EfeitosNoEstoque::faz(db::Query& pdv, db::Query& item) {
    const int sequencia = item.fieldByName("sequencia").asInteger();
    int codproducao = item.fieldByName("codproducao").asInteger();
    bool baixouUmAUm = false;
    if (BaixaDevida(pdv, item))
        baixouUmAUm = baixa(item);
    else
        semBaixa(item);
    if (!VoltaDevida(pdv, item)) return;
    // The production read with the item predates a one-by-one decrease, which may have just
    // recorded one for a composite product; without this reread the return would not undo that
    // production's components.
    if (baixouUmAUm) codproducao = codproducaoAposBaixa(item, sequencia);
    VoltaEstoqueProdutoVenda(s_, sequencia, item.fieldByName("codproduto").asInteger(), codproducao,
                             item.fieldByName("codbaixar").asInteger(),
                             item.fieldByName("quantidadeproduto").asFloat(),
                             item.fieldByName("quantidade").asFloat());
}

}  // namespace pdv
