#include "import/ImportaLinha.h"

#include <exception>
#include <stdexcept>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "import/OcorrenciaChave.h"

namespace pdv {

void InsereOuEditaLinha(db::Query& dataset) {
    if (dataset.recordCount() < 1) {
        dataset.append();
    } else {
        dataset.first();
        dataset.edit();
    }
}

void InsereOuEdita(db::Query& dataset) {
    try {
        InsereOuEditaLinha(dataset);
    } catch (const std::exception& e) {
        GravaLog("InsereOuEdita", e.what());
    }
}

void GetIgnora(ListaIgnora& lista) {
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

namespace {

// Why a copy stopped, when a value cannot be read as the copy reads it; empty otherwise.
std::string MotivoFalhaCopia(db::Query& central, db::Query& pdv, const ListaIgnora& ignora) {
    for (db::Field& d : central.fields()) {
        if (CampoIgnorado(d.name(), ignora)) continue;
        const db::Field* o = pdv.findField(d.name());
        if (!o) continue;
        try {
            LeituraNoGrupo(*o, d.group());
            LeituraNoGrupo(d, d.group());
        } catch (const std::exception& e) {
            return "campo " + d.name() + ": " + e.what();
        }
    }
    return {};
}

}  // namespace

void CopiaLinha(db::Query& central, db::Query& pdv, const ListaIgnora& ignora) {
    if (CopiaRegistro(central, pdv, ignora)) return;
    const std::string motivo = MotivoFalhaCopia(central, pdv, ignora);
    central.cancel();
    throw std::runtime_error("cópia incompleta de " + pdv.name() + " para " + central.name() +
                             "; a linha não foi gravada" +
                             (motivo.empty() ? "" : " (" + motivo + ")"));
}

bool ImportaLinhas(const Importador& im) {
    if (im.status) MostraStatus(im.status);
    try {
        im.pdv.close();
        if (im.parametrosPDV) im.parametrosPDV();
        im.pdv.open();
        CasamentoChave casamento(im.chave, im.ordem);
        bool ok = true;
        for (int linha : OrdemPorChave(im.pdv, im.ordem)) {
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
            if (depois == Seguimento::Falhou) ok = false;
            im.central.close();
        }
        return ok;
    } catch (const std::exception& e) {
        GravaLog(im.rotulo, e.what());
        return false;
    }
}

}  // namespace pdv
