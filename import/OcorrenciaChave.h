#pragma once
// Rows that share a match key: the n-th PDV row of a key (in PDV key order) goes to the n-th
// central row of that key (in central key order), so such rows never collapse into one.
#include <map>
#include <string>
#include <vector>

#include "db/Query.h"

namespace pdv {

// Row positions of an open dataset, ordered by an integer key column.
std::vector<int> OrdemPorChave(db::Query& dataset, const std::string& chave);
// Makes row `posicao` (0-based) the current row.
void Posiciona(db::Query& dataset, int posicao);

// Counts how often each match key has been seen, in the order the rows are visited.
class ContadorOcorrencias {
public:
    // The 0-based occurrence of this key among the keys seen so far (then counts it).
    int proxima(const std::vector<db::Value>& chave) { return vistas_[chave]++; }

private:
    std::map<std::vector<db::Value>, int> vistas_;
};

// The current values of some fields, as a match key.
std::vector<db::Value> ValoresChave(db::Query& dataset, const std::vector<std::string>& campos);

// InsereOuEdita for the `ocorrencia`-th central row: edits the row of that rank by `chave`
// when the opened dataset has one, else appends. Logs its failure under "InsereOuEdita";
// false then.
bool InsereOuEditaOcorrencia(db::Query& dataset, const std::string& chave, int ocorrencia);

}  // namespace pdv
