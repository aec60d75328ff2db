/*
 * Prunes the central change logs down to what every roster PDV has stored, and helps the export
 * find and mend a PDV that pruning left behind. PodaAlteracoes walks the roster, opens a SessaoPDV
 * per PDV, keeps the lowest stored version per slot and then deletes each slot's log up to it.
 * RelatorioPoda turns that result into operator lines, and PodaAposCiclo runs both when the
 * settings ask for it. EntradaMaisAntiga, FaltamEntradasPodadas and LacunaPodada compare a stored
 * version with the oldest surviving entry, and ApagaAusentesNoCentral deletes PDV rows whose
 * central rows are gone.
 */
#include "export/Retencao.h"

#include <array>
#include <climits>
#include <set>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Query.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

constexpr const char* kRotuloPoda = "PodaAlteracoes";

// Reads keys from the first column of `sql`; NULLs are skipped and duplicates collapse, so the two
// sets are compared by membership only.
std::set<int> chaves(db::Connection& conexao, const std::string& sql) {
    std::set<int> r;
    db::Query q(conexao);
    q.setSql(sql);
    q.open();
    for (q.first(); !q.eof(); q.next())
        if (!q.fields().front().isNull()) r.insert(q.fields().front().asInteger());
    return r;
}

std::string descricaoPDV(db::Query& q) {
    return "PDV " + q.fieldByName("numerocaixa").asString() +
           " (IP: " + q.fieldByName("ip").asString() +
           " NOMEDB: " + q.fieldByName("nomedb").asString() + ")";
}

// The versions stored in the PDV's own caixa row; all -1 when it has none (it is then
// copied in full, like a new PDV).
std::array<int, kSlotsVersao> versoesDoPDV(SessaoPDV& s) {
    db::Query& q = QVersaoPDV(s);
    q.close();
    q.param("codcaixa").setInteger(s.codcaixa());
    q.open();
    std::array<int, kSlotsVersao> v{};
    for (std::size_t i = 0; i < kSlotsVersao; ++i)
        v[i] = q.isEmpty() ? -1 : q.fieldByName(kSlots[i].coluna).asInteger();
    return v;
}

// A stop request is no failure: only the other reasons go to the error log.
ResultadoPoda naoPodou(std::string motivo, bool grava = true) {
    ResultadoPoda r;
    r.motivo = std::move(motivo);
    MostraStatus("");
    if (grava) GravaLog(kRotuloPoda, "nada podado: " + r.motivo);
    return r;
}

}  // namespace

std::optional<int> EntradaMaisAntiga(db::Connection& central, int slot) {
    db::Query q(central);
    // min(id) returns one row with a NULL id on an empty log, and that becomes nullopt.
    q.setSql("select min(id) as id from " + LogDoSlot(slot));
    q.open();
    db::Field& f = q.fieldByName("id");
    if (f.isNull()) return std::nullopt;
    return f.asInteger();
}

bool FaltamEntradasPodadas(int versao, std::optional<int> maisAntiga) {
    // Example: versao 10 with oldest entry 11 is no gap, since 10 < 10 fails; with oldest entry
    // 12, entry 11 is gone and 10 < 11 holds. An empty log, with no oldest entry, is also no gap.
    return versao >= 0 && maisAntiga && versao < *maisAntiga - 1;
}

std::optional<std::string> LacunaPodada(db::Connection& central, int slot, int versao) {
    if (versao < 0) return std::nullopt;
    const std::optional<int> maisAntiga = EntradaMaisAntiga(central, slot);
    if (!FaltamEntradasPodadas(versao, maisAntiga)) return std::nullopt;
    return "versão " + std::to_string(versao) + " abaixo da entrada mais antiga de " +
           LogDoSlot(slot) + " (" + std::to_string(*maisAntiga) +
           "): entradas podadas não recebidas, cópia completa da tabela";
}

void ApagaAusentesNoCentral(SessaoPDV& s, const TabelaExportada& t) {
    TDM1& dm = s.dm1();
    // The central SQL is wrapped so only its key is read; when condicaoCopiaCompleta is set it
    // narrows that read, so a PDV key outside the condition counts as absent and is deleted.
    std::string sqlCentral =
        "select s." + t.chaveCentral.coluna + " from (" + t.sqlCentral + ") s";
    if (t.condicaoCopiaCompleta) sqlCentral += " where " + t.condicaoCopiaCompleta(s);
    const std::set<int> central = chaves(dm.ZConnection1, sqlCentral);
    const std::set<int> noPDV =
        chaves(dm.ConPDV, "select " + t.chavePDV.coluna + " from " + t.tabela);
    const std::string condicao = t.chavePDVNoIncremental().condicao();
    for (int codigo : noPDV) {
        if (central.count(codigo)) continue;
        // A fresh query for each missing key, opened on that one row, so antesDeApagar runs before
        // ApagaRegistro deletes the row.
        db::Query pdv(dm.ConPDV, t.nomePDV);
        pdv.setSql(t.sqlPDV);
        if (!t.camposPDV.empty()) pdv.declareFields(t.camposPDV);
        pdv.deleteWhere();
        pdv.addWhere(condicao + std::to_string(codigo));
        pdv.open();
        if (t.antesDeApagar) t.antesDeApagar(s, codigo);
        ApagaRegistro(pdv);
    }
}

