#pragma once
// A synchronisation cycle: the import run over every PDV, then the export run.
namespace pdv {

// One PDV at a time, the import of every PDV ends before the first export starts. Side by
// side, each PDV's export follows its own import in the same pass, so that a PDV slow to
// answer holds back no other PDV's export; each export is brought to the central versions
// read after its own import, its own sales' stock effects included.
void ExecutaCiclo();

}  // namespace pdv
