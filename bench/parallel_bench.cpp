// A cycle (--once) over several PDVs served one after another (--jobs 1) against the same cycle
// with PDVs side by side (--jobs 4), in the same run, on two copies of one store: each PDV has
// the same work, an incremental export of changed prices and sales to import.
//   parallel_bench [--pdvs=8] [--products=10000] [--sales=200] [--jobs=4] [--runs=3]
//                  [--timeline=1] [--statements=N] [--latency=MS]
// --latency=MS puts the PDVs behind a relay that delays every packet, MS milliseconds a round
// trip, as registers on a store's network are; the central database stays local.
// --statements=N also prints, for each cycle of the first run, its N statements that took the
// servers longest, central and PDVs apart (pg_stat_statements, loaded for that measurement only).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DelayRelay.h"
#include "ToolRun.h"

namespace {

struct Loja {
    std::string central;
    std::vector<std::string> pdvs;

    std::vector<std::string> bancos() const {
        std::vector<std::string> todos = pdvs;
        todos.push_back(central);
        return todos;
    }
};

// Runs the tool's cycle on the folder with `--jobs n`; the whole process is timed. With
// `verbose`, each status line is stamped with the time it arrived (printing them costs the
// tool some time, so the measured cycles print them only when a timeline is asked for).
bench::ToolRun ciclo(const std::filesystem::path& dir, int jobs, bool verbose) {
    return bench::runTool("--once", dir, {"--jobs", std::to_string(jobs)}, verbose);
}

// Where a cycle's time went: each status line that starts or ends a phase, with its time.
// With `todas`, every line the tool printed.
void linhaDoTempo(const char* titulo, const bench::ToolRun& r, bool todas) {
    std::printf("\n%s, status lines that start a phase:\n", titulo);
    for (const bench::Line& l : r.lines)
        if (todas || l.text.find("Iniciando") != std::string::npos)
            std::printf("  %7.3f s  %s\n", l.at, l.text.c_str());
}

// What the cycle leaves, by natural keys (central codes follow the order PDVs were served in).
std::string resultado(const Loja& l) {
    std::string out = pgtest::queryValue(
        l.central,
        "select count(*) || ' vendas, ' || (select count(*) from produtovenda) || ' itens, "
        "estoque ' || (select md5(string_agg(codproduto || ':' || round(quantidade::numeric, 6), "
        "',' order by codproduto)) from produto) || ', ' || (select count(*) from caixa where "
        "datahoraimportacao is not null and datahoraexportacao is not null) || ' PDVs "
        "carimbados' from venda");
    for (const std::string& pdv : l.pdvs)
        out += "; " + pgtest::queryValue(pdv,
                                         "select count(*) filter (where sincronizado) || '/' || "
                                         "(select md5(string_agg(codproduto || ':' || preco, ',' "
                                         "order by codproduto)) from produto) from venda");
    return out;
}

// The statements that took the servers longest since the last reset, central and PDVs apart.
void instrucoes(const char* titulo, const Loja& l, int n) {
    const std::string lado = "case when d.datname = '" + l.central +
                             "' then 'central' else 'pdv' end";
    const std::string tempo = "sum(s.total_exec_time + s.total_plan_time)";
    const std::string de = " from pg_stat_statements s join pg_database d on d.oid = s.dbid ";
    std::printf("\n%s, statements by server time (side, calls, ms, text):\n", titulo);
    const auto top = pgtest::queryRows(
        "postgres", "select " + lado + ", sum(s.calls)::text, round(" + tempo +
                        ")::text, left(regexp_replace(s.query, '\\s+', ' ', 'g'), 110)" + de +
                        "group by 1, 4 order by " + tempo + " desc limit " + std::to_string(n));
    for (const auto& r : top)
        std::printf("  %-7s %7s %7s  %s\n", r[0]->c_str(), r[1]->c_str(), r[2]->c_str(),
                    r[3]->c_str());
    const auto sum = pgtest::queryRows(
        "postgres", "select " + lado + ", sum(s.calls)::text, round(" + tempo + ")::text" + de +
                        "group by 1 order by 1");
    for (const auto& r : sum)
        std::printf("  total %-7s %s calls, %s ms\n", r[0]->c_str(), r[1]->c_str(), r[2]->c_str());
}

// Vacuums the store's databases and loads every table and index into the server's buffers, so
// that each measured cycle starts on a settled, warm store rather than on a fresh file copy.
void preaquece(const Loja& l) {
    for (const std::string& b : l.bancos()) {
        pgtest::execSql(b, "vacuum analyze");
        pgtest::execSql(b, "create extension if not exists pg_prewarm");
        pgtest::queryValue(b, "select sum(pg_prewarm(c.oid)) from pg_class c where c.relkind in "
                              "('r', 'i', 't') and c.relpersistence = 'p'");
    }
}

long tamanhoMB(const Loja& l) {
    long bytes = 0;
    for (const std::string& b : l.bancos())
        bytes += std::stol(pgtest::queryValue(b, "select pg_database_size(current_database())"));
    return bytes / (1024 * 1024);
}

// A copy of every database of the store, the copy's roster pointing at its own PDVs: the same
// roster update on every copy, so all of them hold the same change-log entries.
Loja copia(const Loja& modelo, const std::string& nome) {
    Loja l;
    l.central = bench::copyOf(modelo.central, "central_" + nome);
    for (std::size_t c = 0; c < modelo.pdvs.size(); ++c) {
        const std::string cc = std::to_string(c + 1);
        l.pdvs.push_back(bench::copyOf(modelo.pdvs[c], "pdv_" + nome + "_" + cc));
        pgtest::execSql(l.central,
                        "update caixa set nomedb = '" + l.pdvs.back() + "' where codcaixa = " + cc);
    }
    return l;
}

void apaga(const Loja& l) {
    for (const std::string& b : l.bancos()) pgtest::dropDatabase(b);
}

// The cluster's counts of sessions opened, transactions rolled back and deadlocks broken; the
// reading is itself one session.
struct Contagens {
    long sessoes = 0, rollbacks = 0, deadlocks = 0;
};
Contagens contagens() {
    const auto r = pgtest::queryRows(
        "postgres", "select sum(sessions)::text, sum(xact_rollback)::text, sum(deadlocks)::text "
                    "from pg_stat_database")[0];
    return {std::stol(*r[0]), std::stol(*r[1]), std::stol(*r[2])};
}

}  // namespace

