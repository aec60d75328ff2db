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
#include "motor/SessaoPDV.h"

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

// The central versions a set of data modules read on its central connection, with what the
// wait after that read left open: they belong to the run (or the worker) that reads them, and
// go with the read to whichever PDV is brought to them.
struct DMVersoesCentrais {
    explicit DMVersoesCentrais(TDM1& dm) : QVersaoCentral(dm.ZConnection1, "QVersao") {
        QVersaoCentral.setSql(sqlVersaoCentral());
    }
    db::Query QVersaoCentral;
    // Change logs that an open transaction had written when the wait after the central read
    // ended, and the server time (seconds since the epoch) taken right after that read.
    std::set<std::string> logsEmAberto;
    std::string inicioDaLeitura;
};

DMVersoesCentrais& dmVersoesCentrais(TDM1& dm) {
    return dm.anexos.obtem<DMVersoesCentrais>(
        [&dm] { return std::make_unique<DMVersoesCentrais>(dm); });
}

// The versions of the PDV a run exports: its caixa row and its slots.
struct DMVersoesPDV {
    explicit DMVersoesPDV(SessaoPDV& s) : QVersaoPDV(s.conPDV(), "QVersao") {
        QVersaoPDV.setSql(sqlVersaoPDV());
        std::vector<db::FieldDef> campos{{"codcaixa", db::FieldType::Integer}};
        for (const LogLido& l : logsLidos())
            campos.push_back({l.coluna, db::FieldType::Integer, "(-1)"});
        QVersaoPDV.declareFields(std::move(campos));
    }
    db::Query QVersaoPDV;
    // The PDV's slots (CarregaVersoes); -1: a full copy.
    std::array<int, kSlotsVersao> versoes = [] {
        std::array<int, kSlotsVersao> v{};
        v.fill(-1);
        return v;
    }();
};

DMVersoesPDV& dmVersoesPDV(SessaoPDV& s) {
    return s.modulos().obtem<DMVersoesPDV>([&s] { return std::make_unique<DMVersoesPDV>(s); });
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
int versaoSegura(SessaoPDV& s, std::size_t indice, int atual, int central) {
    const std::string log = LogDoSlot(static_cast<int>(indice));
    const DMVersoesCentrais& lidas = dmVersoesCentrais(s.dm1());
    if (!lidas.logsEmAberto.count(log)) return central;
    return VersaoSemLacunaAberta(s.central(), log, atual, central, lidas.inicioDaLeitura);
}

void copiaCompleta(SessaoPDV& s, const TabelaExportada& t, db::Query& central, db::Query& pdv,
                   CargasParalelas* cargas) {
    for (int slot : t.slotsEsvaziados) Versoes(s)[static_cast<std::size_t>(slot)] = -1;
    for (const auto& script : t.antesDaCopia) executaNoPDV(s, script);
    if (!t.sqlContador.empty()) {
        db::Query contador(s.conPDV(), t.nomeContador);
        contador.setSql(t.sqlContador);
        contador.open();
        // A load is one COPY: when it fails (logged by CopiaTabela) the table is still empty,
        // and the row path writes what it can, one row at a time.
        if (contador.fieldByName("total").asLargeInt() == 0) {
            // Loaded beside the earlier steps, it is committed now, at its own step.
            if (const auto carga = cargas ? cargas->toma(t) : std::nullopt) {
                if (carga->falha.empty()) {
                    if (carga->linhas > 0) s.frontEnd().linhasEnviadas(t.tabela, carga->linhas);
                    return;
                }
                GravaLog("CopiaTabela", carga->falha);
            } else if (CopiaTabela(s.conPDV(), t.tabela, central)) {
                return;
            }
        }
    }
    central.close();
    central.deleteWhere();
    if (t.condicaoCopiaCompleta) central.addWhere(t.condicaoCopiaCompleta(s));
    // The large tables first try writing their differences set-based, at about bulk speed.
    if (!t.sqlContador.empty() && CopiaEmConjuntoAtiva() &&
        CopiaCompletaEmConjunto(s, t, central, pdv))
        return;
    if (CopiaEmLotesAtiva() && CopiaCompletaEmLotes(s, t, central, pdv)) return;
    central.open();
    if (t.usaProgresso) IniciaProgresso(central);
    copiaPorLinha(s, t, central, pdv);
}

void incremental(SessaoPDV& s, const TabelaExportada& t, int versao, db::Query& central,
                 db::Query& pdv) {
    db::Query alteracoes(s.central(), t.nomeAlteracoes);
    alteracoes.setSql(t.sqlAlteracoes);
    LeNoCiclo(s, t, alteracoes);
    AbreAlteracoes(alteracoes, versao);
    if (t.usaProgresso) IniciaProgresso(alteracoes);
    std::vector<EntradaAlteracao> entradas;
    entradas.reserve(static_cast<std::size_t>(alteracoes.recordCount()));
    for (alteracoes.first(); !alteracoes.eof(); alteracoes.next())
        entradas.push_back({alteracoes.fieldByName("codigo").asInteger(),
                            alteracoes.fieldByName("deletado").asBoolean()});
    AplicaEntradas(s, t, entradas, central, pdv);
}

}  // namespace

