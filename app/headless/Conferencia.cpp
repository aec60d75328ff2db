/*
 * Checks, without writing, that each offline PDV holds what the export would send it and that
 * central holds the sales and movements the PDV has synchronised. Confere reads the roster from
 * central, opens each PDV read-only, and ConferePDVNas runs a Comparador over every catalogue
 * table and then over the sales. Comparador builds per-row key and hash statements for both sides
 * and hashes key ranges on the two connections at once. It narrows into the ranges that differ
 * until rows are compared one by one. The results are printed as text, as one summary line or as
 * JSON, and ExecutaConferencia turns them into an exit status.
 */
#include "app/headless/Conferencia.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include "app/headless/HeadlessFrontEnd.h"
#include "app/headless/SoLeitura.h"
#include "app/headless/Verificacao.h"
#include "config/AppPaths.h"
#include "config/Settings.h"
#include "db/Connection.h"
#include "db/Field.h"
#include "db/SqlText.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"

namespace pdv {
namespace {

// Caps the examples kept per kind; the full key lists in the chaves fields grow without this
// limit.
constexpr std::size_t kExemplos = 10;
// Key ranges hashed per statement, and the size below which a range's row hashes are read.
constexpr long long kFaixas = 64;
// estreita compares this both with a range's key span and with the larger side's row count in a
// range.
constexpr long long kFolha = 256;

// Only offline PDVs with modelo '65' are checked, in numerocaixa order, which is also the order of
// the report.
const char* kRoster =
    "select c.codcaixa, c.numerocaixa, c.ip, c.nomedb from caixa c "
    "inner join modeloserie ms on ms.codmodeloserie = c.codmodeloserie "
    "where ms.modelo = '65' and c.pdvoffline is true order by c.numerocaixa";

// Products whose stock the PDV's sales moved where central's need not follow: those of its
// unsynchronised sales, with the origins that selling a final product lowers, and those whose
// central stock an import may leave alone when it brings the sale (a composite product, made
// from its components, or an item whose decrease goes to another product).
const char* kProdutosDeVendasPendentes =
    "with p as (select distinct pv.codproduto from produtovenda pv "
    "inner join venda v on v.codvenda = pv.codvenda where v.sincronizado is not true "
    "union select pv.codproduto from produtovenda pv "
    "left join produto pr on pr.codproduto = pv.codproduto "
    "where coalesce(pv.codbaixar, 0) > 0 or pr.tipo = 'Composto') "
    "select codproduto from p union "
    "select pof.codprodutoorigem from produtoorigemfinal pof "
    "inner join p on p.codproduto = pof.codprodutofinal";

// A column as the record copy compares it, by the field group of the PDV's column: NULL is the
// zero, the empty text or false that the copy reads it as; other kinds keep NULL apart.
std::string normalizada(const std::string& coluna, Oid tipoPDV) {
    // Every source statement is wrapped as subquery s, so each column is reached through that
    // alias.
    const std::string c = "s." + db::quoteIdentifier(coluna);
    const db::FieldType tipo = db::fieldTypeForOid(tipoPDV);
    switch (db::groupOf(tipo)) {
        case db::FieldGroup::Floating:
            // A float8 cast gives both sides one text form; for example, numeric 1.50 and real 1.5
            // both become '1.5'.
            return "coalesce((" + c + ")::float8, 0)::text";
        case db::FieldGroup::Integer:
            return "coalesce((" + c + ")::bigint, 0)::text";
        case db::FieldGroup::Boolean:
            return "coalesce((" + c + ")::boolean, false)::text";
        case db::FieldGroup::Text:
        case db::FieldGroup::Bytes:
            return "coalesce((" + c + ")::text, '')";
        case db::FieldGroup::DateTime: {
            // Each date and time kind is cast to its own type before text, so both sides render
            // the value in the same form whatever its exact column type.
            const char* alvo = tipo == db::FieldType::Date   ? "date"
                               : tipo == db::FieldType::Time ? "time"
                                                             : "timestamp";
            return "coalesce((" + c + ")::" + alvo + "::text, '')";
        }
        case db::FieldGroup::Other:
            break;
    }
    // Other kinds: NULL becomes chr(1), which keeps it apart from an empty text.
    return "coalesce((" + c + ")::text, chr(1))";
}

// What one table is compared over, the same statement text for both sides but each side's own
// source statement.
struct Comparacao {
    std::string tabela;
    // One statement runs on central and the other on the PDV, each on its own side's connection.
    std::string sqlCentral, sqlPDV;
    std::string filtroCentral;  // rows of central's statement the export sends
    std::string chave;          // empty: a single-row table
    std::string exemplo;        // what names a row in the examples; empty: the key
    // Columns left out of both hashes; CampoIgnorado decides whether a name matches.
    ListaIgnora ignora;
    std::vector<std::string> estoque;  // columns that sales move
};

std::vector<std::pair<std::string, Oid>> colunasDe(db::Connection& c, const std::string& sql) {
    // limit 0 yields the statement's column names and types without reading rows, and the wrapping
    // lets any select be used.
    const db::Result r = c.exec("select * from (" + sql + ") s limit 0");
    std::vector<std::pair<std::string, Oid>> lista;
    for (int k = 0; k < r.columns(); ++k) lista.emplace_back(r.columnName(k), r.columnType(k));
    return lista;
}

// Runs the central and the PDV statement side by side, each on its own connection.
std::pair<db::Result, db::Result> ambos(db::Connection& central, const std::string& sqlC,
                                        db::Connection& pdv, const std::string& sqlP) {
    // The central query runs on another thread while this one runs the PDV's. The PDV's exception
    // is held until c.get() returns, so the thread is always joined; a central failure is thrown
    // first, from c.get().
    auto c = std::async(std::launch::async, [&] { return central.exec(sqlC); });
    db::Result p;
    std::exception_ptr falhaPDV;
    try {
        p = pdv.exec(sqlP);
    } catch (...) {
        falhaPDV = std::current_exception();
    }
    db::Result rc = c.get();
    if (falhaPDV) std::rethrow_exception(falhaPDV);
    return {std::move(rc), std::move(p)};
}

void exemplo(std::vector<std::string>& lista, const std::string& chave) {
    // Keeps only the first kExemplos keys, in the order they are found.
    if (lista.size() < kExemplos) lista.push_back(chave);
}

void anota(std::vector<std::string>& exemplos, std::vector<std::string>& todas,
           const std::string& chave) {
    exemplo(exemplos, chave);
    todas.push_back(chave);
}

// Compares one table per compara call: monta stores that table's statements in members, so each
// call overwrites the previous table's. tocados_ is held by reference and must outlive the object.
class Comparador {
public:
    Comparador(db::Connection& central, db::Connection& pdv, const std::set<std::string>& tocados)
        : central_(central), pdv_(pdv), tocados_(tocados) {}

