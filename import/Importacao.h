#pragma once
// The import run over every PDV of the roster.
namespace pdv {
void ExecutaImportacao();
}  // namespace pdv
