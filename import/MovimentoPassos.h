#pragma once
// The steps of the movement import below getCodMovimento and RecebeMovimento.
#include "db/Connection.h"

namespace pdv {

class SessaoPDV;

// The partner log rows of the closing of register `codcaixa` on day `datafechamento` (the
// closing time stamp as the server wrote it; compared as a date), the closing of PDV movement
// `codmovimentoPDV`, whose central code is `codmovimentoCentral`. `propaga`: a failure is
// thrown instead of logged.
void RecebeLogSTMovimento(SessaoPDV& s, const db::Value& codcaixa,
                          const db::Value& datafechamento, int codmovimentoPDV,
                          int codmovimentoCentral, bool propaga = false);

// Marks PDV movement `codmovimento` exported; false (after logging) when it failed.
bool MovimentoSincronizado(SessaoPDV& s, int codmovimento);

}  // namespace pdv