    TabelaConferida compara(const Comparacao& c) {
        TabelaConferida t;
        t.tabela = c.tabela;
        monta(c);
        if (c.chave.empty())
            comparaLinhaUnica(c, t);
        else
            comparaPorChave(t);
        return t;
    }

private:
    // The row statements of both sides: key, hash of the exported columns, and the same hash
    // leaving out stock.
    void monta(const Comparacao& c) {
        // Only PDV columns that central also has and that are not ignored are compared, in the
        // PDV's column order. The PDV's column type chooses the normalisation for both sides.
        const auto pdv = colunasDe(pdv_, c.sqlPDV);
        const auto cen = colunasDe(central_, c.sqlCentral);
        std::vector<std::string> todas, semEstoque;
        for (const auto& [nome, tipo] : pdv) {
            if (CampoIgnorado(nome, c.ignora)) continue;
            const bool noCentral =
                std::any_of(cen.begin(), cen.end(), [&](const auto& x) { return x.first == nome; });
            if (!noCentral) continue;
            const std::string e = normalizada(nome, tipo);
            todas.push_back(e);
            if (std::find(c.estoque.begin(), c.estoque.end(), nome) == c.estoque.end())
                semEstoque.push_back(e);
        }
        // A row's compared columns as one text; hashed per row only where rows are compared
        // one by one, per range of keys above that.
        auto texto = [](const std::vector<std::string>& es) {
            // The leading '' keeps the call valid when no column is left; every row then hashes
            // the same empty text.
            std::string r = "concat_ws(chr(31), ''";
            for (const auto& e : es) r += ", " + e;
            return r + ")";
        };
        // A single-row table gets the constant key 0; otherwise the key is cast to bigint, because
        // the range arithmetic and the stoll parsing need integer keys.
        const std::string k = c.chave.empty() ? "0" : "s." + db::quoteIdentifier(c.chave) + "::bigint";
        const std::string colunas =
            "select " + k + " as k, " + texto(todas) + " as h, " + texto(semEstoque) + " as he";
        // kt names a row in the examples: the exemplo expression when given, otherwise the key as
        // text. Single-row tables have none.
        chaveTexto_ = c.chave.empty()     ? std::string()
                      : c.exemplo.empty() ? "s." + db::quoteIdentifier(c.chave) + "::text"
                                          : c.exemplo;
        filtroCentral_ = c.filtroCentral;
        // Central's filter also reaches the bounds and the keyless-row counts, which are built on
        // fonteCentral_.
        fonteCentral_ = " from (" + c.sqlCentral + ") s" +
                        (c.filtroCentral.empty() ? "" : " where " + c.filtroCentral);
        fontePDV_ = " from (" + c.sqlPDV + ") s";
        const std::string kt = chaveTexto_.empty() ? "" : ", " + chaveTexto_ + " as kt";
        baseCentral_ = colunas + kt + fonteCentral_;
        basePDV_ = colunas + kt + fontePDV_;
        // The uncast key column, used by limites and semChave.
        chaveBruta_ = c.chave.empty() ? "" : "s." + db::quoteIdentifier(c.chave);
    }

