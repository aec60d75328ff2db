/*
 * Builds a Prometheus text-format file after each cycle and swaps it into place so a reader never
 * sees a partial file. The file holds per-PDV import and export stamps, pending sales and
 * failures, plus the cycle's end time and duration. aposCiclo reads the roster and its stamps from
 * central into roster_. When that read fails, it keeps the roster from the last good read; before
 * any good read, it uses the cycle's own PDVs without stamps. It then joins each roster entry with
 * the cycle's tally by codcaixa, renders the text with TextoMetricas and writes it with
 * GravaArquivoAtomico. Read and write failures are logged and never thrown to the caller.
 */
#include "app/headless/Monitoramento.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "config/AppPaths.h"
#include "config/Log.h"
#include "config/Settings.h"

namespace pdv {
namespace {

// The roster as the runs read it, with the stamps in Unix seconds. The stamps are written as
// the central session's local time, so they are read back through that same time zone.
const char* kCarimbosRoster =
    "select c.codcaixa, c.numerocaixa, c.nomedb, "
    "extract(epoch from c.datahoraimportacao::timestamptz)::text, "
    "extract(epoch from c.datahoraexportacao::timestamptz)::text "
    "from caixa c inner join modeloserie ms on ms.codmodeloserie = c.codmodeloserie "
    "where ms.modelo = '65' and c.pdvoffline is true order by c.numerocaixa";

// A metric's name and HELP text, both string literals with static storage, so the constants below
// need no allocation.
struct Metrica {
    const char* nome;
    const char* ajuda;
};

constexpr Metrica kImportacao{
    "valdrino_pdv_ultima_importacao_timestamp_seconds",
    "Fim da última importação concluída do PDV (caixa.datahoraimportacao), em segundos Unix."};
constexpr Metrica kExportacao{
    "valdrino_pdv_ultima_exportacao_timestamp_seconds",
    "Fim da última exportação concluída para o PDV (caixa.datahoraexportacao), em segundos "
    "Unix."};
constexpr Metrica kPendentes{"valdrino_pdv_vendas_pendentes",
                             "Vendas que ainda aguardam importação no PDV depois do último ciclo."};
constexpr Metrica kFalhas{"valdrino_pdv_falhas",
                          "Falhas gravadas no log de erros para o PDV no último ciclo."};
constexpr Metrica kFimCiclo{"valdrino_ciclo_fim_timestamp_seconds",
                            "Fim do último ciclo, em segundos Unix."};
constexpr Metrica kDuracao{"valdrino_ciclo_duracao_seconds", "Duração do último ciclo."};

// Every metric in the file is declared a gauge, since each sample is a current value that is
// rewritten on each cycle.
void cabecalho(std::string& texto, const Metrica& m) {
    texto += std::string("# HELP ") + m.nome + " " + m.ajuda + "\n";
    texto += std::string("# TYPE ") + m.nome + " gauge\n";
}

// Builds the label set that identifies a PDV's samples. For example, caixa 3 and nomedb pdv3 give
// {caixa="3",nomedb="pdv3"}, with both values escaped.
std::string rotulos(const MetricasPDV& p) {
    return "{caixa=\"" + EscapaRotuloMetrica(p.caixa) + "\",nomedb=\"" +
           EscapaRotuloMetrica(p.nomedb) + "\"}";
}

std::string numero(double v, const char* formato) {
    char b[64];
    std::snprintf(b, sizeof b, formato, v);
    return b;
}

// Reads errno at the moment it is called, so callers that run other system calls first must
// restore errno before calling it.
[[noreturn]] void falha(const char* acao, const std::filesystem::path& caminho) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(acao) + " " + caminho.string());
}

}  // namespace

// Escapes backslash, double quote and line feed; every other byte passes unchanged. For example,
// a"b\c gives a\"b\\c.
std::string EscapaRotuloMetrica(const std::string& valor) {
    std::string r;
    for (char c : valor) {
        if (c == '\\')
            r += "\\\\";
        else if (c == '"')
            r += "\\\"";
        else if (c == '\n')
            r += "\\n";
        else
            r += c;
    }
    return r;
}

std::string TextoMetricas(const std::vector<MetricasPDV>& pdvs,
                          std::chrono::system_clock::time_point fimCiclo, double duracaoSegundos) {
    std::string texto;
    // Each metric's samples follow its own HELP and TYPE lines, as the format asks.
    auto porPDV = [&](const Metrica& m, auto valor) {
        cabecalho(texto, m);
        for (const MetricasPDV& p : pdvs)
            if (const std::optional<std::string> v = valor(p))
                texto += std::string(m.nome) + rotulos(p) + " " + *v + "\n";
    };
    // The stamps are already the epoch text central returned, so they go into the file without
    // being reformatted.
    porPDV(kImportacao, [](const MetricasPDV& p) { return p.ultimaImportacao; });
    porPDV(kExportacao, [](const MetricasPDV& p) { return p.ultimaExportacao; });
    // Absent when the PDV took no part in this cycle's tally or when pendentes() reported nothing.
    porPDV(kPendentes, [](const MetricasPDV& p) -> std::optional<std::string> {
        if (!p.vendasPendentes) return std::nullopt;
        return std::to_string(*p.vendasPendentes);
    });
    // Always emitted, so a roster PDV missing from the cycle's tally shows 0 failures.
    porPDV(kFalhas, [](const MetricasPDV& p) -> std::optional<std::string> {
        return std::to_string(p.falhas);
    });
    // Converts the time point to fractional seconds since the system_clock epoch, which is the
    // Unix epoch.
    const double fim = std::chrono::duration<double>(fimCiclo.time_since_epoch()).count();
    cabecalho(texto, kFimCiclo);
    texto += std::string(kFimCiclo.nome) + " " + numero(fim, "%.3f") + "\n";
    cabecalho(texto, kDuracao);
    texto += std::string(kDuracao.nome) + " " + numero(duracaoSegundos, "%.3f") + "\n";
    return texto;
}

