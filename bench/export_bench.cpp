// First export of a large store to a new PDV, and then incremental exports of changed
// prices, through the executable (--export) against psql doing the same data movement
// between the same databases, and against a logical-replication subscriber applying the same
// central change, in the same run.
//   export_bench [--products=100000] [--clients=10000] [--changes=10000] [--price-change=100000]
//                [--show-lines=1]
// --price-change=0 leaves out the store-wide price change; --show-lines=1 prints the first
// export's output lines with the time each arrived.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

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

// The run's fixed waits after the "Iniciando Exportaçao" line: 500 ms before and 500 ms after
// storing the versions (the 1 s wait at the run's start comes before that line).
constexpr double kWaitsAfterStart = 1.0;

// Our time for one export: from the "Iniciando Exportaçao" line to the end of the process,
// less the fixed waits in that stretch; -1 when the run did not reach storing the versions.
double exportSeconds(const bench::ToolRun& r) {
    const double start = r.first("Iniciando Exporta");
    if (start < 0 || r.first("Salvando Vers") < 0) return -1;
    return r.seconds - start - kWaitsAfterStart;
}

struct PgConn {
    PGconn* c;
    explicit PgConn(const std::string& db) : c(PQconnectdb(pgtest::conninfo(db).c_str())) {
        if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
    }
    ~PgConn() { PQfinish(c); }
    std::string value(const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        const auto st = PQresultStatus(r);
        std::string v = (st == PGRES_TUPLES_OK && PQntuples(r) > 0) ? PQgetvalue(r, 0, 0) : "";
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) throw std::runtime_error(error + sql);
        return v;
    }
};

