#pragma once
// The export run over every PDV of the roster.
namespace pdv {

void ExecutaExportacao();

// The run's fixed pauses (1000 ms at the start, 500 ms around the version store) go through
// this function; tests install one that returns at once. nullptr restores the real sleep.
using FuncaoEspera = void (*)(int milissegundos);
void DefineEsperaExportacao(FuncaoEspera espera);
void EsperaExportacao(int milissegundos);

}  // namespace pdv
