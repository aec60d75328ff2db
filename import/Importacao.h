#pragma once
// The import run over every PDV of the roster.
#include <functional>
#include <vector>

#include "config/FrontEnd.h"

namespace pdv {

void ExecutaImportacao();

// The steps of that run, for a cycle that serves each PDV's import and export in one pass.
// What starts the run: memory trimmed, its pause (the central sessions of the pass's workers
// opening meanwhile, with as many more for PDVs in their closing pauses when `comEspera`), the
// roster read again and a pass over it begun; its PDVs in roster order.
std::vector<PDVNaExecucao> PreparaImportacao(bool comEspera);
class SessaoPDV;

// One PDV's import; false when a stop request cut it short (the rest waits for the next run).
// After a PDV that lost central, central is tried once more; when it cannot be reached, this
// raises the failure that ends the run's import.
bool ImportaPDV(SessaoPDV& s);
// Runs `passe`, a pass of ImportaPDV over the roster; when central could not be reached again,
// the run's own central sessions are dropped as well before the failure goes on.
void ImportaComCentral(const std::function<void()>& passe);

}  // namespace pdv
