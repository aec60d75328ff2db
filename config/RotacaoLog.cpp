/*
 * Keeps the process-wide rotation settings behind a mutex, reads them from section [log] of the
 * settings file, and before each append to the log shifts the numbered copies once the log has
 * reached its limit.
 */
#include "config/RotacaoLog.h"

#include <mutex>

#include "config/IniFile.h"

namespace pdv {
namespace {

std::mutex mutexRotacao;
// Holds the ConfigRotacao defaults until DefineRotacaoLog replaces them.
ConfigRotacao configuracao;

std::filesystem::path antigo(const std::filesystem::path& log, int n) {
    // Builds "<log>.<n>", so n = 2 gives errors.log.2 for a log named errors.log.
    return log.string() + "." + std::to_string(n);
}

}  // namespace

std::optional<std::uint64_t> LeTamanho(const std::string& texto) {
    std::size_t i = 0;
    std::uint64_t valor = 0;
    while (i < texto.size() && texto[i] >= '0' && texto[i] <= '9') {
        // Stops before valor * 10 + 9 could pass UINT64_MAX.
        if (valor > (UINT64_MAX - 9) / 10) return std::nullopt;
        valor = valor * 10 + static_cast<std::uint64_t>(texto[i++] - '0');
    }
    // No leading digit gives nothing: "", "K", " 5" and "-5" are all rejected.
    if (i == 0) return std::nullopt;
    std::uint64_t fator = 1;
    // At most one suffix letter may follow the digits, with nothing after it. "10M" gives 10 *
    // 1048576 = 10485760, while "10MB" is rejected.
    if (i < texto.size()) {
        switch (texto[i++]) {
            case 'k': case 'K': fator = 1024; break;
            case 'm': case 'M': fator = 1024 * 1024; break;
            case 'g': case 'G': fator = 1024ull * 1024 * 1024; break;
            default: return std::nullopt;
        }
        if (i != texto.size()) return std::nullopt;
    }
    // A product that would overflow gives nothing rather than a wrapped size.
    if (valor > UINT64_MAX / fator) return std::nullopt;
    return valor * fator;
}

ConfigRotacao LeConfigRotacao(const std::filesystem::path& arquivoIni) {
    IniFile ini(arquivoIni);
    ConfigRotacao c;
    if (const auto t = LeTamanho(ini.readString("log", "tamanhomaximo", ""))) c.limiteBytes = *t;
    // A count above 1000 keeps the default, as does text that is not a number.
    if (const auto n = LeTamanho(ini.readString("log", "arquivos", "")); n && *n <= 1000)
        c.arquivos = static_cast<int>(*n);
    return c;
}

void DefineRotacaoLog(const ConfigRotacao& config) {
    std::lock_guard lock(mutexRotacao);
    configuracao = config;
}

ConfigRotacao RotacaoLog() {
    std::lock_guard lock(mutexRotacao);
    return configuracao;
}

void RotacionaSeNecessario(const std::filesystem::path& log) {
    const ConfigRotacao c = RotacaoLog();
    if (c.limiteBytes == 0) return;
    std::error_code ec;
    const auto tamanho = std::filesystem::file_size(log, ec);
    // A missing log, or a size that cannot be read, means no rotation. Rotation starts at size >=
    // limit.
    if (ec || tamanho < c.limiteBytes) return;
    // Only one rotation runs at a time.
    std::lock_guard lock(mutexRotacao);
    // The oldest file goes first, then the shift runs from the highest number down, so no rename
    // lands on a file not yet moved. With 5 kept: .5 is removed, .4 becomes .5, and so on until
    // the log becomes .1.
    std::filesystem::remove(antigo(log, c.arquivos), ec);
    for (int n = c.arquivos - 1; n >= 1; --n)
        if (std::filesystem::exists(antigo(log, n), ec))
            std::filesystem::rename(antigo(log, n), antigo(log, n + 1), ec);
    // With 0 files kept the log is simply deleted. Failures stay in ec, and a file that could not
    // be renamed stays where it is.
    if (c.arquivos > 0)
        std::filesystem::rename(log, antigo(log, 1), ec);
    else
        std::filesystem::remove(log, ec);
}

}  // namespace pdv
