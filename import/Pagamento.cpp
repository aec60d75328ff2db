#include "import/Pagamento.h"

#include <exception>
#include <string>

#include "app/shell/FrontEnd.h"
#include "config/Log.h"
#include "export/Transferencia.h"
#include "import/DMMovimentoPDV.h"
#include "import/ImportaLinha.h"
#include "import/OcorrenciaChave.h"

namespace pdv {

namespace {

void status(const std::string& texto) {
    frontEnd().setStatus(texto);
    frontEnd().processEvents();
}

void defineOpcional(db::Field& campo, std::optional<int> valor) {
    if (valor)
        campo.setInteger(*valor);
    else
        campo.setNull();
}

void reabre(db::Query& pdv, int codpgto) {
    pdv.close();
    pdv.param("codpgtomovimentoecf").setInteger(codpgto);
    pdv.open();
}

// The rows below run in PDV key order; each returns false when a row failed or the run was
// asked to stop before its last row.

bool RecebeContaReceber(int codvenda, std::optional<int> codmovimento, int codpgtoPDV,
                        int codpgto) {
    status("Recebe Conta a Receber");
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        db::Query& pdv = dm.QContasReceber;
        db::Query& central = dm.TabContaReceber;
        reabre(pdv, codpgtoPDV);
        ListaIgnora ignora;
        ContadorOcorrencias ocorrencias;
        bool ok = true;
        for (int linha : OrdemPorChave(pdv, "codcontasarecebeer")) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            const db::Value documento = pdv.fieldByName("documento").value();
            central.close();
            central.param("codvenda").setInteger(codvenda);
            central.param("codpgto").setInteger(codpgto);
            central.param("documento").setValue(documento);
            central.open();
            ok &= InsereOuEditaOcorrencia(central, "codcontasarecebeer",
                                          ocorrencias.proxima({documento}));
            GetIgnora(ignora);
            CopiaRegistro(central, pdv, ignora);
            central.fieldByName("codvenda").setInteger(codvenda);
            defineOpcional(central.fieldByName("codmovimentoacumulado"), codmovimento);
            central.fieldByName("codpgtomovimentoecf").setInteger(codpgto);
            central.applyUpdates();
        }
        return ok;
    } catch (const std::exception& e) {
        GravaLog("RecebeContaReceber", e.what());
        return false;
    }
}

bool RecebeCheque(int codvenda, int codpgto, int codpgtoPDV) {
    status("Recebe Cheque");
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        db::Query& pdv = dm.QCheque;
        db::Query& central = dm.TabCheque;
        reabre(pdv, codpgtoPDV);
        ListaIgnora ignora;
        bool ok = true;
        int ocorrencia = 0;  // every cheque of a payment shares the match key
        for (int linha : OrdemPorChave(pdv, "codcheque")) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            central.close();
            central.param("codvenda").setInteger(codvenda);
            central.param("codpgto").setInteger(codpgto);
            central.open();
            ok &= InsereOuEditaOcorrencia(central, "codcheque", ocorrencia++);
            GetIgnora(ignora);
            CopiaRegistro(central, pdv, ignora);
            central.fieldByName("codvenda").setInteger(codvenda);
            central.fieldByName("codpgtomovimentoecf").setInteger(codpgto);
            central.applyUpdates();
        }
        return ok;
    } catch (const std::exception& e) {
        GravaLog("RecebeCheque", e.what());
        return false;
    }
}

bool RecebeLivroCaixa(int codpgto, int codpgtoPDV) {
    status("Recebe Livro Caixa");
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        db::Query& pdv = dm.QLivroCaixa;
        db::Query& central = dm.TabLivroCaixa;
        reabre(pdv, codpgtoPDV);
        ListaIgnora ignora;
        bool ok = true;
        int ocorrencia = 0;  // every entry of a payment shares the match key
        for (int linha : OrdemPorChave(pdv, "codlivrocaixa")) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            central.close();
            central.param("codpgto").setInteger(codpgto);
            central.open();
            ok &= InsereOuEditaOcorrencia(central, "codlivrocaixa", ocorrencia++);
            GetIgnora(ignora);
            CopiaRegistro(central, pdv, ignora);
            central.fieldByName("codpgtomovimentoecf").setInteger(codpgto);
            central.applyUpdates();
        }
        return ok;
    } catch (const std::exception& e) {
        GravaLog("RecebeLivroCaixa", e.what());
        return false;
    }
}

}  // namespace

bool RecebePgto(int codvenda, std::optional<int> codmovimento, int codvendaPDV) {
    status("Recebe PGTO");
    bool ok = true;
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        db::Query& pdv = dm.QPGTOs;
        db::Query& central = dm.TabPGTO;
        pdv.close();
        pdv.param("codvenda").setInteger(codvendaPDV);
        pdv.open();
        ListaIgnora ignora;
        ContadorOcorrencias ocorrencias;
        for (int linha : OrdemPorChave(pdv, "codpgtomovimentoecf")) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            const db::Value forma = pdv.fieldByName("codformapagamento").value();
            const db::Value datahora = pdv.fieldByName("datahora").value();
            const int codpgtoPDV = pdv.fieldByName("codpgtomovimentoecf").asInteger();
            central.close();
            central.param("codvenda").setInteger(codvenda);
            central.param("codformapagamento").setValue(forma);
            central.param("datahora").setValue(datahora);
            central.open();
            ok &= InsereOuEditaOcorrencia(central, "codpgtomovimentoecf",
                                          ocorrencias.proxima({forma, datahora}));
            // The central code, existing or just drawn, before anything is written.
            const int codpgto = central.fieldByName("codpgtomovimentoecf").asInteger();
            GetIgnora(ignora);
            CopiaRegistro(central, pdv, ignora);
            central.fieldByName("codvenda").setInteger(codvenda);
            defineOpcional(central.fieldByName("codmovimentoacumulado"), codmovimento);
            central.applyUpdates();

            ok &= RecebeContaReceber(codvenda, codmovimento, codpgtoPDV, codpgto);
            ok &= RecebeCheque(codvenda, codpgto, codpgtoPDV);
            ok &= RecebeLivroCaixa(codpgto, codpgtoPDV);
        }
    } catch (const std::exception& e) {
        GravaLog("RecebePgto", e.what());
        ok = false;
    }
    return ok;
}

}  // namespace pdv
