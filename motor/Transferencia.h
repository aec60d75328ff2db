#pragma once
// The record transfer primitives that both directions use.
#include <string>
#include <vector>

#include "db/Query.h"

namespace pdv {

using ListaIgnora = std::vector<std::string>;

// Copies the source's current row into the target's current row (in insert or edit mode),
// field by field, assigning only what differs. A failure is shown in the alert with the
// failing field's name and returned as false: the row is then only part-copied.
[[nodiscard]] bool CopiaRegistro(db::Query& destino, db::Query& origem, const ListaIgnora& ignora);
// The same; on failure `falha` receives the field's name and the reason.
[[nodiscard]] bool CopiaRegistro(db::Query& destino, db::Query& origem, const ListaIgnora& ignora,
                                 std::string& falha);
// While one lives on a thread, CopiaRegistro there shows no alert: for a first attempt whose
// failure is replayed by a path that shows it.
class SemAlertaDeCopia {
public:
    SemAlertaDeCopia();
    ~SemAlertaDeCopia();
    SemAlertaDeCopia(const SemAlertaDeCopia&) = delete;
    SemAlertaDeCopia& operator=(const SemAlertaDeCopia&) = delete;
};
// An entry that ends in '*' names every field beginning with the text before the star.
bool CampoIgnorado(const std::string& campo, const ListaIgnora& ignora);
void AdicionaTexto(const std::string& texto, ListaIgnora& lista);
// Bulk-loads every row of the source's base statement into the PDV table; logs its failure
// under "CopiaTabela" and returns false then.
bool CopiaTabela(db::Connection& pdv, const std::string& tabela, db::Query& origem);
// Deletes and applies the current row when there is one; logs its failure.
void ApagaRegistro(db::Query& dataset);
void AbreAlteracoes(db::Query& alteracoes, int versao);
void IniciaProgresso(db::Query& dataset);
void AvancaProgresso();

}  // namespace pdv
