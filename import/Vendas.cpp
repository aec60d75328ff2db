#include "import/Vendas.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "import/DadosVenda.h"
#include "import/EfeitosNoEstoque.h"
#include "import/Estoque.h"
#include "import/ImportaLinha.h"
#include "import/Movimento.h"
#include "import/OcorrenciaChave.h"
#include "import/Pagamento.h"
#include "import/VendaPassos.h"
#include "motor/SessaoPDV.h"
#include "motor/Transferencia.h"

namespace pdv {

namespace {

// Settings of the whole process, read by every PDV's worker.
std::atomic<bool> importacaoEmLotes{true};
std::atomic<int> tamanhoLote{200};

// Reopens a PDV query for one PDV sale.
void AbrePorVenda(db::Query& q, int codvendaPDV) {
    q.close();
    q.param("codvenda").setInteger(codvendaPDV);
    q.open();
}

// Makes the central item `sequencia` current again, as stored: by its own key, which its match
// key (possibly NULL) cannot guarantee.
void ReleItem(db::Query& item, std::int64_t sequencia) {
    item.refresh();
    if (!Localiza(item, "sequencia", sequencia))
        throw std::runtime_error("item " + std::to_string(sequencia) +
                                 " não encontrado depois de gravado");
}

// Sets a query's sale parameter.
std::function<void()> PorVenda(db::Query& q, int codvenda) {
    return [&q, codvenda] { q.param("codvenda").setInteger(codvenda); };
}

// The one-by-one decrease, after which the item is read again as stored (the return reads
// the production from it).
class EfeitosUmAUm final : public EfeitosNoEstoque {
public:
    using EfeitosNoEstoque::EfeitosNoEstoque;

private:
    bool baixa(db::Query& item) override {
        const std::int64_t sequencia = item.fieldByName("sequencia").asLargeInt();
        BaixaEstoqueProdutoVenda(
            s_, item.fieldByName("codproduto").asInteger(),
            item.fieldByName("codbaixar").asInteger(), item.fieldByName("quantidade").asFloat(),
            item.fieldByName("quantidadeproduto").asFloat(),
            item.fieldByName("sequencia").asInteger(), item.fieldByName("codvenda").asInteger());
        ReleItem(item, sequencia);
        return true;
    }
    int codproducaoAposBaixa(db::Query& item, int) override {
        return item.fieldByName("codproducao").asInteger();
    }
};

// The rows of one kind that hang on the sale: read by PDV sale, matched within the central
// sale and pointed at it before anything else the importer sets.
bool RecebeDaVenda(SessaoPDV& s, Importador importador, int codvenda, int codvendaPDV) {
    importador.parametrosPDV = PorVenda(importador.pdv, codvendaPDV);
    importador.parametrosCentral = PorVenda(importador.central, codvenda);
    importador.antesDeGravar = [&central = importador.central, codvenda,
                                depois = std::move(importador.antesDeGravar)] {
        central.fieldByName("codvenda").setInteger(codvenda);
        if (depois) depois();
    };
    return ImportaLinhas(s, importador);
}

// Writes the current sale of QVendas centrally with all that hangs on it. False when the
// sale must stay pending; a failure of the sale row itself is thrown.
bool RecebeUmaVenda(SessaoPDV& s, TDadosVenda& d) {
    db::Query& pdv = d.QVendas;
    const int codvendaPDV = pdv.fieldByName("codvenda").asInteger();
    MostraStatus("Recebe Venda " + pdv.fieldByName("numeronf").asString());

    db::Query& venda = d.TabVenda;
    CasamentoChave casamento(
        {{"codmodeloserie", "codmodeloserie"}, {"numeronf", "numeronf"}, {"codcaixa", "codcaixa"}},
        "codvenda");
    venda.close();
    casamento.defineParametros(venda, pdv);
    venda.open();
    casamento.insereOuEdita(venda, pdv);
    CopiaLinha(venda, pdv, IgnoraImportacao());

    const MovimentoCentral movimento =
        getCodMovimento(s, InteiroOuVazio(pdv.fieldByName("codmovimentoacumulado")));
    if (!movimento.ok || ConexaoPerdida(s)) {
        // Not written without its movement: the sale stays pending for the next run.
        venda.cancel();
        venda.close();
        return false;
    }
    const int codvenda = venda.fieldByName("codvenda").asInteger();
    if (movimento.codigo)
        venda.fieldByName("codmovimentoacumulado").setInteger(*movimento.codigo);
    else
        venda.fieldByName("codmovimentoacumulado").setNull();
    venda.applyUpdates();
    venda.close();

    // Every importer runs even after another failed; the mark waits for all of them. A
    // connection that is gone (the PDV's or a central one) is not asked again.
    bool ok = RecebeNFCE(s, d, codvenda, codvendaPDV);
    if (ConexaoPerdida(s)) return false;
    ok = RecebeXML(s, d, codvenda, codvendaPDV) && ok;
    if (ConexaoPerdida(s)) return false;
    ok = RecebePgto(s, codvenda, movimento.codigo, codvendaPDV) && ok;
    if (ConexaoPerdida(s)) return false;
    ok = RecebeProdutoVenda(s, d, codvenda, codvendaPDV) && ok;
    if (ConexaoPerdida(s)) return false;
    ok = RecebeLogST(s, d, codvenda, codvendaPDV) && ok;
    if (!ok || ConexaoPerdida(s)) return false;
    return VendaSincronizada(s, d, codvendaPDV, pdv.fieldByName("xmin").value());
}

}  // namespace

std::optional<int> InteiroOuVazio(db::Field& f) {
    if (f.isNull()) return std::nullopt;
    return f.asInteger();
}

bool StatusCancelaPagamentos(const std::string& status) {
    return status == "Cancelada" || status == "Inutilizada" || status == "Cancelado" ||
           status == "Contingência Inut.";
}

std::string DescreveVenda(db::Query& pdv) {
    return "venda " + pdv.fieldByName("numeronf").asString() + " (código " +
           pdv.fieldByName("codvenda").asString() + " no PDV)";
}

void VerificaQuantidades(db::Query& item) {
    for (const char* campo : {"quantidade", "quantidadeproduto"}) {
        const double q = item.fieldByName(campo).asFloat();
        if (!QuantidadeAceitavel(q))
            throw std::runtime_error(
                "item " + item.fieldByName("codprodutovenda").asString() + " (sequência " +
                item.fieldByName("sequencia").asString() + " no PDV) da venda " +
                item.fieldByName("codvenda").asString() + " recusado: " + campo + " = " +
                item.fieldByName(campo).asString());
    }
}

bool RecebeVendaReferencia(SessaoPDV& s, TDadosVenda& d) {
    try {
        RecebeUmaVenda(s, d);
    } catch (const std::exception& e) {
        // A sale that central refuses stays pending and keeps no later sale waiting.
        d.TabVenda.close();
        GravaFalhaDaLinha(s, "RecebeVendas", e, DescreveVenda(d.QVendas) + ": ");
    }
    // A connection broke during the sale (a break, or a reconnection that failed): nothing more
    // is asked of that PDV, nor written centrally for it, in this run.
    if (ConexaoPerdida(s)) {
        LogVendasPerdidas(s);
        return false;
    }
    return true;
}

void LogVendasPerdidas(const SessaoPDV& s) {
    LogConexaoPerdida(s, "RecebeVendas", "as vendas restantes");
}

bool RecebeNFCE(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV) {
    try {
        MostraStatus("Recebe NFC-e ");
        AbrePorVenda(d.QNFCe, codvendaPDV);
        // Without a PDV receipt there is nothing to copy: no central row of empty values.
        if (d.QNFCe.isEmpty()) return true;
        const std::string status = d.QNFCe.fieldByName("status").asString();

        db::Query& nfce = d.TabNFCe;
        nfce.close();
        nfce.param("codvenda").setInteger(codvenda);
        nfce.open();
        InsereOuEditaLinha(nfce);
        CopiaLinha(nfce, d.QNFCe, IgnoraImportacao());
        nfce.fieldByName("codvenda").setInteger(codvenda);
        nfce.applyUpdates();
        nfce.close();

        if (StatusCancelaPagamentos(status)) CancelaPagamentosVenda(s, codvenda);
        return true;
    } catch (const std::exception& e) {
        GravaFalhaDaLinha(s, "RecebeNFCE", e);
        return false;
    }
}

bool RecebeXML(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV) {
    return RecebeDaVenda(s,
                         {.rotulo = "RecebeXML",
                          .status = "Recebe XML",
                          .pdv = d.QXMLs,
                          .central = d.TabXML,
                          .chave = {{"data", "data"}},
                          .ordem = "codxmlvenda"},
                         codvenda, codvendaPDV);
}

bool RecebeProdutoVenda(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV) {
    db::Query& pdv = d.QProdutoVenda;
    db::Query& item = d.TabProdutoVenda;
    return RecebeDaVenda(s,
                         {.rotulo = "RecebeProdutoVenda",
                          .status = "Recebe Produto Venda",
                          .pdv = pdv,
                          .central = item,
                          .chave = {{"codprodutovenda", "codprodutovenda"}},
                          .ordem = "sequencia",
                          .aCadaLinha = [&] { VerificaQuantidades(pdv); },
                          // The apply leaves the item current as the server stored it, found by its
                          // own key whatever its match key holds.
                          .depoisDeGravar =
                              [&] {
                                  EfeitosUmAUm(s).faz(pdv, item);
                                  return Seguimento::Segue;
                              }},
                         codvenda, codvendaPDV);
}

bool RecebeLogST(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV) {
    return RecebeDaVenda(s,
                         {.rotulo = "RecebeLogST",
                          .status = "Recebe Log ScannTech",
                          .pdv = d.QLogST,
                          .central = d.TabLogST,
                          .chave = {{"datahorasolicitacao", "datahorasolicitacao"}},
                          .ordem = "id",
                          .ignora = {"id"}},
                         codvenda, codvendaPDV);
}

namespace {

// What a mark's answer means: the sale counted as imported, or, when the mark touched no row,
// left pending and logged.
bool MarcaRespondida(int codvendaPDV, long marcadas) {
    if (marcadas == 0) {
        // Changed on the PDV since it was read (a cancellation, say): imported again next run.
        GravaLog("VendaSincronizada", "venda " + std::to_string(codvendaPDV) +
                                          " do PDV alterada durante a importação; fica "
                                          "pendente");
        return false;
    }
    frontEnd().vendaImportada();
    return true;
}

}  // namespace

bool VendaSincronizada(SessaoPDV& s, TDadosVenda& d, int codvendaPDV, const db::Value& versao) {
    try {
        MostraStatus("Venda Sincronizada");
        d.QVendaSincronizada.param("codvenda").setInteger(codvendaPDV);
        d.QVendaSincronizada.param("xmin").setValue(versao);
        return MarcaRespondida(codvendaPDV, d.QVendaSincronizada.execute());
    } catch (const std::exception& e) {
        GravaFalhaDaLinha(s, "VendaSincronizada", e);
        return false;
    }
}

void VendaSincronizadaAdiante(SessaoPDV& s, TDadosVenda& d, int codvendaPDV,
                              const db::Value& versao) {
    MostraStatus("Venda Sincronizada");
    db::Connection& pdv = d.QVendaSincronizada.connection();
    pdv.takeAhead();
    if (PDVPerdido(s)) return;
    d.QVendaSincronizada.param("codvenda").setInteger(codvendaPDV);
    d.QVendaSincronizada.param("xmin").setValue(versao);
    const db::Connection::Statement marca = d.QVendaSincronizada.statement();
    try {
        // Answered before the sale pass ends (it takes the last mark itself), while the run is
        // still there.
        pdv.execAhead(marca.sql, marca.params,
                      [&s, codvendaPDV](const db::Result& r, std::exception_ptr falha) {
                          try {
                              if (falha) std::rethrow_exception(falha);
                              MarcaRespondida(codvendaPDV, r.affected());
                          } catch (const std::exception& e) {
                              GravaFalhaDaLinha(s, "VendaSincronizada", e);
                          }
                      });
    } catch (const std::exception& e) {
        GravaFalhaDaLinha(s, "VendaSincronizada", e);
    }
}

void DefineImportacaoEmLotes(bool emLotes) { importacaoEmLotes = emLotes; }
bool ImportacaoEmLotes() { return importacaoEmLotes; }
void DefineTamanhoLoteImportacao(int vendas) { tamanhoLote = vendas < 1 ? 1 : vendas; }
int TamanhoLoteImportacao() { return tamanhoLote; }

bool RecebeVendas(SessaoPDV& s) {
    try {
        TDadosVenda d(s.conPDV(), s.central());
        db::Query& vendas = d.QVendas;
        vendas.close();
        vendas.open();
        frontEnd().vendasAImportar(vendas.recordCount());
        IniciaProgresso(vendas);
        if (ImportacaoEmLotes()) return RecebeVendasEmLotes(s, d);
        for (vendas.first(); !vendas.eof(); vendas.next()) {
            // Between sales only: the sale at hand is finished or left pending, never half-marked.
            if (frontEnd().stopRequested()) break;
            if (!RecebeVendaReferencia(s, d)) return false;
            AvancaProgresso();
        }
    } catch (const std::exception& e) {
        if (FalhaDePerda(s, e))
            LogVendasPerdidas(s);
        else
            GravaLog("RecebeVendas", e.what());
    }
    return !ConexaoPerdida(s);
}

}  // namespace pdv
