#pragma once
// Rows that share a match key: the n-th PDV row of a key (in PDV key order) goes to the n-th
// central row of that key (in central key order), so such rows never collapse into one.
//
// Two key values match when the record copy would see them as equal: each column is read in
// the group of its central field, where NULL reads as the group's zero. So a PDV NULL finds the
// central row that the copy wrote for it, whether that kept NULL or took the zero value
// (30/12/1899 where the column has a default), and the same holds for 0, '' and NULL alike.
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

// A match-key condition fed from the PDV row: the central dataset's parameter and the column
// (of the same name on both sides). Its condition in the SQL text reads
// "(x.coluna =:parametro or :parametro is null)", or narrows the NULL branch to the rows whose
// column reads as zero.
struct CampoChave {
    const char* parametro;
    const char* coluna;
};

// A key value as the match sends it to the server: NULL when it reads as its zero.
db::Value ValorDaChave(const db::Field& campo);
// The key of `linha`'s current row, each column read in the group of `central`'s field.
std::vector<db::Value> ChaveLida(const std::vector<CampoChave>& campos, db::Query& central,
                                 db::Query& linha);

// The match of one kind of row, for the PDV rows of one parent visited in PDV key order.
class CasamentoChave {
public:
    // `chaveCentral`: the central table's own key, which orders the central rows of one key.
    CasamentoChave(std::vector<CampoChave> campos, std::string chaveCentral)
        : campos_(std::move(campos)), chaveCentral_(std::move(chaveCentral)) {}

    // Sets the key parameters of the closed central dataset from the current PDV row. A value
    // that reads as its zero goes as NULL, so that every row of the other conditions comes
    // back and insereOuEdita picks the ones the copy sees as equal.
    void defineParametros(db::Query& central, db::Query& pdv) const;

    // On the opened central dataset: edits the central row that the current PDV row goes to,
    // or appends one when the key has fewer central rows. Throws what stopped it.
    void insereOuEdita(db::Query& central, db::Query& pdv);

private:
    std::vector<CampoChave> campos_;
    std::string chaveCentral_;
    ContadorOcorrencias ocorrencias_;
};

// The same match against central rows read beforehand for several parents at once: the
// candidates are the positions (in an open dataset) of the rows that the per-row statement
// would bring back for the parent, read as they were before the parent's import began.
class CasamentoMemoria {
public:
    CasamentoMemoria(std::vector<CampoChave> campos, std::string chaveCentral)
        : campos_(std::move(campos)), chaveCentral_(std::move(chaveCentral)) {}

    // The position of the central row that the current PDV row goes to; -1: a new row. Rows
    // appended meanwhile are never candidates: they come after every earlier occurrence.
    int posicao(db::Query& central, const std::vector<int>& candidatos, db::Query& pdv);

private:
    std::vector<CampoChave> campos_;
    std::string chaveCentral_;
    ContadorOcorrencias ocorrencias_;
};

// Makes the row whose integer column `chave` holds `valor` the current one; false when the
// dataset has no such row.
bool Localiza(db::Query& dataset, const std::string& chave, std::int64_t valor);

}  // namespace pdv
