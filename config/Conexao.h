#pragma once
// The central connections, the PDV connection and the start-up schema pass over the PDVs.
#include <string>

namespace pdv {

// Reads the settings file, connects ZConnection1 and DBPostgres and brings the central schema
// up to date. Reports its own failures (two alerts) and returns; true when the central
// database was reached and brought up to date.
bool ConectaBancoServidor();

// Points DBPostgres at the central database and opens its queries; reports its own failures.
void AtivarDB(int codfuncionario);

// Points ConPDV at one PDV database; false (after logging) when it cannot be reached, when it
// is the central database or a database another roster row reached in this pass, or when it
// lacks the tables the runs read. Nothing has been written to it in those cases.
bool ConectaBancoPDV(const std::string& ip, const std::string& nomedb);

// Starts a pass over the freshly read roster: forgets which databases were reached.
void IniciaPassagemPDV();

// Brings every reachable PDV of the roster to the last schema version.
void AtualizaBancosPDV();

// The two stamps of a PDV in the central roster.
void AtualizaDataHoraExportacao(int codcaixa);
void AtualizaDataHoraImportacao(int codcaixa);

inline constexpr const char* kMensagemSemConexao =
    "Não foi possível estabelecer conexão com o Banco de dados!";

}  // namespace pdv