    void comparaLinhaUnica(const Comparacao& c, TabelaConferida& t) {
        // The export edits the PDV's first row with central's first one, and leaves the PDV's
        // row alone when central has none.
        const auto [rc, rp] =
            ambos(central_, baseCentral_ + " limit 1", pdv_, basePDV_ + " limit 1");
        if (!rc.rows()) return;
        if (!rp.rows()) {
            ++t.faltando;
            anota(t.exFaltando, t.chavesFaltando, c.tabela);
        } else if (std::string(rc.value(0, 1)) != rp.value(0, 1)) {
            ++t.diferentes;
            anota(t.exDiferentes, t.chavesDiferentes, c.tabela);
        }
    }

    // On the key column itself, so that a plain table answers both from its key's index.
    std::string limites(const std::string& fonte) const {
        return "select min(" + chaveBruta_ + ")::bigint, max(" + chaveBruta_ + ")::bigint" + fonte;
    }
    std::string semChave(const std::string& fonte, bool filtrada) const {
        // A filtered fonteCentral_ already ends in a where clause, hence the " and ".
        return "select count(*)" + fonte + (filtrada ? " and " : " where ") + chaveBruta_ +
               " is null";
    }

    void comparaPorChave(TabelaConferida& t) {
        const auto [rc, rp] =
            ambos(central_, limites(fonteCentral_), pdv_, limites(fontePDV_));
        // lo and hi span both sides' keys: central 1..500 with PDV 10..600 gives 1..600. A side
        // whose min is NULL is skipped; when both are, the ranged comparison is skipped.
        long long lo = 0, hi = -1;
        bool algum = false;
        for (const db::Result* r : {&rc, &rp}) {
            if (r->isNull(0, 0)) continue;
            const long long a = std::stoll(r->value(0, 0)), b = std::stoll(r->value(0, 1));
            lo = algum ? std::min(lo, a) : a;
            hi = algum ? std::max(hi, b) : b;
            algum = true;
        }
        if (algum) estreita(lo, hi, t);
        // Rows without a key cannot be matched: the export's copy could not place them either.
        const auto [nc, np] =
            ambos(central_, semChave(fonteCentral_, !filtroCentral_.empty()), pdv_,
                  semChave(fontePDV_, false));
        // Central's keyless rows count as missing and the PDV's as extra, without examples.
        t.faltando += std::stoll(nc.value(0, 0));
        t.sobrando += std::stoll(np.value(0, 0));
    }

    // Hashes [lo, hi] in up to kFaixas ranges on both sides and goes down into those that
    // differ; small ranges are compared row by row.
    void estreita(long long lo, long long hi, TabelaConferida& t) {
        const long long n = hi - lo + 1;
        if (n <= kFolha) {
            folha(lo, hi, t);
            return;
        }
        // Example: lo 1 and hi 10000 give n 10000 and w 157, so range f covers keys 1+157f through
        // 156 more. Range f 63 starts at 9892 and is clipped to hi by the min below.
        const long long w = (n + kFaixas - 1) / kFaixas;
        auto sql = [&](const std::string& base) {
            // Each range's rows, ordered by key, give one md5 of their h texts joined with
            // chr(30), together with the row count. Ranges with no rows do not appear at all.
            return "select (k - " + std::to_string(lo) + ") / " + std::to_string(w) +
                   " as f, count(*), md5(string_agg(h, chr(30) order by k)) from (" + base +
                   ") b where k between " + std::to_string(lo) + " and " + std::to_string(hi) +
                   " group by 1";
        };
        const auto [rc, rp] = ambos(central_, sql(baseCentral_), pdv_, sql(basePDV_));
        std::map<long long, std::pair<long long, std::string>> c, p;
        for (int i = 0; i < rc.rows(); ++i)
            c[std::stoll(rc.value(i, 0))] = {std::stoll(rc.value(i, 1)), rc.value(i, 2)};
        for (int i = 0; i < rp.rows(); ++i)
            p[std::stoll(rp.value(i, 0))] = {std::stoll(rp.value(i, 1)), rp.value(i, 2)};
        std::set<long long> faixas;
        // A range differs when either side lacks it or when its count or digest differs. Matching
        // ranges are not visited again.
        for (const auto& [f, v] : c)
            if (auto it = p.find(f); it == p.end() || it->second != v) faixas.insert(f);
        for (const auto& [f, v] : p)
            if (!c.count(f)) faixas.insert(f);
        for (long long f : faixas) {
            const long long a = lo + f * w, b = std::min(hi, a + w - 1);
            // The larger side's count decides: ranges of up to kFolha rows are read row by row,
            // and larger ones are split again into up to kFaixas narrower ranges.
            const long long linhas =
                std::max(c.count(f) ? c[f].first : 0, p.count(f) ? p[f].first : 0);
            if (linhas <= kFolha)
                folha(a, b, t);
            else
                estreita(a, b, t);
        }
    }

