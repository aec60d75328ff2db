#pragma once
// The sale import: every PDV sale not yet synchronised, with all that hangs on it.
namespace pdv {
// False when the PDV connection was lost on the way: the PDV is then left alone for the rest
// of the run, and what was not finished stays pending.
bool RecebeVendas();
}  // namespace pdv
