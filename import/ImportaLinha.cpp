#include "import/ImportaLinha.h"

#include <exception>

#include "config/Log.h"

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

}  // namespace pdv
