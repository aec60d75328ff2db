/*
 * Makes the central effects of imported sales: stock decreases and returns, productions of
 * composite products, lot allocations and payment clean-up. The three main operations
 * (BaixaEstoqueProdutoVenda, VoltaEstoqueProdutoVenda, CancelaPagamentosVenda) each run their body
 * in TransacaoRepetida, which commits only when the body returns true and retries serialization
 * conflicts and deadlocks. The smaller steps open a db::Transaction of their own, nested when a
 * main operation is running. They log a tolerated failure and return, but rethrow a concurrency
 * conflict or a lost connection so the whole item is undone. The batched path reads products once
 * (LeProdutosDaBaixa), builds a guarded plain decrease (PartesDaBaixaDe) and sends it in one round
 * trip (BaixaEstoqueEmUmaIda). When that is not possible, the caller falls back to the one-by-one
 * decrease. Every stock quantity passes QuantidadeAceitavel before its statement runs.
 */
#include "import/Estoque.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/DateTime.h"
#include "db/Error.h"
#include "db/SqlText.h"
#include "db/Transaction.h"
#include "db/WriteBehind.h"
#include "import/DMReceituario.h"
#include "import/DMUteisPDV.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

// Reopened on every read, so a changed setting counts from the next item on.
bool LeConfiguracao(SessaoPDV& s, const char* campo) {
    // With no configuration row every option reads as false, so each feature it gates stays off.
    db::Query& q = DMUteisPDV(s).QConfiguracao;
    q.close();
    q.open();
    if (q.isEmpty()) return false;
    return q.fieldByName(campo).asBoolean();
}

void ExecutaQuantidade(db::Query& q, int codproduto, double quantidade) {
    // The check comes before any parameter is set. A refused quantity throws, and inside
    // TransacaoRepetida that undoes the item's whole transaction instead of writing NaN or an
    // absurd amount.
    if (!QuantidadeAceitavel(quantidade))
        throw std::runtime_error("quantidade recusada para o estoque do produto " +
                                 std::to_string(codproduto) + ": " + std::to_string(quantidade));
    q.param("quantidade").setFloat(quantidade);
    q.param("codproduto").setInteger(codproduto);
    // Queued behind rather than run now: a failure here surfaces with the commit and fails the
    // enclosing transaction.
    q.executeBehind();
}

void ExecutaSequencia(db::Query& q, int sequencia) {
    q.param("sequencia").setInteger(sequencia);
    q.executeBehind();
}

// Decreases `codproduto` by `quantidade` on the stock that the sold product sells from.
void DiminuiEstoque(SessaoPDV& s, int codproduto, double quantidade, bool vendeSecundario,
                    int sequencia) {
    TDMUteisPDV& dm = DMUteisPDV(s);
    if (vendeSecundario) {
        // The secondary-stock mark on the item is what LeEstoqueSecundario later reads for the
        // same sequence when a return chooses which stock to refill; it is skipped for sequence 0
        // or below.
        MarcaEstoqueSecundario(s, sequencia);
        ExecutaQuantidade(dm.QBaixaEstoqueSecundario, codproduto, quantidade);
    } else {
        ExecutaQuantidade(dm.QBaixaEstoque, codproduto, quantidade);
    }
}

void DevolveEstoque(SessaoPDV& s, int codproduto, double quantidade, bool secundario) {
    TDMUteisPDV& dm = DMUteisPDV(s);
    ExecutaQuantidade(secundario ? dm.QVoltaEstoqueSecundario : dm.QVoltaEstoque, codproduto,
                      quantidade);
}

std::string Hoje() {
    const auto agora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    // localtime_r fills the caller's own struct; tm_year counts from 1900 and tm_mon from 0, hence
    // the +1900 and +1.
    localtime_r(&agora, &local);
    return db::DateTime::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)
        .dateText();
}

