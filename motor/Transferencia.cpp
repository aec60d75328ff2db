#include "motor/Transferencia.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/BulkLoader.h"
#include "db/SqlText.h"
#include "motor/DataModules.h"

namespace pdv {

namespace {

void copiaCampo(db::Field& destino, const db::Field& origem) {
    switch (destino.group()) {
        case db::FieldGroup::Text:
        case db::FieldGroup::Bytes: {
            if (origem.type() != db::FieldType::Boolean && destino.type() != db::FieldType::Boolean) {
                // Compared in place: most rows are unchanged.
                const auto v = origem.view();
                const auto atual = destino.view();
                if (v.value_or(std::string_view()) != atual.value_or(std::string_view()))
                    destino.setString(std::string(v.value_or(std::string_view())));
                break;
            }
            const std::string v = origem.asString();
            if (v != destino.asString()) destino.setString(v);
            break;
        }
        case db::FieldGroup::Integer: {
            const std::int32_t v = origem.asInteger();
            if (v != destino.asInteger()) destino.setInteger(v);
            break;
        }
        case db::FieldGroup::Boolean: {
            const bool v = origem.asBoolean();
            if (v != destino.asBoolean()) destino.setBoolean(v);
            break;
        }
        case db::FieldGroup::Floating: {
            const double v = origem.asFloat();
            const double atual = destino.asFloat();
            // A comparison with NaN on either side counts as different.
            if (std::isnan(v) || std::isnan(atual) || v != atual) destino.setFloat(v);
            // Zero next to zero: a NULL target must not survive next to a zero or NULL source.
            if (origem.asFloat() == 0.0 && destino.asFloat() == 0.0) destino.setFloat(0.0);
            break;
        }
        case db::FieldGroup::DateTime: {
            const db::DateTime v = origem.asDateTime();
            if (v != destino.asDateTime()) destino.setDateTime(v);
            break;
        }
        case db::FieldGroup::Other: {
            const db::Value v = origem.value();
            if (v != destino.value()) destino.setValue(v);
            break;
        }
    }
}

}  // namespace

bool CopiaRegistro(db::Query& destino, db::Query& origem, const ListaIgnora& ignora) {
    std::string falha;
    return CopiaRegistro(destino, origem, ignora, falha);
}

namespace {
// Per thread: a scope that silences the copy's alert covers the copies of its own thread only.
thread_local int semAlerta = 0;
}  // namespace

SemAlertaDeCopia::SemAlertaDeCopia() { ++semAlerta; }
SemAlertaDeCopia::~SemAlertaDeCopia() { --semAlerta; }

namespace {

// Which field of the source each field of the target takes, worked out once per pair of field
// sets (and ignore list) instead of by name for every row.
struct ParesDeCampos {
    const db::Query* destino = nullptr;
    std::uint64_t serialDestino = 0;
    const db::Query* origem = nullptr;
    std::uint64_t serialOrigem = 0;
    ListaIgnora ignora;
    std::vector<std::pair<std::size_t, std::size_t>> pares;  // target field, source field
};

const std::vector<std::pair<std::size_t, std::size_t>>& paresDe(db::Query& destino,
                                                                 db::Query& origem,
                                                                 const ListaIgnora& ignora) {
    // A few recent pairs per thread, so no lock: a run copies between a handful of datasets at
    // a time. Each entry is keyed by the datasets' field serials, which no other open repeats,
    // so a dataset made where a freed one lived never takes its pairs.
    thread_local std::array<ParesDeCampos, 8> recentes;
    thread_local std::size_t proximo = 0;
    for (const ParesDeCampos& r : recentes)
        if (r.destino == &destino && r.serialDestino == destino.fieldsSerial() &&
            r.origem == &origem && r.serialOrigem == origem.fieldsSerial() && r.ignora == ignora)
            return r.pares;
    ParesDeCampos& novo = recentes[proximo];
    proximo = (proximo + 1) % recentes.size();
    novo = {&destino, destino.fieldsSerial(), &origem, origem.fieldsSerial(), ignora, {}};
    // Fields are built only when a dataset opens, which also gives them a new serial.
    std::vector<db::Field>& campos = destino.fields();
    for (std::size_t i = 0; i < campos.size(); ++i) {
        const std::string& nome = campos[i].name();
        if (CampoIgnorado(nome, ignora)) continue;
        if (const db::Field* o = origem.findField(nome))
            novo.pares.emplace_back(i, static_cast<std::size_t>(o - origem.fields().data()));
    }
    return novo.pares;
}

}  // namespace

bool CopiaRegistro(db::Query& destino, db::Query& origem, const ListaIgnora& ignora,
                   std::string& falha) {
    std::size_t atual = 0;
    try {
        std::vector<db::Field>& d = destino.fields();
        std::vector<db::Field>& o = origem.fields();
        for (const auto& [i, j] : paresDe(destino, origem, ignora)) {
            atual = i;
            copiaCampo(d[i], o[j]);
        }
        return true;
    } catch (const std::exception& e) {
        const std::string campo =
            atual < destino.fields().size() ? destino.fields()[atual].name() : std::string();
        falha = campo + " - " + e.what();
        if (semAlerta == 0) frontEnd().showAlert(campo, TTipoAlerta::TAPressioneESC, "", "");
        return false;
    }
}

bool CampoIgnorado(const std::string& campo, const ListaIgnora& ignora) {
    for (const auto& item : ignora) {
        if (!item.empty() && item.back() == '*') {
            const std::size_t n = item.size() - 1;
            if (campo.size() >= n && db::equalsIgnoreCase(std::string_view(campo).substr(0, n),
                                                          std::string_view(item).substr(0, n)))
                return true;
        } else if (db::equalsIgnoreCase(campo, item)) {
            return true;
        }
    }
    return false;
}

void AdicionaTexto(const std::string& texto, ListaIgnora& lista) { lista.push_back(texto); }

bool CopiaTabela(db::Connection& pdv, const std::string& tabela, db::Query& origem) {
    std::int64_t linhas = 0;
    try {
        db::BulkLoader carregador(pdv);
        carregador.setTableName(tabela);
        origem.close();
        origem.deleteWhere();
        if (db::parseParameters(origem.sql()).params.empty()) {
            // Streams server to server without holding the table in memory.
            linhas = carregador.loadFromQuery(origem.connection(), origem.sql());
        } else {
            origem.open();
            linhas = carregador.loadFromDataset(origem);
        }
        if (linhas > 0) frontEnd().linhasEnviadas(tabela, linhas);
        return true;
    } catch (const std::exception& e) {
        GravaLog("CopiaTabela", e.what());
        return false;
    }
}

void ApagaRegistro(db::Query& dataset) {
    try {
        if (dataset.isEmpty()) return;
        dataset.deleteRecord();
        dataset.applyUpdates();
    } catch (const std::exception& e) {
        GravaLog("RecebeCheque", dataset.name() + " - " + e.what());
    }
}

void AbreAlteracoes(db::Query& alteracoes, int versao) {
    alteracoes.close();
    alteracoes.param("id").setInteger(versao);
    alteracoes.open();
}

void IniciaProgresso(db::Query& dataset) {
    frontEnd().setProgressPosition(0);
    frontEnd().setProgressMax(dataset.recordCount());
}

void AvancaProgresso() {
    frontEnd().setProgressPosition(frontEnd().progressPosition() + 1);
    frontEnd().processEvents();
}

}  // namespace pdv
