#pragma once
// The steps of the sale import that the batched path shares with the one-by-one path.
#include <optional>
#include <string>

#include "db/Query.h"
#include "import/DadosVenda.h"

namespace pdv {

class SessaoPDV;

std::optional<int> InteiroOuVazio(db::Field& f);
// Receipt statuses whose payments are cleaned up; exact and case-sensitive.
bool StatusCancelaPagamentos(const std::string& status);
std::string DescreveVenda(db::Query& pdv);
// Quantities that feed the item's stock statements, checked before anything is written.
void VerificaQuantidades(db::Query& item);
// The one entry of a sale pass that a lost connection ended.
void LogVendasPerdidas(const SessaoPDV& s);

// The current sale of QVendas through the one-by-one path, its failure logged as the pass
// does; false when a connection was lost (logged once).
bool RecebeVendaReferencia(SessaoPDV& s, TDadosVenda& d);

// The pass over QVendas (open, progress started) in batches; false when a connection was lost.
bool RecebeVendasEmLotes(SessaoPDV& s, TDadosVenda& d);

}  // namespace pdv