// Records a production for the sale and takes its components out of stock.
void ProduzComposicao(SessaoPDV& s, int codproduto, double quantidade, int sequencia,
                      int codvenda) {
    TDMUteisPDV& dm = DMUteisPDV(s);
    db::Query& producao = dm.TabProducao;
    // Reopened before appending so the new production row is added to a fresh dataset rather than
    // after rows left from an earlier item.
    producao.close();
    producao.open();
    producao.append();
    producao.fieldByName("codprodutogerado").setInteger(codproduto);
    producao.fieldByName("qtdproducao").setFloat(quantidade);
    producao.fieldByName("status").setString("Produzido");
    producao.fieldByName("codvenda").setInteger(codvenda);
    producao.fieldByName("data").setString(Hoje());
    // The code is taken from the appended row before the apply; it then keys every component row
    // and the link written back to the sale item.
    const int codproducao = producao.fieldByName("codproducao").asInteger();
    producao.applyUpdates();

    db::Query& itens = dm.TabProducaoProduto;
    itens.close();
    // Reopened on the new production's code, so the component rows appended below belong to it.
    itens.param("codproducao").setInteger(codproducao);
    itens.open();
    // Not reopened here: it is iterated as BaixaEstoqueProdutoVenda left it, open on the sold
    // product's composition, which is a precondition of this function.
    db::Query& comp = dm.QProdutosComposicao;
    itens.reserveAppends(comp.recordCount());
    for (comp.first(); !comp.eof(); comp.next()) {
        const int origem = comp.fieldByName("codprodutoorigem").asInteger();
        const double porUnidade = comp.fieldByName("quantidade").asFloat();
        const bool secundario = comp.fieldByName("venderestoquesecundario").asBoolean();
        // For example, 3 units sold of a product whose component takes 0.5 per unit record 1.5 and
        // take 1.5 out of that component's stock.
        const double total = quantidade * porUnidade;
        itens.append();
        itens.fieldByName("codproducao").setInteger(codproducao);
        itens.fieldByName("codprodutoproducao").setInteger(origem);
        itens.fieldByName("quantidadeunt").setFloat(porUnidade);
        itens.fieldByName("quantidadetot").setFloat(total);
        itens.fieldByName("estoquesecundario").setBoolean(secundario);
        // One row per apply: a batch would open and commit a transaction of its own.
        itens.applyUpdates();
        // Each component leaves the stock its own composition row names, not the sold product's.
        ExecutaQuantidade(secundario ? dm.QBaixaEstoqueSecundario : dm.QBaixaEstoque, origem,
                          total);
    }

    // The link lets a later return find this production (codproducao > 0), give its components
    // back and delete it.
    db::Query& liga = dm.QAtualizaCodproducaoProdutovenda;
    liga.param("codproducao").setInteger(codproducao);
    liga.param("sequencia").setInteger(sequencia);
    liga.executeBehind();
}

std::string Mensagem(const std::exception& e) { return e.what(); }

// Serialization failure and deadlock: the server undid the transaction because another one
// (another PDV's import) met it; run again, it goes through.
bool ConflitoConcorrente(const std::exception& e) {
    const auto* erro = dynamic_cast<const db::DatabaseError*>(&e);
    // Any other exception, including database errors with other SQLSTATEs and non-database
    // exceptions, is not retried.
    return erro && (erro->sqlState() == "40001" || erro->sqlState() == "40P01");
}

// A step inside an item's transaction does not swallow such a conflict: the whole item is
// undone and tried again, or a tolerated failure would leave half of it applied.
void RelancaConflito(const std::exception& e, const db::Transaction& passo) {
    // A bare throw rethrows the exception being handled, so this helper (and RelancaPerda) must
    // only be called from inside a catch block. Outside a caller's transaction the conflict is
    // instead logged and tolerated like any failure.
    if (passo.nested() && ConflitoConcorrente(e)) throw;
}

// Nor a lost connection: the transaction went with it, and what follows must not run as if it
// were still there (nor connect again to run outside it).
void RelancaPerda(const std::exception& e) {
    if (dynamic_cast<const db::ConnectionError*>(&e)) throw;
}

// Total attempts, the first included; the fifth conflict is thrown to the caller.
constexpr int kTentativas = 5;