int main(int argc, char** argv) {
    const int npdvs = bench::argument(argc, argv, "pdvs", 8);
    const int products = bench::argument(argc, argv, "products", 10000);
    const int sales = bench::argument(argc, argv, "sales", 200);
    const int jobs = bench::argument(argc, argv, "jobs", 4);
    const bool timeline = bench::argument(argc, argv, "timeline", 0) != 0;
    const int runs = std::max(1, bench::argument(argc, argv, "runs", 3));
    const int statements = bench::argument(argc, argv, "statements", 0);
    const int latencia = bench::argument(argc, argv, "latency", 0);
    const std::string root = bench::projectRoot();
    // Room for the stores of a pair, as a central server is sized: each cycle starts warm. No
    // autovacuum: woken by the first cycle's writes, it would clean up after that cycle while
    // the second one runs, on the same two cores.
    pgtest::configureSharedCluster(
        {.sslCertFile = {},
         .sslKeyFile = {},
         .settings = std::string("shared_buffers = 1GB\nautovacuum = off\n") +
                     (statements > 0 ? bench::kStatementStatsSettings : "")});

    std::printf("setting up: catalogue, store of %d products, %d PDVs with their first export...\n",
                products, npdvs);
    std::fflush(stdout);
    const std::string model = bench::modelDatabase();
    Loja a;
    a.central = bench::copyOf(model, "central_par_a");
    bench::psqlFile(a.central, "-v produtos=" + std::to_string(products) + " -v clientes=500",
                    "-f " + root + "/scripts/demo/central.sql");
    pgtest::execSql(a.central, "update caixa set pdvoffline = false");
    for (int c = 1; c <= npdvs; ++c) {
        const std::string cc = std::to_string(c), numero = (c < 10 ? "00" : "0") + cc;
        a.pdvs.push_back(bench::copyOf(model, "pdv_par_a" + cc));
        pgtest::execSql(a.pdvs.back(), "insert into caixa (codcaixa, numerocaixa, codmodeloserie, "
                                       "codvenda) values (" + cc + ", '" + numero + "', 1, '0')");
        pgtest::execSql(a.central,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda, ip, "
                        "pdvoffline, nomedb) values (" + cc + ", '" + numero +
                            "', 1, '0', '127.0.0.1', true, '" + a.pdvs.back() +
                            "') on conflict (codcaixa) do update set pdvoffline = true, nomedb = "
                            "excluded.nomedb, numerocaixa = excluded.numerocaixa");
    }
    const auto dirA = bench::toolFolder("vex_parallel_bench_a", a.central);
    const bench::ToolRun setup = ciclo(dirA, jobs, false);
    if (setup.status != 0) {
        std::fprintf(stderr, "setup cycle: exit %d\n%s\n", setup.status, setup.errors.c_str());
        return 1;
    }

    // The work of the measured cycles: every price changes, every PDV sold.
    pgtest::execSql(a.central, "update produto set preco = preco + 0.50");
    for (int c = 1; c <= npdvs; ++c) {
        const std::string cc = std::to_string(c);
        pgtest::execSql(a.pdvs[c - 1], "update caixa set codvenda = '0', status = 'Livre', "
                                       "diaaberto = true, datadiaaberto = current_date");
        bench::psqlFile(a.pdvs[c - 1],
                        "-v codcaixa=" + cc + " -v numerocaixa=" + (c < 10 ? "00" : "0") + cc +
                            " -v vendas=" + std::to_string(sales),
                        "-f " + root + "/scripts/demo/pdv_movimentos_iniciais.sql -f " + root +
                            "/scripts/demo/pdv_vendas.sql -f " + root +
                            "/scripts/demo/pdv_fechamento.sql");
    }
    // The store as it stands now is the model of every measured cycle: each cycle runs on a copy
    // of all its databases, the copy's roster pointing at its own PDVs.
    const std::string changes = pgtest::queryValue(
        a.central, "select count(*) from offline_produto where id > " +
                       pgtest::queryValue(a.pdvs[0], "select versao_produto from caixa"));
    const std::string jobsN = "--jobs " + std::to_string(jobs);
    std::printf("\ncycle (--once) over %d PDVs, each: an incremental export of %d changed prices "
                "(%s change-log entries behind) and %d sales to import; %d runs, each a pair of "
                "cycles on two fresh copies of the store\n",
                npdvs, products, changes.c_str(), sales, runs);
    std::unique_ptr<bench::DelayRelay> rede;
    if (latencia > 0) {
        rede = std::make_unique<bench::DelayRelay>(pgtest::cluster().port,
                                                   std::chrono::microseconds(latencia * 500));
        std::printf("the PDVs are reached through a relay: %d ms a round trip\n", latencia);
    }
    const int portaPDV = rede ? rede->port() : 0;
    std::fflush(stdout);

    struct Medida {
        bench::ToolRun run;
        double cpuServidores = 0;
        Contagens contagens;  // of the cycle alone
    };
    bool mostrouInstrucoes[2] = {false, false};
    // One cycle on a settled copy: its servers' CPU, the sessions it opened, what was undone.
    auto mede = [&](const Loja& l, const std::filesystem::path& dir, int n) {
        pgtest::execSql("postgres", "checkpoint");
        preaquece(l);
        Medida m;
        if (statements > 0) bench::resetStatementStats();
        const double cpu = bench::serverCpuSeconds();
        const Contagens antes = contagens();
        m.run = ciclo(dir, n, timeline);
        const Contagens depois = contagens();
        m.cpuServidores = bench::serverCpuSeconds() - cpu;
        m.contagens = {depois.sessoes - antes.sessoes - 1, depois.rollbacks - antes.rollbacks,
                       depois.deadlocks - antes.deadlocks};
        if (statements > 0 && !mostrouInstrucoes[n == 1 ? 0 : 1]) {
            mostrouInstrucoes[n == 1 ? 0 : 1] = true;
            instrucoes(n == 1 ? "--jobs 1" : "side by side", l, statements);
        }
        return m;
    };

    std::vector<double> razoes;
    bool todosIguais = true, todosOk = true;
    long tamanho = 0;
    for (int r = 1; r <= runs; ++r) {
        const Loja x = copia(a, "par_s" + std::to_string(r));
        const Loja y = copia(a, "par_p" + std::to_string(r));
        tamanho = tamanhoMB(x);
        const auto dirX = bench::toolFolder("vex_parallel_bench_s", x.central, portaPDV);
        const auto dirY = bench::toolFolder("vex_parallel_bench_p", y.central, portaPDV);
        // The order alternates, so that a machine that speeds up or slows down over a run
        // favours neither side.
        const bool seqPrimeiro = r % 2 == 1;
        Medida seq, par;
        if (seqPrimeiro) {
            seq = mede(x, dirX, 1);
            par = mede(y, dirY, jobs);
        } else {
            par = mede(y, dirY, jobs);
            seq = mede(x, dirX, 1);
        }
        const std::string rx = resultado(x), ry = resultado(y);
        const bool iguais = rx == ry;
        const double razao = par.run.seconds / seq.run.seconds;
        razoes.push_back(razao);
        todosIguais = todosIguais && iguais;
        todosOk = todosOk && seq.run.status == 0 && par.run.status == 0;
        std::printf("  run %d (%s first): --jobs 1 %.3f s (exit %d), %s %.3f s (exit %d), ratio "
                    "%.2f; CPU tool + servers %.2f + %.2f s / %.2f + %.2f s; sessions %ld / %ld; "
                    "rollbacks %ld / %ld, deadlocks %ld / %ld; same results: %s\n",
                    r, seqPrimeiro ? "--jobs 1" : jobsN.c_str(), seq.run.seconds, seq.run.status,
                    jobsN.c_str(), par.run.seconds, par.run.status, razao, seq.run.cpuSeconds,
                    seq.cpuServidores, par.run.cpuSeconds, par.cpuServidores,
                    seq.contagens.sessoes, par.contagens.sessoes, seq.contagens.rollbacks,
                    par.contagens.rollbacks, seq.contagens.deadlocks, par.contagens.deadlocks,
                    iguais ? "yes" : "NO");
        if (!iguais) std::printf("    --jobs 1: %s\n    %s: %s\n", rx.c_str(), jobsN.c_str(), ry.c_str());
        if (timeline && r == 1) {
            const bool todas = bench::argument(argc, argv, "timeline", 0) > 1;
            linhaDoTempo("--jobs 1", seq.run, todas);
            linhaDoTempo(jobsN.c_str(), par.run, todas);
        }
        std::fflush(stdout);
        apaga(x);
        apaga(y);
        std::filesystem::remove_all(dirX);
        std::filesystem::remove_all(dirY);
    }
    std::vector<double> ordenadas = razoes;
    std::sort(ordenadas.begin(), ordenadas.end());
    std::printf("  ratio %s / --jobs 1, median of %d runs : %.2f (%u cores)\n", jobsN.c_str(), runs,
                ordenadas[ordenadas.size() / 2], std::thread::hardware_concurrency());
    std::printf("  each store (%d databases)         : %ld MB, read into the server's buffers "
                "before its cycle (shared_buffers %s)\n",
                npdvs + 1, tamanho, pgtest::queryValue("postgres", "show shared_buffers").c_str());
    std::filesystem::remove_all(dirA);
    return todosOk && todosIguais ? 0 : 1;
}
