#pragma once
// The data repair (--repair): what the data check finds on a PDV is mended there, under the
// run lock and in a run's PDV context. Master rows are written or deleted as the export would
// write them; sales and closed movements central lost get their synchronised mark cleared so
// that the next import brings them back under its match keys.
#include <iosfwd>
#include <string>
#include <vector>

#include "app/headless/Conferencia.h"

namespace pdv {

struct TabelaReparada {
    std::string tabela;
    long long gravadas = 0;  // central rows written (differing or missing)
    long long apagadas = 0;  // PDV rows deleted (central lacks them)
    // PDV rows central lacks that the PDV's unsynchronised sales or movements still reference:
    // left for a repair after the import that takes those.
    long long mantidas = 0;
    std::vector<std::string> exMantidas;
    std::string erro;  // what stopped this table's repair
};

struct PDVReparado {
    PDVConferido antes;  // what the check found (identity, reach, error)
    std::vector<TabelaReparada> tabelas;
    std::vector<std::string> vendasDesmarcadas, movimentosDesmarcados;  // PDV keys
    std::string erro;     // what stopped the repair of this PDV
    PDVConferido depois;  // the check again, after the repair
    bool verificadoDepois = false;
    // Reached, mended, and found clean afterwards but for the rows kept on purpose.
    bool reparado() const;
};

struct Reparo {
    std::vector<PDVReparado> pdvs;
    std::string erro;  // the --pdv named no roster PDV
    bool ok() const;
};

// Every roster PDV, or the one whose numerocaixa is `somentePDV`. Runs on the calling thread's
// modules (central connected, the run lock held by the caller); a stop request ends it between
// tables, with what is done kept.
Reparo ReparaPDVs(const std::string& somentePDV, int dias);

void ImprimeReparo(const Reparo& r, std::ostream& saida);

}  // namespace pdv
