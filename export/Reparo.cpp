#include "export/Reparo.h"

#include "export/LoteIncremental.h"
#include "export/PassosDeLinha.h"
#include "motor/DataModules.h"

namespace pdv {

void ReparaTabela(const TabelaExportada& t, const std::vector<int>& gravar,
                  const std::vector<int>& apagar) {
    std::vector<EntradaAlteracao> entradas;
    entradas.reserve(gravar.size() + apagar.size());
    for (int codigo : gravar) entradas.push_back({codigo, false});
    for (int codigo : apagar) entradas.push_back({codigo, true});
    if (entradas.empty()) return;
    db::Query central(DM1().ZConnection1, t.nomeCentral);
    central.setSql(t.sqlCentral);
    db::Query pdv(DM1().ConPDV, t.nomePDV);
    pdv.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) pdv.declareFields(t.camposPDV);
    AplicaEntradas(t, entradas, central, pdv);
}

}  // namespace pdv
