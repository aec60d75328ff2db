#pragma once
// The data check (--verify): whether each PDV holds, row by row, what the export would write
// there from the central database. Read-only like --check: no lock, no stamp, no log.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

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
    bool limpa() const { return diferentes == 0 && faltando == 0 && sobrando == 0; }
};

struct PDVConferido {
    int codcaixa = 0;
    std::string numerocaixa, ip, nomedb;
    bool alcancado = false;
    std::string erro;  // the connection error, or the first comparison that failed
    std::vector<TabelaConferida> tabelas;
    bool limpo() const;
};

struct Conferencia {
    std::string host, porta, banco;
    bool centralAlcancado = false;
    std::string erroCentral;  // also: the --pdv named no roster PDV
    std::vector<PDVConferido> pdvs;
    bool limpa() const;
};

// Every roster PDV, or only the one whose numerocaixa is `somentePDV` when it is not empty.
Conferencia Confere(const std::filesystem::path& arquivoIni, const std::string& somentePDV);

void ImprimeConferencia(const Conferencia& c, std::ostream& saida);
void ImprimeConferenciaJson(const Conferencia& c, std::ostream& saida);

// --verify: 0 when every PDV holds what central says, 1 when one differs or cannot be reached,
// 2 when it cannot run.
int ExecutaConferencia(bool json, const std::string& somentePDV, std::ostream& saida);

}  // namespace pdv