    // Reads each row's key, its full and stock-free digests and its name from both sides. It then
    // sorts rows into missing, differing, pending-stock and extra.
    void folha(long long lo, long long hi, TabelaConferida& t) {
        auto sql = [&](const std::string& base) {
            return "select k, md5(h), md5(he), kt from (" + base + ") b where k between " +
                   std::to_string(lo) + " and " + std::to_string(hi) + " order by k";
        };
        const auto [rc, rp] = ambos(central_, sql(baseCentral_), pdv_, sql(basePDV_));
        struct Linha {
            std::string h, he, kt;
        };
        std::map<long long, Linha> c, p;
        for (int i = 0; i < rc.rows(); ++i)
            c[std::stoll(rc.value(i, 0))] = {rc.value(i, 1), rc.value(i, 2), rc.value(i, 3)};
        for (int i = 0; i < rp.rows(); ++i)
            p[std::stoll(rp.value(i, 0))] = {rp.value(i, 1), rp.value(i, 2), rp.value(i, 3)};
        for (const auto& [k, l] : c) {
            const auto it = p.find(k);
            if (it == p.end()) {
                ++t.faltando;
                anota(t.exFaltando, t.chavesFaltando, l.kt);
            } else if (it->second.h != l.h) {
                // A row that differs only in stock columns, and whose name text is in tocados, is
                // put down to the PDV's pending sales; for example, a product whose quantidade
                // alone differs and that an unsynchronised sale moved. It gets an example but no
                // key list.
                if (it->second.he == l.he && tocados_.count(l.kt)) {
                    ++t.estoquePendente;
                    exemplo(t.exEstoque, l.kt);
                } else {
                    ++t.diferentes;
                    anota(t.exDiferentes, t.chavesDiferentes, l.kt);
                }
            }
        }
        // Rows that only the PDV has are counted as extra.
        for (const auto& [k, l] : p)
            if (!c.count(k)) {
                ++t.sobrando;
                anota(t.exSobrando, t.chavesSobrando, l.kt);
            }
    }

