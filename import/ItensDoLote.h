#pragma once
// The items of one sale of the batched import (import/VendasLote.cpp), written one by one,
// each committed before its stock effects. A new item whose stock the PDV took is held back on
// its way: its row goes with its decrease, in that transaction, on the stock connection. When
// that transaction does not go through, nothing of it holds, and the item is written on its
// own and its decrease made the one-by-one way.
#include <optional>
#include <vector>

#include "db/Connection.h"
#include "db/Query.h"
#include "db/WriteBehind.h"
#include "import/DadosLote.h"
#include "import/Estoque.h"

namespace pdv {

class SessaoPDV;

// A new item whose whole stock work is a plain decrease: its row, held back on its way to
// central, and the parts of its decrease, waiting to go as one transaction.
struct ItemAdiante {
    std::vector<db::Connection::Statement> escrita;
    PartesDaBaixa partes;
    int codproduto, codbaixar, sequencia, codvenda;
    double quantidade, quantidadeproduto;
};

// The held-back item transaction. New items whose whole stock work is a plain decrease wait
// for the next item that needs more, or for the end of the sale, and go together as one
// transaction: their rows, their stock in the order of the products, then their marks. Two
// PDVs whose sales share products then take those rows in the same order and never wait on
// each other in a circle. A new sale's own transaction, not yet run, goes first in the same
// pipeline. When the items' transaction does not go through, nothing of it holds, and each
// item goes as it would have gone alone.
class ItensAdiante {
public:
    // `vendaPendente`: the sale's transaction when it is still to be sent (else empty). The
    // transactions go on the run's stock connection; an item's row written on its own, on its
    // sales connection.
    ItensAdiante(SessaoPDV& s, std::vector<db::Connection::Statement>& vendaPendente)
        : s_(s), vendaPendente_(vendaPendente) {}

    void acrescenta(ItemAdiante item) { itens_.push_back(std::move(item)); }
    // Sends what waits, ahead of anything written after it. Throws when the sale's own
    // transaction did not go in: the sale then goes to the replay whole.
    void envia();
    // After a failure nothing that waits is written.
    void descarta();

private:
    // Each item in its own transaction; one that fails there goes the one-by-one way, which
    // meets its failure again.
    void umAUm(const std::vector<ItemAdiante>& itens);

    SessaoPDV& s_;
    std::vector<db::Connection::Statement>& vendaPendente_;
    std::vector<ItemAdiante> itens_;
};

// The work around each item's write, for the current rows of the batch's PDV items
// (QProdutoVenda) and of their central items (TabProdutoVenda).
class ItensDaVenda {
public:
    // `l` on the run's connections; `produtos`: the products read for the batch;
    // `vendaPendente` as for ItensAdiante.
    ItensDaVenda(SessaoPDV& s, TDadosLote& l, const ProdutosDaBaixa& produtos,
                 std::vector<db::Connection::Statement>& vendaPendente);

    // Before the item's write: points it at central sale `codvenda`, then holds its row back,
    // or sends what waits, since a row written now goes after what it follows.
    void antesDeGravar(int codvenda);
    // After it: the item joins the held-back transaction, or what waits goes and the item's
    // stock effects are made.
    void depoisDeGravar();
    // After the last item: what waits goes.
    void termina() { adiante_.envia(); }
    // After a failure: a row held back is not written (nor are the items waiting, nor a sale
    // not yet sent). Dropped here, it is no failure left for the replay's first statement to
    // raise.
    void descarta();

private:
    // The row held back, taken off the connection; none when the row was written.
    std::vector<db::Connection::Statement> tomaRetida();
    // True when the item joined the held-back transaction: a new item whose whole stock work
    // is a plain decrease.
    bool vaiAdiante(const std::vector<db::Connection::Statement>& escrita);

    SessaoPDV& s_;
    TDadosLote& l_;
    db::Query& pdv_;
    db::Query& item_;
    db::Connection& conexao_;
    const ProdutosDaBaixa& produtos_;
    std::optional<db::WriteBehind> retida_;
    ItensAdiante adiante_;
};

}  // namespace pdv
