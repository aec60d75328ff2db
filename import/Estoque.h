#pragma once
// Stock, production, lot and payment clean-up effects of imported sales on the central
// database, through the run's second central connection (SessaoPDV::retaguarda).
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "db/Connection.h"

namespace pdv {

class SessaoPDV;

// A quantity that a stock statement may take: finite and at most this large. NaN, the
// infinities and absurd sizes would turn the central stock into NaN or ±Infinity, which the
// export then spreads to every PDV.
inline constexpr double kQuantidadeMaxima = 1e12;
bool QuantidadeAceitavel(double quantidade);

// Takes central item `sequencia` out of stock (composite products through a production) and
// marks it; all of it in one transaction, so a failure moves nothing and leaves it unmarked.
void BaixaEstoqueProdutoVenda(SessaoPDV& s, int codproduto, int codbaixar, double quantidade,
                              double quantidadeproduto, int sequencia, int codvenda);

// What the decrease of a sold product decides on, as the product row read it: its type and
// whether it sells from the secondary stock.
struct ProdutoDaBaixa {
    db::Value tipo;
    db::Value venderestoquesecundario;
};
using ProdutosDaBaixa = std::map<std::int64_t, ProdutoDaBaixa>;

// Reads it for many products in one statement (products that do not exist are left out).
ProdutosDaBaixa LeProdutosDaBaixa(SessaoPDV& s, const std::vector<std::int64_t>& codigos);

// The plain decrease of a sold product in two parts: the stock (a check that the product still
// reads as it was read, then the decrease of `alvo`, the product whose stock moves) and the
// item's marks.
struct PartesDaBaixa {
    std::vector<db::Connection::Statement> estoque, marcas;
    int alvo = 0;
};
// Empty when it is not a plain decrease: a composite product, a product not read, a quantity
// refused.
std::optional<PartesDaBaixa> PartesDaBaixaDe(SessaoPDV& s, const ProdutosDaBaixa& produtos,
                                             int codproduto, int codbaixar, double quantidade,
                                             double quantidadeproduto, int sequencia);
// The one transaction of an item's plain decrease: `antes` (the item's own write, or nothing),
// then its stock, then its marks.
std::vector<db::Connection::Statement> ComandosDaBaixa(
    std::vector<db::Connection::Statement> antes, const PartesDaBaixa& partes);

// BaixaEstoqueProdutoVenda for a product read beforehand, when that leaves only the plain
// decrease: `antes` and the decrease's statements (ComandosDaBaixa) go in one round trip, in
// one transaction. False when nothing of it happened: not a plain decrease, or refused by the
// server (a changed product, a failure); the caller then makes the write and takes
// BaixaEstoqueProdutoVenda itself, which meets the refusal again. A lost connection is thrown:
// the commit may have happened.
bool BaixaEstoqueEmUmaIda(SessaoPDV& s, const ProdutosDaBaixa& produtos,
                          std::vector<db::Connection::Statement> antes, int codproduto,
                          int codbaixar, double quantidade, double quantidadeproduto,
                          int sequencia);

// Gives central item `sequencia` back to the stock it was taken from, undoes its production,
// cancels its lot allocations and marks it; in one transaction like the decrease.
void VoltaEstoqueProdutoVenda(SessaoPDV& s, int sequencia, int codproduto, int codproducao,
                              int codbaixar, double quantidadeproduto, double quantidade);

// Deletes the cash-book entries, receivables and cheques of the open payments of central
// sale `codvenda` and frees the exchange vouchers they used; all or nothing.
void CancelaPagamentosVenda(SessaoPDV& s, int codvenda);

// Smaller steps. Those whose failure is tolerated log it and undo only their own part.
void CancelaLoteProdutoVenda(SessaoPDV& s, int codloteprodutovendanf);
bool VoltaQuantidadeLote(SessaoPDV& s, int codloteproduto, double quantidade);
bool LeEstoqueSecundario(SessaoPDV& s, int sequencia);
void MarcaEstoqueSecundario(SessaoPDV& s, int sequencia);
void ApagaParcelasCheques(SessaoPDV& s, int codpgtomovimentoecf, int codvenda);
void ApagaLivroCaixaPagamento(SessaoPDV& s, int codpgtomovimentoecf);
void LiberaCupomTroca(SessaoPDV& s, int codpgtomovimentoecf);

}  // namespace pdv
