/*
 * Connects the central database from the settings file, copies that connection's parameters onto a
 * second central connection, and points the PDV connection at one roster row at a time.
 * ConectaBancoServidor comes first: it stores configPDV, which ConectaBancoPDV reads, and connects
 * ZConnection1, which AtivarDB copies. AtualizaBancosPDV walks the roster through ConectaBancoPDV
 * and brings each reached database's schema up to date with AtualizaBanco, reusing the single
 * ConPDV connection row after row. Failures become front-end alerts or log entries, and the
 * boolean results tell callers whether a connection came up.
 */
#include "config/Conexao.h"

#include "app/shell/FrontEnd.h"
#include "config/AppPaths.h"
#include "config/DataModules.h"
#include "config/Log.h"
#include "config/Settings.h"
#include "schema/AtualizaBanco.h"

namespace pdv {

bool ConectaBancoServidor() {
    TDM1& dm = DM1();
    // The path comes from PastaDados, so a folder override must be set before this call to be read
    // here.
    const Settings settings = LeSettings(CaminhoArquivoIni());
    // A value no connection may take stops start-up here, before any password goes out.
    ValidaSettings(settings);
    // Stored before the try, so the PDV parameters are in place even when the central connection
    // then fails.
    dm.configPDV = settings.pdv;
    dm.configSincronismo = settings.sincronismo;
    // The try starts after validation, so any exception ValidaSettings raises reaches the caller
    // instead of the two alerts below.
    try {
        const ConfigCentral& c = settings.central;
        const std::string senha = c.senhaEfetiva();
        dm.ZConnection1.disconnect();
        dm.ZConnection1.setServer(c.host);
        dm.ZConnection1.setPassword(senha);
        dm.ZConnection1.setUsername(c.login);
        dm.ZConnection1.setDatabase(c.nome);
        dm.ZConnection1.setPort(c.portaNumero());
        dm.ZConnection1.setConnectTimeout(c.timeoutSegundos());
        dm.ZConnection1.setSslMode(c.sslmode);
        dm.ZConnection1.setSslRootCert(c.sslrootcert);
        dm.ZConnection1.setStatementTimeout(c.timeoutComandoSegundos());
        dm.ZConnection1.connect();
        // AtivarDB reads ZConnection1's parameters back, so it must follow connect; it logs its
        // own failures, so a true result here does not mean DBPostgres is open.
        AtivarDB(0);
        AtualizaBanco(dm.ZConnection1);
        return true;
    } catch (const std::exception& e) {
        // The exception's text is shown first, then the fixed message; the answers of both alerts
        // are ignored.
        frontEnd().showAlert(e.what(), TTipoAlerta::TAPressioneESC, "", "");
        frontEnd().showAlert(kMensagemSemConexao, TTipoAlerta::TAPressioneESC, "", "");
        return false;
    }
}

void AtivarDB(int codfuncionario) {
    try {
        TDMConexao& dmc = DMConexao();
        // Parameters are read back from the live central connection rather than from the settings,
        // so both connections get exactly the same values.
        const db::Connection& central = DM1().ZConnection1;
        dmc.DBPostgres.disconnect();
        dmc.DBPostgres.setDatabase(central.database());
        dmc.DBPostgres.setPort(central.port());
        dmc.DBPostgres.setPassword(central.password());
        dmc.DBPostgres.setServer(central.server());
        // The same user as the central connection: its password belongs to that user.
        dmc.DBPostgres.setUsername(central.username());
        dmc.DBPostgres.setConnectTimeout(central.connectTimeout());
        dmc.DBPostgres.setSslMode(central.sslMode());
        dmc.DBPostgres.setSslRootCert(central.sslRootCert());
        dmc.DBPostgres.setStatementTimeout(central.statementTimeout());
        dmc.DBPostgres.connect();

        dmc.QFuncionarioLogado.close();
        dmc.QFuncionarioLogado.deleteWhere();
        // The filter is rebuilt on each call; with 0, as at start-up, the condition reads
        // "codfuncionario = 0".
        dmc.QFuncionarioLogado.addWhere("codfuncionario = " + std::to_string(codfuncionario));
        dmc.QFuncionarioLogado.open();
        // Each query is closed and reopened so it reads through the connection just made.
        for (db::Query* q : {&dmc.QConfiguracao, &dmc.QConfiguracaoNFCe, &dmc.TabEmitente}) {
            q->close();
            q->open();
        }
    } catch (const std::exception& e) {
        GravaLogDetalhado("ConexaoBanco", "", "AtivarDB", e.what(), true);
    }
}

bool ConectaBancoPDV(const std::string& ip, const std::string& nomedb) {
    TDM1& dm = DM1();
    try {
        dm.ConPDV.disconnect();
        dm.ConPDV.setServer(ip);
        // Login, password, port, timeouts and SSL come from configPDV and are the same for every
        // PDV; only server and database come from the roster row.
        dm.ConPDV.setPassword(dm.configPDV.senhaEfetiva());
        dm.ConPDV.setUsername(dm.configPDV.login);
        dm.ConPDV.setDatabase(nomedb);
        dm.ConPDV.setPort(dm.configPDV.portaNumero());
        dm.ConPDV.setConnectTimeout(dm.configPDV.timeoutSegundos());
        dm.ConPDV.setSslMode(dm.configPDV.sslmode);
        dm.ConPDV.setSslRootCert(dm.configPDV.sslrootcert);
        dm.ConPDV.setStatementTimeout(dm.configPDV.timeoutComandoSegundos());
        dm.ConPDV.connect();
        return true;
    } catch (const std::exception& e) {
        // The log label carries the row's ip and nomedb, so an unreachable PDV can be identified
        // in the log.
        GravaLog("ConectaBancoPDV IP: " + ip + " NOMEDB: " + nomedb, e.what());
        return false;
    }
}

void AtualizaBancosPDV() {
    TDM1& dm = DM1();
    // Refreshed first, so the pass sees the roster as it is now.
    dm.QListaCaixa.refresh();
    for (dm.QListaCaixa.first(); !dm.QListaCaixa.eof(); dm.QListaCaixa.next()) {
        // Checked before each row: rows after a stop request are left for the next pass.
        if (frontEnd().stopRequested()) break;
        const std::string nomedb = dm.QListaCaixa.fieldByName("nomedb").asString();
        const std::string ip = dm.QListaCaixa.fieldByName("ip").asString();
        // A row whose database cannot be reached is skipped; ConectaBancoPDV has already logged
        // why.
        if (ConectaBancoPDV(ip, nomedb)) {
            frontEnd().setStatus("Atualizando Banco de Dados");
            frontEnd().processEvents();
            AtualizaBanco(dm.ConPDV);
        }
    }
    // Cleared also when the loop ended on a stop request.
    frontEnd().setStatus("");
    frontEnd().processEvents();
}

namespace {
// Binds the PDV's code to the query's codcaixa parameter and executes it; which stamp gets written
// depends only on the query passed in.
void carimba(db::Query& q, int codcaixa) {
    q.param("codcaixa").setInteger(codcaixa);
    q.execute();
}
}  // namespace

void AtualizaDataHoraExportacao(int codcaixa) { carimba(DM1().QAtualizaDataHoraExportacao, codcaixa); }
void AtualizaDataHoraImportacao(int codcaixa) { carimba(DM1().QAtualizaDataHoraImportacao, codcaixa); }

}  // namespace pdv
