#pragma once
// The entries of the error log, each without the separator line that ends it.
#include <string>
#include <vector>

namespace pgtest {

inline std::vector<std::string> EntradasDoLog(const std::string& log) {
    const std::string separador = std::string(70, '-') + "\n";
    std::vector<std::string> entradas;
    std::size_t inicio = 0;
    for (std::size_t fim; (fim = log.find(separador, inicio)) != std::string::npos;
         inicio = fim + separador.size())
        entradas.push_back(log.substr(inicio, fim - inicio));
    return entradas;
}

}  // namespace pgtest
