// Import of a PDV's sales (five items and two payments each, with receivables, cheques and
// cash-book entries) through the executable (--once) against psql copying the same rows
// straight into the central tables (and psql writing them one INSERT per row), in the same run.
//   import_bench [--sales=2000] [--products=2000] [--clients=500] [--statements=N]
// --statements=N also prints the tool run's N busiest statements on each server (pg_stat_statements).
#include <cstdio>
#include <fstream>
#include <set>

#include "BenchSupport.h"
#include "ToolRun.h"

namespace {

// What an import writes centrally, in the order a copy of them makes sense.
const char* kTables[] = {"movimentoacumulado", "operadordecaixa", "venda",   "nfce",
                         "xmlvenda",           "produtovenda",    "pgtomovimentoecf",
                         "contasareceber",     "cheque",          "livrocaixa", "logst"};

// Collects the names of the table's columns in the public schema of one database, so that
// copyColumns can test which of the central's columns the PDV also has.
std::set<std::string> columns(const std::string& db, const std::string& table) {
    std::set<std::string> out;
    for (const auto& r : pgtest::queryRows(
             db, "select column_name from information_schema.columns where table_schema = "
                 "'public' and table_name = '" + table + "'"))
        out.insert(*r[0]);
    return out;
}

// Columns on both sides except those the central fills from its own sequences.
std::string copyColumns(const std::string& central, const std::string& pdv, const std::string& table) {
    // The PDV's column set filters the central's list below, so a column that exists on only one
    // side never enters a COPY or INSERT column list.
    const auto theirs = columns(pdv, table);
    std::string out;
    for (const auto& r : pgtest::queryRows(
             central, "select column_name, coalesce(column_default, '') from "
                      "information_schema.columns where table_schema = 'public' and table_name = '" +
                          table + "' order by ordinal_position")) {
        // A column missing on the PDV is skipped, and so is one whose central default begins with
        // "nextval(", because the central's own sequence assigns it; the baselines then leave that
        // column to the central, as the comment above says.
        if (!theirs.count(*r[0]) || r[1]->rfind("nextval(", 0) == 0) continue;
        // Joins the kept names with ", " in the central's ordinal order, which gives both
        // baselines the same column list for a table; if no column is shared, the result is an
        // empty string.
        out += (out.empty() ? "" : ", ") + *r[0];
    }
    return out;
}

long long count(const std::string& db, const std::string& table) {
    return std::stoll(pgtest::queryValue(db, "select count(*) from " + table));
}

}  // namespace

