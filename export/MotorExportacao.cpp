#include "export/MotorExportacao.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Error.h"
#include "db/Script.h"
#include "db/SqlText.h"
#include "export/CargasParalelas.h"
#include "export/CopiaEmConjunto.h"
#include "export/CopiaEmLotes.h"
#include "export/Exportacao.h"
#include "export/LacunasAbertas.h"
#include "export/LeituraCompartilhada.h"
#include "export/LoteIncremental.h"
#include "export/PassosDeLinha.h"
#include "export/Retencao.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"

namespace pdv {

namespace {

// The logs the version statements read, in their order: every slot's, and regimetributario,
// which no PDV table follows but the statements have always carried, after caixa.
struct LogLido {
    std::string log, coluna;
};
const std::vector<LogLido>& logsLidos() {
    static const std::vector<LogLido> logs = [] {
        std::vector<LogLido> r;
        for (const DescricaoSlot& d : kSlots) {
            r.push_back({d.log, d.coluna});
            if (std::string(d.log) == kSlots[SCaixa].log)
                r.push_back({"regimetributario", "versao_regimetributario"});
        }
        return r;
    }();
    return logs;
}

std::string sqlVersaoCentral() {
    std::string sql = "SELECT";
    bool primeiro = true;
    for (const LogLido& l : logsLidos()) {
        sql += primeiro ? " " : ", ";
        primeiro = false;
        sql += "(select COALESCE(max(id),0) from offline_" + l.log + ") as versao_" + l.log;
    }
    return sql;
}

std::string sqlVersaoPDV() {
    std::string sql = "SELECT codcaixa";
    for (const LogLido& l : logsLidos()) sql += ", " + l.coluna;
    return sql + " FROM caixa c where c.codcaixa =:codcaixa";
}

struct DMVersoes {
    DMVersoes()
        : QVersaoCentral(DM1().ZConnection1, "QVersao"), QVersaoPDV(DM1().ConPDV, "QVersao") {
        QVersaoCentral.setSql(sqlVersaoCentral());
        QVersaoPDV.setSql(sqlVersaoPDV());
        std::vector<db::FieldDef> campos{{"codcaixa", db::FieldType::Integer}};
        for (const LogLido& l : logsLidos())
            campos.push_back({l.coluna, db::FieldType::Integer, "(-1)"});
        QVersaoPDV.declareFields(std::move(campos));
    }
    db::Query QVersaoCentral;
    db::Query QVersaoPDV;
    // Change logs that an open transaction had written when the wait after the central read
    // ended, and the server time (seconds since the epoch) taken right after that read: they
    // go with the versions read, to whichever PDV is brought to them.
    std::set<std::string> logsEmAberto;
    std::string inicioDaLeitura;
    // The slots of the PDV being exported on these modules (CarregaVersoes); -1: a full copy.
    std::array<int, kSlotsVersao> versoes = [] {
        std::array<int, kSlotsVersao> v{};
        v.fill(-1);
        return v;
    }();
};

// One per data module, on its connections: the versions a thread read belong to the modules of
// the PDV context it works in.
DMVersoes& dmVersoes() {
    return DM1().anexos.obtem<DMVersoes>([] { return std::make_unique<DMVersoes>(); });
}

constexpr int kEsperaMaximaPadrao = 5000;
int esperaMaximaGravacoes = kEsperaMaximaPadrao;

// Every transaction that writes a change log holds this lock on it until it ends.
const char* const kSqlGravacoesAbertas =
    "select l.virtualtransaction, c.relname from pg_locks l join pg_class c on c.oid = l.relation "
    "where l.locktype = 'relation' and l.mode = 'RowExclusiveLock' and l.granted "
    "and l.database = (select oid from pg_database where datname = current_database()) "
    "and c.relname like 'offline\\_%' and l.pid is distinct from pg_backend_pid()";

// The version the slot may take: the central one, unless an open transaction may still
// commit an entry of the log below it; then just below the first id it may still commit.
int versaoSegura(std::size_t indice, int atual, int central) {
    const std::string log = LogDoSlot(static_cast<int>(indice));
    const DMVersoes& lidas = dmVersoes();
    if (!lidas.logsEmAberto.count(log)) return central;
    return VersaoSemLacunaAberta(DM1().ZConnection1, log, atual, central, lidas.inicioDaLeitura);
}

int codcaixaAtual() { return DM1().QListaCaixa.fieldByName("codcaixa").asInteger(); }

void copiaCompleta(const TabelaExportada& t, db::Query& central, db::Query& pdv,
                   CargasParalelas* cargas) {
    for (int slot : t.slotsEsvaziados) Versoes()[static_cast<std::size_t>(slot)] = -1;
    for (const auto& script : t.antesDaCopia) executaNoPDV(script);
    if (!t.sqlContador.empty()) {
        db::Query contador(DM1().ConPDV, t.nomeContador);
        contador.setSql(t.sqlContador);
        contador.open();
        // A load is one COPY: when it fails (logged by CopiaTabela) the table is still empty,
        // and the row path writes what it can, one row at a time.
        if (contador.fieldByName("total").asLargeInt() == 0) {
            // Loaded beside the earlier steps, it is committed now, at its own step.
            if (const auto carga = cargas ? cargas->toma(t) : std::nullopt) {
                if (carga->falha.empty()) {
                    if (carga->linhas > 0) frontEnd().linhasEnviadas(t.tabela, carga->linhas);
                    return;
                }
                GravaLog("CopiaTabela", carga->falha);
            } else if (CopiaTabela(t.tabela, central)) {
                return;
            }
        }
    }
    central.close();
    central.deleteWhere();
    if (t.condicaoCopiaCompleta) central.addWhere(t.condicaoCopiaCompleta());
    // The large tables first try writing their differences set-based, at about bulk speed.
    if (!t.sqlContador.empty() && CopiaEmConjuntoAtiva() && CopiaCompletaEmConjunto(t, central, pdv))
        return;
    if (CopiaEmLotesAtiva() && CopiaCompletaEmLotes(t, central, pdv)) return;
    central.open();
    if (t.usaProgresso) IniciaProgresso(central);
    copiaPorLinha(t, central, pdv);
}

void incremental(const TabelaExportada& t, int versao, db::Query& central, db::Query& pdv) {
    db::Query alteracoes(DM1().ZConnection1, t.nomeAlteracoes);
    alteracoes.setSql(t.sqlAlteracoes);
    LeNoCiclo(t, alteracoes);
    AbreAlteracoes(alteracoes, versao);
    if (t.usaProgresso) IniciaProgresso(alteracoes);
    std::vector<EntradaAlteracao> entradas;
    entradas.reserve(static_cast<std::size_t>(alteracoes.recordCount()));
    for (alteracoes.first(); !alteracoes.eof(); alteracoes.next())
        entradas.push_back({alteracoes.fieldByName("codigo").asInteger(),
                            alteracoes.fieldByName("deletado").asBoolean()});
    AplicaEntradas(t, entradas, central, pdv);
}

}  // namespace

std::array<int, kSlotsVersao>& Versoes() { return dmVersoes().versoes; }

db::Query& QVersaoCentral() { return dmVersoes().QVersaoCentral; }
db::Query& QVersaoPDV() { return dmVersoes().QVersaoPDV; }

VersoesLidas VersoesCentraisLidas() {
    DMVersoes& dm = dmVersoes();
    VersoesLidas lidas{"SELECT", dm.logsEmAberto, dm.inicioDaLeitura};
    bool primeiro = true;
    for (db::Field& f : dm.QVersaoCentral.fields()) {
        lidas.sql += primeiro ? " " : ", ";
        primeiro = false;
        lidas.sql += std::to_string(f.asInteger()) + " as " + f.name();
    }
    return lidas;
}

void UsaVersoesLidas(const VersoesLidas& lidas) {
    DMVersoes& dm = dmVersoes();
    dm.QVersaoCentral.close();
    dm.QVersaoCentral.setSql(lidas.sql);
    dm.QVersaoCentral.open();
    dm.logsEmAberto = lidas.logsEmAberto;
    dm.inicioDaLeitura = lidas.inicioDaLeitura;
}

void LeVersoesCentrais() {
    DMVersoes& dm = dmVersoes();
    // A worker kept from an earlier run may hold that run's versions as a fixed statement.
    dm.QVersaoCentral.close();
    dm.QVersaoCentral.setSql(sqlVersaoCentral());
    dm.QVersaoCentral.open();
    AguardaGravacoesPendentes();
}

void DefineEsperaMaximaGravacoes(int milissegundos) {
    esperaMaximaGravacoes = milissegundos < 0 ? kEsperaMaximaPadrao : milissegundos;
}

bool GravacaoEmAberto(int slot) { return dmVersoes().logsEmAberto.count(LogDoSlot(slot)) > 0; }

void AguardaGravacoesPendentes() {
    DMVersoes& dm = dmVersoes();
    std::set<std::string>& logsEmAberto = dm.logsEmAberto;
    std::string& inicioDaLeitura = dm.inicioDaLeitura;
    logsEmAberto.clear();
    inicioDaLeitura.clear();
    EsqueceLacunasAbertas();
    db::Connection& central = DM1().ZConnection1;
    std::set<std::string> esperadas;
    {
        db::Result r = central.exec(kSqlGravacoesAbertas);
        for (int i = 0; i < r.rows(); ++i) esperadas.insert(r.value(i, 0));
    }
    if (esperadas.empty()) return;
    inicioDaLeitura =
        central.exec("select extract(epoch from statement_timestamp())::text").value(0, 0);
    // Writers that start later take ids above the versions read: only these are waited for.
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaMaximaGravacoes);
    for (;;) {
        db::Result r = central.exec(kSqlGravacoesAbertas);
        std::set<std::string> logs;
        for (int i = 0; i < r.rows(); ++i)
            if (esperadas.count(r.value(i, 0))) logs.insert(r.value(i, 1));
        if (logs.empty()) return;
        if (std::chrono::steady_clock::now() >= limite || frontEnd().stopRequested()) {
            logsEmAberto = std::move(logs);
            return;
        }
        frontEnd().processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool PDVPerdidoNaExportacao() {
    const db::Connection& pdv = DM1().ConPDV;
    return !pdv.connected() && pdv.connectFailed();
}

bool PDVSegueNaExportacao() {
    db::Connection& pdv = DM1().ConPDV;
    if (pdv.connected()) return true;
    // A connect that the step itself made (a batch replayed, say) and that failed is not made
    // again: each would wait the connect time-out for nothing.
    if (!pdv.connectFailed()) {
        try {
            pdv.connect();
            return true;
        } catch (const std::exception&) {
        }
    }
    GravaLog("ExportaTabelas IP: " + pdv.server() + " NOMEDB: " + pdv.database(),
             "conexão com o PDV perdida; as tabelas restantes ficam para a próxima exportação: " +
                 pdv.lostReason());
    return false;
}

bool CarregaVersoes() {
    try {
        db::Query& q = QVersaoPDV();
        q.close();
        q.param("codcaixa").setInteger(codcaixaAtual());
        q.open();
        MostraStatus("Carregando Versões");
        for (std::size_t i = 0; i < kSlotsVersao; ++i)
            Versoes()[i] = q.isEmpty() ? -1 : q.fieldByName(kSlots[i].coluna).asInteger();
        return true;
    } catch (const std::exception& e) {
        GravaLog("CarregaVersoes", e.what());
        return false;
    }
}

void SalvaVersoes() {
    try {
        MostraStatus("Salvando Versões");
        // What is left is mostly the run's fixed pauses: a PDV served side by side gives its
        // place to the next one now.
        CedeVagaDoPDV();
        EsperaExportacao(500);
        db::Query& q = QVersaoPDV();
        const int codcaixa = codcaixaAtual();
        q.close();
        q.param("codcaixa").setInteger(codcaixa);
        q.open();
        if (q.isEmpty()) {
            // The caixa export of this run failed after emptying the table: the next run
            // treats the PDV as new, so a row of versions alone would only mislead.
            GravaLog("SalvaVersoes", "caixa sem registro para codcaixa " + std::to_string(codcaixa));
            return;
        }
        q.edit();
        for (std::size_t i = 0; i < kSlotsVersao; ++i)
            q.fieldByName(kSlots[i].coluna).setInteger(Versoes()[i]);
        q.applyUpdates();
        EsperaExportacao(500);
    } catch (const std::exception& e) {
        GravaLog("SalvaVersoes", e.what());
    }
}

bool ExportaTabela(const TabelaExportada& t) { return ExportaTabela(t, nullptr); }

std::vector<CargaPrevista> CargasPrevistas(const std::vector<const TabelaExportada*>& tabelas) {
    std::vector<CargaPrevista> previstas;
    for (const TabelaExportada* t : tabelas) {
        const auto indice = static_cast<std::size_t>(t->slot);
        const int central = QVersaoCentral().fieldByName(kSlots[indice].coluna).asInteger();
        // A bulk load into an empty table, with nothing run before it and every central row.
        if (Versoes()[indice] != -1 || central < 0 || t->sqlContador.empty() ||
            !t->antesDaCopia.empty() || !t->slotsEsvaziados.empty() || t->condicaoCopiaCompleta ||
            !db::parseParameters(t->sqlCentral).params.empty())
            continue;
        // Before any of its rows are read, as at the table's own step.
        previstas.push_back({t, versaoSegura(indice, -1, central)});
    }
    return previstas;
}

bool ExportaTabela(const TabelaExportada& t, CargasParalelas* cargas) {
    int& slot = Versoes()[static_cast<std::size_t>(t.slot)];
    const int central = QVersaoCentral().fieldByName(ColunaDoSlot(t.slot)).asInteger();
    if (slot >= central) return true;
    const ContaLinhas conta(t.tabela);
    db::Query qCentral(DM1().ZConnection1, t.nomeCentral);
    qCentral.setSql(t.sqlCentral);
    db::Query qPDV(DM1().ConPDV, t.nomePDV);
    qPDV.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) qPDV.declareFields(t.camposPDV);
    try {
        // Entries this PDV never received may be pruned: then only a full copy is safe.
        const std::optional<std::string> lacuna = LacunaPodada(t.slot, slot);
        if (lacuna) {
            GravaLog(t.rotulo, *lacuna);
            slot = -1;
        }
        const bool completa = slot == -1;
        if (!t.status.empty() && (completa || !t.statusSoNaCopiaCompleta))
            MostraStatus(t.status);
        // Before the rows are read, so that every entry up to it is among them; a table loaded
        // side by side had its rows read after the one worked out when its load began.
        const std::optional<int> alvoDaCarga =
            cargas && completa ? cargas->alvo(t) : std::nullopt;
        const int alvo = alvoDaCarga ? *alvoDaCarga
                                     : versaoSegura(static_cast<std::size_t>(t.slot), slot, central);
        if (completa)
            copiaCompleta(t, qCentral, qPDV, cargas);
        else
            incremental(t, slot, qCentral, qPDV);
        if (lacuna) ApagaAusentesNoCentral(t);
        slot = alvo;
    } catch (const ExportacaoInterrompida&) {
        return false;
    } catch (const std::exception& e) {
        GravaLog(t.rotulo, t.textoFalha ? t.textoFalha(e.what(), qCentral) : std::string(e.what()));
    }
    return true;
}

void EnviaLinhas(const TabelaExportada& t, const std::string& condicao) {
    if (Versoes()[static_cast<std::size_t>(t.slot)] == -1) return;
    GravaLinhas(t, condicao);
}

void GravaLinhas(const TabelaExportada& t, const std::string& condicao) {
    db::Query central(DM1().ZConnection1, t.nomeCentral);
    central.setSql(t.sqlCentral);
    central.deleteWhere();
    if (!condicao.empty()) central.addWhere(condicao);
    central.open();
    db::Query pdv(DM1().ConPDV, t.nomePDV);
    pdv.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) pdv.declareFields(t.camposPDV);
    const Chave& chavePDV = t.chavePDVNoIncremental();
    const std::string& chave = t.chaveCentral.coluna;
    for (central.first(); !central.eof(); central.next()) {
        paraSePedido();
        const int codigo = central.fieldByName(chave).asInteger();
        abreNaChave(pdv, chavePDV, codigo);
        gravaOuRegistra(t, codigo, pdv, central, t.ignoraIncremental, t.antesDeAplicarIncremental);
    }
}

