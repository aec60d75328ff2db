#pragma once
// Rotation of the error log, so that a PDV left unreachable for weeks cannot fill the disk:
// once the log has reached its size limit, it becomes <log>.1, <log>.1 becomes <log>.2 and
// so on; the oldest beyond the number kept is deleted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pdv {

struct ConfigRotacao {
    std::uint64_t limiteBytes = 10ull * 1024 * 1024;  // 0: never rotate
    int arquivos = 5;                                 // rotated files kept beside the log
};

// Section [log] of the settings file: tamanhomaximo (bytes, or with a K, M or G suffix) and
// arquivos. A missing or unreadable value keeps its default.
ConfigRotacao LeConfigRotacao(const std::filesystem::path& arquivoIni);
// "10M" -> 10485760; nothing for text that is not a size.
std::optional<std::uint64_t> LeTamanho(const std::string& texto);

void DefineRotacaoLog(const ConfigRotacao& config);
ConfigRotacao RotacaoLog();

// Called before an entry is appended to `log`. Never throws: a rotation that fails leaves
// the log as it is, and the entry is still written.
void RotacionaSeNecessario(const std::filesystem::path& log);

}  // namespace pdv
