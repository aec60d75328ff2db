#pragma once
// The schema update runner: brings one database to the last catalogue version.
#include <functional>

#include "db/Connection.h"

namespace pdv {

// Applies to the database of `conexao` every catalogue entry after the version stored in
// configuracao.versaobanco, on a connection of its own. Raises when that connection cannot
// be opened or the stored version cannot be read or is not an integer; failed statements
// are skipped, and the version moves on by one after each entry.
void AtualizaBanco(const db::Connection& conexao);

// The run loop on an open connection, from the version after `versao`.
void AplicaAtualizacoes(db::Connection& conexao, int versao);

// The version stored in the database (-1 when empty or NULL); raises when unreadable.
int LeVersaoBanco(db::Connection& conexao);

}  // namespace pdv