    db::Connection& central_;
    db::Connection& pdv_;
    const std::set<std::string>& tocados_;
    std::string baseCentral_, basePDV_, chaveTexto_;
    std::string fonteCentral_, fontePDV_, chaveBruta_, filtroCentral_;
};

// What the export would write, table by table in its run order: the descriptions it runs from,
// the statements and ignore lists of both its paths, and the rows it sends to this register.
std::vector<Comparacao> comparacoes(int codcaixa) {
    // The order is ncm, then the single-row tables, then the keyed tables, each kind in the order
    // the catalogue lists it.
    const TabelasDoCatalogo cat = TabelasExportadas();
    std::vector<Comparacao> r;
    {
        Comparacao c;
        c.tabela = cat.ncm->tabela;
        c.sqlCentral = cat.ncm->sqlCentral;
        c.sqlPDV = cat.ncm->sqlPDV;
        // ncm has no ignore list, so every column it shares with central is compared.
        c.chave = cat.ncm->chaveCentral.coluna;
        r.push_back(std::move(c));
    }
    for (const TabelaLinhaUnica* t : cat.linhaUnica) {
        Comparacao c;
        c.tabela = TabelaDoSlot(t->slot);
        c.sqlCentral = t->sqlCentral;
        c.sqlPDV = t->sqlPDV;
        c.ignora = t->ignora;
        r.push_back(std::move(c));
    }
    for (const TabelaExportada* t : cat.porChave) {
        Comparacao c;
        c.tabela = t->tabela;
        c.sqlCentral = t->sqlCentral;
        c.sqlPDV = t->sqlPDV;
        c.chave = t->chaveCentral.coluna;
        c.ignora = t->ignoraCopia;
        // The ignore lists of both the copy and the incremental path apply, so a column that
        // either list names is not compared.
        for (const auto& i : t->ignoraIncremental) c.ignora.push_back(i);
        if (t->slot == SCaixa) {
            // Only the register's own row goes down; the runs' stamps move on every cycle.
            c.filtroCentral = "s." + db::quoteIdentifier(c.chave) + " = " + std::to_string(codcaixa);
            c.ignora.push_back("datahoraexportacao");
            c.ignora.push_back("datahoraimportacao");
        }
        // Only produto's quantidade counts as stock, which folha may put down to pending sales.
        if (t->slot == SProduto) c.estoque = {"quantidade"};
        r.push_back(std::move(c));
    }
    return r;
}

// The import's matches as one integer key each, so that the row-set comparison finds what
// central lacks: a sale by register, model/series and receipt number, a movement by register
// and opening time (to the second).
std::string chaveVenda() {
    // Example: codcaixa 3, codmodeloserie 7 and numeronf 1234 give (300000 + 7) * 1000000000 +
    // 1234 = 300007000001234. A NULL part counts as 0.
    return "(coalesce(codcaixa, 0)::bigint * 100000 + coalesce(codmodeloserie, 0)) * "
           "1000000000 + coalesce(numeronf, 0) as chave";
}
std::string chaveMovimento() {
    // Example: codcaixa 2 and an opening 1000 seconds after the epoch give 20000001000. The bigint
    // cast makes the epoch whole seconds.
    return "coalesce(codcaixa, 0)::bigint * 10000000000 + "
           "coalesce(extract(epoch from datainicial)::bigint, 0) as chave";
}

// The PDV side holds its synchronised sales and exported movements, and central's side holds the
// rows with this codcaixa. A PDV row that central lacks (sobrando) is reported as absent from
// central; central rows that the PDV lacks are not reported.
void confereVendas(db::Connection& central, db::Connection& pdv, int dias, PDVConferido& p) {
    const std::string caixa = std::to_string(p.codcaixa);
    // No product is exempt here, so no difference is put down to pending stock.
    const std::set<std::string> nenhum;
    Comparador comparador(central, pdv, nenhum);
    Comparacao vendas;
    vendas.tabela = "venda";
    vendas.chave = "chave";
    vendas.exemplo = "s.codvenda::text";
    // With codvenda ignored, only the key column is hashed, so sales are matched by their key
    // alone.
    vendas.ignora = {"codvenda"};
    vendas.sqlPDV = "select " + chaveVenda() + ", codvenda from venda where sincronizado is true";
    vendas.sqlCentral =
        "select " + chaveVenda() + ", codvenda from venda where codcaixa = " + caixa;
    const TabelaConferida v = comparador.compara(vendas);
    p.vendas.ausentes = v.sobrando;
    p.vendas.exAusentes = v.exSobrando;
    p.vendas.todasAusentes = v.chavesSobrando;

    Comparacao movimentos;
    movimentos.tabela = "movimentoacumulado";
    movimentos.chave = "chave";
    movimentos.exemplo = "s.codmovimentoacumulado::text";
    movimentos.ignora = {"codmovimentoacumulado"};
    movimentos.sqlPDV = "select " + chaveMovimento() +
                        ", codmovimentoacumulado from movimentoacumulado where exportado is true";
    movimentos.sqlCentral =
        "select " + chaveMovimento() +
        ", codmovimentoacumulado from movimentoacumulado where codcaixa = " + caixa;
    const TabelaConferida m = comparador.compara(movimentos);
    p.movimentos.ausentes = m.sobrando;
    p.movimentos.exAusentes = m.exSobrando;
    p.movimentos.todosAusentes = m.chavesSobrando;

    const db::Result pendentes = pdv.exec(kVendasPendentes);
    // Only the PDV is asked, and the first value read is parsed as the count.
    p.vendas.pendentes = std::stoll(pendentes.value(0, 0));

    // The days as central counts them, so both sides take the same ones.
    const db::Result hoje = central.exec("select current_date::text");
    // Example: dias 7 gives today minus 6, a seven-day window that ends today.
    const std::string desde =
        "'" + std::string(hoje.value(0, 0)) + "'::date - " + std::to_string(dias - 1);
    auto porDia = [&](const std::string& filtro) {
        return "select dataemisao::text, count(*), coalesce(sum(valortotalnf), 0)::numeric(18, "
               "2)::text "
               "from venda where " +
               filtro + " and dataemisao between " + desde + " and '" + hoje.value(0, 0) +
               "'::date group by 1";
    };
    const auto [rc, rp] =
        ambos(central, porDia("codcaixa = " + caixa), pdv, porDia("sincronizado is true"));
    // std::greater keeps the newest day first in the output.
    std::map<std::string, DiaConferido, std::greater<>> diasLidos;
    // Every day of the window is listed, so a day with no sales on either side still appears.
    const db::Result dataDias =
        central.exec("select d::date::text from generate_series(" + desde + ", '" +
                     hoje.value(0, 0) + "'::date, interval '1 day') d");
    for (int i = 0; i < dataDias.rows(); ++i)
        diasLidos[dataDias.value(i, 0)].data = dataDias.value(i, 0);
    for (int i = 0; i < rc.rows(); ++i) {
        DiaConferido& d = diasLidos[rc.value(i, 0)];
        d.quantidadeCentral = std::stoll(rc.value(i, 1));
        d.totalCentral = rc.value(i, 2);
    }
    for (int i = 0; i < rp.rows(); ++i) {
        DiaConferido& d = diasLidos[rp.value(i, 0)];
        d.quantidadePDV = std::stoll(rp.value(i, 1));
        d.totalPDV = rp.value(i, 2);
    }
    for (auto& [data, d] : diasLidos) p.vendas.dias.push_back(d);
    p.vendasLidas = true;
}

void conferePDV(db::Connection& central, const Settings& s, int dias, PDVConferido& p) {
    db::Connection con;
    // When the read-only connection fails, alcancado stays false and nothing is compared.
    if (!AbrePDVSoLeitura(con, s.pdv, p.ip, p.nomedb, p.erro)) return;
    p.alcancado = true;
    ConferePDVNas(central, con, dias, p);
}

std::string jsonLista(const std::vector<std::string>& l) {
    std::string r = "[";
    // Each item is escaped by TextoJson; an empty list gives [].
    for (std::size_t i = 0; i < l.size(); ++i) r += (i ? ", " : "") + TextoJson(l[i]);
    return r + "]";
}

std::string lista(const std::vector<std::string>& l) {
    std::string r;
    // A plain comma-separated join with no escaping, for the text report.
    for (std::size_t i = 0; i < l.size(); ++i) r += (i ? ", " : "") + l[i];
    return r;
}

}  // namespace

// The first failure, tagged with its table or with "vendas", ends the check and lands in p.erro.
// Tables compared before it stay in p.tabelas, and vendasLidas stays false.
void ConferePDVNas(db::Connection& central, db::Connection& con, int dias, PDVConferido& p) {
    try {
        std::set<std::string> tocados;
        const db::Result r = con.exec(kProdutosDeVendasPendentes);
        for (int i = 0; i < r.rows(); ++i)
            if (!r.isNull(i, 0)) tocados.insert(r.value(i, 0));
        Comparador comparador(central, con, tocados);
        for (const Comparacao& c : comparacoes(p.codcaixa)) {
            try {
                p.tabelas.push_back(comparador.compara(c));
            } catch (const std::exception& e) {
                throw std::runtime_error(c.tabela + ": " + e.what());
            }
        }
        try {
            confereVendas(central, con, dias, p);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("vendas: ") + e.what());
        }
    } catch (const std::exception& e) {
        p.erro = e.what();
    }
}

