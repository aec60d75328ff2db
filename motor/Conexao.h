#pragma once
// The central connections, the PDV connection and the start-up schema pass over the PDVs.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/FrontEnd.h"
#include "config/Settings.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

// The settings section's connection keys (`[dadosbanco]` or `[pdv]`) onto a connection; server
// and database come from elsewhere.
void ConfiguraConexao(db::Connection& c, const ConfigConexao& config);

// Brings one database to the last schema version. The schema runner sits in a layer above
// this one, so the shell hands it in.
using PassoEsquema = std::function<void(const db::Connection&)>;

// Reads the settings file, connects ZConnection1 and DBPostgres and brings the central schema
// up to date with `atualizaEsquema` (skipped when empty). Reports its own failures (two
// alerts) and returns; true when the central database was reached and brought up to date. A
// settings error (ErroSettings, either section) is raised instead, before any connection is
// made: start-up must not go on.
bool ConectaBancoServidor(const PassoEsquema& atualizaEsquema);

// Points DBPostgres at the central database and opens its queries; reports its own failures.
void AtivarDB(int codfuncionario);

class SessaoPDV;

// Points the session's PDV connection at its PDV's database; false (after logging) when it
// cannot be reached, when it is the central database or a database another roster row reached
// in this pass, or when it lacks the tables the runs read. Nothing has been written to it in
// those cases.
bool ConectaBancoPDV(SessaoPDV& s);

// Starts a pass over the freshly read roster: forgets which databases were reached.
void IniciaPassagemPDV();

// The roster's current row, and all its rows in its order, as a pass serves them: copies,
// since the window may refresh the roster while events are processed.
PDVNaExecucao PDVDaLinha(db::Query& roster);
std::vector<PDVNaExecucao> PDVsDoRoster(db::Query& roster);

// Held by a worker while it serves the row at `posicao` of the pass: the row's ConectaBancoPDV
// (its session at that position) claims the database only once every earlier row has claimed
// its own or given up, so that a database two rows reach goes to the first of them whichever
// connects first. A row that never tried is decided when this ends.
class PosicaoNaPassagem {
public:
    explicit PosicaoNaPassagem(int posicao) : posicao_(posicao) {}
    ~PosicaoNaPassagem();
    PosicaoNaPassagem(const PosicaoNaPassagem&) = delete;
    PosicaoNaPassagem& operator=(const PosicaoNaPassagem&) = delete;

private:
    const int posicao_;
};

// Brings every reachable PDV of the roster to the last schema version with `atualizaEsquema`.
void AtualizaBancosPDV(const PassoEsquema& atualizaEsquema);

// The two stamps of the session's PDV in the central roster.
void AtualizaDataHoraExportacao(SessaoPDV& s);
void AtualizaDataHoraImportacao(SessaoPDV& s);

// The central database lets one run at a time go on, whichever machine or instance starts it:
// a session advisory lock on a connection of its own, held while the object lives.
//
// A holder may vanish without a word reaching the server (power cut, cable pulled, a path that
// went silent while something on it still acknowledges TCP), and its session would keep the
// lock for as long as the server's TCP keepalive waits: hours. So the lock's session asks the
// server to end it after kTravaOciosaSegundos without a statement, and while the object lives
// a thread of its own sends one every kTravaBatimentoSegundos; a vanished holder's lock frees
// within kTravaOciosaSegundos of the last one. The session also asks for keepalive probes: on
// a server too old for that setting (before PostgreSQL 14) they end it as fast once the
// holder's host is gone, though not behind a path that still acknowledges them.
class TravaSincronismo {
public:
    TravaSincronismo();
    // Stops the keep-alive thread (waiting at most for one statement's deadline) and ends the
    // session, which frees the lock.
    ~TravaSincronismo();
    TravaSincronismo(const TravaSincronismo&) = delete;
    TravaSincronismo& operator=(const TravaSincronismo&) = delete;

    // True when this process holds the lock; else erro() says why (another instance, or the
    // central database could not be asked).
    bool obtida() const { return obtida_; }
    const std::string& erro() const { return erro_; }
    // Why the lock was lost after it was obtained (its session broke, or a keep-alive got no
    // answer in time), empty while it holds; from then on another instance may start a run.
    // The keep-alive thread only records it: the holder's own thread logs it.
    std::string perdida() const;

private:
    void mantemSessao();

    std::unique_ptr<db::Connection> conexao_;
    bool obtida_ = false;
    std::string erro_;
    mutable std::mutex mutex_;
    std::condition_variable acorda_;
    bool encerrando_ = false;
    std::string perdida_;
    std::thread batimento_;
};

// The lock's session ends on the server after this long without a statement.
inline constexpr int kTravaOciosaSegundos = 60;
// How often the holder sends one, and how long one may go unanswered before the holder takes
// the session as lost (the statement time-out; the connection gives up kStatementGraceSeconds
// later). A keep-alive that waits its whole deadline is still followed by the next one well
// within kTravaOciosaSegundos.
inline constexpr int kTravaBatimentoSegundos = 15;
inline constexpr int kTravaRespostaSegundos = 10;

// Key of that advisory lock ("VEXPDV" in ASCII).
inline constexpr long long kChaveTravaSincronismo = 0x564558504456LL;

inline constexpr const char* kMensagemOutraInstanciaSincronizando =
    "Outra instância do ValdrinoExportadorPDV está sincronizando com este banco central; "
    "nenhuma execução foi iniciada.";

// Written once to the error log, under "TravaSincronismo", when the lock's session broke or
// stopped answering during a run; the reason follows.
inline constexpr const char* kMensagemTravaPerdida =
    "A trava de sincronismo no banco central foi perdida durante a execução; outra instância "
    "pode ter sincronizado ao mesmo tempo. Motivo: ";

inline constexpr const char* kMensagemSemConexao =
    "Não foi possível estabelecer conexão com o Banco de dados!";

}  // namespace pdv
