#pragma once
// Retention of the central change logs: entries every PDV has received are pruned, and a PDV
// whose stored version fell below what survives is copied in full instead of incrementally.
#include <optional>
#include <string>
#include <vector>

#include "export/DescricaoTabela.h"


namespace db {
class Connection;
}

namespace pdv {

class SessaoPDV;

// Oldest entry left in the slot's central log; nothing when the log is empty.
std::optional<int> EntradaMaisAntiga(db::Connection& central, int slot);

// True when entries above `versao` were pruned that a PDV holding it never received: the log
// no longer starts right after it. A version of -1 (never received) has no gap.
bool FaltamEntradasPodadas(int versao, std::optional<int> maisAntiga);

// When entries above `versao` that this PDV never received were pruned, the reason as text
// for the log; otherwise nothing. A version of -1 (never received) has no gap.
std::optional<std::string> LacunaPodada(db::Connection& central, int slot, int versao);

// After a full copy that replaced a gap: PDV rows the central table no longer has are
// deleted as their pruned deletion entries would have done.
void ApagaAusentesNoCentral(SessaoPDV& s, const TabelaExportada& t);

struct PodaLog {
    std::string log;
    int menorVersao = -1;  // lowest version the roster's PDVs have stored
    long apagadas = 0;
    std::optional<int> maisAntiga;  // oldest entry left afterwards
};

struct ResultadoPoda {
    bool executada = false;  // false: nothing pruned, `motivo` says why
    std::string motivo;
    std::vector<PodaLog> logs;  // in slot order
};

// Reads every roster PDV's stored versions and deletes, log by log (one transaction each),
// the entries at or below the lowest of them, never a log's newest entry. Nothing is pruned
// when a PDV cannot be reached or read; that is written to the error log. Raises only when
// the roster itself cannot be read.
ResultadoPoda PodaAlteracoes();

// One line per log for the operator.
std::vector<std::string> RelatorioPoda(const ResultadoPoda& r);

// The step after a cycle: prunes when the settings ask for it ([sincronismo] podar=SIM), and
// tells the front end the logs that lost entries and the total.
void PodaAposCiclo();

}  // namespace pdv
