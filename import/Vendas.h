#pragma once
// The sale import: every PDV sale not yet synchronised, with all that hangs on it.
namespace pdv {
void RecebeVendas();
}  // namespace pdv