// Runs `corpo` in a transaction of its own on `conexao`, committed when it returns true. A
// conflict with a concurrent transaction undoes it and runs it again, a few times, after a
// short pause that grows; inside a caller's transaction there is no retry (the caller's own
// work went with the conflict). Its stock and mark statements go behind, with the commit:
// any failure among them fails the whole transaction, as it would have failed at once.
template <class Corpo>
void TransacaoRepetida(db::Connection& conexao, Corpo&& corpo) {
    for (int tentativa = 1;; ++tentativa) {
        {
            // The inner block ends the transaction, uncommitted when an attempt failed, before the
            // pause, so the wait holds nothing open.
            db::Transaction transacao(conexao);
            try {
                // Inside the try, so a failure of the queued statements, surfaced by the commit,
                // still reaches the conflict check below.
                db::WriteBehind escritas(conexao);
                // A body returning false commits nothing and is not retried;
                // VoltaEstoqueProdutoVenda uses this for an item whose stock must not change.
                if (corpo()) transacao.commit();
                return;
            } catch (const std::exception& e) {
                if (transacao.nested() || !ConflitoConcorrente(e) || tentativa >= kTentativas)
                    throw;
            }
        }
        // The pause grows with the square of the attempt: 10, 40, 90 and 160 ms after attempts 1
        // to 4.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * tentativa * tentativa));
    }
}

}  // namespace

bool QuantidadeAceitavel(double quantidade) {
    // fabs lets negative quantities of the same size through, and NaN fails isfinite. For example,
    // -5 is accepted, while 2e12 and infinity are refused.
    return std::isfinite(quantidade) && std::fabs(quantidade) <= kQuantidadeMaxima;
}

void MarcaEstoqueSecundario(SessaoPDV& s, int sequencia) {
    // Sequence 0 or below means there is no central item to mark.
    if (sequencia > 0) ExecutaSequencia(DMUteisPDV(s).QMarcaEstoqueSecundario, sequencia);
}

bool LeEstoqueSecundario(SessaoPDV& s, int sequencia) {
    db::Transaction passo(s.retaguarda());
    try {
        db::Query& q = DMUteisPDV(s).QGetEstoqueSecundario;
        q.close();
        q.param("sequencia").setInteger(sequencia);
        q.open();
        // No row for the item reads as the main stock.
        const bool secundario = !q.isEmpty() && q.fieldByName("estoquesecundario").asBoolean();
        q.close();
        passo.commit();
        return secundario;
    } catch (const std::exception& e) {
        RelancaConflito(e, passo);
        RelancaPerda(e);
        GravaLog("LeEstoqueSecundario", Mensagem(e));
        // A tolerated failure also reads as the main stock, so the return then refills the main
        // stock.
        return false;
    }
}

void BaixaEstoqueProdutoVenda(SessaoPDV& s, int codproduto, int codbaixar, double quantidade,
                              double quantidadeproduto, int sequencia, int codvenda) {
    TDMUteisPDV& dm = DMUteisPDV(s);
    TransacaoRepetida(dm.conexao(), [&] {
        db::Query& verifica = dm.QVerificaQuantidade;
        verifica.close();
        verifica.param("codproduto").setInteger(codproduto);
        verifica.open();
        std::string tipo;
        bool vendeSecundario = false;
        if (!verifica.isEmpty()) {
            tipo = verifica.fieldByName("tipo").asString();
            vendeSecundario = verifica.fieldByName("venderestoquesecundario").asBoolean();
        }
        verifica.close();

        // Only a composite product with automatic composition enabled can go through a production,
        // and one without composition rows is decreased as itself. Otherwise codbaixar picks the
        // stock: 0 or below takes `quantidade` from the sold product, while a positive code, say
        // 17, takes `quantidadeproduto` from product 17.
        if (tipo == "Composto" && LeConfiguracao(s, "utilizabaixaautomaticacomposicao")) {
            db::Query& comp = dm.QProdutosComposicao;
            comp.close();
            comp.param("codproduto").setInteger(codproduto);
            comp.open();
            if (comp.isEmpty()) {
                DiminuiEstoque(s, codproduto, quantidade, vendeSecundario, sequencia);
            } else {
                ProduzComposicao(s, codproduto, quantidade, sequencia, codvenda);
            }
            comp.close();
        } else if (codbaixar <= 0) {
            DiminuiEstoque(s, codproduto, quantidade, vendeSecundario, sequencia);
        } else {
            DiminuiEstoque(s, codbaixar, quantidadeproduto, vendeSecundario, sequencia);
        }

        // Marked in the same transaction as the decrease, so an undone decrease leaves the item
        // unmarked and still owed.
        if (sequencia > 0) ExecutaSequencia(dm.QMarcaBaixouEstoque, sequencia);
        return true;
    });
}

