#pragma once
// When an imported item owes central its stock effects, and in what order they are made: the
// one rule that the one-by-one and the batched sale imports share. Each path says only how it
// makes the decrease and how it reads the item's production again after a one-by-one decrease.
#include "db/Query.h"

namespace pdv {

class SessaoPDV;

// The PDV's marks say which effects it made for an item; central's, set only by the effects
// themselves, which of them central has seen. An effect is owed while the first is set and the
// second is not, so that each is made once.
bool BaixaDevida(db::Query& pdv, db::Query& item);
bool VoltaDevida(db::Query& pdv, db::Query& item);

// The stock effects owed for the current PDV item on the central item just written: the
// decrease, then the return. A decrease that went the one-by-one way may have recorded a
// production (a composite product), which the return must undo: the return then reads the
// item's production again.
class EfeitosNoEstoque {
public:
    // The effects go through the run's stock connection.
    explicit EfeitosNoEstoque(SessaoPDV& s) : s_(s) {}
    virtual ~EfeitosNoEstoque() = default;
    void faz(db::Query& pdv, db::Query& item);

protected:
    // Makes the owed decrease of `item`; true when it went the one-by-one way
    // (BaixaEstoqueProdutoVenda).
    virtual bool baixa(db::Query& item) = 0;
    // No decrease is owed for `item`.
    virtual void semBaixa(db::Query&) {}
    // The production of item `sequencia` as the one-by-one decrease left it.
    virtual int codproducaoAposBaixa(db::Query& item, int sequencia) = 0;

    SessaoPDV& s_;
};

}  // namespace pdv
