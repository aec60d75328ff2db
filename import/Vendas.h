#pragma once
// The sale import: every PDV sale not yet synchronised, with all that hangs on it.
namespace pdv {
class SessaoPDV;

// False when a connection was lost on the way (the PDV's, or a central one; logged once): the
// PDV is then left alone for the rest of the run, and what was not finished stays pending.
bool RecebeVendas(SessaoPDV& s);

// The sales are read and looked up in batches (the default), or one by one with a round trip
// per row: the slow path that the batched one must match row for row.
void DefineImportacaoEmLotes(bool emLotes);
bool ImportacaoEmLotes();
// Sales per batch (200 by default; at least 1).
void DefineTamanhoLoteImportacao(int vendas);
int TamanhoLoteImportacao();
}  // namespace pdv