// The temporary file is a dot-file in the target's folder, so the rename stays on one filesystem
// and replaces the target in one step.
void GravaArquivoAtomico(const std::filesystem::path& arquivo, const std::string& texto) {
    // A name the textfile collector passes over (it reads only *.prom).
    std::string modelo =
        (arquivo.parent_path() / ("." + arquivo.filename().string() + ".XXXXXX")).string();
    // mkstemp rewrites the XXXXXX inside modelo's buffer, so temporario is built after the call to
    // carry the real name.
    const int fd = ::mkstemp(modelo.data());
    const std::filesystem::path temporario = modelo;
    if (fd < 0) falha("Não foi possível criar", temporario);
    // Saves errno before close and unlink can overwrite it, removes the temporary file, then
    // restores errno so the thrown error reports the original failure.
    auto desiste = [&](const char* acao) {
        const int erro = errno;
        ::close(fd);
        ::unlink(temporario.c_str());
        errno = erro;
        falha(acao, temporario);
    };
    // Read by the collector's own user.
    if (::fchmod(fd, 0644) != 0) desiste("Não foi possível ajustar o modo de");
    std::size_t escrito = 0;
    // Loops because write may accept fewer bytes than asked; an interrupted call is retried rather
    // than treated as a failure.
    while (escrito < texto.size()) {
        const ssize_t n = ::write(fd, texto.data() + escrito, texto.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            desiste("Não foi possível gravar");
        }
        escrito += static_cast<std::size_t>(n);
    }
    // Flushes the content to disk before the rename, so the name never points at a file whose data
    // is not yet written.
    if (::fsync(fd) != 0) desiste("Não foi possível gravar");
    // After a failed close the descriptor is already released, so only unlink runs here, not
    // desiste, which would close it again.
    if (::close(fd) != 0) {
        ::unlink(temporario.c_str());
        falha("Não foi possível fechar", temporario);
    }
    // When rename fails the target keeps its old content. The temporary file is removed and errno
    // restored, and the error names the target file.
    if (::rename(temporario.c_str(), arquivo.c_str()) != 0) {
        const int erro = errno;
        ::unlink(temporario.c_str());
        errno = erro;
        falha("Não foi possível substituir", arquivo);
    }
}

std::filesystem::path ArquivoMonitoramento() {
    // Rereads the settings file on every call. An empty setting yields an empty path, which leaves
    // Monitoramento inactive.
    const std::string arquivo = LeSettings(CaminhoArquivoIni()).monitoramento.arquivo;
    if (arquivo.empty()) return {};
    return CaminhoArquivoIni().parent_path() / arquivo;  // an absolute path stays as it is
}

void Monitoramento::aposCiclo(db::Connection& central, const std::vector<ApuracaoPDV>& apuracao,
                              std::chrono::system_clock::time_point fim, double duracaoSegundos) {
    if (!ativo()) return;
    try {
        // Columns: 0 codcaixa, 1 numerocaixa, 2 nomedb, 3 and 4 the stamps as epoch text or NULL.
        const db::Result r = central.exec(kCarimbosRoster);
        // Rows are collected in a local vector, so a throw partway through, such as std::stoi on a
        // bad codcaixa, leaves the previous roster_ intact.
        std::vector<std::pair<int, Carimbos>> lidos;
        for (int i = 0; i < r.rows(); ++i) {
            auto valor = [&](int coluna) -> std::optional<std::string> {
                if (r.isNull(i, coluna)) return std::nullopt;
                return std::string(r.value(i, coluna));
            };
            lidos.push_back(
                {std::stoi(std::string(r.value(i, 0))),
                 {std::string(r.value(i, 1)), std::string(r.value(i, 2)), valor(3), valor(4)}});
        }
        roster_ = std::move(lidos);
    } catch (const std::exception& e) {
        GravaLog("Monitoramento", std::string("carimbos do banco central não lidos: ") + e.what());
        // Nothing read yet: the cycle's own roster, without stamps.
        if (roster_.empty())
            for (const ApuracaoPDV& a : apuracao)
                roster_.push_back({a.pdv.codcaixa, {a.pdv.numerocaixa, a.pdv.nomedb, {}, {}}});
    }

    std::vector<MetricasPDV> pdvs;
    // Follows the roster's numerocaixa order. A tallied PDV that is not in the roster gets no
    // samples.
    for (const auto& [codcaixa, c] : roster_) {
        MetricasPDV m{c.caixa, c.nomedb, c.importacao, c.exportacao, std::nullopt, 0};
        // The loop does not stop at the first match, so if a codcaixa appeared twice in apuracao,
        // the last entry would win.
        for (const ApuracaoPDV& a : apuracao) {
            if (a.pdv.codcaixa != codcaixa) continue;
            m.vendasPendentes = a.importacao.pendentes();
            // Reports one count that adds the import's and the export's failures.
            m.falhas = a.importacao.falhas + a.exportacao.falhas;
        }
        pdvs.push_back(std::move(m));
    }
    // A failed write is only logged; the next cycle writes the whole file again.
    try {
        GravaArquivoAtomico(arquivo_, TextoMetricas(pdvs, fim, duracaoSegundos));
    } catch (const std::exception& e) {
        GravaLog("Monitoramento", e.what());
    }
}

}  // namespace pdv
