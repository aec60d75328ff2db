#pragma once
// A sale's payments with their receivables, cheques and cash-book entries.
#include <optional>

namespace pdv {

// Writes the payments of PDV sale `codvendaPDV` centrally under central sale `codvenda` and
// movement `codmovimento` (empty: left NULL). True when every row went through; failures
// are logged under their importer's label.
bool RecebePgto(int codvenda, std::optional<int> codmovimento, int codvendaPDV);

}  // namespace pdv
