#include "export/LeituraCompartilhada.h"

#include "export/MotorExportacao.h"
#include "motor/DataModules.h"
#include "motor/LeiturasDoCiclo.h"

namespace pdv {

void LeNoCiclo(const TabelaExportada& t, db::Query& central) {
    LeiturasDoCiclo* leituras = LeiturasDoCicloAtual();
    // Workers brought to other central versions (each after its own import, in a cycle that
    // serves a PDV's export right after its import) saw other rows: they share none.
    if (leituras && !GravacaoEmAberto(t.slot))
        leituras->leAtravesDe(central, VersoesCentraisLidas().sql);
}

}  // namespace pdv
