#pragma once
// The central connections, the PDV connection and the start-up schema pass over the PDVs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/FrontEnd.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

// Brings one database to the last schema version. The schema runner sits in a layer above
// this one, so the shell hands it in.
// The settings section's connection keys (`[dadosbanco]` or `[pdv]`, which carry the same
// ones) onto a connection; server and database come from elsewhere.
template <class Config>
void ConfiguraConexao(db::Connection& c, const Config& config) {
    c.setUsername(config.login);
    c.setPassword(config.senhaEfetiva());
    c.setPort(config.portaNumero());
    c.setConnectTimeout(config.timeoutSegundos());
    c.setStatementTimeout(config.timeoutComandoSegundos());
    c.setSslMode(config.sslmode);
    c.setSslRootCert(config.sslrootcert);
}

using PassoEsquema = std::function<void(const db::Connection&)>;

// Reads the settings file, connects ZConnection1 and DBPostgres and brings the central schema
// up to date with `atualizaEsquema` (skipped when empty). Reports its own failures (two
// alerts) and returns; true when the central database was reached and brought up to date. A
// settings error (ErroSettings, either section) is raised instead, before any connection is
// made: start-up must not go on.
bool ConectaBancoServidor(const PassoEsquema& atualizaEsquema);

// Points DBPostgres at the central database and opens its queries; reports its own failures.
void AtivarDB(int codfuncionario);

// Points ConPDV at one PDV database; false (after logging) when it cannot be reached, when it
// is the central database or a database another roster row reached in this pass, or when it
// lacks the tables the runs read. Nothing has been written to it in those cases.
bool ConectaBancoPDV(const std::string& ip, const std::string& nomedb);

// Starts a pass over the freshly read roster: forgets which databases were reached.
void IniciaPassagemPDV();

// The roster's current row, and all its rows in its order, as a pass serves them: copies,
// since the window may refresh the roster while events are processed.
PDVNaExecucao PDVDaLinha(db::Query& roster);
std::vector<PDVNaExecucao> PDVsDoRoster(db::Query& roster);

// Held by a worker while it serves the row at `posicao` of the pass: its ConectaBancoPDV
// claims the database only once every earlier row has claimed its own or given up, so that a
// database two rows reach goes to the first of them whichever connects first.
class PosicaoNaPassagem {
public:
    explicit PosicaoNaPassagem(int posicao);
    ~PosicaoNaPassagem();
    PosicaoNaPassagem(const PosicaoNaPassagem&) = delete;
    PosicaoNaPassagem& operator=(const PosicaoNaPassagem&) = delete;
};

// Brings every reachable PDV of the roster to the last schema version with `atualizaEsquema`.
void AtualizaBancosPDV(const PassoEsquema& atualizaEsquema);

// The two stamps of a PDV in the central roster.
void AtualizaDataHoraExportacao(int codcaixa);
void AtualizaDataHoraImportacao(int codcaixa);

// The central database lets one run at a time go on, whichever machine or instance starts it:
// a session advisory lock on a connection of its own, held while the object lives.
class TravaSincronismo {
public:
    TravaSincronismo();
    // True when this process holds the lock; else erro() says why (another instance, or the
    // central database could not be asked).
    bool obtida() const { return obtida_; }
    const std::string& erro() const { return erro_; }

private:
    std::unique_ptr<db::Connection> conexao_;
    bool obtida_ = false;
    std::string erro_;
};

// Key of that advisory lock ("VEXPDV" in ASCII).
inline constexpr long long kChaveTravaSincronismo = 0x564558504456LL;

inline constexpr const char* kMensagemOutraInstanciaSincronizando =
    "Outra instância do ValdrinoExportadorPDV está sincronizando com este banco central; "
    "nenhuma execução foi iniciada.";

inline constexpr const char* kMensagemSemConexao =
    "Não foi possível estabelecer conexão com o Banco de dados!";

}  // namespace pdv
