#pragma once
// Mending one PDV table where it was found to differ from central: central's rows of the keys
// that differ or are missing are written and the PDV rows of the keys central lacks are
// deleted, as the incremental export applies change-log entries of those keys (the same copy
// rules, hooks, batches and PDV triggers). Runs in the PDV's run `s`; moves no version and
// stamps nothing.
#include <vector>

#include "export/DescricaoTabela.h"

namespace pdv {

// Raises what fails, ExportacaoInterrompida on a stop request between batches.
void ReparaTabela(SessaoPDV& s, const TabelaExportada& t, const std::vector<int>& gravar,
                  const std::vector<int>& apagar);

}  // namespace pdv