void GravaLinhaUnica(const TabelaLinhaUnica& t) {
    db::Query qCentral(DM1().ZConnection1, t.nomeCentral);
    qCentral.setSql(t.sqlCentral);
    db::Query qPDV(DM1().ConPDV, t.nomePDV);
    qPDV.setSql(t.sqlPDV);
    qCentral.open();
    qPDV.open();
    const bool novo = qPDV.recordCount() < 1;
    if (novo) {
        qPDV.append();
    } else {
        qPDV.first();
        qPDV.edit();
    }
    copiaOuFalha(qPDV, qCentral, t.ignora);
    // The PDV keeps its own key on edits; a new row has none and takes the central one.
    if (novo && !t.chave.empty() && !qCentral.isEmpty())
        qPDV.fieldByName(t.chave).setValue(qCentral.fieldByName(t.chave).value());
    qPDV.applyUpdates();
}

void ExportaLinhaUnica(const TabelaLinhaUnica& t) {
    int& slot = Versoes()[static_cast<std::size_t>(t.slot)];
    const int central = QVersaoCentral().fieldByName(ColunaDoSlot(t.slot)).asInteger();
    if (slot >= central) return;
    try {
        MostraStatus(t.status);
        const int alvo = versaoSegura(static_cast<std::size_t>(t.slot), slot, central);
        GravaLinhaUnica(t);
        frontEnd().linhasEnviadas(TabelaDoSlot(t.slot), 1);
        slot = alvo;
    } catch (const std::exception& e) {
        GravaLog(t.rotulo, e.what());
    }
}

}  // namespace pdv
