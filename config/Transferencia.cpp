/*
 * Copies rows field by field between datasets, moves whole tables into the PDV connection, and
 * offers small helpers for deleting a record, reopening the change list for a version and driving
 * the front end's progress bar. CopiaRegistro walks the target's fields and skips names on the
 * ignore list (compared without case) or missing from the source. It writes only values that
 * differ and reports a failure through a text plus an alert that a live SemAlertaDeCopia on the
 * thread silences. CopiaTabela streams server to server when the source statement has no
 * parameters, else loads the opened dataset. IniciaProgresso sets the range that AvancaProgresso
 * then steps through.
 */
#include "config/Transferencia.h"

#include <cmath>
#include <exception>

#include "config/DataModules.h"
#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/BulkLoader.h"
#include "db/SqlText.h"

namespace pdv {

namespace {

// Each case reads the source and target in the same representation and calls a setter only when
// they differ, so an unchanged row leaves the target field untouched.
void copiaCampo(db::Field& destino, const db::Field& origem) {
    switch (destino.group()) {
        case db::FieldGroup::Text:
        case db::FieldGroup::Bytes: {
            // Views are compared without copying the text; when either side is Boolean, both go
            // through asString instead.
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
// Count of SemAlertaDeCopia guards alive on this thread. Each guard adds one and removes one, so
// nested guards work, and any nonzero count suppresses the alert in CopiaRegistro.
thread_local int semAlerta = 0;
}  // namespace

SemAlertaDeCopia::SemAlertaDeCopia() { ++semAlerta; }
SemAlertaDeCopia::~SemAlertaDeCopia() { --semAlerta; }

bool CopiaRegistro(db::Query& destino, db::Query& origem, const ListaIgnora& ignora,
                   std::string& falha) {
    // Declared outside the try so that the catch can name the field whose copy threw.
    std::string campo;
    try {
        for (db::Field& d : destino.fields()) {
            campo = d.name();
            if (CampoIgnorado(campo, ignora)) continue;
            const db::Field* o = origem.findField(campo);
            if (!o) continue;
            copiaCampo(d, *o);
        }
        // Fields are written in order, so when one throws, the fields copied before it keep their
        // new values.
        return true;
    } catch (const std::exception& e) {
        falha = campo + " - " + e.what();
        if (semAlerta == 0) frontEnd().showAlert(campo, TTipoAlerta::TAPressioneESC, "", "");
        return false;
    }
}

bool CampoIgnorado(const std::string& campo, const ListaIgnora& ignora) {
    for (const auto& item : ignora)
        if (db::equalsIgnoreCase(campo, item)) return true;
    return false;
}

void AdicionaTexto(const std::string& texto, ListaIgnora& lista) { lista.push_back(texto); }

bool CopiaTabela(const std::string& tabela, db::Query& origem) {
    std::int64_t linhas = 0;
    try {
        db::BulkLoader carregador(DM1().ConPDV);
        carregador.setTableName(tabela);
        origem.close();
        origem.deleteWhere();
        // loadFromQuery sends the statement text as it is, so a statement with parameters is
        // opened with its bound values and loaded row by row instead.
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
        // Any failure is logged and turned into false. Nothing is rethrown.
        GravaLog("CopiaTabela", e.what());
        return false;
    }
}

void ApagaRegistro(db::Query& dataset) {
    try {
        // An empty dataset has nothing to delete. Errors are logged under this fixed tag whatever
        // the caller, and never rethrown.
        if (dataset.isEmpty()) return;
        dataset.deleteRecord();
        dataset.applyUpdates();
    } catch (const std::exception& e) {
        GravaLog("RecebeCheque", dataset.name() + " - " + e.what());
    }
}

void AbreAlteracoes(db::Query& alteracoes, int versao) {
    // Closed first so that the new version number is in place when the query opens again.
    alteracoes.close();
    alteracoes.param("id").setInteger(versao);
    alteracoes.open();
}

void IniciaProgresso(db::Query& dataset) {
    frontEnd().setProgressPosition(0);
    // The maximum is the record count, so each AvancaProgresso call stands for one record.
    frontEnd().setProgressMax(dataset.recordCount());
}

void AvancaProgresso() {
    frontEnd().setProgressPosition(frontEnd().progressPosition() + 1);
    // Lets the front end repaint between records.
    frontEnd().processEvents();
}

}  // namespace pdv