bool PDVConferido::limpo() const {
    // An error makes the PDV not clean even when some tables were compared; the pending-sales
    // count is not looked at here.
    if (!alcancado || !erro.empty() || !vendasLidas) return false;
    if (vendas.ausentes || movimentos.ausentes) return false;
    if (!std::all_of(vendas.dias.begin(), vendas.dias.end(),
                     [](const DiaConferido& d) { return d.confere(); }))
        return false;
    return std::all_of(tabelas.begin(), tabelas.end(),
                       [](const TabelaConferida& t) { return t.limpa(); });
}

bool Conferencia::limpa() const {
    // False when central was not reached. With central reached and an empty roster, all_of gives
    // true.
    return centralAlcancado &&
           std::all_of(pdvs.begin(), pdvs.end(), [](const PDVConferido& p) { return p.limpo(); });
}

Conferencia Confere(const std::filesystem::path& arquivoIni, const std::string& somentePDV,
                    int dias) {
    Conferencia v;
    const Settings s = LeSettings(arquivoIni);
    // The connection details are copied before validation, so even a failed check reports which
    // central it meant.
    v.host = s.central.host;
    v.porta = s.central.porta;
    v.banco = s.central.nome;
    db::Connection central;
    try {
        // Any failure here, invalid settings included, is reported as central not reached.
        ValidaSettings(s);
        ConectaSoLeitura(central, s.central.host, s.central.nome, s.central);
        v.centralAlcancado = true;
        const db::Result r = central.exec(kRoster);
        for (int i = 0; i < r.rows(); ++i) {
            PDVConferido p;
            p.codcaixa = std::stoi(r.value(i, 0));
            p.numerocaixa = r.isNull(i, 1) ? "" : r.value(i, 1);
            p.ip = r.isNull(i, 2) ? "" : r.value(i, 2);
            p.nomedb = r.isNull(i, 3) ? "" : r.value(i, 3);
            // somentePDV filters by numerocaixa after the whole roster is read; an empty
            // somentePDV keeps every row.
            if (somentePDV.empty() || p.numerocaixa == somentePDV) v.pdvs.push_back(std::move(p));
        }
    } catch (const std::exception& e) {
        v.centralAlcancado = false;
        v.erroCentral = e.what();
        return v;
    }
    // A named PDV missing from the roster is reported as a central failure, which gives exit
    // status 2.
    if (!somentePDV.empty() && v.pdvs.empty()) {
        v.centralAlcancado = false;
        v.erroCentral = "nenhum PDV offline com numerocaixa " + somentePDV;
        return v;
    }
    // PDVs are checked one after another, all on the single central connection.
    for (auto& p : v.pdvs) conferePDV(central, s, dias, p);
    return v;
}

