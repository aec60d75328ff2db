#include "export/LeituraCompartilhada.h"

#include "export/MotorExportacao.h"
#include "motor/LeiturasDoCiclo.h"
#include "motor/SessaoPDV.h"

namespace pdv {

void LeNoCiclo(SessaoPDV& s, const TabelaExportada& t, db::Query& central) {
    LeiturasDoCiclo* leituras = s.leituras();
    // Workers brought to other central versions (each after its own import, in a cycle that
    // serves a PDV's export right after its import) saw other rows: they share none.
    if (leituras && !GravacaoEmAberto(s.dm1(), t.slot))
        leituras->leAtravesDe(central, VersoesCentraisLidas(s.dm1()).sql);
}

}  // namespace pdv