ProdutosDaBaixa LeProdutosDaBaixa(SessaoPDV& s, const std::vector<std::int64_t>& codigos) {
    // The whole list goes as one array parameter matched with any($1), which makes one statement
    // for any number of products.
    const std::string lista = db::integerArrayLiteral(codigos);
    const db::Result r = s.retaguarda().exec(
        "select codproduto, tipo, venderestoquesecundario from produto where codproduto = "
        "any($1)",
        {lista});
    // A NULL column becomes db::Value(), distinct from an empty text, so the guard below can
    // compare it with `is not distinct from`; texts are taken with their exact length.
    auto valor = [&r](int i, int c) {
        return r.isNull(i, c) ? db::Value()
                              : db::Value(std::string(r.value(i, c),
                                                      static_cast<std::size_t>(r.length(i, c))));
    };
    ProdutosDaBaixa out;
    // Products absent from the table have no entry, which makes PartesDaBaixaDe decline them.
    for (int i = 0; i < r.rows(); ++i) out[std::stoll(r.value(i, 0))] = {valor(i, 1), valor(i, 2)};
    return out;
}

std::optional<PartesDaBaixa> PartesDaBaixaDe(SessaoPDV& s, const ProdutosDaBaixa& produtos,
                                             int codproduto, int codbaixar, double quantidade,
                                             double quantidadeproduto, int sequencia) {
    const auto it = produtos.find(codproduto);
    // A composite product may go through a production, which reads as it goes.
    if (it == produtos.end() || it->second.tipo == std::optional<std::string>("Composto"))
        return std::nullopt;
    const bool vendeSecundario =
        it->second.venderestoquesecundario == std::optional<std::string>("t");
    // The same target and quantity that the one-by-one decrease picks from codbaixar.
    const int alvo = codbaixar <= 0 ? codproduto : codbaixar;
    const double baixa = codbaixar <= 0 ? quantidade : quantidadeproduto;
    // Declined so that the one-by-one path throws with the quantity's message.
    if (!QuantidadeAceitavel(baixa)) return std::nullopt;  // refused there, with its message

    // The same statements as the one-by-one decrease of a plain product, preceded by a check
    // that fails (a division by zero) when the product no longer reads as it did: the decision
    // rests on what the transaction itself sees, as when the product is read inside it.
    TDMUteisPDV& dm = DMUteisPDV(s);
    PartesDaBaixa partes;
    partes.alvo = alvo;
    // count(*) is 1 while the product still has the type and flag read earlier, so 1 / 1 passes.
    // If either changed, count(*) is 0 and 1 / 0 fails, which rolls back the whole transaction
    // before any stock moves.
    partes.estoque.push_back(
        {"select 1 / count(*) from produto where codproduto = $1 and tipo is not "
         "distinct from $2 and venderestoquesecundario is not distinct from $3",
         {std::to_string(codproduto), it->second.tipo, it->second.venderestoquesecundario}});
    // Mirrors DiminuiEstoque: the secondary-stock mark precedes the secondary decrease and needs a
    // real item.
    if (vendeSecundario && sequencia > 0) {
        dm.QMarcaEstoqueSecundario.param("sequencia").setInteger(sequencia);
        partes.estoque.push_back(dm.QMarcaEstoqueSecundario.statement());
    }
    db::Query& diminui = vendeSecundario ? dm.QBaixaEstoqueSecundario : dm.QBaixaEstoque;
    diminui.param("quantidade").setFloat(baixa);
    diminui.param("codproduto").setInteger(alvo);
    partes.estoque.push_back(diminui.statement());
    // Kept apart so that ComandosDaBaixa places the marks after every stock statement.
    if (sequencia > 0) {
        dm.QMarcaBaixouEstoque.param("sequencia").setInteger(sequencia);
        partes.marcas.push_back(dm.QMarcaBaixouEstoque.statement());
    }
    return partes;
}

std::vector<db::Connection::Statement> ComandosDaBaixa(
    std::vector<db::Connection::Statement> antes, const PartesDaBaixa& partes) {
    // The order is `antes`, then stock, then marks; all of them run in one transaction.
    std::vector<db::Connection::Statement> comandos = std::move(antes);
    comandos.insert(comandos.end(), partes.estoque.begin(), partes.estoque.end());
    comandos.insert(comandos.end(), partes.marcas.begin(), partes.marcas.end());
    return comandos;
}

