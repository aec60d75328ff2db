#pragma once
// The data check (--verify): whether each PDV holds, row by row, what the export would write
// there from the central database. Read-only like --check: no lock, no stamp, no log.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace db {
class Connection;
}

namespace pdv {

struct TabelaConferida {
    std::string tabela;
    long long diferentes = 0;  // rows on both sides whose exported columns differ
    long long faltando = 0;    // central rows the PDV lacks
    long long sobrando = 0;    // PDV rows central lacks
    // Rows that differ only in stock on products the PDV's unsynchronised sales touch: the
    // next import settles them, so they are shown apart and are no drift.
    long long estoquePendente = 0;
    std::vector<std::string> exDiferentes, exFaltando, exSobrando, exEstoque;  // up to 10 keys
    // Every key of each kind, for a repair to write or delete.
    std::vector<std::string> chavesDiferentes, chavesFaltando, chavesSobrando;
    bool limpa() const { return diferentes == 0 && faltando == 0 && sobrando == 0; }
};

// One day of the register's synchronised sales on both sides.
struct DiaConferido {
    std::string data;  // YYYY-MM-DD
    long long quantidadePDV = 0, quantidadeCentral = 0;
    std::string totalPDV = "0.00", totalCentral = "0.00";
    bool confere() const { return quantidadePDV == quantidadeCentral && totalPDV == totalCentral; }
};

struct VendasConferidas {
    // Sales marked synchronised on the PDV that central does not hold under the import's
    // match (model/series, receipt number, register); examples are PDV codvenda values.
    long long ausentes = 0;
    std::vector<std::string> exAusentes, todasAusentes;
    long long pendentes = 0;         // not yet synchronised (the register's current sale left out)
    std::vector<DiaConferido> dias;  // the last days, newest first
};

struct MovimentosConferidos {
    // Closed movements marked exported on the PDV that central does not hold under the
    // import's match (register, opening time); examples are PDV codmovimentoacumulado values.
    long long ausentes = 0;
    std::vector<std::string> exAusentes, todosAusentes;
};

struct PDVConferido {
    int codcaixa = 0;
    std::string numerocaixa, ip, nomedb;
    bool alcancado = false;
    std::string erro;  // the connection error, or the first comparison that failed
    std::vector<TabelaConferida> tabelas;
    bool vendasLidas = false;  // the sales and movements part was read in full
    VendasConferidas vendas;
    MovimentosConferidos movimentos;
    bool limpo() const;
};

struct Conferencia {
    std::string host, porta, banco;
    bool centralAlcancado = false;
    std::string erroCentral;  // also: the --pdv named no roster PDV
    std::vector<PDVConferido> pdvs;
    bool limpa() const;
};

// Every roster PDV, or only the one whose numerocaixa is `somentePDV` when it is not empty;
// the day totals cover the last `dias` days.
Conferencia Confere(const std::filesystem::path& arquivoIni, const std::string& somentePDV,
                    int dias);

// One PDV's comparison on sessions already open (central and that PDV's); `p` names it
// (codcaixa) and receives its tables, sales and movements, or the error that stopped it.
void ConferePDVNas(db::Connection& central, db::Connection& pdv, int dias, PDVConferido& p);

void ImprimeConferencia(const Conferencia& c, std::ostream& saida);
// What differs on one PDV in one line (for the log): the tables with their counts, the sales
// and movements central lacks, the days whose totals differ, or why it was not checked.
std::string ResumoDivergencias(const PDVConferido& p);
// What differs on one PDV, as ImprimeConferencia lists it under the PDV's line, each line
// after `recuo`.
void ImprimeDivergencias(const PDVConferido& p, std::ostream& saida, const std::string& recuo);
void ImprimeConferenciaJson(const Conferencia& c, std::ostream& saida);

// --verify: 0 when every PDV holds what central says, 1 when one differs or cannot be reached,
// 2 when it cannot run.
int ExecutaConferencia(bool json, const std::string& somentePDV, int dias, std::ostream& saida);

}  // namespace pdv
