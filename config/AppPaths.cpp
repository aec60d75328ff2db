/*
 * Finds the running executable through the /proc link and builds the settings file, error log and
 * LOG folder paths from a data folder. That folder is the override set by DefinePastaDados when
 * one is set, else the executable's folder; the override is shared state guarded by a mutex, so it
 * takes effect for every path built after it is set.
 */
#include "config/AppPaths.h"

#include <mutex>
#include <string>
#include <system_error>

namespace pdv {
namespace {

std::mutex mutexPasta;
std::filesystem::path pastaDados;  // empty: the executable's folder

}  // namespace

std::filesystem::path CaminhoExecutavel() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        // Without /proc the working folder is the best remaining guess.
        return std::filesystem::current_path(ec) / "ValdrinoExportadorPDV";
    }
    // A binary replaced while running reads as "<path> (deleted)".
    std::string s = exe.string();
    // Example: "/opt/app/exp (deleted)" becomes "/opt/app/exp"; the size test requires at least
    // one character before the suffix.
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe = s.substr(0, s.size() - deleted.size());
    return exe;
}

std::filesystem::path PastaExecutavel() { return CaminhoExecutavel().parent_path(); }

void DefinePastaDados(const std::filesystem::path& pasta) {
    std::lock_guard lock(mutexPasta);
    pastaDados = pasta;
}

std::filesystem::path PastaDados() {
    {
        // The lock covers only the shared override; the fallback reads /proc without holding it.
        std::lock_guard lock(mutexPasta);
        if (!pastaDados.empty()) return pastaDados;
    }
    return PastaExecutavel();
}

std::filesystem::path CaminhoArquivoIni() { return PastaDados() / "arquivo.ini"; }

std::filesystem::path CaminhoLogErros() {
    // Example: an executable at /opt/bin/exp gives <pasta>/exp.log, and one named exp.bin gives
    // <pasta>/exp.log too, since the extension is replaced.
    return PastaDados() / CaminhoExecutavel().filename().replace_extension(".log");
}

std::filesystem::path PastaLog() { return PastaDados() / "LOG"; }

}  // namespace pdv
