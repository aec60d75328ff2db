#pragma once
// Cash movements: mapping a PDV movement to its central one, and the movement pass.
#include <optional>

namespace pdv {

class SessaoPDV;

struct MovimentoCentral {
    bool ok = false;             // false: the mapping failed (already logged)
    std::optional<int> codigo;   // empty when the PDV holds no such movement
};

// Finds or creates the central movement of PDV movement `codmovimentoPDV` and brings the
// central header up to date (with the closing's partner logs when it is closed).
// `propaga`: a failure (its own or its partner logs') is thrown instead of logged, for a caller
// that undoes the sale and replays it.
MovimentoCentral getCodMovimento(SessaoPDV& s, std::optional<int> codmovimentoPDV,
                                 bool propaga = false);

// The closed, not yet exported movements with their operator rows; marks them exported.
// False when a connection was lost on the way (logged once): the movements left stay pending.
bool RecebeMovimento(SessaoPDV& s);

}  // namespace pdv
