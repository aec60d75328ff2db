#pragma once
// The health check (--check): what every PDV of the roster still lacks, read without writing
// anything anywhere (no schema pass, no stamps, no versions, no error log).
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "config/Settings.h"

namespace pdv {

struct TabelaVerificada {
    std::string tabela;
    int versaoPDV = -1;      // -1: never exported, the next export copies it whole
    int versaoCentral = 0;
    long long pendentes = 0;  // change-log entries the next export would still apply
    // caixa only: entries beyond the PDV's version that carry nothing but the stamps of the
    // runs (the PDV's row already matches); they are not counted as pending.
    long long somenteCarimbos = 0;
    // Entries this PDV never received were pruned: the next export copies the table in full.
    bool lacunaPodada = false;
    bool atual() const { return versaoPDV != -1 && !lacunaPodada && pendentes == 0; }
    bool copiaCompleta() const { return versaoPDV == -1 || lacunaPodada; }
};

struct PDVVerificado {
    int codcaixa = 0;
    std::string numerocaixa, ip, nomedb;
    std::string ultimaExportacao, ultimaImportacao;  // empty: never
    bool alcancado = false;
    std::string erro;  // the connection error, or the first read that failed
    std::optional<int> versaoEsquema;
    std::vector<TabelaVerificada> tabelas;
    std::optional<long long> ncmCentral, ncmPDV;
    std::optional<long long> vendasPendentes, movimentosPendentes;
    bool atual = false;  // reachable, every read done, schema and every table up to date
};

// How far a central change log can be pruned.
struct RetencaoVerificada {
    std::string log;
    std::optional<int> maisAntiga;   // oldest entry left; nothing when the log is empty
    std::optional<int> menorVersao;  // lowest version the roster's PDVs store; nothing when
                                     // a PDV could not be read (then nothing may be pruned)
};

struct Verificacao {
    std::filesystem::path arquivoIni;
    std::string host, porta, banco, usuario;
    bool centralAlcancado = false;
    std::string erroCentral;
    std::optional<int> versaoEsquemaCentral;
    int versaoEsquemaAtual = 0;  // the last position of the schema catalogue
    std::vector<PDVVerificado> pdvs;
    std::vector<RetencaoVerificada> retencao;  // in slot order
    bool ok() const;  // central reached and every PDV current
};

// Counts the PDV's sales the next import would take.
extern const char* const kVendasPendentes;

Verificacao Verifica(const std::filesystem::path& arquivoIni);

void ImprimeVerificacao(const Verificacao& v, std::ostream& saida);
void ImprimeVerificacaoJson(const Verificacao& v, std::ostream& saida);

// --check: 0 when every PDV is reachable and current, 1 when one is not, 2 when the central
// database cannot be read.
int ExecutaVerificacao(bool json, std::ostream& saida);

}  // namespace pdv
