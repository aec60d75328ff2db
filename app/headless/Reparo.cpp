/*
 * Mends the data on PDVs and reports what changed. ReparaPDVs walks the roster query row by row,
 * so the current row is the PDV at hand, as in a run. For each PDV, reparaPDV connects, loads its
 * versions and runs the check into antes. It then repairs each table the check flagged, using the
 * catalogue's description: a single-row table is rewritten, and a keyed table gets rows written or
 * deleted. Rows still referenced by unsynchronised sales or movements are spared. It then clears
 * the synchronised mark on sales and movements central lacks and checks again into depois.
 * PDVReparado::reparado judges the result and ImprimeReparo prints it. ExportacaoInterrompida is
 * rethrown and ends the whole repair; other errors are recorded per table or per PDV.
 */
#include "app/headless/Reparo.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include "app/headless/HeadlessFrontEnd.h"
#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Connection.h"
#include "db/SqlText.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"
#include "export/Reparo.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/SessaoPDV.h"

namespace pdv {
namespace {

// The cap on keys listed in log lines and kept in exMantidas.
constexpr std::size_t kExemplos = 10;

// std::stoi throws on a non-numeric or out-of-range key; inside reparaTabela that lands in the
// table's own error.
std::vector<int> inteiros(const std::vector<std::string>& chaves) {
    std::vector<int> r;
    r.reserve(chaves.size());
    for (const auto& c : chaves) r.push_back(std::stoi(c));
    return r;
}

// Lists up to kExemplos keys. With 12 keys, the first 10 are joined with ", " and then ", ..." is
// added; an empty list gives an empty string.
std::string lista(const std::vector<std::string>& l) {
    std::string r;
    for (std::size_t i = 0; i < l.size() && i < kExemplos; ++i) r += (i ? ", " : "") + l[i];
    if (l.size() > kExemplos) r += ", ...";
    return r;
}

// The PDV's unsynchronised data: sales still pending and closed movements not yet taken, with
// the rows of every table that belongs to one of them (by codvenda or codmovimentoacumulado).
// For a key column, the statement of the values those rows hold in a column of that name.
class Pendencias {
public:
    // Reads every column of the current schema once into table, then column, then data_type. This
    // map is reused for every table repaired on this PDV.
    explicit Pendencias(db::Connection& pdv) : pdv_(pdv) {
        const db::Result r = pdv.exec(
            "select table_name::text, column_name::text, data_type::text "
            "from information_schema.columns where table_schema = current_schema()");
        for (int i = 0; i < r.rows(); ++i) colunas_[r.value(i, 0)][r.value(i, 1)] = r.value(i, 2);
    }

    // The keys among `chaves` of `coluna` that pending rows reference, outside `tabela`.
    std::set<int> referenciadas(const std::string& tabela, const std::string& coluna,
                                const std::vector<int>& chaves) {
        std::vector<std::string> fontes;
        const std::string c = db::quoteIdentifier(coluna);
        for (const auto& [t, cols] : colunas_) {
            // The compared table is skipped, so its own rows never count as references to
            // themselves.
            if (t == tabela || !cols.count(coluna)) continue;
            const std::string q = db::quoteIdentifier(t);
            if (t == "venda") {
                fontes.push_back("select " + c +
                                 "::bigint as k from venda where sincronizado is not true");
            } else if (t == "movimentoacumulado") {
                fontes.push_back(
                    "select " + c +
                    "::bigint as k from movimentoacumulado where exportado is not true");
            } else {
                if (inteira(cols, "codvenda") && colunas_.count("venda"))
                    fontes.push_back("select x." + c + "::bigint as k from " + q +
                                     " x inner join venda v on v.codvenda = x.codvenda "
                                     "where v.sincronizado is not true");
                if (inteira(cols, "codmovimentoacumulado") && colunas_.count("movimentoacumulado"))
                    fontes.push_back(
                        "select x." + c + "::bigint as k from " + q +
                        " x inner join movimentoacumulado m on m.codmovimentoacumulado = "
                        "x.codmovimentoacumulado where m.exportado is not true");
            }
        }
        std::set<int> r;
        // With no sources or no candidate keys, no query is sent and nothing is kept.
        if (fontes.empty() || chaves.empty()) return r;
        std::string sql = "select distinct k from (";
        for (std::size_t i = 0; i < fontes.size(); ++i) sql += (i ? " union all " : "") + fontes[i];
        // distinct means each key is kept once, however many pending rows reference it.
        sql += ") p where k = any($1::bigint[])";
        const db::Result q = pdv_.exec(sql, {db::integerArrayLiteral(chaves)});
        for (int i = 0; i < q.rows(); ++i) r.insert(std::stoi(q.value(i, 0)));
        return r;
    }

private:
    // Matches information_schema's names for integer types. A codvenda of any other type leaves
    // that table out of the joins.
    static bool inteira(const std::map<std::string, std::string>& cols, const std::string& nome) {
        const auto it = cols.find(nome);
        return it != cols.end() &&
               (it->second == "integer" || it->second == "bigint" || it->second == "smallint");
    }

