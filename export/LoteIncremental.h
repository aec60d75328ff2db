#pragma once
// The incremental path in batches: per batch of change-log entries, the central rows and the
// PDV rows of all its keys are read in one statement each, the entries are replayed in log
// order against them, and the writes go in one transaction on the PDV. A batch that fails is
// rolled back and replayed entry by entry, so what the PDV and the log end up with is what the
// entry-by-entry path leaves.
#include <cstddef>
#include <vector>

#include "db/Query.h"
#include "export/DescricaoTabela.h"
#include "export/PassosDeLinha.h"

namespace pdv {

// On by default; off runs the entry-by-entry path alone (the reference the batches answer to).
void DefineExportacaoEmLotes(bool emLotes);
bool ExportacaoEmLotes();
// Entries per batch; 0 or less restores the default.
void DefineTamanhoLote(int entradas);
int TamanhoLote();

// The entries of one table in batches. `central` and `pdv` are the table export's own datasets,
// which the entry-by-entry replay of a failed batch uses, so that a failure reads as it does
// there. A stop request is honoured between batches.
void IncrementalEmLotes(SessaoPDV& s, const TabelaExportada& t,
                        const std::vector<EntradaAlteracao>& entradas, db::Query& central,
                        db::Query& pdv, std::vector<int>& apagados);

// The entries of one table, in batches or entry by entry as the export is set, then the
// table's depoisDoIncremental with the codes its deletions cascaded for.
void AplicaEntradas(SessaoPDV& s, const TabelaExportada& t,
                    const std::vector<EntradaAlteracao>& entradas, db::Query& central,
                    db::Query& pdv);

}  // namespace pdv
