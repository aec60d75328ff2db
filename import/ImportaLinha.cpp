/*
 * Copies the rows of a PDV dataset into a central dataset, one at a time in key order, under the
 * hooks of an Importador (parameters, per-row actions, before and after the apply). Each row
 * reopens the central dataset on its key, edits the match or appends a new row, copies the fields
 * not in the ignore list and applies them. The connection helpers tell a failure caused by a lost
 * PDV or central connection apart from others, so such failures are reported once, by
 * LogConexaoPerdida, rather than per row.
 */
#include "import/ImportaLinha.h"

#include <exception>
#include <stdexcept>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Error.h"
#include "import/OcorrenciaChave.h"
#include "motor/SessaoPDV.h"

namespace pdv {

void InsereOuEditaLinha(db::Query& dataset) {
    // Nothing matched: a new row. Otherwise the first row read is edited, so a dataset reopened on
    // a key updates its match instead of duplicating it.
    if (dataset.recordCount() < 1) {
        dataset.append();
    } else {
        dataset.first();
        dataset.edit();
    }
}

void InsereOuEdita(db::Query& dataset) {
    try {
        // Failures are logged only; the dataset is left in whatever state the failed call left it.
        InsereOuEditaLinha(dataset);
    } catch (const std::exception& e) {
        GravaLog("InsereOuEdita", e.what());
    }
}

void GetIgnora(ListaIgnora& lista) {
    // Cleared first, so a reused list holds only these names. These are central's own keys and the
    // stock marks that only central's effects may set, which a copy from the PDV must not
    // overwrite.
    lista.clear();
    for (const char* campo :
         {"codvenda", "codmovimentoacumulado", "codnfce", "codxmlvenda", "codpgtomovimentoecf",
          "codcontasarecebeer", "codcheque", "sequencia", "codoperadordecaixa", "voltouestoque",
          "baixouestoque", "codproducao", "codlivrocaixa"})
        AdicionaTexto(campo, lista);
}

ListaIgnora IgnoraImportacao() {
    ListaIgnora lista;
    GetIgnora(lista);
    return lista;
}

bool PDVPerdido(const SessaoPDV& s) { return !s.conPDV().connected(); }

bool CentralPerdida(const SessaoPDV& s) {
    // Either central connection with a recorded reason counts as central lost.
    return !s.central().lostReason().empty() || !s.retaguarda().lostReason().empty();
}

bool ConexaoPerdida(const SessaoPDV& s) { return PDVPerdido(s) || CentralPerdida(s); }

bool FalhaDePerda(const SessaoPDV& s, const std::exception& e) {
    // A connection error is kept out of the row's log only when a connection is known lost, as
    // that loss is logged once on its own.
    return dynamic_cast<const db::ConnectionError*>(&e) && ConexaoPerdida(s);
}

void GravaFalhaDaLinha(const SessaoPDV& s, const std::string& rotulo, const std::exception& e,
                       const std::string& prefixo) {
    if (!FalhaDePerda(s, e)) GravaLog(rotulo, prefixo + e.what());
}

void LogConexaoPerdida(const SessaoPDV& s, const std::string& rotulo,
                       const std::string& restantes) {
    const bool pdv = PDVPerdido(s);
    // The reason shown is the PDV's when it is lost, then the main central connection's, then the
    // second central connection's.
    std::string motivo = s.retaguarda().lostReason();
    if (pdv)
        motivo = s.conPDV().lostReason();
    else if (!s.central().lostReason().empty())
        motivo = s.central().lostReason();
    GravaLog(rotulo, std::string("conexão com o ") + (pdv ? "PDV" : "banco central") +
                         " perdida; " + restantes + " ficam pendentes para a próxima importação" +
                         (motivo.empty() ? "" : ": " + motivo));
}

void CopiaLinha(db::Query& central, db::Query& pdv, const ListaIgnora& ignora) {
    std::string motivo;
    if (CopiaRegistro(central, pdv, ignora, motivo)) return;
    // The pending append or edit is discarded so a partly copied row is never applied.
    central.cancel();
    throw std::runtime_error("cópia incompleta de " + pdv.name() + " para " + central.name() +
                             "; a linha não foi gravada (campo " + motivo + ")");
}

bool ImportaLinhas(const SessaoPDV& s, const Importador& im) {
    if (im.status) MostraStatus(im.status);
    try {
        im.pdv.close();
        if (im.parametrosPDV) im.parametrosPDV();
        im.pdv.open();
        CasamentoChave casamento(im.chave, im.ordem);
        bool ok = true;
        // Rows are visited in key order and positioned one by one. The central dataset is reopened
        // on each row's key so the match, if any, is found before the copy.
        for (int linha : OrdemPorChave(im.pdv, im.ordem)) {
            // A stop request returns false at once; rows already applied stay applied.
            if (im.paraAPedido && frontEnd().stopRequested()) return false;
            Posiciona(im.pdv, linha);
            if (im.aCadaLinha) im.aCadaLinha();
            im.central.close();
            if (im.parametrosCentral) im.parametrosCentral();
            casamento.defineParametros(im.central, im.pdv);
            im.central.open();
            casamento.insereOuEdita(im.central, im.pdv);
            CopiaLinha(im.central, im.pdv, im.ignora);
            if (im.antesDeGravar) im.antesDeGravar();
            im.central.applyUpdates();
            const Seguimento depois =
                im.depoisDeGravar ? im.depoisDeGravar() : Seguimento::Segue;
            if (depois == Seguimento::Para) return false;
            // A failed follow-up makes the result false but lets the rest of the rows go on,
            // whereas Para stops immediately.
            if (depois == Seguimento::Falhou) ok = false;
            im.central.close();
        }
        return ok;
    } catch (const std::exception& e) {
        // Rethrown when asked, so the caller's transaction can undo the rows; otherwise logged
        // unless a lost connection explains it, and the import reports false.
        if (im.propagaFalha) throw;
        GravaFalhaDaLinha(s, im.rotulo, e);
        return false;
    }
}

}  // namespace pdv