bool BaixaEstoqueEmUmaIda(SessaoPDV& s, const ProdutosDaBaixa& produtos,
                          std::vector<db::Connection::Statement> antes, int codproduto,
                          int codbaixar, double quantidade, double quantidadeproduto,
                          int sequencia) {
    const auto partes = PartesDaBaixaDe(s, produtos, codproduto, codbaixar, quantidade,
                                        quantidadeproduto, sequencia);
    if (!partes) return false;
    try {
        // Only db::DatabaseError becomes false, as nothing committed. Any other exception leaves
        // this function.
        DMUteisPDV(s).conexao().execTransaction(ComandosDaBaixa(std::move(antes), *partes));
        return true;
    } catch (const db::DatabaseError&) {
        return false;  // rolled back by the server
    }
}

void VoltaEstoqueProdutoVenda(SessaoPDV& s, int sequencia, int codproduto, int codproducao,
                              int codbaixar, double quantidadeproduto, double quantidade) {
    TDMUteisPDV& dm = DMUteisPDV(s);
    TransacaoRepetida(dm.conexao(), [&] {
        // When both restaurant settings are on and the item is flagged not to change stock, the
        // body returns false. Nothing is then committed and the item stays unmarked.
        if (LeConfiguracao(s, "utilizarbaixaestoquerestaurante") &&
            LeConfiguracao(s, "restaurante")) {
            db::Query& testa = dm.QTestaAlterouEstoque;
            testa.close();
            testa.param("sequencia").setInteger(sequencia);
            testa.open();
            const bool naoAltera = !testa.isEmpty() && testa.fieldByName("naoalteraestoque").asBoolean();
            testa.close();
            if (naoAltera) return false;
        }

        if (codbaixar <= 0) {
            if (codproducao <= 0) {
                // With no production, the product goes back to the stock its secondary-stock mark
                // names.
                DevolveEstoque(s, codproduto, quantidade, LeEstoqueSecundario(s, sequencia));
            } else {
                db::Query& itens = dm.TabProducaoProduto;
                itens.close();
                itens.param("codproducao").setInteger(codproducao);
                itens.open();
                // Each component goes back by the total and to the stock recorded on its
                // production row, exactly undoing ProduzComposicao.
                for (itens.first(); !itens.eof(); itens.next()) {
                    DevolveEstoque(s, itens.fieldByName("codprodutoproducao").asInteger(),
                                   itens.fieldByName("quantidadetot").asFloat(),
                                   itens.fieldByName("estoquesecundario").asBoolean());
                }
                itens.close();
                dm.QDeletaProdutoProducao.param("codproducao").setInteger(codproducao);
                // The component rows are deleted before the production they belong to, and then
                // the item's link to it is cleared.
                dm.QDeletaProdutoProducao.execute();
                dm.QDeletaProducao.param("codproducao").setInteger(codproducao);
                dm.QDeletaProducao.execute();
                if (sequencia > 0) ExecutaSequencia(dm.QApagaCodproducaoProdutovenda, sequencia);
            }
        } else {
            DevolveEstoque(s, codbaixar, quantidadeproduto, LeEstoqueSecundario(s, sequencia));
        }

        if (sequencia > 0) {
            // The return mark and the lot cancellations share the return's transaction.
            ExecutaSequencia(dm.QMarcaVoltouEstoque, sequencia);
            db::Query& lotes = dm.QListaLoteProdutoVenda;
            lotes.close();
            lotes.param("sequencia").setInteger(sequencia);
            lotes.open();
            for (lotes.first(); !lotes.eof(); lotes.next())
                CancelaLoteProdutoVenda(s, lotes.fieldByName("codloteprodutovendanf").asInteger());
            lotes.close();
        }
        return true;
    });
}

bool VoltaQuantidadeLote(SessaoPDV& s, int codloteproduto, double quantidade) {
    // Nested in the caller's transaction when there is one. On a tolerated failure it returns
    // false, so the caller leaves the allocation's quantity unmarked as returned.
    db::Transaction passo(s.retaguarda());
    try {
        db::Query& q = DMReceituario(s).QVoltaQTDLote;
        q.param("quantidade").setFloat(quantidade);
        q.param("codloteproduto").setInteger(codloteproduto);
        q.execute();
        passo.commit();
        return true;
    } catch (const std::exception& e) {
        RelancaConflito(e, passo);
        RelancaPerda(e);
        GravaLog("VoltaQuantidadeLote", Mensagem(e));
        return false;
    }
}

