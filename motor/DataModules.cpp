/*
 * Keeps one global TDMConexao and one TDM1 behind accessors that throw on a thread marked by
 * ThreadDeTrabalho, and builds per-worker copies of both in ContextoPDV. CriaDataModules makes
 * both; DM1() throws until then, while DMConexao() creates its module on first call.
 * LiberaDataModules calls DescartaContextos before freeing DM1 and then DMConexao. A ContextoPDV
 * copies the main central connection's parameters and the settings into its own modules, so the
 * main DM1 must exist when one is built or realigned.
 */
#include "motor/DataModules.h"

#include <stdexcept>

#include "motor/ReservaContextos.h"

namespace pdv {

namespace {
std::unique_ptr<TDMConexao> dmConexao;
std::unique_ptr<TDM1> dm1;
// Per thread: whether the thread is a worker, whose PDVs' statements go through their runs.
thread_local bool threadDeTrabalho = false;

// The flag is thread_local, so this throws only on the thread that holds a ThreadDeTrabalho; every
// other thread still reaches the globals.
void recusaNaThreadDeTrabalho() {
    if (threadDeTrabalho)
        throw std::logic_error("main data modules used on a worker thread; use the PDV's run");
}
}  // namespace

// The queries are bound to ZConnection1 here, so they run with whatever server, user and port it
// is later given; ConfiguraConexao overwrites the port and user set below.
TDM1::TDM1()
    : QListaCaixa(ZConnection1, "QListaCaixa"),
      QConfiguracao2Tempo(ZConnection1, "QConfiguracao2Tempo"),
      QAtualizaDataHoraExportacao(ZConnection1, "QAtualizaDataHoraExportacao"),
      QAtualizaDataHoraImportacao(ZConnection1, "QAtualizaDataHoraImportacao") {
    ZConnection1.setPort(5432);
    ZConnection1.setUsername("postgres");
    ConPDV.setPort(5432);
    ConPDV.setUsername("postgres");

    // Rows come ordered by numerocaixa; PDVsDoRoster and IniciaPassagemPDV walk them in this
    // order, so the positions of a pass follow it.
    QListaCaixa.setSql(
        "select c.codcaixa, c.numerocaixa, c.ip, c.pdvoffline, c.nomedb, c.datahoraexportacao, "
        "c.datahoraimportacao\n"
        "from caixa c\n"
        "inner join modeloserie ms on ms.codmodeloserie = c.codmodeloserie\n"
        "where ms.modelo = '65' and c.pdvoffline is true\n"
        "order by c.numerocaixa");
    QListaCaixa.declareFields({{"codcaixa", db::FieldType::Integer},
                               {"numerocaixa", db::FieldType::String},
                               {"ip", db::FieldType::String},
                               {"pdvoffline", db::FieldType::Boolean},
                               {"nomedb", db::FieldType::String},
                               {"datahoraexportacao", db::FieldType::DateTime},
                               {"datahoraimportacao", db::FieldType::DateTime}});

    QConfiguracao2Tempo.setSql("select * from configuracao2");
    QConfiguracao2Tempo.declareFields({{"temposincronismopdv", db::FieldType::Integer}});

    // The :codcaixa parameter is filled by carimba before execute; the stamp is the server's
    // now(), not the local clock.
    QAtualizaDataHoraExportacao.setSql(
        "update caixa set datahoraexportacao=now() where codcaixa=:codcaixa;");
    QAtualizaDataHoraImportacao.setSql(
        "update caixa set datahoraimportacao=now() where codcaixa=:codcaixa;");
}

TDMConexao::TDMConexao()
    : QFuncionarioLogado(DBPostgres, "QFuncionarioLogado"),
      QConfiguracao(DBPostgres, "QConfiguracao"),
      QConfiguracaoNFCe(DBPostgres, "QConfiguracaoNFCe"),
      TabEmitente(DBPostgres, "TabEmitente") {
    DBPostgres.setApplicationName("ValdrinoRetaguarda");
    DBPostgres.setPort(5432);
    DBPostgres.setUsername("postgres");
    QFuncionarioLogado.setSql(
        "select codfuncionario, codcidade, nome as nomefuncionario, cpf, rg, logradouro, "
        "numero, bairro, cep, telefone as telefone01, celular as telefone02, email, "
        "datanascimento, usuario, senha, administrador\n"
        "FROM funcionario f\n"
        "where usuario = :usuario and senha = :senha");
    QConfiguracao.setSql("select * from configuracao c1, configuracao2 c2");
    QConfiguracaoNFCe.setSql("select * FROM configuracaonfce");
    TabEmitente.setSql(
        "select * from emitente e\n"
        "inner join cidade c on c.codcidade=e.codcidade\n"
        "inner join regimetributario rg on rg.codregime=e.codregime");
}

TDM1& DM1() {
    recusaNaThreadDeTrabalho();
    // Unlike DMConexao(), this never creates the module: CriaDataModules must have run first.
    if (!dm1) throw std::logic_error("DM1 does not exist");
    return *dm1;
}

TDMConexao& DMConexao() {
    recusaNaThreadDeTrabalho();
    if (!dmConexao) dmConexao = std::make_unique<TDMConexao>();
    return *dmConexao;
}

void CriaDataModules() {
    dmConexao = std::make_unique<TDMConexao>();
    dm1 = std::make_unique<TDM1>();
}

void LiberaDataModules() {
    DescartaContextos();
    dm1.reset();
    dmConexao.reset();
}

ContextoPDV::ContextoPDV()
    : dmConexao_(std::make_unique<TDMConexao>()), dm1_(std::make_unique<TDM1>()) {
    alinhaComPrincipal();
}

void ContextoPDV::alinhaComPrincipal() {
    if (!pdv::dm1) throw std::logic_error("DM1 does not exist");
    const TDM1& principal = *pdv::dm1;
    db::Connection& central = dm1_->ZConnection1;
    db::Connection& retaguarda = dmConexao_->DBPostgres;
    // A session already open with the same parameters as the main central connection is kept open;
    // only one opened with other parameters is closed before the copy.
    for (db::Connection* c : {&central, &retaguarda})
        if (c->connected() && !c->sameParametersAs(principal.ZConnection1)) c->disconnect();
    central.copyParametersFrom(principal.ZConnection1);
    dm1_->configPDV = principal.configPDV;
    dm1_->configSincronismo = principal.configSincronismo;
    // As AtivarDB points it: the central connection's parameters under the module's own name.
    const std::string aplicacao = retaguarda.applicationName();
    retaguarda.copyParametersFrom(principal.ZConnection1);
    retaguarda.setApplicationName(aplicacao);
    // A context kept from an earlier pass must not point at that pass's shared reads; the run that
    // serves it sets them again.
    leituras_ = nullptr;
}

ContextoPDV::~ContextoPDV() = default;

ThreadDeTrabalho::ThreadDeTrabalho() { threadDeTrabalho = true; }
ThreadDeTrabalho::~ThreadDeTrabalho() { threadDeTrabalho = false; }

}  // namespace pdv
