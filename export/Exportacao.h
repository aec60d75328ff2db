#pragma once
// The export run over every PDV of the roster.
#include "config/FrontEnd.h"

namespace pdv {

void ExecutaExportacao();

class SessaoPDV;

// The steps of that run, for a cycle that serves each PDV's import and export in one pass.
// One PDV's export, the central versions it is brought to read on the session's modules
// (LeVersoesCentrais); false when a stop request cut it short (no stamp: the rest waits for
// the next run). `exportado`, when given, tells whether the PDV got the whole export and its
// stamp.
bool ExportaPDV(SessaoPDV& s, bool* exportado = nullptr);
// What ends the run: status and progress cleared, the roster read again, memory trimmed.
void EncerraExportacao();

// The run's fixed pauses (1000 ms at the start, 500 ms around the version store) go through
// this function; tests install one that returns at once. nullptr restores the real sleep.
using FuncaoEspera = void (*)(int milissegundos);
void DefineEsperaExportacao(FuncaoEspera espera);
void EsperaExportacao(int milissegundos);

}  // namespace pdv
