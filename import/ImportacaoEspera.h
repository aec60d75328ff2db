#pragma once
// The pause at the start of an import run (one second by default), settable so that tests
// need not wait.
#include <chrono>

namespace pdv {

void DefineEsperaImportacao(std::chrono::milliseconds espera);
std::chrono::milliseconds EsperaImportacao();

}  // namespace pdv
