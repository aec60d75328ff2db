#pragma once
// The central connections, the PDV connection and the start-up schema pass over the PDVs.
#include <string>

namespace pdv {

// Reads the settings file, connects ZConnection1 and DBPostgres and brings the central schema
// up to date. Reports its own failures (two alerts) and returns; true when the central
// database was reached and brought up to date. A settings error (ErroSettings, either
// section) is raised instead, before any connection is made: start-up must not go on.
bool ConectaBancoServidor();

// Points DBPostgres at the central database and opens its queries; reports its own failures.
void AtivarDB(int codfuncionario);

// Points ConPDV at one PDV database; false (after logging) when it cannot be reached.
bool ConectaBancoPDV(const std::string& ip, const std::string& nomedb);

// Brings every reachable PDV of the roster to the last schema version.
void AtualizaBancosPDV();

// The two stamps of a PDV in the central roster.
void AtualizaDataHoraExportacao(int codcaixa);
void AtualizaDataHoraImportacao(int codcaixa);

inline constexpr const char* kMensagemSemConexao =
    "Não foi possível estabelecer conexão com o Banco de dados!";

}  // namespace pdv
