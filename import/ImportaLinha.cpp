#include "import/ImportaLinha.h"

#include <exception>
#include <stdexcept>

#include "config/Log.h"
#include "import/OcorrenciaChave.h"

namespace pdv {

void InsereOuEdita(db::Query& dataset) {
    try {
        if (dataset.recordCount() < 1) {
            dataset.append();
        } else {
            dataset.first();
            dataset.edit();
        }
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

}  // namespace pdv
