/*
 * Builds the opening line of a run from the settings file, and writes the settings' warnings to a
 * stream and, when asked, to the error log. The central database values come from LeSettings,
 * which falls back to its defaults when the file is missing.
 */
#include "config/LinhaInicio.h"

#include <fstream>

#include "config/Log.h"
#include "config/Settings.h"

namespace pdv {

std::string LinhaInicio(const std::filesystem::path& arquivoIni) {
    // The values are read before the file is probed, so the line names the same central database
    // whether or not the file could be read.
    const ConfigCentral c = LeSettings(arquivoIni).central;
    std::string origem;
    std::error_code ec;
    // The error_code overload keeps exists from throwing, and an error there is reported as not
    // found.
    if (!std::filesystem::exists(arquivoIni, ec)) {
        origem = "Configurações: " + arquivoIni.string() +
                 " não encontrado, usando os valores padrão";
    } else if (!std::ifstream(arquivoIni)) {
        origem = "Configurações: " + arquivoIni.string() +
                 " não pôde ser lido, usando os valores padrão";
    } else {
        origem = "Configurações: " + arquivoIni.string();
    }
    return origem + "; banco central " + c.nome + " em " + c.host + ":" + c.porta +
           ", usuário " + c.login;
}

// The permission warning only goes to the stream; only the entries of avisos can reach the log.
void AvisaSettings(const Settings& settings, std::ostream& erros, bool registra) {
    if (!settings.avisoPermissao.empty())
        erros << "Aviso: " << EscapaLog(settings.avisoPermissao) << std::endl;
    for (const std::string& aviso : settings.avisos) {
        erros << "Aviso: " << EscapaLog(aviso) << std::endl;
        if (!registra) continue;
        // A log that cannot be written must not stop the remaining warnings from reaching the
        // stream.
        try {
            GravaLog("LeSettings", aviso);
        } catch (const std::exception& e) {
            erros << "GravaLog: " << e.what() << std::endl;
        }
    }
}

}  // namespace pdv
