#include "motor/Conexao.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "config/AppPaths.h"
#include "config/FrontEnd.h"
#include "config/Log.h"
#include "config/Settings.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "motor/SessaoPDV.h"

namespace pdv {

void ConfiguraConexao(db::Connection& c, const ConfigConexao& config) {
    c.setUsername(config.login);
    c.setPassword(config.senhaEfetiva());
    c.setPort(config.portaNumero());
    c.setConnectTimeout(config.timeoutSegundos());
    c.setStatementTimeout(config.timeoutComandoSegundos());
    c.setSslMode(config.sslmode);
    c.setSslRootCert(config.sslrootcert);
}

bool ConectaBancoServidor(const PassoEsquema& atualizaEsquema) {
    TDM1& dm = DM1();
    const Settings settings = LeSettings(CaminhoArquivoIni());
    // A value no connection may take stops start-up here, before any password goes out.
    ValidaSettings(settings);
    dm.configPDV = settings.pdv;
    dm.configSincronismo = settings.sincronismo;
    try {
        const ConfigCentral& c = settings.central;
        dm.ZConnection1.disconnect();
        dm.ZConnection1.setServer(c.host);
        dm.ZConnection1.setDatabase(c.nome);
        ConfiguraConexao(dm.ZConnection1, c);
        dm.ZConnection1.connect();
        AtivarDB(0);
        if (atualizaEsquema) atualizaEsquema(dm.ZConnection1);
        return true;
    } catch (const std::exception& e) {
        frontEnd().showAlert(e.what(), TTipoAlerta::TAPressioneESC, "", "");
        frontEnd().showAlert(kMensagemSemConexao, TTipoAlerta::TAPressioneESC, "", "");
        return false;
    }
}

void AtivarDB(int codfuncionario) {
    try {
        TDMConexao& dmc = DMConexao();
        dmc.DBPostgres.disconnect();
        // Everything the central connection was given, its user included (the password belongs
        // to that user), under the module's own application name.
        const std::string aplicacao = dmc.DBPostgres.applicationName();
        dmc.DBPostgres.copyParametersFrom(DM1().ZConnection1);
        dmc.DBPostgres.setApplicationName(aplicacao);
        dmc.DBPostgres.connect();

        dmc.QFuncionarioLogado.close();
        dmc.QFuncionarioLogado.deleteWhere();
        dmc.QFuncionarioLogado.addWhere("codfuncionario = " + std::to_string(codfuncionario));
        dmc.QFuncionarioLogado.open();
        for (db::Query* q : {&dmc.QConfiguracao, &dmc.QConfiguracaoNFCe, &dmc.TabEmitente}) {
            q->close();
            q->open();
        }
    } catch (const std::exception& e) {
        GravaLogDetalhado("ConexaoBanco", "", "AtivarDB", e.what(), true);
    }
}

namespace {

// Which database a connection reached: the server's system identifier and the database oid.
struct IdentidadeBanco {
    std::string sistema;
    std::string oid;
    bool operator==(const IdentidadeBanco&) const = default;
};

IdentidadeBanco Identidade(db::Connection& c) {
    const db::Result r = c.exec(
        "select (select system_identifier from pg_control_system())::text, d.oid::text "
        "from pg_database d where d.datname = current_database()");
    return {r.value(0, 0), r.value(0, 1)};
}

// The databases reached in this pass over the roster, with the roster key that reached them.
struct Alcancado {
    IdentidadeBanco banco;
    std::string chave;  // ip + NUL + nomedb
};
std::vector<Alcancado> alcancados;
// Roster keys that more than one row holds: how often each was reached in this pass, and by
// which position of a pass served side by side (where a row may reach its database twice,
// for its import and then for its export).
struct ChaveRepetida {
    int vezes = 0;
    int posicao = -1;
};
std::map<std::string, ChaveRepetida> chavesRepetidas;
// Workers serving PDVs side by side share the pass.
std::mutex mutexPassagem;
// Rows served side by side claim their databases in roster order: positions of the pass whose
// claim is decided (a row outside a pass has position -1).
std::condition_variable claimDecidido;
std::set<int> posicoesDecididas;

void DecidePosicao(int posicao) {
    if (posicao < 0) return;
    {
        std::lock_guard<std::mutex> trava(mutexPassagem);
        posicoesDecididas.insert(posicao);
    }
    claimDecidido.notify_all();
}

bool AnterioresDecididas(int posicao) {
    for (int p = 0; p < posicao; ++p)
        if (!posicoesDecididas.count(p)) return false;
    return true;
}

// Whether the row at `posicao` may have a key that several rows hold: the first row to reach
// it keeps it for the pass.
bool ReivindicaChave(ChaveRepetida& r, int posicao) {
    if (posicao < 0) return ++r.vezes == 1;
    if (r.vezes == 0) {
        r.vezes = 1;
        r.posicao = posicao;
    }
    return r.posicao == posicao;
}

std::string Chave(const std::string& ip, const std::string& nomedb) { return ip + '\0' + nomedb; }

std::string RotuloPDV(const std::string& rotulo, const std::string& ip, const std::string& nomedb) {
    return rotulo + " IP: " + ip + " NOMEDB: " + nomedb;
}

// Tables every PDV database holds and that the runs read before anything else; a database
// without them is not a PDV database (or was never prepared) and gets nothing from a run.
constexpr const char* kTabelasPDV[] = {"configuracao", "caixa", "venda", "movimentoacumulado"};

std::string TabelasAusentes(db::Connection& c) {
    std::string lista;
    for (const char* t : kTabelasPDV) lista += std::string(lista.empty() ? "" : ",") + t;
    const db::Result r = c.exec(
        "select coalesce(string_agg(t, ', ' order by n), '') from unnest(string_to_array($1, "
        "',')) with ordinality as a(t, n) where to_regclass(quote_ident(t)) is null",
        {lista});
    return r.value(0, 0);
}

// Why ConPDV, just connected to `chave`, must not be written to; no text when it may.
struct Recusa {
    RecusaPDV tipo = RecusaPDV::NaoPreparado;
    std::string motivo;
};

Recusa MotivoRecusa(SessaoPDV& s, const std::string& chave) {
    const IdentidadeBanco banco = Identidade(s.conPDV());
    if (banco == Identidade(s.central()))
        return {RecusaPDV::NaoPreparado,
                "o banco de dados do PDV é o banco central; nada foi gravado nele"};
    std::unique_lock<std::mutex> trava(mutexPassagem);
    // A database that two rows reach goes to the first of them, as one row after another.
    claimDecidido.wait(trava, [&s] { return AnterioresDecididas(s.posicao()); });
    auto repetida = chavesRepetidas.find(chave);
    if (repetida != chavesRepetidas.end() && !ReivindicaChave(repetida->second, s.posicao()))
        return {RecusaPDV::Repetido,
                "outra linha do cadastro de caixas já alcançou este banco de dados nesta "
                "passagem; nada foi gravado nele"};
    for (const Alcancado& a : alcancados) {
        if (a.banco == banco && a.chave != chave) {
            const auto sep = a.chave.find('\0');
            return {RecusaPDV::Repetido,
                    "o mesmo banco de dados já foi alcançado nesta passagem por IP: " +
                        a.chave.substr(0, sep) + " NOMEDB: " + a.chave.substr(sep + 1) +
                        "; nada foi gravado nele"};
        }
    }
    if (std::none_of(alcancados.begin(), alcancados.end(),
                     [&](const Alcancado& a) { return a.banco == banco; }))
        alcancados.push_back({banco, chave});
    return {};
}

// Connects the session's PDV connection; with `exigeTabelas` also requires the tables the runs
// read.
bool Conecta(SessaoPDV& s, bool exigeTabelas) {
    const std::string& ip = s.pdv().ip;
    const std::string& nomedb = s.pdv().nomedb;
    s.frontEnd().pdvEmTrabalho(ip, nomedb);
    TDM1& dm = s.dm1();
    Recusa recusa;
    bool alcancado = false;
    try {
        dm.ConPDV.disconnect();
        dm.ConPDV.setServer(ip);
        dm.ConPDV.setDatabase(nomedb);
        ConfiguraConexao(dm.ConPDV, dm.configPDV);
        dm.ConPDV.connect();
        recusa = MotivoRecusa(s, Chave(ip, nomedb));
        if (recusa.motivo.empty() && exigeTabelas) {
            const std::string ausentes = TabelasAusentes(dm.ConPDV);
            if (!ausentes.empty())
                recusa = {RecusaPDV::NaoPreparado,
                          "banco de dados do PDV sem as tabelas " + ausentes + "; PDV ignorado"};
        }
        alcancado = true;
    } catch (const std::exception& e) {
        recusa.motivo = e.what();
    }
    DecidePosicao(s.posicao());
    if (recusa.motivo.empty()) return true;
    dm.ConPDV.disconnect();
    if (alcancado) s.frontEnd().pdvRecusado(recusa.tipo);
    GravaLog(RotuloPDV("ConectaBancoPDV", ip, nomedb), recusa.motivo);
    return false;
}

}  // namespace

PosicaoNaPassagem::~PosicaoNaPassagem() { DecidePosicao(posicao_); }

void IniciaPassagemPDV() {
    std::lock_guard<std::mutex> trava(mutexPassagem);
    posicoesDecididas.clear();
    alcancados.clear();
    chavesRepetidas.clear();
    db::Query& roster = DM1().QListaCaixa;
    if (!roster.active()) return;
    std::map<std::string, int> linhas;
    for (roster.first(); !roster.eof(); roster.next())
        ++linhas[Chave(roster.fieldByName("ip").asString(),
                       roster.fieldByName("nomedb").asString())];
    roster.first();
    for (const auto& [chave, n] : linhas)
        if (n > 1) chavesRepetidas[chave] = {};
}

PDVNaExecucao PDVDaLinha(db::Query& roster) {
    return {roster.fieldByName("codcaixa").asInteger(),
            roster.fieldByName("numerocaixa").asString(), roster.fieldByName("ip").asString(),
            roster.fieldByName("nomedb").asString()};
}

std::vector<PDVNaExecucao> PDVsDoRoster(db::Query& roster) {
    std::vector<PDVNaExecucao> pdvs;
    for (roster.first(); !roster.eof(); roster.next()) pdvs.push_back(PDVDaLinha(roster));
    return pdvs;
}

bool ConectaBancoPDV(SessaoPDV& s) { return Conecta(s, true); }

void AtualizaBancosPDV(const PassoEsquema& atualizaEsquema) {
    TDM1& dm = DM1();
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    ServePDVs(Fase::Atualizacao, PDVsDoRoster(dm.QListaCaixa),
              ParalelosDoCiclo(dm.QListaCaixa.recordCount()),
              [&atualizaEsquema](SessaoPDV& s) {
                  // The schema update may be what prepares the database, so its tables are not
                  // required.
                  if (!Conecta(s, false)) return true;
                  MostraStatus("Atualizando Banco de Dados");
                  try {
                      atualizaEsquema(s.conPDV());
                  } catch (const std::exception& e) {
                      // One database that cannot be updated (empty, not a PDV) keeps no other
                      // from it.
                      GravaLog(RotuloPDV("AtualizaBancosPDV", s.pdv().ip, s.pdv().nomedb),
                               e.what());
                  }
                  return true;
              });
    // PDVs served side by side were counted on the bar; the schema pass leaves it empty.
    frontEnd().setProgressPosition(0);
    MostraStatus("");
}

TravaSincronismo::TravaSincronismo() : conexao_(std::make_unique<db::Connection>()) {
    try {
        conexao_->copyParametersFrom(DM1().ZConnection1);
        conexao_->setApplicationName("ValdrinoExportadorPDV");
        // Only keep-alives run here: one that takes longer is not coming.
        conexao_->setStatementTimeout(kTravaRespostaSegundos);
        conexao_->connect();
        // Before the lock is taken, so that no session ever holds it without them. Settings the
        // server does not know are left out instead of failing.
        const std::string ociosa = std::to_string(kTravaOciosaSegundos) + "s";
        conexao_->exec(
            "select set_config(s.name, v.valor, false) from (values "
            "('idle_session_timeout', $1), ('idle_in_transaction_session_timeout', $1), "
            "('tcp_keepalives_idle', '30'), ('tcp_keepalives_interval', '10'), "
            "('tcp_keepalives_count', '3')) as v(nome, valor) "
            "join pg_settings s on s.name = v.nome",
            {ociosa});
        const db::Result r = conexao_->exec("select pg_try_advisory_lock($1::bigint)",
                                            {std::to_string(kChaveTravaSincronismo)});
        obtida_ = std::string(r.value(0, 0)) == "t";
        if (!obtida_) erro_ = kMensagemOutraInstanciaSincronizando;
    } catch (const std::exception& e) {
        erro_ = std::string("Não foi possível obter a trava de sincronismo no banco central: ") +
                e.what();
    }
    // Only the session that holds the lock is kept; ending it frees the lock.
    if (!obtida_) {
        conexao_->disconnect();
        return;
    }
    batimento_ = std::thread([this] { mantemSessao(); });
}

TravaSincronismo::~TravaSincronismo() {
    if (batimento_.joinable()) {
        {
            std::lock_guard<std::mutex> trava(mutex_);
            encerrando_ = true;
        }
        acorda_.notify_all();
        batimento_.join();
    }
    conexao_->disconnect();
}

std::string TravaSincronismo::perdida() const {
    std::lock_guard<std::mutex> trava(mutex_);
    return perdida_;
}

void TravaSincronismo::mantemSessao() {
    std::unique_lock<std::mutex> trava(mutex_);
    while (!acorda_.wait_for(trava, std::chrono::seconds(kTravaBatimentoSegundos),
                             [this] { return encerrando_; })) {
        trava.unlock();
        std::string falha;
        // A session that broke is never opened again here: a new one would not hold the lock.
        if (!conexao_->connected()) {
            falha = "a conexão da trava com o banco central caiu";
        } else {
            try {
                conexao_->exec("select 1");
            } catch (const std::exception& e) {
                // An error the server answered with leaves the session, and the lock, in place.
                if (!conexao_->connected()) falha = e.what();
            }
        }
        trava.lock();
        if (!falha.empty()) {
            perdida_ = falha;
            return;
        }
    }
}

namespace {
void carimba(db::Query& q, int codcaixa) {
    q.param("codcaixa").setInteger(codcaixa);
    q.execute();
}
}  // namespace

void AtualizaDataHoraExportacao(SessaoPDV& s) {
    carimba(s.dm1().QAtualizaDataHoraExportacao, s.codcaixa());
}
void AtualizaDataHoraImportacao(SessaoPDV& s) {
    carimba(s.dm1().QAtualizaDataHoraImportacao, s.codcaixa());
}

}  // namespace pdv
