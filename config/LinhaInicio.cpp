#include "config/LinhaInicio.h"

#include <fstream>

#include "config/Settings.h"

namespace pdv {

std::string LinhaInicio(const std::filesystem::path& arquivoIni) {
    const ConfigCentral c = LeSettings(arquivoIni).central;
    std::string origem;
    std::error_code ec;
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

}  // namespace pdv