void ImprimeDivergencias(const PDVConferido& p, std::ostream& out, const std::string& recuo) {
    // recuo prefixes every line so that callers can nest the block.
    if (!p.erro.empty()) out << recuo << "    erro na conferência: " << NumaLinha(p.erro) << std::endl;
    for (const auto& t : p.tabelas) {
        if (!t.limpa()) {
            out << recuo << "    " << t.tabela << ": " << t.diferentes << " diferentes, " << t.faltando
                << " faltando, " << t.sobrando << " sobrando" << std::endl;
            if (!t.exDiferentes.empty())
                out << recuo << "        diferentes: " << lista(t.exDiferentes) << std::endl;
            if (!t.exFaltando.empty())
                out << recuo << "        faltando: " << lista(t.exFaltando) << std::endl;
            if (!t.exSobrando.empty())
                out << recuo << "        sobrando: " << lista(t.exSobrando) << std::endl;
        }
        // The pending-stock line shows even for a table that is otherwise clean.
        if (t.estoquePendente)
            out << recuo << "    " << t.tabela << ": " << t.estoquePendente
                << " só no estoque que as vendas do PDV movem: " << lista(t.exEstoque)
                << std::endl;
    }
    // When the sales were not read, nothing about sales or days is printed.
    if (!p.vendasLidas) return;
    out << recuo << "    vendas: " << p.vendas.ausentes << " ausentes no central"
        << (p.vendas.exAusentes.empty() ? "" : " (" + lista(p.vendas.exAusentes) + ")") << ", "
        << p.vendas.pendentes << " a importar; movimentos: " << p.movimentos.ausentes
        << " ausentes no central"
        << (p.movimentos.exAusentes.empty() ? "" : " (" + lista(p.movimentos.exAusentes) + ")")
        << std::endl;
    out << recuo << "    dia: vendas sincronizadas no PDV / no central" << std::endl;
    for (const auto& d : p.vendas.dias)
        out << recuo << "    " << d.data << ": " << d.quantidadePDV << " " << d.totalPDV << " / "
            << d.quantidadeCentral << " " << d.totalCentral << (d.confere() ? "" : "  difere")
            << std::endl;
}

std::string ResumoDivergencias(const PDVConferido& p) {
    // Builds one line of parts joined by commas; the line is empty when nothing is reported.
    if (!p.alcancado) return "inacessível: " + NumaLinha(p.erro);
    std::vector<std::string> partes;
    if (!p.erro.empty()) partes.push_back("erro na conferência: " + NumaLinha(p.erro));
    for (const auto& t : p.tabelas)
        if (!t.limpa())
            partes.push_back(t.tabela + " (" + std::to_string(t.diferentes) + " diferentes, " +
                             std::to_string(t.faltando) + " faltando, " +
                             std::to_string(t.sobrando) + " sobrando)");
    if (p.vendas.ausentes)
        partes.push_back(std::to_string(p.vendas.ausentes) + " vendas ausentes no central");
    if (p.movimentos.ausentes)
        partes.push_back(std::to_string(p.movimentos.ausentes) + " movimentos ausentes no central");
    std::vector<std::string> dias;
    for (const auto& d : p.vendas.dias)
        if (!d.confere()) dias.push_back(d.data);
    if (!dias.empty()) partes.push_back("totais do dia diferem em " + lista(dias));
    return lista(partes);
}

