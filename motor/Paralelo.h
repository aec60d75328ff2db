#pragma once
// PDVs served side by side: how many at once, and the pass that spreads a roster over worker
// threads, each in a PDV context of its own.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/FrontEnd.h"

namespace pdv {

class SessaoPDV;

inline constexpr int kMaxParalelos = 64;
inline constexpr int kParalelosPadrao = 4;

// A count of PDVs at once as written on the command line or in the settings file: a whole
// number from 1 to kMaxParalelos. Throws std::runtime_error saying what is wrong.
int LeParalelos(const std::string& texto);

// How many PDVs of a roster of `tamanhoRoster` are served at once: the option when given,
// else the setting when not empty, else the smaller of kParalelosPadrao and the roster; never
// more than the roster, never less than 1. A setting that LeParalelos refuses throws.
int ParalelosEfetivos(std::optional<int> opcao, const std::string& ajuste, int tamanhoRoster);

// The command line's --jobs for this process (nullopt: not given).
void DefineParalelosOpcao(std::optional<int> n);
// ParalelosEfetivos with that option and the [sincronismo] setting read at start-up.
int ParalelosDoCiclo(int tamanhoRoster);

// The workers (each in a context of its own) that ServePDVs starts for `pdvs` PDVs with
// `paralelos` places and `emEspera` more; 0 when the PDVs are served one after another.
std::size_t WorkersDoPasse(std::size_t pdvs, int paralelos, int emEspera = 0);
// WorkersDoPasse for the roster as last read, which a run reads again only after its pause;
// with `comEspera`, as many more workers as places (the export's PDVs in their closing pauses).
std::size_t WorkersDoRosterLido(bool comEspera);

// Serves `pdvs` with `trabalho` in the list's order, at most `paralelos` of them at once: the
// one roster pass of every run. With one at a time the calling thread is its only worker: the
// PDVs go one after another in the main modules, on the calling thread's front end, the main
// roster's current row moved to each, exactly as a walk over the roster. With more, each
// worker thread takes the next PDV of the list as it finishes one; `emEspera` more workers (at
// most one per PDV in all) let PDVs that gave their place up (CedeVagaDoPDV) finish beside the
// `paralelos` at work. Each worker has its own data modules (ContextoPDV), its roster reopened
// on the PDV at hand, and a FrontEndDoPDV over the calling thread's front end; the calling
// thread keeps its front end responsive and shows the PDVs done on the progress bar. Either
// way, a stop request, or `trabalho` returning false, lets no worker take a new PDV; the first
// error that escapes `trabalho` does the same and is raised here once every worker has ended.
void ServePDVs(Fase fase, const std::vector<PDVNaExecucao>& pdvs, int paralelos,
               const std::function<bool(SessaoPDV&)>& trabalho, int emEspera = 0);

// Called by a PDV's work in ServePDVs when all it has left is waiting (the run's fixed pauses
// and the small writes between them): its place goes to the next PDV of the list. Does nothing
// outside ServePDVs or when called again.
void CedeVagaDoPDV(SessaoPDV& s);
// Takes a place again for a PDV that gave its place up and has more work than waiting to do,
// waiting for one to free; false, without a place, when a stop request came meanwhile. Does
// nothing outside ServePDVs or when the PDV still holds its place.
bool RetomaVagaDoPDV(SessaoPDV& s);

}  // namespace pdv
