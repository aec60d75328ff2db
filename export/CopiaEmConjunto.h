#pragma once
// The full copy into a PDV table that already has rows, set-based: the central rows are
// streamed with COPY into a temporary table on the PDV, and the differences are written by one
// UPDATE and one INSERT whose every value is the one CopiaRegistro would leave (field groups,
// the NULL/zero rule, the ignore list). PDV rows the central table lacks stay, and row triggers
// fire on the rows written, as on the row path. What this path cannot decide as the record copy
// would (a key that is not the table's own, a column type it does not handle, a value that
// fails, a row the PDV's encoding cannot hold) it leaves to the row-comparing paths, having
// written nothing.
#include "db/Query.h"
#include "export/DescricaoTabela.h"

namespace pdv {

// Whether full copies into tables that may be bulk-loaded try this path first (the default).
void DefineCopiaEmConjunto(bool ativa);
bool CopiaEmConjuntoAtiva();

// Copies every row of the central query's text (its WHERE clause already set for the full
// copy, not open) into the PDV table of `pdv`. True when the table was copied; false when
// nothing was written and the caller must copy row by row.
bool CopiaCompletaEmConjunto(SessaoPDV& s, const TabelaExportada& t, db::Query& central,
                             db::Query& pdv);

}  // namespace pdv
