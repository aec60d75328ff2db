/*
 * Pairs PDV rows with central rows of the same match key, comparing values the way the record copy
 * does. Each key column is read in its central field's group, and a ContadorOcorrencias numbers
 * repeated keys in visit order. The n-th occurrence then picks the n-th matching central row,
 * ordered by the central table's own integer key. CasamentoChave queries central per PDV row
 * (defineParametros before open, then insereOuEdita), while CasamentoMemoria picks among positions
 * read beforehand.
 */
#include "import/OcorrenciaChave.h"

#include <algorithm>
#include <cstdio>


namespace pdv {

namespace {

// A field's value in the reading of a group (the record copy's comparison), as one comparable
// value; NULL reads as zero except in the group that compares generic values.
db::Value Leitura(const db::Field& f, db::FieldGroup grupo) {
    // Every group but the generic one becomes a string so both sides compare in one format, e.g.
    // integer 42 reads "42", true reads "t", a timestamp reads as its microsecond count.
    switch (grupo) {
        case db::FieldGroup::Text:
        case db::FieldGroup::Bytes:
            return f.asString();
        case db::FieldGroup::Integer:
            return std::to_string(f.asLargeInt());
        case db::FieldGroup::Boolean:
            return std::string(f.asBoolean() ? "t" : "f");
        case db::FieldGroup::Floating: {
            char buf[40];
            // Seventeen significant digits are enough that two different doubles never print
            // alike.
            std::snprintf(buf, sizeof buf, "%.17g", f.asFloat());
            return std::string(buf);
        }
        case db::FieldGroup::DateTime:
            return std::to_string(f.asDateTime().microseconds());
        case db::FieldGroup::Other:
            return f.value();
    }
    return f.value();
}

// Zero per group: empty text or bytes, 0, false, 0.0, a default DateTime; the generic group counts
// only NULL.
bool LeComoZero(const db::Field& f) {
    switch (f.group()) {
        case db::FieldGroup::Text:
        case db::FieldGroup::Bytes:
            return f.asString().empty();
        case db::FieldGroup::Integer:
            return f.asLargeInt() == 0;
        case db::FieldGroup::Boolean:
            return !f.asBoolean();
        case db::FieldGroup::Floating:
            return f.asFloat() == 0.0;
        case db::FieldGroup::DateTime:
            return f.asDateTime() == db::DateTime();
        case db::FieldGroup::Other:
            return f.isNull();
    }
    return f.isNull();
}

// The PDV row's key, each column read in its central field's group.
void LeChave(const std::vector<CampoChave>& campos, db::Query& central, db::Query& pdv,
             std::vector<db::Value>& chave, std::vector<db::FieldGroup>& grupos) {
    for (const auto& c : campos) {
        // The group comes from the central field, so a PDV column typed differently is still read
        // the way central reads it.
        const db::FieldGroup g = central.fieldByName(c.coluna).group();
        grupos.push_back(g);
        chave.push_back(Leitura(pdv.fieldByName(c.coluna), g));
    }
}

}  // namespace

db::Value ValorDaChave(const db::Field& campo) {
    if (LeComoZero(campo)) return std::nullopt;
    return campo.value();
}

std::vector<db::Value> ChaveLida(const std::vector<CampoChave>& campos, db::Query& central,
                                 db::Query& linha) {
    std::vector<db::Value> chave;
    for (const auto& c : campos)
        chave.push_back(Leitura(linha.fieldByName(c.coluna), central.fieldByName(c.coluna).group()));
    return chave;
}

// Pairs sort by key, ties by original position: keys 7, 3, 7 give (7,0),(3,1),(7,2) and the order
// 1, 0, 2. The dataset is left on its first row.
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
    if (posicao <= 0 || dataset.isEmpty()) {
        dataset.first();
    } else if (posicao < dataset.recordCount()) {
        dataset.moveTo(posicao);
    } else {
        dataset.moveTo(dataset.recordCount() - 1);
        dataset.next();  // past the last row, where a walk there ends
    }
}

// Runs while central is closed, since these parameters decide which rows open() brings back.
void CasamentoChave::defineParametros(db::Query& central, db::Query& pdv) const {
    for (const auto& c : campos_) {
        const db::Field& f = pdv.fieldByName(c.coluna);
        if (LeComoZero(f))
            central.param(c.parametro).setNull();
        else
            central.param(c.parametro).setValue(f.value());
    }
}

void CasamentoChave::insereOuEdita(db::Query& central, db::Query& pdv) {
    std::vector<db::Value> chave;
    std::vector<db::FieldGroup> grupos;
    LeChave(campos_, central, pdv, chave, grupos);
    // Counted before central is scanned, so a second PDV row with key K gets occurrence 1 even
    // when central holds one row for K.
    const int ocorrencia = ocorrencias_.proxima(chave);

    std::vector<int> linhas;
    for (int posicao : OrdemPorChave(central, chaveCentral_)) {
        Posiciona(central, posicao);
        bool igual = true;
        for (std::size_t i = 0; i < campos_.size() && igual; ++i)
            igual = Leitura(central.fieldByName(campos_[i].coluna), grupos[i]) == chave[i];
        if (igual) linhas.push_back(posicao);
    }
    // E.g. occurrence 1 with two matching rows edits the second; with only one it appends.
    if (ocorrencia < static_cast<int>(linhas.size())) {
        Posiciona(central, linhas[static_cast<std::size_t>(ocorrencia)]);
        central.edit();
    } else {
        central.append();
    }
}

int CasamentoMemoria::posicao(db::Query& central, const std::vector<int>& candidatos,
                              db::Query& pdv) {
    std::vector<db::Value> chave;
    std::vector<db::FieldGroup> grupos;
    LeChave(campos_, central, pdv, chave, grupos);
    const int ocorrencia = ocorrencias_.proxima(chave);

    std::vector<std::pair<std::int64_t, int>> linhas;
    for (int posicao : candidatos) {
        Posiciona(central, posicao);
        bool igual = true;
        for (std::size_t i = 0; i < campos_.size() && igual; ++i)
            igual = Leitura(central.fieldByName(campos_[i].coluna), grupos[i]) == chave[i];
        if (igual) linhas.emplace_back(central.fieldByName(chaveCentral_).asLargeInt(), posicao);
    }
    // Only the central key orders the matches; equal keys keep candidate order. Central is left on
    // the last candidate visited, not on the returned row.
    std::stable_sort(linhas.begin(), linhas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (ocorrencia < static_cast<int>(linhas.size()))
        return linhas[static_cast<std::size_t>(ocorrencia)].second;
    return -1;
}

// A linear walk from the first row; with no match the dataset ends at eof().
bool Localiza(db::Query& dataset, const std::string& chave, std::int64_t valor) {
    for (dataset.first(); !dataset.eof(); dataset.next())
        if (dataset.fieldByName(chave).asLargeInt() == valor) return true;
    return false;
}

}  // namespace pdv
