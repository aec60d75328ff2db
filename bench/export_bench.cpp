// First export of a large store to a new PDV, and then an incremental export of changed
// prices, through the executable (--export) against psql doing the same data movement
// between the same databases, in the same run.
//   export_bench [--products=100000] [--clients=10000] [--changes=10000]
#include <cstdio>
#include <fstream>

#include "BenchSupport.h"
#include "ToolRun.h"

namespace {

const char* kBulkTables[] = {"produto", "codigobarra", "cliente", "produtoorigemfinal", "ncm"};

std::string counts(const std::string& db) {
    std::string out;
    for (const char* t : kBulkTables)
        out += std::string(out.empty() ? "" : ", ") + t + " " +
               pgtest::queryValue(db, std::string("select count(*) from ") + t);
    return out;
}

std::string digest(const std::string& db, const std::string& select) {
    return pgtest::queryValue(db, "select md5(string_agg(t::text, '|' order by t::text)) from (" +
                                      select + ") t");
}

void check(const bench::ToolRun& r, const char* what) {
    if (r.status != 0) {
        std::fprintf(stderr, "%s: exit %d\n%s\n", what, r.status, r.errors.c_str());
        for (const auto& l : r.lines) std::fprintf(stderr, "  %.3f %s\n", l.at, l.text.c_str());
    }
}

// Columns of produto whose values differ between two databases.
std::string differingColumns(const std::string& a, const std::string& b) {
    std::string out;
    for (const auto& r : pgtest::queryRows(a, "select column_name from information_schema.columns "
                                              "where table_schema = 'public' and table_name = "
                                              "'produto' order by ordinal_position")) {
        const std::string q = "select " + *r[0] + " from produto order by codproduto";
        if (digest(a, q) == digest(b, q)) continue;
        out += " " + *r[0];
        // One example, to tell a rounding from a different value.
        const auto x = pgtest::queryRows(a, q + " limit 3"), y = pgtest::queryRows(b, q + " limit 3");
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
            if (x[i][0] != y[i][0]) {
                out += " (" + x[i][0].value_or("null") + " vs " + y[i][0].value_or("null") + ")";
                break;
            }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int products = bench::argument(argc, argv, "products", 100000);
    const int clients = bench::argument(argc, argv, "clients", 10000);
    const int changes = bench::argument(argc, argv, "changes", 10000);
    const std::string root = bench::projectRoot();

    std::printf("setting up: catalogue, store of %d products and %d clients...\n", products, clients);
    std::fflush(stdout);
    const std::string model = bench::modelDatabase();
    const std::string central = bench::copyOf(model, "central_export");
    bench::psqlFile(central,
                    "-v produtos=" + std::to_string(products) + " -v clientes=" + std::to_string(clients),
                    "-f " + root + "/scripts/demo/central.sql");
    // A new register: only its own caixa row, so the large tables are empty.
    pgtest::execSql(model,
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda) "
                    "values (1, '001', 1, '0')");
    const std::string pdv = bench::copyOf(model, "pdv_tool");
    const std::string pipePdv = bench::copyOf(model, "pdv_pipe");
    // One offline register in the roster: ours.
    pgtest::execSql(central, "update caixa set nomedb = '" + pdv +
                                 "' where codcaixa = 1; update caixa set pdvoffline = false "
                                 "where codcaixa <> 1");
    pgtest::execSql("postgres", "checkpoint");
    std::printf("central: %s\n", counts(central).c_str());
    const auto dir = bench::toolFolder("vex_export_bench", central);

    // 1. First export.
    const bench::ToolRun first = bench::runTool("--export", dir);
    check(first, "first export");
    const double firstExport = first.first("Iniciando Exporta");
    std::printf("tool PDV after the first export: %s\n", counts(pdv).c_str());

    std::string pipeCmd;
    for (const char* t : kBulkTables) {
        if (!pipeCmd.empty()) pipeCmd += " && ";
        pipeCmd += bench::psqlArgs(pgtest::conninfo(central)) + " -c 'COPY " + t +
                   " TO STDOUT' | " + bench::psqlArgs(pgtest::conninfo(pipePdv)) + " -c 'COPY " +
                   t + " FROM STDIN'";
    }
    const bench::ShellRun pipe = bench::runShell(pipeCmd);
    std::printf("pipe PDV after the COPY pipes:       %s\n", counts(pipePdv).c_str());
    const bool same = digest(pdv, "select * from produto") == digest(pipePdv, "select * from produto");
    const std::string differing = same ? "" : differingColumns(pdv, pipePdv);

    // 2. Incremental export: the PDV is current; prices change centrally.
    const std::string logBefore = pgtest::queryValue(central, "select count(*) from offline_produto");
    const std::string rowsPdv = bench::copyOf(pdv, "pdv_rows");
    pgtest::execSql(central, "update produto set preco = preco + 0.50 where codproduto in "
                             "(select codproduto from produto order by codproduto limit " +
                                 std::to_string(changes) + ")");
    const std::string logged = std::to_string(
        std::stoll(pgtest::queryValue(central, "select count(*) from offline_produto")) -
        std::stoll(logBefore));
    const std::string script = "/tmp/vex_export_bench_updates.sql";
    {
        std::ofstream out(script, std::ios::trunc);
        for (const auto& row : pgtest::queryRows(
                 central, "select codproduto, preco from produto order by codproduto limit " +
                              std::to_string(changes)))
            out << "UPDATE produto SET preco = " << *row[1] << " WHERE codproduto = " << *row[0]
                << ";\n";
    }
    pgtest::execSql("postgres", "checkpoint");
    const bench::ToolRun incr = bench::runTool("--export", dir);
    check(incr, "incremental export");
    const double incrExport = incr.first("Iniciando Exporta");
    const bench::ShellRun rows =
        bench::runShell(bench::psqlArgs(pgtest::conninfo(rowsPdv)) + " -f " + script + " >/dev/null");
    const std::string priceCheck = "select codproduto, preco from produto";
    const bool sameIncr = digest(pdv, priceCheck) == digest(central, priceCheck) &&
                          digest(rowsPdv, priceCheck) == digest(central, priceCheck);

    std::printf("\nfirst export of %d products (%s) to a new PDV\n", products, counts(central).c_str());
    std::printf("  tool --export, whole process        : %.3f s (exit %d, peak RSS %.1f MB)\n",
                first.seconds, first.status, first.maxRssKb / 1024.0);
    std::printf("  tool, from the PDV's export start   : %.3f s (start-up, catalogue check and "
                "the 1 s wait before the run: %.3f s)\n",
                first.seconds - firstExport, firstExport);
    std::printf("  psql COPY pipes of the 5 tables     : %.3f s (peak RSS %.1f MB)\n", pipe.seconds,
                pipe.maxRssKb / 1024.0);
    std::printf("  ratio ours / pipe                   : %.2f whole process, %.2f from export start\n",
                first.seconds / pipe.seconds, (first.seconds - firstExport) / pipe.seconds);
    std::printf("  produto equal on both PDVs          : %s\n",
                same ? "yes" : ("no, columns:" + differing).c_str());

    std::printf("\nincremental export of %d changed prices (%s change-log entries)\n", changes,
                logged.c_str());
    std::printf("  tool --export, whole process        : %.3f s (exit %d, peak RSS %.1f MB)\n",
                incr.seconds, incr.status, incr.maxRssKb / 1024.0);
    std::printf("  tool, from the PDV's export start   : %.3f s\n", incr.seconds - incrExport);
    std::printf("  psql, one autocommit UPDATE each    : %.3f s\n", rows.seconds);
    std::printf("  ratio ours / psql                   : %.2f whole process, %.2f from export start\n",
                incr.seconds / rows.seconds, (incr.seconds - incrExport) / rows.seconds);
    std::printf("  prices equal to central on both     : %s\n", sameIncr ? "yes" : "NO");

    std::filesystem::remove_all(dir);
    std::remove(script.c_str());
    return (first.status == 0 && incr.status == 0) ? 0 : 1;
}