void ImprimeConferencia(const Conferencia& v, std::ostream& out) {
    out << "Conferência dos dados (somente leitura)" << std::endl;
    out << "Banco central " << v.banco << " em " << v.host << ":" << v.porta;
    if (!v.centralAlcancado) {
        out << ": não conferido: " << NumaLinha(v.erroCentral) << std::endl;
        return;
    }
    out << std::endl;
    int limpos = 0;
    for (const auto& p : v.pdvs) {
        // limpos counts the clean PDVs, since a bool adds as 0 or 1.
        limpos += p.limpo();
        out << p.numerocaixa << " " << p.nomedb << " (" << p.ip << "): ";
        if (!p.alcancado) {
            out << "inacessível: " << NumaLinha(p.erro) << std::endl;
            continue;
        }
        out << (p.limpo() ? "confere" : "diverge") << std::endl;
        ImprimeDivergencias(p, out, "");
    }
    out << "Resultado: " << limpos << " de " << v.pdvs.size() << " PDVs conferem" << std::endl;
}

void ImprimeConferenciaJson(const Conferencia& v, std::ostream& out) {
    // Written by hand: a comma goes before every item after the first, and an empty array closes
    // as [].
    out << "{\n  \"ok\": " << (v.limpa() ? "true" : "false") << ",\n"
        << "  \"central\": {\"host\": " << TextoJson(v.host)
        << ", \"porta\": " << TextoJson(v.porta) << ", \"banco\": " << TextoJson(v.banco)
        << ", \"alcancado\": " << (v.centralAlcancado ? "true" : "false")
        << ", \"erro\": " << (v.erroCentral.empty() ? "null" : TextoJson(v.erroCentral))
        << "},\n  \"pdvs\": [";
    for (std::size_t i = 0; i < v.pdvs.size(); ++i) {
        const PDVConferido& p = v.pdvs[i];
        out << (i ? "," : "") << "\n    {\"codcaixa\": " << p.codcaixa
            << ", \"numerocaixa\": " << TextoJson(p.numerocaixa) << ", \"ip\": " << TextoJson(p.ip)
            << ", \"nomedb\": " << TextoJson(p.nomedb)
            << ", \"alcancado\": " << (p.alcancado ? "true" : "false")
            << ", \"erro\": " << (p.erro.empty() ? "null" : TextoJson(p.erro))
            << ", \"ok\": " << (p.limpo() ? "true" : "false") << ",\n     \"tabelas\": [";
        for (std::size_t k = 0; k < p.tabelas.size(); ++k) {
            const TabelaConferida& t = p.tabelas[k];
            out << (k ? "," : "") << "\n      {\"tabela\": " << TextoJson(t.tabela)
                << ", \"diferentes\": " << t.diferentes << ", \"faltando\": " << t.faltando
                << ", \"sobrando\": " << t.sobrando
                << ", \"estoque_vendas_pendentes\": " << t.estoquePendente
                << ", \"exemplos\": {\"diferentes\": " << jsonLista(t.exDiferentes)
                << ", \"faltando\": " << jsonLista(t.exFaltando)
                << ", \"sobrando\": " << jsonLista(t.exSobrando)
                << ", \"estoque_vendas_pendentes\": " << jsonLista(t.exEstoque) << "}}";
        }
        out << (p.tabelas.empty() ? "" : "\n     ") << "]";
        if (p.vendasLidas) {
            out << ",\n     \"vendas\": {\"ausentes_no_central\": " << p.vendas.ausentes
                << ", \"exemplos\": " << jsonLista(p.vendas.exAusentes)
                << ", \"pendentes\": " << p.vendas.pendentes << ", \"dias\": [";
            for (std::size_t k = 0; k < p.vendas.dias.size(); ++k) {
                const DiaConferido& d = p.vendas.dias[k];
                out << (k ? ", " : "") << "{\"data\": " << TextoJson(d.data)
                    << ", \"pdv\": {\"quantidade\": " << d.quantidadePDV
                    << ", \"total\": " << d.totalPDV
                    << "}, \"central\": {\"quantidade\": " << d.quantidadeCentral
                    << ", \"total\": " << d.totalCentral << "}}";
            }
            out << "]},\n     \"movimentos\": {\"ausentes_no_central\": " << p.movimentos.ausentes
                << ", \"exemplos\": " << jsonLista(p.movimentos.exAusentes) << "}";
        } else {
            // When the sales were not read, both keys still appear, as null.
            out << ", \"vendas\": null, \"movimentos\": null";
        }
        out << "}";
    }
    out << (v.pdvs.empty() ? "" : "\n  ") << "]\n}" << std::endl;
}

// Exit status 2 when central was not reached or the named PDV is not in the roster, 1 when any PDV
// differs or could not be checked, and 0 when every PDV conforms.
int ExecutaConferencia(bool json, const std::string& somentePDV, int dias, std::ostream& saida) {
    const Conferencia v = Confere(CaminhoArquivoIni(), somentePDV, dias);
    if (json)
        ImprimeConferenciaJson(v, saida);
    else
        ImprimeConferencia(v, saida);
    if (!v.centralAlcancado) return 2;
    return v.limpa() ? 0 : 1;
}

}  // namespace pdv