    db::Connection& pdv_;
    std::map<std::string, std::map<std::string, std::string>> colunas_;
};

// The catalogue's description of a compared table.
struct Descricao {
    const TabelaExportada* porChave = nullptr;
    const TabelaLinhaUnica* linhaUnica = nullptr;
};

// Keyed by table name. ncm goes in first, so a keyed entry with the same name would replace it.
// Single-row tables are keyed by the table of their slot.
std::map<std::string, Descricao> descricoes() {
    const TabelasDoCatalogo cat = TabelasExportadas();
    std::map<std::string, Descricao> r;
    r[cat.ncm->tabela].porChave = cat.ncm;
    for (const TabelaExportada* t : cat.porChave) r[t->tabela].porChave = t;
    for (const TabelaLinhaUnica* t : cat.linhaUnica)
        r[TabelaDoSlot(t->slot)].linhaUnica = t;
    return r;
}

// A single-row table is rewritten whole and counts as one row. For a keyed table, differing and
// missing keys are written. Of the keys only the PDV holds, the referenced ones are kept. For
// example, if the PDV holds extra keys {5,7,9} and 7 is referenced, then 5 and 9 are deleted,
// mantidas is 1 and exMantidas is ["7"].
void reparaTabela(SessaoPDV& s, const TabelaConferida& c, const Descricao& d,
                  Pendencias& pendencias, TabelaReparada& t) {
    if (d.linhaUnica) {
        GravaLinhaUnica(s, *d.linhaUnica);
        t.gravadas = 1;
        GravaLog(d.linhaUnica->rotulo, "Reparo: 1 linha gravada");
        return;
    }
    const TabelaExportada& e = *d.porChave;
    std::vector<int> gravar = inteiros(c.chavesDiferentes);
    for (int k : inteiros(c.chavesFaltando)) gravar.push_back(k);
    const std::vector<int> sobrando = inteiros(c.chavesSobrando);
    const std::set<int> mantidas =
        pendencias.referenciadas(e.tabela, e.chavePDV.coluna, sobrando);
    std::vector<int> apagar;
    for (int k : sobrando) {
        if (!mantidas.count(k)) {
            apagar.push_back(k);
        } else if (t.exMantidas.size() < kExemplos) {
            t.exMantidas.push_back(std::to_string(k));
        }
    }
    // The counts are set only after ReparaTabela returns, so a throw leaves them at zero in the
    // table's record.
    ReparaTabela(s, e, gravar, apagar);
    t.gravadas = static_cast<long long>(gravar.size());
    t.apagadas = static_cast<long long>(apagar.size());
    t.mantidas = static_cast<long long>(mantidas.size());
    std::string msg = "Reparo: " + std::to_string(t.gravadas) + " linhas gravadas, " +
                      std::to_string(t.apagadas) + " apagadas";
    if (t.mantidas)
        msg += ", " + std::to_string(t.mantidas) +
               " mantidas (referenciadas por vendas ou movimentos não sincronizados: " +
               lista(t.exMantidas) + ")";
    GravaLog(e.rotulo, msg);
}

// Sales and closed movements that central lost go back to pending: the import's match keys
// find whatever central still holds of them and write nothing twice.
void desmarca(db::Connection& pdv, const PDVConferido& c, PDVReparado& r) {
    // Clearing sincronizado puts these sales back in the next import's pending set; the movements
    // below are handled the same way through exportado.
    if (!c.vendas.todasAusentes.empty()) {
        pdv.exec("update venda set sincronizado = false where codvenda = any($1::bigint[])",
                 {db::integerArrayLiteral(inteiros(c.vendas.todasAusentes))});
        r.vendasDesmarcadas = c.vendas.todasAusentes;
        GravaLog("RecebeVendas", "Reparo: " + std::to_string(r.vendasDesmarcadas.size()) +
                                     " vendas ausentes no central voltam a pendentes: " +
                                     lista(r.vendasDesmarcadas));
    }
    if (!c.movimentos.todosAusentes.empty()) {
        pdv.exec(
            "update movimentoacumulado set exportado = false "
            "where codmovimentoacumulado = any($1::bigint[])",
            {db::integerArrayLiteral(inteiros(c.movimentos.todosAusentes))});
        r.movimentosDesmarcados = c.movimentos.todosAusentes;
        GravaLog("RecebeMovimento", "Reparo: " + std::to_string(r.movimentosDesmarcados.size()) +
                                        " movimentos ausentes no central voltam a pendentes: " +
                                        lista(r.movimentosDesmarcados));
    }
}

void reparaPDV(const PDVNaExecucao& pdv, int dias, PDVReparado& r) {
    // The identity is copied first, so even an unreachable PDV is printed with its number, name
    // and IP.
    r.antes.codcaixa = pdv.codcaixa;
    r.antes.numerocaixa = pdv.numerocaixa;
    r.antes.ip = pdv.ip;
    r.antes.nomedb = pdv.nomedb;
    SessaoPDV sessao(pdv);
    TDM1& dm = sessao.dm1();
    if (!ConectaBancoPDV(sessao)) {
        r.antes.erro = "banco do PDV inacessível";
        return;
    }
    r.antes.alcancado = true;
    // The product's hooks send its links only for tables the PDV already holds a version of.
    if (!CarregaVersoes(sessao)) {
        r.erro = "versões do PDV ilegíveis";
        return;
    }
    ConferePDVNas(dm.ZConnection1, dm.ConPDV, dias, r.antes);
    // An error in the check stops the repair before anything is written.
    if (!r.antes.erro.empty()) return;
    const auto desc = descricoes();
    Pendencias pendencias(dm.ConPDV);
    for (const TabelaConferida& c : r.antes.tabelas) {
        // Only tables the check flagged are recorded, so r.tabelas lists just the tables repaired
        // or failed.
        if (c.limpa()) continue;
        TabelaReparada t;
        t.tabela = c.tabela;
        const auto it = desc.find(c.tabela);
        try {
            if (it == desc.end()) throw std::runtime_error("tabela fora do catálogo");
            MostraStatus("Reparando " + c.tabela);
            reparaTabela(sessao, c, it->second, pendencias, t);
        } catch (const ExportacaoInterrompida&) {
            r.tabelas.push_back(std::move(t));
            throw;
        } catch (const std::exception& e) {
            t.erro = e.what();
            // Logs under the catalogue's label when the table is known, and under the table name
            // otherwise.
            GravaLog(it == desc.end()        ? c.tabela
                     : it->second.linhaUnica ? it->second.linhaUnica->rotulo
                                             : it->second.porChave->rotulo,
                     "Reparo: " + t.erro);
        }
        r.tabelas.push_back(std::move(t));
    }
    // Marks are cleared only when the check managed to read the sales.
    if (r.antes.vendasLidas) desmarca(dm.ConPDV, r.antes, r);
    r.verificadoDepois = true;
    // Nothing written: what was found is what a second comparison would find.
    if (r.tabelas.empty() && r.vendasDesmarcadas.empty() && r.movimentosDesmarcados.empty()) {
        r.depois = r.antes;
        return;
    }
    // Only codcaixa and reach are set on depois; the printer copies the rest of the identity from
    // antes.
    r.depois.codcaixa = pdv.codcaixa;
    r.depois.alcancado = true;
    ConferePDVNas(dm.ZConnection1, dm.ConPDV, dias, r.depois);
}

}  // namespace

// Requires a reached PDV with no errors and a second check. That check must show no absent sales
// or movements, every day matching, and no differing or missing rows. Extra rows may not exceed
// the count kept on purpose for the table: with 3 kept, 3 extra pass but 4 fail.
bool PDVReparado::reparado() const {
    if (!antes.alcancado || !antes.erro.empty() || !erro.empty() || !verificadoDepois) return false;
    for (const auto& t : tabelas)
        if (!t.erro.empty()) return false;
    if (!depois.erro.empty() || !depois.vendasLidas) return false;
    if (depois.vendas.ausentes || depois.movimentos.ausentes) return false;
    for (const auto& d : depois.vendas.dias)
        if (!d.confere()) return false;
    for (const auto& t : depois.tabelas) {
        if (t.diferentes || t.faltando) return false;
        long long mantidas = 0;
        // A table with no repair record counts as 0 kept, so any extra row fails it.
        for (const auto& m : tabelas)
            if (m.tabela == t.tabela) mantidas = m.mantidas;
        if (t.sobrando > mantidas) return false;
    }
    return true;
}

// With no top-level error and no PDVs listed, all_of over an empty range makes this true.
bool Reparo::ok() const {
    return erro.empty() &&
           std::all_of(pdvs.begin(), pdvs.end(), [](const PDVReparado& p) { return p.reparado(); });
}

Reparo ReparaPDVs(const std::string& somentePDV, int dias) {
    Reparo reparo;
    TDM1& dm = DM1();
    // The roster is refreshed before both passes below, so they read the same rows.
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    std::vector<PDVNaExecucao> pdvs;
    // This first pass only checks that somentePDV names a roster PDV; the repair itself walks the
    // query so each current row is the PDV being repaired.
    for (const PDVNaExecucao& p : PDVsDoRoster(dm.QListaCaixa))
        if (somentePDV.empty() || p.numerocaixa == somentePDV) pdvs.push_back(p);
    if (!somentePDV.empty() && pdvs.empty()) {
        reparo.erro = "nenhum PDV offline com numerocaixa " + somentePDV;
        return reparo;
    }
    // The roster's current row is the PDV at hand, as in a run.
    for (dm.QListaCaixa.first(); !dm.QListaCaixa.eof(); dm.QListaCaixa.next()) {
        const PDVNaExecucao pdv = PDVDaLinha(dm.QListaCaixa);
        if (!somentePDV.empty() && pdv.numerocaixa != somentePDV) continue;
        // A stop request is checked between PDVs; inside a PDV it arrives as
        // ExportacaoInterrompida.
        if (frontEnd().stopRequested()) break;
        // The entry is added before the repair, so a PDV that fails or is interrupted still
        // appears in the report.
        PDVReparado& r = reparo.pdvs.emplace_back();
        try {
            reparaPDV(pdv, dias, r);
        } catch (const ExportacaoInterrompida&) {
            r.erro = "interrompido";
            // An interruption ends the loop, so later PDVs get no entry at all.
            break;
        } catch (const std::exception& e) {
            r.erro = e.what();
            GravaLog("Reparo IP: " + pdv.ip + " NOMEDB: " + pdv.nomedb, e.what());
        }
    }
    // Clears the status line left by the last table.
    MostraStatus("");
    return reparo;
}

void ImprimeReparo(const Reparo& r, std::ostream& out) {
    out << "Reparo dos dados" << std::endl;
    if (!r.erro.empty()) {
        out << "Não reparado: " << r.erro << std::endl;
        return;
    }
    int reparados = 0;
    for (const PDVReparado& p : r.pdvs) {
        // Each repaired PDV adds 1 to the count, since the bool converts to 0 or 1.
        reparados += p.reparado();
        out << p.antes.numerocaixa << " " << p.antes.nomedb << " (" << p.antes.ip << "): ";
        if (!p.antes.alcancado) {
            out << "inacessível: " << NumaLinha(p.antes.erro) << std::endl;
            continue;
        }
        const bool nada =
            p.tabelas.empty() && p.vendasDesmarcadas.empty() && p.movimentosDesmarcados.empty();
        // "confere" means the PDV was verified and nothing had to be written; "reparado" means
        // something was written and the second check passed.
        out << (!p.reparado() ? "não reparado" : nada ? "confere" : "reparado") << std::endl;
        if (!p.antes.erro.empty())
            out << "    erro na conferência: " << NumaLinha(p.antes.erro) << std::endl;
        if (!p.erro.empty()) out << "    erro no reparo: " << NumaLinha(p.erro) << std::endl;
        for (const TabelaReparada& t : p.tabelas) {
            out << "    " << t.tabela << ": " << t.gravadas << " gravadas, " << t.apagadas
                << " apagadas, " << t.mantidas << " mantidas";
            if (!t.exMantidas.empty()) out << " (" << lista(t.exMantidas) << ")";
            if (!t.erro.empty()) out << "; falhou: " << NumaLinha(t.erro);
            out << std::endl;
        }
        if (!p.vendasDesmarcadas.empty())
            out << "    vendas: " << p.vendasDesmarcadas.size()
                << " voltam a pendentes para a próxima importação (" << lista(p.vendasDesmarcadas)
                << ")" << std::endl;
        if (!p.movimentosDesmarcados.empty())
            out << "    movimentos: " << p.movimentosDesmarcados.size()
                << " voltam a pendentes para a próxima importação ("
                << lista(p.movimentosDesmarcados) << ")" << std::endl;
        // The remaining divergences are printed only when a second check ran and still found some.
        if (p.verificadoDepois && !p.reparado()) {
            out << "    depois do reparo:" << std::endl;
            // Works on a copy, so the identity taken from antes can be filled in for printing
            // without changing p.
            PDVConferido d = p.depois;
            d.numerocaixa = p.antes.numerocaixa;
            d.nomedb = p.antes.nomedb;
            d.ip = p.antes.ip;
            ImprimeDivergencias(d, out, "    ");
        }
    }
    out << "Resultado: " << reparados << " de " << r.pdvs.size() << " PDVs conferem após o reparo"
        << std::endl;
}

}  // namespace pdv