// A subscription in `subscriber` (a copy of a PDV holding the same products as central) to a
// publication of central's produto; the slot is made first, since a subscription on the
// publisher's own cluster cannot create it. copy_data = false: both start in step.
void subscribe(const std::string& central, const std::string& subscriber) {
    pgtest::execSql(central, "CREATE PUBLICATION vex_bench_pub FOR TABLE produto");
    pgtest::execSql(central,
                    "SELECT pg_create_logical_replication_slot('vex_bench_slot', 'pgoutput')");
    pgtest::execSql(subscriber, "CREATE SUBSCRIPTION vex_bench_sub CONNECTION '" +
                                    pgtest::conninfo(central) +
                                    "' PUBLICATION vex_bench_pub WITH (create_slot = false, "
                                    "slot_name = 'vex_bench_slot', copy_data = false)");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pgtest::queryValue(central, "select count(*) from pg_stat_replication where "
                                       "application_name = 'vex_bench_sub' and state = "
                                       "'streaming'") != "1") {
        if (std::chrono::steady_clock::now() > limit)
            throw std::runtime_error("the subscription did not start streaming");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void waitForStreaming(const std::string& central, const char* state) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pgtest::queryValue(central, "select count(*) from pg_stat_replication where "
                                       "application_name = 'vex_bench_sub'") != state) {
        if (std::chrono::steady_clock::now() > limit)
            throw std::runtime_error("the subscription did not change its state");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The subscription's sender decodes all of the cluster's WAL, the tool's PDV writes included,
// which a PDV on its own server would not pay for: it is stopped while the tool runs, and its
// slot moved past what was written meanwhile (nothing of central's produto) before it resumes.
void pauseSubscription(const std::string& central, const std::string& subscriber) {
    pgtest::execSql(subscriber, "ALTER SUBSCRIPTION vex_bench_sub DISABLE");
    waitForStreaming(central, "0");
}

void resumeSubscription(const std::string& central, const std::string& subscriber) {
    if (pgtest::queryValue(subscriber, "select subenabled from pg_subscription where subname = "
                                       "'vex_bench_sub'") == "t")
        return;
    pgtest::execSql(central,
                    "select pg_replication_slot_advance('vex_bench_slot', pg_current_wal_lsn())");
    pgtest::execSql(subscriber, "ALTER SUBSCRIPTION vex_bench_sub ENABLE");
    waitForStreaming(central, "1");
}

// Runs `update` on central (one statement, autocommit) and returns the seconds from its commit
// until the subscriber shows the new price of product `probe`. The subscriber applies the
// change as one transaction, so one row shows when all have been applied.
double replicationSeconds(const std::string& central, const std::string& subscriber,
                          const std::string& update, int probe) {
    PgConn pub(central), sub(subscriber);
    const std::string probeSql =
        "select preco from produto where codproduto = " + std::to_string(probe);
    const std::string before = sub.value(probeSql);
    pub.value(update);
    const auto committed = std::chrono::steady_clock::now();
    const std::string expected = pub.value(probeSql);
    if (expected == before) throw std::runtime_error("the update did not change the probe row");
    while (sub.value(probeSql) != expected) {
        if (std::chrono::steady_clock::now() - committed > std::chrono::minutes(10))
            throw std::runtime_error("the subscriber did not apply the change");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - committed).count();
}

struct Incremental {
    bench::ToolRun tool;
    double subscriber = 0;
    std::string logged;
    bool equal = false;
};

// One central price update, applied by the subscription and then by a tool export.
Incremental priceChange(const std::string& central, const std::string& pdv,
                        const std::string& subscriber, const std::filesystem::path& dir,
                        const std::string& update, int probe) {
    Incremental r;
    const auto logCount = [&] {
        return std::stoll(pgtest::queryValue(central, "select count(*) from offline_produto"));
    };
    const long long before = logCount();
    resumeSubscription(central, subscriber);
    r.subscriber = replicationSeconds(central, subscriber, update, probe);
    pauseSubscription(central, subscriber);
    r.logged = std::to_string(logCount() - before);
    pgtest::execSql("postgres", "checkpoint");
    r.tool = bench::runTool("--export", dir);
    check(r.tool, "incremental export");
    const std::string prices = "select codproduto, preco from produto";
    r.equal = digest(pdv, prices) == digest(central, prices) &&
              digest(subscriber, prices) == digest(central, prices);
    return r;
}

void report(const char* title, const Incremental& r) {
    const double ours = exportSeconds(r.tool);
    std::printf("%s (%s change-log entries)\n", title, r.logged.c_str());
    std::printf("  tool --export, whole process        : %.3f s (exit %d, peak RSS %.1f MB, CPU %.3f s)\n",
                r.tool.seconds, r.tool.status, r.tool.maxRssKb / 1024.0, r.tool.cpuSeconds);
    std::printf("  tool, export start to end, less 1 s : %.3f s (the 2 x 0.5 s around storing the "
                "versions; the tables alone: %.3f s)\n",
                ours, r.tool.first("Salvando Vers") - r.tool.first("Iniciando Exporta"));
    std::printf("  logical-replication subscriber      : %.3f s from the update's commit\n",
                r.subscriber);
    std::printf("  ratio ours / subscriber             : %.2f\n", ours / r.subscriber);
    std::printf("  prices equal to central on both     : %s\n", r.equal ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    const int products = bench::argument(argc, argv, "products", 100000);
    const int clients = bench::argument(argc, argv, "clients", 10000);
    const int changes = bench::argument(argc, argv, "changes", 10000);
    const int priceChanges = bench::argument(argc, argv, "price-change", products);
    const bool showLines = bench::argument(argc, argv, "show-lines", 0) != 0;
    const std::string root = bench::projectRoot();
    // The replication peer needs logical decoding on the benchmark's own cluster.
    pgtest::ClusterOptions options;
    options.settings = "wal_level = logical\nmax_replication_slots = 10\nmax_wal_senders = 10\n";
    pgtest::configureSharedCluster(options);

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
    if (showLines)
        for (const auto& l : first.lines) std::printf("  %7.3f %s\n", l.at, l.text.c_str());
    std::printf("tool PDV after the first export: %s\n", counts(pdv).c_str());

    // One pipe per table, timed apiece so that they line up with the tool's status lines.
    bench::ShellRun pipe;
    for (const char* t : kBulkTables) {
        const bench::ShellRun one = bench::runShell(
            bench::psqlArgs(pgtest::conninfo(central)) + " -c 'COPY " + t + " TO STDOUT' | " +
            bench::psqlArgs(pgtest::conninfo(pipePdv)) + " -c 'COPY " + t + " FROM STDIN'");
        pipe.seconds += one.seconds;
        pipe.maxRssKb = std::max(pipe.maxRssKb, one.maxRssKb);
        if (showLines) std::printf("  pipe %-20s %.3f s\n", t, one.seconds);
    }
    std::printf("pipe PDV after the COPY pipes:       %s\n", counts(pipePdv).c_str());
    const bool same = digest(pdv, "select * from produto") == digest(pipePdv, "select * from produto");
    const std::string differing = same ? "" : differingColumns(pdv, pipePdv);

    // 2. Incremental exports: the PDV is current, and so is a subscriber holding the same rows;
    // prices change centrally.
    const std::string rowsPdv = bench::copyOf(pdv, "pdv_rows");
    const std::string subscriber = bench::copyOf(pdv, "pdv_sub");
    subscribe(central, subscriber);
    const std::string firstKeys =
        "select codproduto from produto order by codproduto limit " + std::to_string(changes);
    const Incremental incr = priceChange(
        central, pdv, subscriber, dir,
        "update produto set preco = preco + 0.50 where codproduto in (" + firstKeys + ")",
        std::stoi(pgtest::queryValue(central, "select max(codproduto) from (" + firstKeys + ") k")));
    // In the run's own folder: two runs at once must not share it.
    const std::string script = (dir / "updates.sql").string();
    {
        std::ofstream out(script, std::ios::trunc);
        for (const auto& row : pgtest::queryRows(
                 central, "select codproduto, preco from produto order by codproduto limit " +
                              std::to_string(changes)))
            out << "UPDATE produto SET preco = " << *row[1] << " WHERE codproduto = " << *row[0]
                << ";\n";
    }
    pgtest::execSql("postgres", "checkpoint");
    const bench::ShellRun rows =
        bench::runShell(bench::psqlArgs(pgtest::conninfo(rowsPdv)) + " -f " + script + " >/dev/null");
    const std::string priceCheck = "select codproduto, preco from produto";
    const bool rowsEqual = digest(rowsPdv, priceCheck) == digest(central, priceCheck);

    // 3. Every product's price changes.
    Incremental all;
    if (priceChanges > 0) {
        const std::string keys =
            "select codproduto from produto order by codproduto limit " + std::to_string(priceChanges);
        all = priceChange(
            central, pdv, subscriber, dir,
            "update produto set preco = preco + 0.25 where codproduto in (" + keys + ")",
            std::stoi(pgtest::queryValue(central, "select max(codproduto) from (" + keys + ") k")));
    }

    std::printf("\nfirst export of %d products (%s) to a new PDV\n", products, counts(central).c_str());
    std::printf("  tool --export, whole process        : %.3f s (exit %d, peak RSS %.1f MB, CPU %.3f s)\n",
                first.seconds, first.status, first.maxRssKb / 1024.0, first.cpuSeconds);
    std::printf("  tool, from the PDV's export start   : %.3f s (start-up, catalogue check and "
                "the 1 s wait before the run: %.3f s)\n",
                first.seconds - firstExport, firstExport);
    std::printf("  psql COPY pipes of the 5 tables     : %.3f s (peak RSS %.1f MB)\n", pipe.seconds,
                pipe.maxRssKb / 1024.0);
    std::printf("  ratio ours / pipe                   : %.2f whole process, %.2f from export start\n",
                first.seconds / pipe.seconds, (first.seconds - firstExport) / pipe.seconds);
    std::printf("  produto equal on both PDVs          : %s\n",
                same ? "yes" : ("no, columns:" + differing).c_str());
    std::printf("  less the run's fixed waits (2 s)    : %.3f s whole process, %.3f s from export "
                "start; ratio %.2f / %.2f\n",
                first.seconds - 1.0 - kWaitsAfterStart, exportSeconds(first),
                (first.seconds - 1.0 - kWaitsAfterStart) / pipe.seconds,
                exportSeconds(first) / pipe.seconds);

    std::printf("\n");
    report(("incremental export of " + std::to_string(changes) + " changed prices").c_str(), incr);
    std::printf("  psql, one autocommit UPDATE each    : %.3f s (ratio ours / psql %.2f; prices "
                "equal: %s)\n",
                rows.seconds, exportSeconds(incr.tool) / rows.seconds, rowsEqual ? "yes" : "NO");
    if (priceChanges > 0) {
        std::printf("\n");
        report(("price change of " + std::to_string(priceChanges) + " products").c_str(), all);
    }

    std::filesystem::remove_all(dir);
    std::remove(script.c_str());
    const bool ok = first.status == 0 && incr.tool.status == 0 && incr.equal && rowsEqual &&
                    (priceChanges == 0 || (all.tool.status == 0 && all.equal));
    return ok ? 0 : 1;
}
