#pragma once
// The data modules: the connections and the queries that every run shares, one global
// instance each, created at start-up in a fixed order and kept until exit.
#include <memory>

#include "config/Settings.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

// Central connection, current PDV connection, roster, interval and stamps.
class TDM1 {
public:
    TDM1();

    db::Connection ZConnection1;  // central database
    db::Connection ConPDV;        // the PDV being worked on
    db::Query QListaCaixa;
    db::Query QConfiguracao2Tempo;
    db::Query QAtualizaDataHoraExportacao;
    db::Query QAtualizaDataHoraImportacao;

    // The PDV connection parameters read at start-up (the same for every PDV).
    ConfigPDV configPDV;
    // The [sincronismo] section read at start-up.
    ConfigSincronismo configSincronismo;
};

// Second central connection, used by the stock and lot statements of the import.
class TDMConexao {
public:
    TDMConexao();

    db::Connection DBPostgres;
    db::Query QFuncionarioLogado;
    db::Query QConfiguracao;
    db::Query QConfiguracaoNFCe;
    db::Query TabEmitente;
};

TDM1& DM1();
TDMConexao& DMConexao();
bool DMConexaoExiste();

// Creates the data modules in start-up order (DMConexao before DM1) and frees them.
void CriaDataModules();
void LiberaDataModules();

}  // namespace pdv
