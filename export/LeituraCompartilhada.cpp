#include "export/LeituraCompartilhada.h"

#include "config/DataModules.h"
#include "config/LeiturasDoCiclo.h"

namespace pdv {

void LeNoCiclo(const TabelaExportada& t, db::Query& central) {
    LeiturasDoCiclo* leituras = LeiturasDoCicloAtual();
    if (leituras && !GravacaoEmAberto(t.slot)) leituras->leAtravesDe(central);
}

}  // namespace pdv
