#pragma once
// A sale's payments with their receivables, cheques and cash-book entries.
#include <optional>

namespace pdv {

class SessaoPDV;

// Writes the payments of PDV sale `codvendaPDV` centrally under central sale `codvenda` and
// movement `codmovimento` (empty: left NULL). True when every row went through; failures
// are logged under their importer's label.
bool RecebePgto(SessaoPDV& s, int codvenda, std::optional<int> codmovimento, int codvendaPDV);

}  // namespace pdv