std::array<int, kSlotsVersao>& Versoes(SessaoPDV& s) { return dmVersoesPDV(s).versoes; }

db::Query& QVersaoCentral(TDM1& dm) { return dmVersoesCentrais(dm).QVersaoCentral; }
db::Query& QVersaoCentral(SessaoPDV& s) { return QVersaoCentral(s.dm1()); }
db::Query& QVersaoPDV(SessaoPDV& s) { return dmVersoesPDV(s).QVersaoPDV; }

VersoesLidas VersoesCentraisLidas(TDM1& dm1) {
    DMVersoesCentrais& dm = dmVersoesCentrais(dm1);
    VersoesLidas lidas{"SELECT", dm.logsEmAberto, dm.inicioDaLeitura};
    bool primeiro = true;
    for (db::Field& f : dm.QVersaoCentral.fields()) {
        lidas.sql += primeiro ? " " : ", ";
        primeiro = false;
        lidas.sql += std::to_string(f.asInteger()) + " as " + f.name();
    }
    return lidas;
}

void UsaVersoesLidas(TDM1& dm1, const VersoesLidas& lidas) {
    DMVersoesCentrais& dm = dmVersoesCentrais(dm1);
    dm.QVersaoCentral.close();
    dm.QVersaoCentral.setSql(lidas.sql);
    dm.QVersaoCentral.open();
    dm.logsEmAberto = lidas.logsEmAberto;
    dm.inicioDaLeitura = lidas.inicioDaLeitura;
}

void LeVersoesCentrais(TDM1& dm1) {
    DMVersoesCentrais& dm = dmVersoesCentrais(dm1);
    // A worker kept from an earlier run may hold that run's versions as a fixed statement.
    dm.QVersaoCentral.close();
    dm.QVersaoCentral.setSql(sqlVersaoCentral());
    dm.QVersaoCentral.open();
    AguardaGravacoesPendentes(dm1);
}

void DefineEsperaMaximaGravacoes(int milissegundos) {
    esperaMaximaGravacoes = milissegundos < 0 ? kEsperaMaximaPadrao : milissegundos;
}

bool GravacaoEmAberto(TDM1& dm1, int slot) {
    return dmVersoesCentrais(dm1).logsEmAberto.count(LogDoSlot(slot)) > 0;
}

