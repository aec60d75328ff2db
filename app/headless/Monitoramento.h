#pragma once
// The monitoring file: after each cycle, what a Prometheus server needs to tell a PDV that has
// not been served for too long, written in the text format that node_exporter's textfile
// collector reads.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/headless/HeadlessFrontEnd.h"
#include "db/Connection.h"

namespace pdv {

// One roster PDV as the file shows it. Stamps are Unix seconds as the central server gives
// them; what is not known is left out of the file.
struct MetricasPDV {
    std::string caixa, nomedb;
    std::optional<std::string> ultimaImportacao, ultimaExportacao;
    std::optional<long long> vendasPendentes;
    int falhas = 0;
};

// A label value as the text format wants it: backslash, double quote and line feed escaped.
std::string EscapaRotuloMetrica(const std::string& valor);

// The whole file: HELP and TYPE lines, then the samples of each metric.
std::string TextoMetricas(const std::vector<MetricasPDV>& pdvs,
                          std::chrono::system_clock::time_point fimCiclo, double duracaoSegundos);

// Replaces `arquivo` with `texto` at once: a file of its own in the same folder, renamed over
// it, so that a reader never sees half a file. Throws std::system_error.
void GravaArquivoAtomico(const std::filesystem::path& arquivo, const std::string& texto);

// The file of `[monitoramento] arquivo`, relative to the settings file's folder; empty when
// the settings name none.
std::filesystem::path ArquivoMonitoramento();

class Monitoramento {
public:
    explicit Monitoramento(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {}
    bool ativo() const { return !arquivo_.empty(); }

    // After a cycle: the roster and its stamps as central has them now, the cycle's tally for
    // pending sales and failures. A failure to read central or to write the file goes to the
    // error log; when central cannot be read, the roster and stamps read last stand in.
    void aposCiclo(db::Connection& central, const std::vector<ApuracaoPDV>& apuracao,
                   std::chrono::system_clock::time_point fim, double duracaoSegundos);

private:
    struct Carimbos {
        std::string caixa, nomedb;
        std::optional<std::string> importacao, exportacao;
    };
    std::filesystem::path arquivo_;
    std::vector<std::pair<int, Carimbos>> roster_;  // codcaixa and stamps, in roster order
};

}  // namespace pdv
