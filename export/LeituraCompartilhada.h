#pragma once
// The central reads of the incremental export that PDVs served side by side share within a
// cycle: a change log read from the same version, and a batch's central rows.
#include "db/Query.h"
#include "export/DescricaoTabela.h"

namespace pdv {

// Makes the opens of `central`, a central dataset of table t's export, take their rows through
// the cycle's shared reads. Nothing changes outside a cycle that shares them, and for a table
// whose change log a transaction still open may write below its version: each PDV must then
// read after working out its own safe version.
void LeNoCiclo(SessaoPDV& s, const TabelaExportada& t, db::Query& central);

}  // namespace pdv
