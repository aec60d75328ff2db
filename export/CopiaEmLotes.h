#pragma once
// The full copy into a PDV table that already has rows, streamed in batches: the central rows
// come through a server-side cursor, the PDV rows of a batch's keys in one statement, and the
// batch's writes go in one transaction through a write-behind pipeline. Each row gets the same
// decision as on the entry-by-entry path; a batch that fails is undone and replayed entry by
// entry, so that the table and the log come out as that path leaves them.
#include "db/Query.h"
#include "export/DescricaoTabela.h"

namespace pdv {

// Whether full copies take the batched path (the default) or the entry-by-entry one.
void DefineCopiaEmLotes(bool ativa);
bool CopiaEmLotesAtiva();
// Central rows per batch; 0 or less restores the default.
void DefineTamanhoLoteCopia(int linhas);
inline constexpr int kTamanhoLoteCopiaPadrao = 2000;

// Copies every row of the central query's text (its WHERE clause already set for the full
// copy, not open) into the PDV table of `pdv`. Returns false, having done nothing, when the
// text takes parameters: the caller then copies entry by entry.
bool CopiaCompletaEmLotes(SessaoPDV& s, const TabelaExportada& t, db::Query& central,
                          db::Query& pdv);

}  // namespace pdv
