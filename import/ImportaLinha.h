#pragma once
// The building blocks every record importer shares.
#include "config/Transferencia.h"
#include "db/Query.h"

namespace pdv {

// Appends a row when the opened central dataset has none, else edits its first row.
void InsereOuEdita(db::Query& dataset);
// The common ignore list, rebuilt from empty.
void GetIgnora(ListaIgnora& lista);
// CopiaRegistro for the import: a row that could only be part-copied is not written (its
// change is cancelled) and fails the importer; throws a message naming the dataset.
void CopiaLinha(db::Query& central, db::Query& pdv, const ListaIgnora& ignora);

}  // namespace pdv
