#pragma once
// The central reads of the incremental export that PDVs served side by side share within a
// cycle: a change log read from the same version, and a batch's central rows.
#include "config/LeiturasDoCiclo.h"
#include "db/Query.h"
#include "export/MotorExportacao.h"

namespace pdv {

// The shared reads the table's export may take, or nullptr: outside a cycle that shares them,
// and for a table whose change log a transaction still open may write below its version
// (each PDV must then read that log after working out its own safe version).
LeiturasDoCiclo* LeiturasDaTabela(const TabelaExportada& t);

// AbreAlteracoes, through the cycle's shared reads where the table may take them.
void AbreAlteracoesDoCiclo(const TabelaExportada& t, db::Query& alteracoes, int versao);

}  // namespace pdv
