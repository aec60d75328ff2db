/*
 * Writes each item of a batched sale to central and makes its stock effects, grouping items whose
 * only stock work is a plain decrease into one stock-connection transaction. ItensDaVenda brackets
 * each item's write: antesDeGravar may queue the new row on the sales connection through a
 * WriteBehind, and depoisDeGravar either hands the row and its decrease parts to ItensAdiante or
 * sends what waits and runs EfeitosDoLote. ItensAdiante::envia sends the pending sale transaction
 * and the items' transaction in one execTransactions call, falling back to umAUm for items when
 * theirs fails. What waits must be sent before any later write, so order is kept.
 */
#include "import/ItensDoLote.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "db/Error.h"
#include "import/EfeitosNoEstoque.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

using Comandos = std::vector<db::Connection::Statement>;

// The items' one transaction: their rows, their stock in the order of the products, then
// their marks.
Comandos TransacaoDosItens(const std::vector<ItemAdiante>& itens) {
    Comandos t;
    for (const auto& i : itens) t.insert(t.end(), i.escrita.begin(), i.escrita.end());
    std::vector<const ItemAdiante*> porProduto;
    for (const auto& i : itens) porProduto.push_back(&i);
    // stable_sort keeps items of one product in their write order: targets 7, 3, 7 give stock
    // parts for 3, then the first 7, then the second 7.
    std::stable_sort(porProduto.begin(), porProduto.end(),
                     [](const ItemAdiante* a, const ItemAdiante* b) {
                         return a->partes.alvo < b->partes.alvo;
                     });
    for (const ItemAdiante* i : porProduto)
        t.insert(t.end(), i->partes.estoque.begin(), i->partes.estoque.end());
    for (const auto& i : itens) t.insert(t.end(), i.partes.marcas.begin(), i.partes.marcas.end());
    return t;
}

// The batched path's decrease: in one round trip with the item's held-back write when it is
// a plain decrease of a product read for the batch; else the write, then the one-by-one
// decrease. The production is then read again by the item's own key.
class EfeitosDoLote final : public EfeitosNoEstoque {
public:
    EfeitosDoLote(SessaoPDV& s, const ProdutosDaBaixa& produtos, const Comandos& escrita,
                  db::Connection& conexao, db::Query& producao)
        : EfeitosNoEstoque(s),
          produtos_(produtos),
          escrita_(escrita),
          conexao_(conexao),
          producao_(producao) {}

private:
    // Returns false when BaixaEstoqueEmUmaIda sent the held-back row with the decrease; otherwise
    // the row is written first so the one-by-one decrease finds it, and true is returned.
    bool baixa(db::Query& item) override {
        const int codproduto = item.fieldByName("codproduto").asInteger();
        const int codbaixar = item.fieldByName("codbaixar").asInteger();
        const double quantidade = item.fieldByName("quantidade").asFloat();
        const double quantidadeproduto = item.fieldByName("quantidadeproduto").asFloat();
        const int sequencia = item.fieldByName("sequencia").asInteger();
        if (BaixaEstoqueEmUmaIda(s_, produtos_, escrita_, codproduto, codbaixar, quantidade,
                                 quantidadeproduto, sequencia))
            return false;
        escreve();
        BaixaEstoqueProdutoVenda(s_, codproduto, codbaixar, quantidade, quantidadeproduto,
                                 sequencia, item.fieldByName("codvenda").asInteger());
        return true;
    }
    void semBaixa(db::Query&) override { escreve(); }
    // The held-back write may have only just created the row, so the production code is read back
    // by sequence; no row means the write did not land, and that is raised as a failure.
    int codproducaoAposBaixa(db::Query&, int sequencia) override {
        db::Query& q = producao_;
        q.close();
        q.param("sequencia").setInteger(sequencia);
        q.open();
        if (q.isEmpty())
            throw std::runtime_error("item " + std::to_string(sequencia) +
                                     " não encontrado depois de gravado");
        const int codproducao = q.fieldByName("codproducao").asInteger();
        q.close();
        return codproducao;
    }
    // The item's write that was held back for the decrease (none for an item that was there).
    void escreve() {
        // Runs on the sales connection; escrita_ is empty for an edited item, so nothing is
        // written then.
        for (const auto& s : escrita_) conexao_.exec(s.sql, s.params);
    }

    const ProdutosDaBaixa& produtos_;
    const Comandos& escrita_;
    db::Connection& conexao_;
    db::Query& producao_;
};

}  // namespace

