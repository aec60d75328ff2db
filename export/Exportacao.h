#pragma once
// The export run over every PDV of the roster.
namespace pdv {
void ExecutaExportacao();
}  // namespace pdv
