#include "export/LacunasAbertas.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "db/Error.h"
#include "db/SqlText.h"
#include "db/Transaction.h"

namespace pdv {

namespace {

// Consecutive missing ids, both ends included.
struct Faixa {
    long long inicio = 0, fim = 0;
    long long tamanho() const { return fim - inicio + 1; }
};

// Ids inserted again by one probe: bounds the rows a probe writes (and rolls back).
constexpr long long kIdsPorSondagem = 10000;

std::mutex mutexLacunas;
std::map<std::tuple<std::string, int, int>, int> respostas;

// The ids in (atual, central] that the log does not show, in order. An id committed after
// the versions were read shows here and is read with the entries.
std::vector<Faixa> idsAusentes(db::Connection& c, const std::string& log, int atual, int central) {
    const std::string sql =
        "select id + 1, seguinte - 1 from (select id, lead(id) over (order by id) as seguinte "
        "from (select $1::int as id union all select id from " +
        db::quoteIdentifier(log) +
        " where id > $1::int and id <= $2::int union all select $2::int + 1) i) g "
        "where seguinte > id + 1 order by id";
    const db::Result r = c.exec(sql, {std::to_string(atual), std::to_string(central)});
    std::vector<Faixa> faixas;
    for (int i = 0; i < r.rows(); ++i)
        faixas.push_back({std::stoll(r.value(i, 0)), std::stoll(r.value(i, 1))});
    return faixas;
}

// Whether a writer of the log may be between drawing an id and inserting it: its insert is
// not yet there for the probe to wait on. Such a writer runs a statement that began before
// the versions were read (the ids below the version were drawn before that).
bool escritorNoMeioDoComando(db::Connection& c, const std::string& log,
                             const std::string& inicioDaLeitura) {
    const db::Result r = c.exec(
        "select exists (select 1 from pg_locks l join pg_stat_activity a on a.pid = l.pid "
        "where l.locktype = 'relation' and l.relation = $1::regclass "
        "and l.mode = 'RowExclusiveLock' and l.granted and l.pid <> pg_backend_pid() "
        "and (a.state is null or a.state not in ('idle in transaction', "
        "'idle in transaction (aborted)')) and (a.query_start is null or "
        "extract(epoch from a.query_start) <= coalesce($2::numeric, "
        "extract(epoch from statement_timestamp()))))",
        {db::quoteIdentifier(log),
         inicioDaLeitura.empty() ? db::Value() : db::Value(inicioDaLeitura)});
    return std::string(r.value(0, 0)) == "t";
}

std::string listaDe(const std::vector<Faixa>& faixas, long long Faixa::*ponta) {
    std::string s = "{";
    for (const Faixa& f : faixas) {
        if (s.size() > 1) s += ',';
        s += std::to_string(f.*ponta);
    }
    return s + "}";
}

// Whether an open transaction has inserted one of the ids: inserting them again waits for it.
// Nothing is kept: the insert is rolled back. Empty when the probe could not tell.
std::optional<bool> algumRetido(db::Connection& c, const std::string& log,
                                const std::vector<Faixa>& faixas) {
    try {
        db::Transaction t(c);
        // Any wait means a conflicting insert still in progress; its length proves nothing more.
        c.exec("set local lock_timeout = '50ms'");
        c.exec("insert into " + db::quoteIdentifier(log) +
                   " (id) select g from unnest($1::int[], $2::int[]) as f(inicio, fim), "
                   "generate_series(f.inicio, f.fim) as g on conflict do nothing",
               {listaDe(faixas, &Faixa::inicio), listaDe(faixas, &Faixa::fim)});
        return false;  // the transaction's end undoes the insert
    } catch (const db::DatabaseError& e) {
        if (e.sqlState() == "55P03") return true;  // lock_not_available
        return std::nullopt;
    }
}

// The first `n` ids of the ranges.
std::vector<Faixa> primeiros(const std::vector<Faixa>& faixas, long long n) {
    std::vector<Faixa> r;
    for (const Faixa& f : faixas) {
        if (n <= 0) break;
        const long long k = std::min(n, f.tamanho());
        r.push_back({f.inicio, f.inicio + k - 1});
        n -= k;
    }
    return r;
}

// The id at 0-based position `i` of the ranges.
long long idNaPosicao(const std::vector<Faixa>& faixas, long long i) {
    for (const Faixa& f : faixas) {
        if (i < f.tamanho()) return f.inicio + i;
        i -= f.tamanho();
    }
    return faixas.back().fim;
}

// The ranges cut into groups of at most kIdsPorSondagem ids, in order.
std::vector<std::vector<Faixa>> emGrupos(const std::vector<Faixa>& faixas) {
    std::vector<std::vector<Faixa>> grupos(1);
    long long noGrupo = 0;
    for (Faixa f : faixas) {
        while (f.inicio <= f.fim) {
            if (noGrupo == kIdsPorSondagem) {
                grupos.emplace_back();
                noGrupo = 0;
            }
            const long long k = std::min(f.tamanho(), kIdsPorSondagem - noGrupo);
            grupos.back().push_back({f.inicio, f.inicio + k - 1});
            noGrupo += k;
            f.inicio += k;
        }
    }
    return grupos;
}

// The first missing id that may still be committed, if any. A probe that cannot tell makes
// the first id not yet known to be free count as held.
std::optional<long long> primeiroRetido(db::Connection& c, const std::string& log,
                                        const std::vector<Faixa>& faixas) {
    for (const std::vector<Faixa>& grupo : emGrupos(faixas)) {
        const std::optional<bool> retido = algumRetido(c, log, grupo);
        if (!retido) return grupo.front().inicio;
        if (!*retido) continue;
        // The fewest first ids that hold a held one. The ids before `menor` were found free,
        // and a held id only ever becomes free (its writer ends), never the other way.
        long long total = 0;
        for (const Faixa& f : grupo) total += f.tamanho();
        long long menor = 1, maior = total;
        while (menor < maior) {
            const long long meio = menor + (maior - menor) / 2;
            const std::optional<bool> r = algumRetido(c, log, primeiros(grupo, meio));
            if (!r) break;
            if (*r)
                maior = meio;
            else
                menor = meio + 1;
        }
        return idNaPosicao(grupo, menor - 1);
    }
    return std::nullopt;
}

}  // namespace

int VersaoSemLacunaAberta(db::Connection& central, const std::string& log, int atual,
                          int versaoCentral, const std::string& inicioDaLeitura) {
    const int desde = std::max(atual, 0);
    if (desde >= versaoCentral) return versaoCentral;
    const std::lock_guard<std::mutex> trava(mutexLacunas);
    const auto chave = std::make_tuple(log, desde, versaoCentral);
    if (const auto r = respostas.find(chave); r != respostas.end()) return r->second;
    int versao = versaoCentral;
    const std::vector<Faixa> ausentes = idsAusentes(central, log, desde, versaoCentral);
    if (!ausentes.empty()) {
        std::optional<long long> retido;
        if (escritorNoMeioDoComando(central, log, inicioDaLeitura))
            retido = ausentes.front().inicio;
        else
            retido = primeiroRetido(central, log, ausentes);
        if (retido) versao = static_cast<int>(*retido - 1);
    }
    respostas[chave] = versao;
    return versao;
}

void EsqueceLacunasAbertas() {
    const std::lock_guard<std::mutex> trava(mutexLacunas);
    respostas.clear();
}

}  // namespace pdv