// All four options are read as integers. A statements count of 0 turns off both the
// pg_stat_statements setup and the report.
int main(int argc, char** argv) {
    const int sales = bench::argument(argc, argv, "sales", 2000);
    const int products = bench::argument(argc, argv, "products", 2000);
    const int clients = bench::argument(argc, argv, "clients", 500);
    const int statements = bench::argument(argc, argv, "statements", 0);
    // The shared cluster gets the statement-statistics settings before any database is made, and
    // only when a report was asked for.
    if (statements > 0)
        pgtest::configureSharedCluster(
            {.sslCertFile = {}, .sslKeyFile = {}, .settings = bench::kStatementStatsSettings});
    const std::string root = bench::projectRoot();

    std::printf("setting up: catalogue, store, first export, %d sales on the PDV...\n", sales);
    std::fflush(stdout);
    const std::string model = bench::modelDatabase();
    // Central and PDV both start as copies of the same model database. The central alone is then
    // seeded with the demo catalogue sized by --products and --clients.
    const std::string central = bench::copyOf(model, "central_import");
    bench::psqlFile(central,
                    "-v produtos=" + std::to_string(products) + " -v clientes=" + std::to_string(clients),
                    "-f " + root + "/scripts/demo/central.sql");
    const std::string pdv = bench::copyOf(model, "pdv_import");
    // Register 1 exists on the PDV with codvenda '0'. The central's register 1 is pointed at this
    // PDV database by name, and every other register gets pdvoffline = false.
    pgtest::execSql(pdv, "insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda) "
                         "values (1, '001', 1, '0')");
    pgtest::execSql(central, "update caixa set nomedb = '" + pdv +
                                 "' where codcaixa = 1; update caixa set pdvoffline = false "
                                 "where codcaixa <> 1");
    const auto dir = bench::toolFolder("vex_import_bench", central);
    // The register gets its master data the way it does in a store: from the tool.
    const bench::ToolRun setup = bench::runTool("--export", dir);
    if (setup.status != 0) {
        std::fprintf(stderr, "setup export: exit %d\n%s\n", setup.status, setup.errors.c_str());
        return 1;
    }
    // Opens the register's day as free before the sales scripts run. The scripts then write
    // initial movements, the given number of sales and a closing on register 001.
    pgtest::execSql(pdv, "update caixa set codvenda = '0', status = 'Livre', diaaberto = true, "
                         "datadiaaberto = current_date where codcaixa = 1");
    bench::psqlFile(pdv, "-v codcaixa=1 -v numerocaixa=001 -v fixo=true -v vendas=" + std::to_string(sales),
                    "-f " + root + "/scripts/demo/pdv_movimentos_iniciais.sql -f " + root +
                        "/scripts/demo/pdv_vendas.sql -f " + root +
                        "/scripts/demo/pdv_fechamento.sql");

    // Both baseline targets are copied from the central after setup and before the import. Each
    // therefore starts from the same rows as the central the tool writes into.
    const std::string copyCentral = bench::copyOf(central, "central_copy");
    const std::string rowsCentral = bench::copyOf(central, "central_rows");
    // Counts are taken on the central only, and they serve as the starting point for all three
    // central databases, since the copies equal it at this moment.
    std::vector<long long> before;
    std::printf("rows on the PDV:");
    for (const char* t : kTables) {
        before.push_back(count(central, t));
        std::printf(" %s %lld", t, count(pdv, t));
    }
    std::printf("\n");

    // The baseline: every row of those tables in one COPY stream from the PDV into the copy
    // of the central database.
    const std::string script = "/tmp/vex_import_bench_copy.sql";
    {
        // For each table the script prints a COPY header, then the rows of a \copy to stdout, then
        // the end-of-data line. Piped into a second psql, this output reads as one COPY stream per
        // table.
        std::ofstream out(script, std::ios::trunc);
        for (const char* t : kTables) {
            const std::string cols = copyColumns(central, pdv, t);
            out << "\\echo 'COPY " << t << " (" << cols << ") FROM STDIN;'\n"
                << "\\copy (select " << cols << " from " << t << ") to stdout\n"
                << "\\echo '\\\\.'\n";
        }
    }
    // A second baseline closer to the tool's way of writing: one INSERT per row, autocommit.
    const std::string inserts = "/tmp/vex_import_bench_inserts.sql";
    {
        // Builds one query on the PDV that turns every row into an INSERT statement. The row is
        // passed as a JSON literal (%L), and json_populate_record rebuilds it as the table's row
        // type where the file is run, which is the central copy.
        std::string gen;
        for (const char* t : kTables) {
            const std::string cols = copyColumns(central, pdv, t);
            if (!gen.empty()) gen += " union all ";
            gen += std::string("(select format('insert into ") + t + " (" + cols + ") select " +
                   cols + " from json_populate_record(null::" + t + ", %L);', row_to_json(x)) from " +
                   t + " x)";
        }
        // -A -t prints only the bare statement text, one per row, so the output file is a plain
        // script of INSERTs.
        bench::runShell(bench::psqlArgs(pgtest::conninfo(pdv)) + " -A -t -c \"" + gen + "\" > " + inserts);
    }
    // A checkpoint right before timing keeps earlier setup writes from being flushed during the
    // tool run.
    pgtest::execSql("postgres", "checkpoint");
    // The statement statistics are cleared here, so the report below covers only the tool run.
    if (statements > 0)
        bench::resetStatementStats();

    // The database servers' CPU is read before and after the tool run alone, so it covers both
    // servers' work for that run.
    const double servidorAntes = bench::serverCpuSeconds();
    const bench::ToolRun run = bench::runTool("--once", dir);
    const double servidorCpu = bench::serverCpuSeconds() - servidorAntes;
    if (statements > 0) {
        // The three reports list statements by number of calls, by planning time, and as
        // per-database totals. Each of the first two is cut to the --statements count and to 150
        // characters of normalised text.
        const auto top = pgtest::queryRows(
            "postgres", "select d.datname, s.calls, round(s.total_exec_time)::text, "
                        "left(regexp_replace(s.query, '\\s+', ' ', 'g'), 150) "
                        "from pg_stat_statements s join pg_database d on d.oid = s.dbid "
                        "order by s.calls desc limit " + std::to_string(statements));
        std::printf("busiest statements of the tool run (database, calls, ms, text):\n");
        for (const auto& r : top)
            std::printf("  %-16s %7s %7s  %s\n", r[0]->c_str(), r[1]->c_str(), r[2]->c_str(),
                        r[3]->c_str());
        const auto planned = pgtest::queryRows(
            "postgres", "select d.datname, s.calls::text, s.plans::text, "
                        "round(s.total_plan_time)::text, "
                        "left(regexp_replace(s.query, '\\s+', ' ', 'g'), 150) "
                        "from pg_stat_statements s join pg_database d on d.oid = s.dbid "
                        "order by s.total_plan_time desc limit " + std::to_string(statements));
        std::printf("most planning (database, calls, plans, plan ms, text):\n");
        for (const auto& r : planned)
            std::printf("  %-16s %7s %7s %7s  %s\n", r[0]->c_str(), r[1]->c_str(), r[2]->c_str(),
                        r[3]->c_str(), r[4]->c_str());
        const auto sum = pgtest::queryRows(
            "postgres", "select d.datname, sum(s.calls)::text, round(sum(s.total_exec_time))::text, "
                        "sum(s.plans)::text, round(sum(s.total_plan_time))::text "
                        "from pg_stat_statements s join pg_database d on d.oid = s.dbid group by 1");
        for (const auto& r : sum)
            std::printf("  total %-16s %s calls, %s ms; %s plans, %s ms\n", r[0]->c_str(),
                        r[1]->c_str(), r[2]->c_str(), r[3]->c_str(), r[4]->c_str());
    }
    // The import share runs from the first "Iniciando Importa" status line to the first "Iniciando
    // Exporta" one, less the one-second pause. For example, lines at 0.4 s and 6.4 s give 5.0 s.
    const double importStart = run.first("Iniciando Importa");
    const double exportStart = run.first("Iniciando Exporta");
    // The export run waits one second before it starts.
    const double importSeconds = exportStart - importStart - 1.0;

    // The baselines run after the tool, so they never compete with it for the servers.
    // ON_ERROR_STOP makes psql stop at the first failing statement.
    const bench::ShellRun copy = bench::runShell(
        bench::psqlArgs(pgtest::conninfo(pdv)) + " -v ON_ERROR_STOP=1 -f " + script + " | " +
        bench::psqlArgs(pgtest::conninfo(copyCentral)) + " -v ON_ERROR_STOP=1");

    // The INSERT file's output is thrown away; only its time and peak memory are kept.
    const bench::ShellRun single = bench::runShell(bench::psqlArgs(pgtest::conninfo(rowsCentral)) +
                                                   " -v ON_ERROR_STOP=1 -f " + inserts + " >/dev/null");

    const std::string synced = pgtest::queryValue(pdv, "select count(*) from venda where sincronizado");
    std::printf("\nrows added centrally (tool / COPY / INSERTs):");
    long long toolRows = 0, copyRows = 0, insertRows = 0;
    // Each table's three numbers are the rows added on the tool's central, on the COPY copy and on
    // the INSERT copy, each measured against the shared starting count.
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
        const long long a = count(central, kTables[i]) - before[i];
        const long long b = count(copyCentral, kTables[i]) - before[i];
        toolRows += a;
        const long long c = count(rowsCentral, kTables[i]) - before[i];
        copyRows += b;
        insertRows += c;
        std::printf(" %s %lld/%lld/%lld", kTables[i], a, b, c);
    }
    std::printf("\n");
    // When the tool fails, the first 2000 characters of its stderr and of its log file are printed
    // for diagnosis.
    if (run.status != 0) {
        std::printf("tool exit %d; stderr:\n%s\n", run.status, run.errors.substr(0, 2000).c_str());
        std::printf("error log:\n%s\n",
                    bench::readText(dir / "ValdrinoExportadorPDV.log").substr(0, 2000).c_str());
    }

    std::printf("\nimport of %d sales (5 items, 2 payments each), %s marked synchronised on the PDV\n",
                sales, synced.c_str());
    std::printf("  tool --once, whole process          : %.3f s (exit %d, peak RSS %.1f MB, CPU %.2f s)\n",
                run.seconds, run.status, run.maxRssKb / 1024.0, run.cpuSeconds);
    std::printf("  database servers' CPU in that run    : %.2f s (central and PDV)\n", servidorCpu);
    std::printf("  import share (status line times)    : %.3f s = %.2f ms per sale, %lld rows\n",
                importSeconds, importSeconds * 1000 / sales, toolRows);
    // The export share is whatever remains of the whole process after the first "Iniciando
    // Exporta" line.
    std::printf("  export share after it               : %.3f s\n", run.seconds - exportStart);
    std::printf("  psql COPY of the same tables' rows  : %.3f s = %.2f ms per sale, %lld rows "
                "(no stock effects; peak RSS %.1f MB)\n",
                copy.seconds, copy.seconds * 1000 / sales, copyRows, copy.maxRssKb / 1024.0);
    std::printf("  psql, one autocommit INSERT per row : %.3f s = %.2f ms per sale, %lld rows "
                "(no stock effects; peak RSS %.1f MB)\n",
                single.seconds, single.seconds * 1000 / sales, insertRows, single.maxRssKb / 1024.0);
    // A ratio above 1 means the tool's import share took longer than that psql baseline. Both
    // ratios divide by the baseline's wall seconds.
    std::printf("  ratio import share / COPY           : %.2f\n", importSeconds / copy.seconds);
    std::printf("  ratio import share / INSERTs        : %.2f\n", importSeconds / single.seconds);

    std::filesystem::remove_all(dir);
    std::remove(script.c_str());
    std::remove(inserts.c_str());
    // The exit code reflects only the tool's exit status; row counts that differ between tool and
    // baselines are printed but do not fail the run.
    return run.status == 0 ? 0 : 1;
}
