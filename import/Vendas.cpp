#include "import/Vendas.h"

#include <exception>
#include <optional>
#include <string>

#include "app/shell/FrontEnd.h"
#include "config/DataModules.h"
#include "config/Log.h"
#include "export/Transferencia.h"
#include "import/DadosVenda.h"
#include "import/Estoque.h"
#include "import/ImportaLinha.h"
#include "import/Movimento.h"
#include "import/Pagamento.h"

namespace pdv {

namespace {

void Status(const std::string& texto) {
    frontEnd().setStatus(texto);
    frontEnd().processEvents();
}

// Reopens a PDV query for one PDV sale.
void AbrePorVenda(db::Query& q, int codvendaPDV) {
    q.close();
    q.param("codvenda").setInteger(codvendaPDV);
    q.open();
}

// A match value exactly as the PDV holds it (a NULL stays NULL).
void ParametroDe(db::Query& destino, const char* parametro, db::Query& origem,
                 const char* campo) {
    destino.param(parametro).setValue(origem.fieldByName(campo).value());
}

std::optional<int> InteiroOuVazio(db::Field& f) {
    if (f.isNull()) return std::nullopt;
    return f.asInteger();
}

// Receipt statuses whose payments are cleaned up; exact and case-sensitive.
bool StatusCancelaPagamentos(const std::string& status) {
    return status == "Cancelada" || status == "Inutilizada" || status == "Cancelado" ||
           status == "Contingência Inut.";
}

// Writes the current sale of QVendas centrally with all that hangs on it. False when the
// sale must stay pending; a failure of the sale row itself is thrown.
bool RecebeUmaVenda(TDadosVenda& d) {
    db::Query& pdv = d.QVendas;
    const int codvendaPDV = pdv.fieldByName("codvenda").asInteger();
    Status("Recebe Venda " + pdv.fieldByName("numeronf").asString());

    db::Query& venda = d.TabVenda;
    venda.close();
    ParametroDe(venda, "codmodeloserie", pdv, "codmodeloserie");
    ParametroDe(venda, "numeronf", pdv, "numeronf");
    ParametroDe(venda, "codcaixa", pdv, "codcaixa");
    venda.open();
    InsereOuEdita(venda);
    ListaIgnora ignora;
    GetIgnora(ignora);
    CopiaRegistro(venda, pdv, ignora);

    const MovimentoCentral movimento =
        getCodMovimento(InteiroOuVazio(pdv.fieldByName("codmovimentoacumulado")));
    if (!movimento.ok) {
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

    // Every importer runs even after another failed; the mark waits for all of them.
    bool ok = RecebeNFCE(d, codvenda, codvendaPDV);
    ok = RecebeXML(d, codvenda, codvendaPDV) && ok;
    ok = RecebePgto(codvenda, movimento.codigo, codvendaPDV) && ok;
    ok = RecebeProdutoVenda(d, codvenda, codvendaPDV) && ok;
    ok = RecebeLogST(d, codvenda, codvendaPDV) && ok;
    return ok && VendaSincronizada(d, codvendaPDV);
}

}  // namespace

bool RecebeNFCE(TDadosVenda& d, int codvenda, int codvendaPDV) {
    try {
        Status("Recebe NFC-e ");
        AbrePorVenda(d.QNFCe, codvendaPDV);
        // Without a PDV receipt there is nothing to copy: no central row of empty values.
        if (d.QNFCe.isEmpty()) return true;
        const std::string status = d.QNFCe.fieldByName("status").asString();

        db::Query& nfce = d.TabNFCe;
        nfce.close();
        nfce.param("codvenda").setInteger(codvenda);
        nfce.open();
        InsereOuEdita(nfce);
        ListaIgnora ignora;
        GetIgnora(ignora);
        CopiaRegistro(nfce, d.QNFCe, ignora);
        nfce.fieldByName("codvenda").setInteger(codvenda);
        nfce.applyUpdates();
        nfce.close();

        if (StatusCancelaPagamentos(status)) CancelaPagamentosVenda(codvenda);
        return true;
    } catch (const std::exception& e) {
        GravaLog("RecebeNFCE", e.what());
        return false;
    }
}

bool RecebeXML(TDadosVenda& d, int codvenda, int codvendaPDV) {
    try {
        Status("Recebe XML");
        db::Query& pdv = d.QXMLs;
        AbrePorVenda(pdv, codvendaPDV);
        ListaIgnora ignora;
        GetIgnora(ignora);
        for (pdv.first(); !pdv.eof(); pdv.next()) {
            db::Query& xml = d.TabXML;
            xml.close();
            xml.param("codvenda").setInteger(codvenda);
            ParametroDe(xml, "data", pdv, "data");
            xml.open();
            InsereOuEdita(xml);
            CopiaRegistro(xml, pdv, ignora);
            xml.fieldByName("codvenda").setInteger(codvenda);
            xml.applyUpdates();
            xml.close();
        }
        return true;
    } catch (const std::exception& e) {
        GravaLog("RecebeXML", e.what());
        return false;
    }
}

bool RecebeProdutoVenda(TDadosVenda& d, int codvenda, int codvendaPDV) {
    try {
        Status("Recebe Produto Venda");
        db::Query& pdv = d.QProdutoVenda;
        AbrePorVenda(pdv, codvendaPDV);
        ListaIgnora ignora;
        GetIgnora(ignora);
        db::Query& item = d.TabProdutoVenda;
        for (pdv.first(); !pdv.eof(); pdv.next()) {
            item.close();
            item.param("codvenda").setInteger(codvenda);
            ParametroDe(item, "codprodutovenda", pdv, "codprodutovenda");
            item.open();
            InsereOuEdita(item);
            CopiaRegistro(item, pdv, ignora);
            item.fieldByName("codvenda").setInteger(codvenda);
            item.applyUpdates();
            item.refresh();

            // The central marks, set only by the stock effects, keep each effect to one run.
            auto central = [&item](const char* campo) { return item.fieldByName(campo); };
            if (pdv.fieldByName("baixouestoque").asBoolean() &&
                !central("baixouestoque").asBoolean()) {
                BaixaEstoqueProdutoVenda(
                    central("codproduto").asInteger(), central("codbaixar").asInteger(),
                    central("quantidade").asFloat(), central("quantidadeproduto").asFloat(),
                    central("sequencia").asInteger(), central("codvenda").asInteger());
                item.refresh();
            }
            if (pdv.fieldByName("voltouestoque").asBoolean() &&
                !central("voltouestoque").asBoolean()) {
                VoltaEstoqueProdutoVenda(
                    central("sequencia").asInteger(), central("codproduto").asInteger(),
                    central("codproducao").asInteger(), central("codbaixar").asInteger(),
                    central("quantidadeproduto").asFloat(), central("quantidade").asFloat());
            }
            item.close();
        }
        return true;
    } catch (const std::exception& e) {
        GravaLog("RecebeProdutoVenda", e.what());
        return false;
    }
}

bool RecebeLogST(TDadosVenda& d, int codvenda, int codvendaPDV) {
    try {
        Status("Recebe Log ScannTech");
        ListaIgnora ignora;
        AdicionaTexto("id", ignora);
        db::Query& pdv = d.QLogST;
        AbrePorVenda(pdv, codvendaPDV);
        for (pdv.first(); !pdv.eof(); pdv.next()) {
            db::Query& log = d.TabLogST;
            log.close();
            log.param("codvenda").setInteger(codvenda);
            ParametroDe(log, "datahorasolicitacao", pdv, "datahorasolicitacao");
            log.open();
            InsereOuEdita(log);
            CopiaRegistro(log, pdv, ignora);
            log.fieldByName("codvenda").setInteger(codvenda);
            log.applyUpdates();
            log.close();
        }
        return true;
    } catch (const std::exception& e) {
        GravaLog("RecebeLogST", e.what());
        return false;
    }
}

bool VendaSincronizada(TDadosVenda& d, int codvendaPDV) {
    try {
        Status("Venda Sincronizada");
        d.QVendaSincronizada.param("codvenda").setInteger(codvendaPDV);
        d.QVendaSincronizada.execute();
        frontEnd().vendaImportada();
        return true;
    } catch (const std::exception& e) {
        GravaLog("VendaSincronizada", e.what());
        return false;
    }
}

void RecebeVendas() {
    try {
        TDadosVenda d(DM1().ConPDV, DM1().ZConnection1);
        db::Query& vendas = d.QVendas;
        vendas.close();
        vendas.open();
        IniciaProgresso(vendas);
        for (vendas.first(); !vendas.eof(); vendas.next()) {
            // Between sales only: the sale at hand is finished or left pending, never half-marked.
            if (frontEnd().stopRequested()) break;
            RecebeUmaVenda(d);
            AvancaProgresso();
        }
    } catch (const std::exception& e) {
        GravaLog("RecebeVendas", e.what());
    }
}

}  // namespace pdv