void ItensAdiante::envia() {
    if (itens_.empty() && vendaPendente_.empty()) return;
    // The items are moved out and the member cleared, so a throw below leaves nothing waiting to
    // be sent twice.
    const std::vector<ItemAdiante> itens = std::move(itens_);
    itens_.clear();
    std::vector<Comandos> transacoes;
    const bool comVenda = !vendaPendente_.empty();
    if (comVenda) transacoes.push_back(std::move(vendaPendente_));
    vendaPendente_.clear();
    if (!itens.empty()) transacoes.push_back(TransacaoDosItens(itens));
    std::exception_ptr falha;
    // feitas counts the transactions that went in, in order, sale first; with a sale and items, 2
    // means both held, and 1 means only the sale did, so the items go one by one.
    std::size_t feitas = s_.retaguarda().execTransactions(transacoes, falha);
    if (comVenda) {
        // The sale's rows did not go in: the sale goes to the replay whole.
        if (feitas == 0) std::rethrow_exception(falha);
        --feitas;
    }
    // Without a sale, feitas 0 means the items' transaction failed and they are retried singly.
    if (itens.empty() || feitas == 1) return;
    umAUm(itens);
}

void ItensAdiante::umAUm(const std::vector<ItemAdiante>& itens) {
    for (const ItemAdiante& i : itens) {
        try {
            // Only a database error leads to the fallback; any other exception leaves the
            // remaining items unsent.
            s_.retaguarda().execTransaction(ComandosDaBaixa(i.escrita, i.partes));
            continue;
        } catch (const db::DatabaseError&) {
        }
        for (const auto& e : i.escrita) s_.central().exec(e.sql, e.params);
        BaixaEstoqueProdutoVenda(s_, i.codproduto, i.codbaixar, i.quantidade, i.quantidadeproduto,
                                 i.sequencia, i.codvenda);
    }
}

void ItensAdiante::descarta() {
    vendaPendente_.clear();
    itens_.clear();
}

ItensDaVenda::ItensDaVenda(SessaoPDV& s, TDadosLote& l, const ProdutosDaBaixa& produtos,
                           Comandos& vendaPendente)
    : s_(s),
      l_(l),
      pdv_(l.QProdutoVenda),
      item_(l.TabProdutoVenda),
      conexao_(s.central()),
      produtos_(produtos),
      adiante_(s, vendaPendente) {}

void ItensDaVenda::antesDeGravar(int codvenda) {
    item_.fieldByName("codvenda").setInteger(codvenda);
    // Only a new row needing a decrease is held back; any other write must follow what waits, so
    // that is sent first.
    if (item_.state() == db::Query::State::Insert && BaixaDevida(pdv_, item_))
        retida_.emplace(conexao_);
    else
        adiante_.envia();
}

void ItensDaVenda::depoisDeGravar() {
    const Comandos escrita = tomaRetida();
    // An item that joined the batch has its effects made when the batch goes, not here.
    if (vaiAdiante(escrita)) return;
    adiante_.envia();
    EfeitosDoLote(s_, produtos_, escrita, conexao_, l_.QCodProducao).faz(pdv_, item_);
}

Comandos ItensDaVenda::tomaRetida() {
    if (!retida_) return {};
    Comandos escrita = conexao_.takeQueuedWrites();
    retida_.reset();
    return escrita;
}

bool ItensDaVenda::vaiAdiante(const Comandos& escrita) {
    // An edited item (no held-back row), one needing no decrease, or one whose stock must also be
    // returned takes the one-by-one effects path.
    if (escrita.empty() || !BaixaDevida(pdv_, item_) || VoltaDevida(pdv_, item_)) return false;
    ItemAdiante i{escrita,
                  {},
                  item_.fieldByName("codproduto").asInteger(),
                  item_.fieldByName("codbaixar").asInteger(),
                  item_.fieldByName("sequencia").asInteger(),
                  item_.fieldByName("codvenda").asInteger(),
                  item_.fieldByName("quantidade").asFloat(),
                  item_.fieldByName("quantidadeproduto").asFloat()};
    auto partes = PartesDaBaixaDe(s_, produtos_, i.codproduto, i.codbaixar, i.quantidade,
                                  i.quantidadeproduto, i.sequencia);
    // PartesDaBaixaDe returns nothing when the decrease is not plain; the row then goes with
    // EfeitosDoLote.
    if (!partes) return false;
    i.partes = std::move(*partes);
    adiante_.acrescenta(std::move(i));
    return true;
}

void ItensDaVenda::descarta() {
    adiante_.descarta();
    if (retida_) {
        // Taking the queued writes and dropping them keeps the held-back row from reaching
        // central.
        conexao_.takeQueuedWrites();
        retida_.reset();
    }
}

}  // namespace pdv
