#pragma once
// The building blocks every record importer shares.
#include "db/Query.h"
#include "export/Transferencia.h"

namespace pdv {

// Appends a row when the opened central dataset has none, else edits its first row.
void InsereOuEdita(db::Query& dataset);
// The common ignore list, rebuilt from empty.
void GetIgnora(ListaIgnora& lista);

}  // namespace pdv