ResultadoPoda PodaAlteracoes() {
    TDM1& dm = DM1();
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    // Without a PDV there is no version to keep entries for; wait for one.
    if (dm.QListaCaixa.isEmpty()) return naoPodou("nenhum PDV no roster", false);
    std::array<int, kSlotsVersao> menores;
    // Starts at INT_MAX so the first PDV's version always replaces it; any PDV without a caixa row
    // brings the slot's lowest down to -1.
    menores.fill(INT_MAX);
    for (dm.QListaCaixa.first(); !dm.QListaCaixa.eof(); dm.QListaCaixa.next()) {
        // A stop returns before any deletion and is not written to the error log.
        if (frontEnd().stopRequested()) return naoPodou("interrompido", false);
        const std::string pdv = descricaoPDV(dm.QListaCaixa);
        MostraStatus("Lendo Versões " + pdv);
        SessaoPDV sessao(PDVDaLinha(dm.QListaCaixa));
        // One unreachable or unreadable PDV stops the whole prune: its versions are unknown, so no
        // slot's lowest version is known either.
        if (!ConectaBancoPDV(sessao)) return naoPodou(pdv + " inacessível");
        try {
            const auto v = versoesDoPDV(sessao);
            for (std::size_t i = 0; i < kSlotsVersao; ++i)
                if (v[i] < menores[i]) menores[i] = v[i];
        } catch (const std::exception& e) {
            return naoPodou("versões do " + pdv + " ilegíveis: " + e.what());
        }
    }

    ResultadoPoda r;
    r.executada = true;
    for (int slot = 0; slot < kSlotsVersao; ++slot) {
        PodaLog p;
        p.log = LogDoSlot(slot);
        p.menorVersao = menores[static_cast<std::size_t>(slot)];
        // A failing log is written to the error log and still reported, with whatever apagadas and
        // maisAntiga it reached; the logs after it still go on.
        try {
            MostraStatus("Podando " + p.log);
            // One statement, so one short transaction per log; the newest entry carries
            // the central version and stays.
            db::Query apaga(dm.ZConnection1);
            apaga.setSql("delete from " + p.log +
                         " where id <= :versao and id < (select max(id) from " + p.log + ")");
            apaga.param("versao").setInteger(p.menorVersao);
            p.apagadas = apaga.execute();
            p.maisAntiga = EntradaMaisAntiga(dm.ZConnection1, slot);
        } catch (const std::exception& e) {
            GravaLog(kRotuloPoda, p.log + ": " + e.what());
        }
        r.logs.push_back(std::move(p));
    }
    MostraStatus("");
    return r;
}

std::vector<std::string> RelatorioPoda(const ResultadoPoda& r) {
    if (!r.executada) return {"Nada podado: " + r.motivo};
    std::vector<std::string> linhas;
    long total = 0;
    for (const PodaLog& p : r.logs) {
        total += p.apagadas;
        linhas.push_back(p.log + ": " + std::to_string(p.apagadas) +
                         " entradas apagadas (menor versão dos PDVs " +
                         std::to_string(p.menorVersao) + ", entrada mais antiga " +
                         (p.maisAntiga ? std::to_string(*p.maisAntiga) : std::string("nenhuma")) +
                         ")");
    }
    linhas.push_back("Poda concluída: " + std::to_string(total) + " entradas apagadas");
    return linhas;
}

void PodaAposCiclo() {
    if (!DM1().configSincronismo.podaAposCiclo()) return;
    try {
        const ResultadoPoda r = PodaAlteracoes();
        if (!r.executada) return;
        // After a cycle, the logs that lost entries and the total.
        const std::vector<std::string> linhas = RelatorioPoda(r);
        // RelatorioPoda writes one line per log in r.logs order and the total last, so linhas[i]
        // pairs with r.logs[i]; logs that lost nothing are left out, but the total line always
        // goes.
        for (std::size_t i = 0; i < r.logs.size(); ++i)
            if (r.logs[i].apagadas > 0) frontEnd().resumo(linhas[i]);
        frontEnd().resumo(linhas.back());
    } catch (const std::exception& e) {
        GravaLog(kRotuloPoda, e.what());
    }
}

}  // namespace pdv
