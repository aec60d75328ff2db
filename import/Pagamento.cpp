#include "import/Pagamento.h"

#include <exception>
#include <functional>
#include <vector>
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

// The rows of one kind that hang on a payment, each PDV row (in PDV key order) to its central
// row: `abreCentral` opens the central dataset on the row's match key and returns the part of
// the key that tells rows apart; `defineCodigos` points the copy at the central codes. False
// when a row failed or the run was asked to stop before the last row.
bool RecebeFilhos(const char* rotulo, const char* texto, db::Query& pdv, db::Query& central,
                  const char* chave, int codpgtoPDV,
                  const std::function<std::vector<db::Value>()>& abreCentral,
                  const std::function<void()>& defineCodigos) {
    status(texto);
    try {
        reabre(pdv, codpgtoPDV);
        ListaIgnora ignora;
        ContadorOcorrencias ocorrencias;
        bool ok = true;
        for (int linha : OrdemPorChave(pdv, chave)) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            central.close();
            const std::vector<db::Value> valores = abreCentral();
            central.open();
            ok &= InsereOuEditaOcorrencia(central, chave, ocorrencias.proxima(valores));
            GetIgnora(ignora);
            CopiaRegistro(central, pdv, ignora);
            defineCodigos();
            central.applyUpdates();
        }
        return ok;
    } catch (const std::exception& e) {
        GravaLog(rotulo, e.what());
        return false;
    }
}

bool RecebeContaReceber(int codvenda, std::optional<int> codmovimento, int codpgtoPDV,
                        int codpgto) {
    TDMMovimentoPDV& dm = DMMovimentoPDV();
    db::Query& pdv = dm.QContasReceber;
    db::Query& central = dm.TabContaReceber;
    return RecebeFilhos(
        "RecebeContaReceber", "Recebe Conta a Receber", pdv, central, "codcontasarecebeer",
        codpgtoPDV,
        [&] {
            const db::Value documento = pdv.fieldByName("documento").value();
            central.param("codvenda").setInteger(codvenda);
            central.param("codpgto").setInteger(codpgto);
            central.param("documento").setValue(documento);
            return std::vector<db::Value>{documento};
        },
        [&] {
            central.fieldByName("codvenda").setInteger(codvenda);
            defineOpcional(central.fieldByName("codmovimentoacumulado"), codmovimento);
            central.fieldByName("codpgtomovimentoecf").setInteger(codpgto);
        });
}

bool RecebeCheque(int codvenda, int codpgto, int codpgtoPDV) {
    TDMMovimentoPDV& dm = DMMovimentoPDV();
    db::Query& central = dm.TabCheque;
    // Every cheque of a payment shares the match key.
    return RecebeFilhos(
        "RecebeCheque", "Recebe Cheque", dm.QCheque, central, "codcheque", codpgtoPDV,
        [&] {
            central.param("codvenda").setInteger(codvenda);
            central.param("codpgto").setInteger(codpgto);
            return std::vector<db::Value>{};
        },
        [&] {
            central.fieldByName("codvenda").setInteger(codvenda);
            central.fieldByName("codpgtomovimentoecf").setInteger(codpgto);
        });
}

bool RecebeLivroCaixa(int codpgto, int codpgtoPDV) {
    TDMMovimentoPDV& dm = DMMovimentoPDV();
    db::Query& central = dm.TabLivroCaixa;
    // Every entry of a payment shares the match key.
    return RecebeFilhos(
        "RecebeLivroCaixa", "Recebe Livro Caixa", dm.QLivroCaixa, central, "codlivrocaixa",
        codpgtoPDV,
        [&] {
            central.param("codpgto").setInteger(codpgto);
            return std::vector<db::Value>{};
        },
        [&] { central.fieldByName("codpgtomovimentoecf").setInteger(codpgto); });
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
