// A cycle (--once) over several PDVs served one after another (--jobs 1) against the same cycle
// with PDVs side by side (--jobs 4), in the same run, on two copies of one store: each PDV has
// the same work, an incremental export of changed prices and sales to import.
//   parallel_bench [--pdvs=8] [--products=10000] [--sales=200] [--jobs=4] [--timeline=1]
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ToolRun.h"

namespace {

struct Loja {
    std::string central;
    std::vector<std::string> pdvs;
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

// Vacuums the store's databases and loads every table and index into the server's buffers, so
// that each measured cycle starts on a settled, warm store: the second store is a fresh file
// copy, which the first cycle would otherwise not have to read in. Returns the store's size in
// MB.
long preaquece(const Loja& l) {
    std::vector<std::string> bancos = l.pdvs;
    bancos.push_back(l.central);
    long bytes = 0;
    for (const std::string& b : bancos) {
        pgtest::execSql(b, "vacuum analyze");
        pgtest::execSql(b, "create extension if not exists pg_prewarm");
        pgtest::queryValue(b, "select sum(pg_prewarm(c.oid)) from pg_class c where c.relkind in "
                              "('r', 'i', 't') and c.relpersistence = 'p'");
        bytes += std::stol(pgtest::queryValue(b, "select pg_database_size(current_database())"));
    }
    return bytes / (1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const int npdvs = bench::argument(argc, argv, "pdvs", 8);
    const int products = bench::argument(argc, argv, "products", 10000);
    const int sales = bench::argument(argc, argv, "sales", 200);
    const int jobs = bench::argument(argc, argv, "jobs", 4);
    const bool timeline = bench::argument(argc, argv, "timeline", 0) != 0;
    const std::string root = bench::projectRoot();
    // Room for both stores, as a central server is sized: each cycle then starts warm. No
    // autovacuum: woken by the first cycle's writes, it would clean up after that cycle while
    // the second one runs, on the same two cores.
    pgtest::configureSharedCluster({.sslCertFile = {}, .sslKeyFile = {},
                                    .settings = "shared_buffers = 1GB\nautovacuum = off\n"});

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
    // The second store: a copy of every database, its roster pointing at its own PDVs.
    Loja b;
    b.central = bench::copyOf(a.central, "central_par_b");
    for (int c = 1; c <= npdvs; ++c) {
        b.pdvs.push_back(bench::copyOf(a.pdvs[c - 1], "pdv_par_b" + std::to_string(c)));
        pgtest::execSql(b.central, "update caixa set nomedb = '" + b.pdvs.back() +
                                       "' where codcaixa = " + std::to_string(c));
        // The same roster update on the first store, so both logs hold the same entries.
        pgtest::execSql(a.central, "update caixa set nomedb = nomedb where codcaixa = " +
                                       std::to_string(c));
    }
    const auto dirB = bench::toolFolder("vex_parallel_bench_b", b.central);
    // Each PDV keeps its versions in its own caixa row.
    const std::string changes = pgtest::queryValue(
        a.central, "select count(*) from offline_produto where id > " +
                       pgtest::queryValue(a.pdvs[0], "select versao_produto from caixa"));
    pgtest::execSql("postgres", "checkpoint");

    auto sessoes = [] {
        return std::stol(pgtest::queryValue("postgres", "select sum(sessions) from pg_stat_database"));
    };
    const long tamanho = preaquece(a);
    double cpu = bench::serverCpuSeconds();
    long s0 = sessoes();
    const bench::ToolRun seq = ciclo(dirA, 1, timeline);
    const double cpuSeq = bench::serverCpuSeconds() - cpu;
    const long sessoesSeq = sessoes() - s0 - 1;
    pgtest::execSql("postgres", "checkpoint");
    preaquece(b);
    cpu = bench::serverCpuSeconds();
    s0 = sessoes();
    const bench::ToolRun par = ciclo(dirB, jobs, timeline);
    const double cpuPar = bench::serverCpuSeconds() - cpu;
    const long sessoesPar = sessoes() - s0 - 1;
    const int statusSeq = seq.status, statusPar = par.status;

    const std::string ra = resultado(a), rb = resultado(b);
    std::printf("\ncycle (--once) over %d PDVs, each: an incremental export of %d changed prices "
                "(%s change-log entries behind) and %d sales to import\n",
                npdvs, products, changes.c_str(), sales);
    std::printf("  --jobs 1 (one PDV after another) : %.3f s (exit %d)\n", seq.seconds, statusSeq);
    std::printf("  --jobs %d (side by side)          : %.3f s (exit %d)\n", jobs, par.seconds,
                statusPar);
    std::printf("  ratio --jobs %d / --jobs 1         : %.2f\n", jobs, par.seconds / seq.seconds);
    std::printf("  same results on both stores      : %s\n", ra == rb ? "yes" : "NO");
    if (ra != rb) std::printf("    --jobs 1: %s\n    --jobs %d: %s\n", ra.c_str(), jobs, rb.c_str());
    std::printf("  CPU, tool + servers              : --jobs 1 %.2f + %.2f s, --jobs %d %.2f + %.2f s "
                "(%u cores)\n",
                seq.cpuSeconds, cpuSeq, jobs, par.cpuSeconds, cpuPar,
                std::thread::hardware_concurrency());
    std::printf("  server sessions opened           : %ld / %ld\n", sessoesSeq, sessoesPar);
    std::printf("  each store (9 databases)         : %ld MB, read into the server's buffers "
                "before its cycle (shared_buffers %s)\n",
                tamanho, pgtest::queryValue("postgres", "show shared_buffers").c_str());
    if (timeline) {
        const bool todas = bench::argument(argc, argv, "timeline", 0) > 1;
        linhaDoTempo("--jobs 1", seq, todas);
        linhaDoTempo(("--jobs " + std::to_string(jobs)).c_str(), par, todas);
    }

    std::filesystem::remove_all(dirA);
    std::filesystem::remove_all(dirB);
    return statusSeq == 0 && statusPar == 0 && ra == rb ? 0 : 1;
}
