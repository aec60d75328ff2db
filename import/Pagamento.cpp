#include "import/Pagamento.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "config/DataModules.h"
#include "config/FrontEnd.h"
#include "config/Log.h"
#include "config/Transferencia.h"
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
// row: `abreCentral` sets the central dataset's parameters that are not fed from the PDV row,
// `chave` names those that are; `defineCodigos` points the copy at the central codes. False
// when a row failed or the run was asked to stop before the last row.
bool RecebeFilhos(const char* rotulo, const char* texto, db::Query& pdv, db::Query& central,
                  const char* chave, std::vector<CampoChave> campos, int codpgtoPDV,
                  const std::function<void()>& abreCentral,
                  const std::function<void()>& defineCodigos) {
    status(texto);
    try {
        reabre(pdv, codpgtoPDV);
        ListaIgnora ignora;
        CasamentoChave casamento(std::move(campos), chave);
        bool ok = true;
        for (int linha : OrdemPorChave(pdv, chave)) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            central.close();
            abreCentral();
            casamento.defineParametros(central, pdv);
            central.open();
            ok &= casamento.insereOuEdita(central, pdv);
            GetIgnora(ignora);
            CopiaLinha(central, pdv, ignora);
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
    db::Query& central = dm.TabContaReceber;
    return RecebeFilhos(
        "RecebeContaReceber", "Recebe Conta a Receber", dm.QContasReceber, central,
        "codcontasarecebeer", {{"documento", "documento"}}, codpgtoPDV,
        [&] {
            central.param("codvenda").setInteger(codvenda);
            central.param("codpgto").setInteger(codpgto);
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
        "RecebeCheque", "Recebe Cheque", dm.QCheque, central, "codcheque", {}, codpgtoPDV,
        [&] {
            central.param("codvenda").setInteger(codvenda);
            central.param("codpgto").setInteger(codpgto);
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
        "RecebeLivroCaixa", "Recebe Livro Caixa", dm.QLivroCaixa, central, "codlivrocaixa", {},
        codpgtoPDV, [&] { central.param("codpgto").setInteger(codpgto); },
        [&] { central.fieldByName("codpgtomovimentoecf").setInteger(codpgto); });
}

// A PDV connection that broke is not tried again for the next payment or child row.
bool PDVPerdido() { return !DM1().ConPDV.connected(); }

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
        CasamentoChave casamento(
            {{"codformapagamento", "codformapagamento"}, {"datahora", "datahora"}},
            "codpgtomovimentoecf");
        for (int linha : OrdemPorChave(pdv, "codpgtomovimentoecf")) {
            if (frontEnd().stopRequested()) return false;
            Posiciona(pdv, linha);
            const int codpgtoPDV = pdv.fieldByName("codpgtomovimentoecf").asInteger();
            central.close();
            central.param("codvenda").setInteger(codvenda);
            casamento.defineParametros(central, pdv);
            central.open();
            ok &= casamento.insereOuEdita(central, pdv);
            // The central code, existing or just drawn, before anything is written.
            const int codpgto = central.fieldByName("codpgtomovimentoecf").asInteger();
            GetIgnora(ignora);
            CopiaLinha(central, pdv, ignora);
            central.fieldByName("codvenda").setInteger(codvenda);
            defineOpcional(central.fieldByName("codmovimentoacumulado"), codmovimento);
            central.applyUpdates();

            if (PDVPerdido()) return false;
            ok &= RecebeContaReceber(codvenda, codmovimento, codpgtoPDV, codpgto);
            if (PDVPerdido()) return false;
            ok &= RecebeCheque(codvenda, codpgto, codpgtoPDV);
            if (PDVPerdido()) return false;
            ok &= RecebeLivroCaixa(codpgto, codpgtoPDV);
        }
    } catch (const std::exception& e) {
        GravaLog("RecebePgto", e.what());
        ok = false;
    }
    return ok;
}

}  // namespace pdv
