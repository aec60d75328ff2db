#include "schema/AtualizaBanco.h"

#include <stdexcept>
#include <string>

#include "config/FrontEnd.h"
#include "config/Settings.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/Script.h"
#include "schema/Catalogue.h"

namespace pdv {

namespace {

const char* kQVersaoBanco = "select codconfiguracao, versaobanco from configuracao";

void declaraCampos(db::Query& q) {
    q.declareFields({{"codconfiguracao", db::FieldType::Integer},
                     {"versaobanco", db::FieldType::String}});
}

}  // namespace

int LeVersaoBanco(db::Connection& conexao) {
    db::Query q(conexao, "QVersaoBanco");
    q.setSql(kQVersaoBanco);
    declaraCampos(q);
    q.open();
    const std::string texto = q.fieldByName("versaobanco").asString();
    if (texto.empty()) return -1;
    // Leading blanks and a sign are accepted, nothing after the digits; the settings' message
    // when it is not an integer.
    return ConverteInteiro(texto);
}

void AplicaAtualizacoes(db::Connection& conexao, int versao) {
    const TSqlS& lista = AtualizacaoBanco1().ListaAtualizacoes;
    const int ultima = lista.Count() - 1;
    if (versao >= ultima) return;

    db::Query QVersaoBanco(conexao, "QVersaoBanco");
    QVersaoBanco.setSql(kQVersaoBanco);
    declaraCampos(QVersaoBanco);
    db::Script QExecutaComando(conexao);
    QExecutaComando.setErrorHandler(
        [](const db::ScriptStatement&, const db::Error&) { return db::ErrorAction::Continue; });

    try {
        QVersaoBanco.open();
        for (int i = versao + 1; i <= ultima; ++i) {
            frontEnd().processEvents();
            if (frontEnd().stopRequested()) return;  // the stored version is where to resume
            try {
                QExecutaComando.setSql(lista.SQLBanco(i).text());
                QExecutaComando.execute();
            } catch (...) {
                // An entry counts as applied whatever happened inside it.
            }
            // The version is written at once, so an interrupted run resumes after it.
            QVersaoBanco.edit();
            QVersaoBanco.fieldByName("versaobanco").setInteger(i);
            QVersaoBanco.applyUpdates();
        }
    } catch (...) {
        // Writing the version failed: stop here; the next call repeats this entry.
    }
}

void AtualizaBanco(const db::Connection& conexao) {
    db::Connection ConnectLocal;
    ConnectLocal.copyParametersFrom(conexao);
    ConnectLocal.connect();
    const int versao = LeVersaoBanco(ConnectLocal);
    AplicaAtualizacoes(ConnectLocal, versao);
    ConnectLocal.disconnect();
}

}  // namespace pdv
