#include "import/OcorrenciaChave.h"

#include <algorithm>
#include <exception>

#include "config/Log.h"

namespace pdv {

std::vector<int> OrdemPorChave(db::Query& dataset, const std::string& chave) {
    std::vector<std::pair<std::int64_t, int>> linhas;
    int posicao = 0;
    for (dataset.first(); !dataset.eof(); dataset.next())
        linhas.emplace_back(dataset.fieldByName(chave).asLargeInt(), posicao++);
    std::stable_sort(linhas.begin(), linhas.end());
    std::vector<int> ordem;
    ordem.reserve(linhas.size());
    for (const auto& l : linhas) ordem.push_back(l.second);
    dataset.first();
    return ordem;
}

void Posiciona(db::Query& dataset, int posicao) {
    dataset.first();
    for (int i = 0; i < posicao && !dataset.eof(); ++i) dataset.next();
}

std::vector<db::Value> ValoresChave(db::Query& dataset, const std::vector<std::string>& campos) {
    std::vector<db::Value> valores;
    valores.reserve(campos.size());
    for (const auto& c : campos) valores.push_back(dataset.fieldByName(c).value());
    return valores;
}

bool InsereOuEditaOcorrencia(db::Query& dataset, const std::string& chave, int ocorrencia) {
    try {
        if (ocorrencia < dataset.recordCount()) {
            const std::vector<int> ordem = OrdemPorChave(dataset, chave);
            Posiciona(dataset, ordem[static_cast<std::size_t>(ocorrencia)]);
            dataset.edit();
        } else {
            dataset.append();
        }
        return true;
    } catch (const std::exception& e) {
        GravaLog("InsereOuEdita", e.what());
        return false;
    }
}

}  // namespace pdv
