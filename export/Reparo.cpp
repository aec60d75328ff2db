/*
 * Turns the keys to write and the keys to delete into change-log entries, with writes listed
 * first, and passes them to AplicaEntradas with a central and a PDV query built from the table's
 * description.
 */
#include "export/Reparo.h"

#include "export/LoteIncremental.h"
#include "export/PassosDeLinha.h"
#include "motor/SessaoPDV.h"

namespace pdv {

void ReparaTabela(SessaoPDV& s, const TabelaExportada& t, const std::vector<int>& gravar,
                  const std::vector<int>& apagar) {
    std::vector<EntradaAlteracao> entradas;
    entradas.reserve(gravar.size() + apagar.size());
    for (int codigo : gravar) entradas.push_back({codigo, false});
    for (int codigo : apagar) entradas.push_back({codigo, true});
    // With no keys on either side, no query is built.
    if (entradas.empty()) return;
    db::Query central(s.central(), t.nomeCentral);
    central.setSql(t.sqlCentral);
    db::Query pdv(s.conPDV(), t.nomePDV);
    pdv.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) pdv.declareFields(t.camposPDV);
    AplicaEntradas(s, t, entradas, central, pdv);
}

}  // namespace pdv