void AguardaGravacoesPendentes(TDM1& dm1) {
    DMVersoesCentrais& dm = dmVersoesCentrais(dm1);
    std::set<std::string>& logsEmAberto = dm.logsEmAberto;
    std::string& inicioDaLeitura = dm.inicioDaLeitura;
    logsEmAberto.clear();
    inicioDaLeitura.clear();
    EsqueceLacunasAbertas();
    db::Connection& central = dm1.ZConnection1;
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

bool PDVPerdidoNaExportacao(SessaoPDV& s) {
    const db::Connection& pdv = s.conPDV();
    return !pdv.connected() && pdv.connectFailed();
}

bool PDVSegueNaExportacao(SessaoPDV& s) {
    db::Connection& pdv = s.conPDV();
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

bool CarregaVersoes(SessaoPDV& s) {
    try {
        db::Query& q = QVersaoPDV(s);
        q.close();
        q.param("codcaixa").setInteger(s.codcaixa());
        q.open();
        MostraStatus("Carregando Versões");
        for (std::size_t i = 0; i < kSlotsVersao; ++i)
            Versoes(s)[i] = q.isEmpty() ? -1 : q.fieldByName(kSlots[i].coluna).asInteger();
        return true;
    } catch (const std::exception& e) {
        GravaLog("CarregaVersoes", e.what());
        return false;
    }
}

void SalvaVersoes(SessaoPDV& s) {
    try {
        MostraStatus("Salvando Versões");
        // What is left is mostly the run's fixed pauses: a PDV served side by side gives its
        // place to the next one now.
        CedeVagaDoPDV(s);
        EsperaExportacao(500);
        db::Query& q = QVersaoPDV(s);
        const int codcaixa = s.codcaixa();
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
            q.fieldByName(kSlots[i].coluna).setInteger(Versoes(s)[i]);
        q.applyUpdates();
        EsperaExportacao(500);
    } catch (const std::exception& e) {
        GravaLog("SalvaVersoes", e.what());
    }
}

bool ExportaTabela(SessaoPDV& s, const TabelaExportada& t) { return ExportaTabela(s, t, nullptr); }

std::vector<CargaPrevista> CargasPrevistas(SessaoPDV& s,
                                           const std::vector<const TabelaExportada*>& tabelas) {
    std::vector<CargaPrevista> previstas;
    for (const TabelaExportada* t : tabelas) {
        const auto indice = static_cast<std::size_t>(t->slot);
        const int central = QVersaoCentral(s).fieldByName(kSlots[indice].coluna).asInteger();
        // A bulk load into an empty table, with nothing run before it and every central row.
        if (Versoes(s)[indice] != -1 || central < 0 || t->sqlContador.empty() ||
            !t->antesDaCopia.empty() || !t->slotsEsvaziados.empty() || t->condicaoCopiaCompleta ||
            !db::parseParameters(t->sqlCentral).params.empty())
            continue;
        // Before any of its rows are read, as at the table's own step.
        previstas.push_back({t, versaoSegura(s, indice, -1, central)});
    }
    return previstas;
}

bool ExportaTabela(SessaoPDV& s, const TabelaExportada& t, CargasParalelas* cargas) {
    int& slot = Versoes(s)[static_cast<std::size_t>(t.slot)];
    const int central = QVersaoCentral(s).fieldByName(ColunaDoSlot(t.slot)).asInteger();
    if (slot >= central) return true;
    const ContaLinhas conta(s, t.tabela);
    db::Query qCentral(s.central(), t.nomeCentral);
    qCentral.setSql(t.sqlCentral);
    db::Query qPDV(s.conPDV(), t.nomePDV);
    qPDV.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) qPDV.declareFields(t.camposPDV);
    try {
        // Entries this PDV never received may be pruned: then only a full copy is safe.
        const std::optional<std::string> lacuna = LacunaPodada(s.central(), t.slot, slot);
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
                                     : versaoSegura(s, static_cast<std::size_t>(t.slot), slot,
                                                    central);
        if (completa)
            copiaCompleta(s, t, qCentral, qPDV, cargas);
        else
            incremental(s, t, slot, qCentral, qPDV);
        if (lacuna) ApagaAusentesNoCentral(s, t);
        slot = alvo;
    } catch (const ExportacaoInterrompida&) {
        return false;
    } catch (const std::exception& e) {
        GravaLog(t.rotulo,
                 t.textoFalha ? t.textoFalha(s, e.what(), qCentral) : std::string(e.what()));
    }
    return true;
}

void EnviaLinhas(SessaoPDV& s, const TabelaExportada& t, const std::string& condicao) {
    if (Versoes(s)[static_cast<std::size_t>(t.slot)] == -1) return;
    GravaLinhas(s, t, condicao);
}

void GravaLinhas(SessaoPDV& s, const TabelaExportada& t, const std::string& condicao) {
    db::Query central(s.central(), t.nomeCentral);
    central.setSql(t.sqlCentral);
    central.deleteWhere();
    if (!condicao.empty()) central.addWhere(condicao);
    central.open();
    db::Query pdv(s.conPDV(), t.nomePDV);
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

void GravaLinhaUnica(SessaoPDV& s, const TabelaLinhaUnica& t) {
    db::Query qCentral(s.central(), t.nomeCentral);
    qCentral.setSql(t.sqlCentral);
    db::Query qPDV(s.conPDV(), t.nomePDV);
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

void ExportaLinhaUnica(SessaoPDV& s, const TabelaLinhaUnica& t) {
    int& slot = Versoes(s)[static_cast<std::size_t>(t.slot)];
    const int central = QVersaoCentral(s).fieldByName(ColunaDoSlot(t.slot)).asInteger();
    if (slot >= central) return;
    try {
        MostraStatus(t.status);
        const int alvo = versaoSegura(s, static_cast<std::size_t>(t.slot), slot, central);
        GravaLinhaUnica(s, t);
        s.frontEnd().linhasEnviadas(TabelaDoSlot(t.slot), 1);
        slot = alvo;
    } catch (const std::exception& e) {
        GravaLog(t.rotulo, e.what());
    }
}

}  // namespace pdv