void CancelaLoteProdutoVenda(SessaoPDV& s, int codloteprodutovendanf) {
    TDMReceituario* receituario = nullptr;
    try {
        // Without the data module there is nothing to cancel; the message is shown and the
        // allocation stays as it was.
        receituario = &DMReceituario(s);
    } catch (const std::exception& e) {
        frontEnd().showAlert(Mensagem(e), TTipoAlerta::TAPressioneESC, "", "");
        return;
    }
    db::Transaction passo(receituario->conexao());
    try {
        db::Query& lote = receituario->TabLoteProdutovenda;
        lote.close();
        lote.param("codloteprodutovendanf").setInteger(codloteprodutovendanf);
        lote.open();
        if (lote.isEmpty()) return;  // editing an empty result would insert a stray row
        // An allocation whose quantity already went back is not given back twice.
        const bool jaVoltou = lote.fieldByName("voltouestoque").asBoolean();
        lote.edit();
        lote.fieldByName("cancelado").setBoolean(true);
        // The allocation is cancelled either way, but voltouestoque is set only when the quantity
        // actually went back. A failed return therefore leaves it still owed, and a cancelled
        // allocation already marked is not given back twice.
        if (!jaVoltou && VoltaQuantidadeLote(s, lote.fieldByName("codloteproduto").asInteger(),
                                             lote.fieldByName("qlote").asFloat()))
            lote.fieldByName("voltouestoque").setBoolean(true);
        lote.applyUpdates();
        lote.close();
        passo.commit();
    } catch (const std::exception& e) {
        RelancaConflito(e, passo);
        RelancaPerda(e);
        GravaLog("CancelaLoteProdutoVenda", Mensagem(e));
    }
}

void ApagaLivroCaixaPagamento(SessaoPDV& s, int codpgtomovimentoecf) {
    // A tolerated step: the payment's other clean-up goes on even when its cash-book entry could
    // not be deleted.
    db::Transaction passo(s.retaguarda());
    try {
        db::Query& q = DMUteisPDV(s).QApagaLivroCaixaPgto;
        q.param("codpgtomovimentoecf").setInteger(codpgtomovimentoecf);
        q.execute();
        passo.commit();
    } catch (const std::exception& e) {
        RelancaConflito(e, passo);
        RelancaPerda(e);
        GravaLog("ApagaLivroCaixaPagamento", Mensagem(e));
    }
}

void ApagaParcelasCheques(SessaoPDV& s, int codpgtomovimentoecf, int codvenda) {
    // No step or catch of its own here or in LiberaCupomTroca: their failures reach
    // CancelaPagamentosVenda's transaction and undo all the payments' clean-up.
    TDMUteisPDV& dm = DMUteisPDV(s);
    dm.QApagaParcelas.param("codvenda").setInteger(codvenda);
    dm.QApagaParcelas.param("codpgtomovimentoecf").setInteger(codpgtomovimentoecf);
    dm.QApagaParcelas.execute();
    dm.QApagaCheque.param("codvenda").setInteger(codvenda);
    dm.QApagaCheque.param("codpgtomovimentoecf").setInteger(codpgtomovimentoecf);
    dm.QApagaCheque.execute();
}

void LiberaCupomTroca(SessaoPDV& s, int codpgtomovimentoecf) {
    db::Query& q = DMUteisPDV(s).QAtualizaStatusCupomTrocaNaoUtilizado;
    q.param("codpgtomovimento").setInteger(codpgtomovimentoecf);
    q.execute();
}

void CancelaPagamentosVenda(SessaoPDV& s, int codvenda) {
    TDMUteisPDV& dm = DMUteisPDV(s);
    // One retried transaction for every payment of the sale, so the payments are cleaned up
    // together or not at all, except for the tolerated cash-book deletions.
    TransacaoRepetida(dm.conexao(), [&] {
        db::Query& pagamentos = dm.QListaPagamentosVenda;
        pagamentos.close();
        pagamentos.param("codvenda").setInteger(codvenda);
        pagamentos.open();
        for (pagamentos.first(); !pagamentos.eof(); pagamentos.next()) {
            const int pagamento = pagamentos.fieldByName("codpgtomovimentoecf").asInteger();
            ApagaLivroCaixaPagamento(s, pagamento);
            ApagaParcelasCheques(s, pagamento, codvenda);
            LiberaCupomTroca(s, pagamento);
        }
        pagamentos.close();
        return true;
    });
}

}  // namespace pdv
