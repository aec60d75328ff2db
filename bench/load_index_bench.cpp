// Where a new PDV's bulk load spends its time on the PDV, for the export's two largest tables:
// the bulk loader (central to PDV, one transaction) into the empty table as it stands, against
// the same load with the table's indexes dropped before it and rebuilt after it in the same
// transaction, and against the load with the table's row triggers off, which only shows the
// change-capture trigger's share (the export always keeps the trigger). Alternating runs in one
// run of the benchmark, medians and ratios to the load as it stands.
//   load_index_bench [--products=100000] [--runs=5]
// Times are wall seconds and the CPU seconds of the PDV's server process (read from /proc: the
// cluster runs on this machine), which other work on the machine sways less.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ToolRun.h"
#include "db/BulkLoader.h"

namespace {

// User plus system CPU seconds of one server process so far.
double processCpu(const std::string& pid) {
    const std::string stat = bench::readText("/proc/" + pid + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{"", "", ""};
    for (std::string x; in >> x;) f.push_back(x);
    return (std::stod(f.at(14)) + std::stod(f.at(15))) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The table's indexes: the statements that drop them and those that make them again as they
// were (constraints through their own definitions, under the same names).
struct Indices {
    std::vector<std::string> remove, rebuild;
};

Indices indicesOf(const std::string& db, const std::string& table) {
    Indices r;
    for (const auto& row : pgtest::queryRows(
             db,
             "select pg_get_indexdef(i.indexrelid), quote_ident(k.conname), "
             "pg_get_constraintdef(k.oid), i.indexrelid::regclass::text from pg_index i "
             "left join pg_constraint k on k.conindid = i.indexrelid and k.conrelid = i.indrelid "
             "where i.indrelid = '" +
                 table + "'::regclass order by 4")) {
        if (row[1]) {
            r.remove.push_back("ALTER TABLE " + table + " DROP CONSTRAINT " + *row[1]);
            r.rebuild.push_back("ALTER TABLE " + table + " ADD CONSTRAINT " + *row[1] + " " +
                                *row[2]);
        } else {
            r.remove.push_back("DROP INDEX " + *row[3]);
            r.rebuild.push_back(*row[0]);
        }
    }
    return r;
}

std::string indexDefinitions(const std::string& db, const std::string& table) {
    return pgtest::queryValue(db,
                              "select string_agg(pg_get_indexdef(indexrelid), ';' order by 1) "
                              "from pg_index where indrelid = '" +
                                  table + "'::regclass");
}

enum class Variant { AsItStands, IndexesRebuilt, NoTrigger };
const char* const kVariantNames[] = {"as it stands", "indexes dropped, rebuilt after",
                                     "row triggers off (share only)"};

struct Sample {
    double wall = 0, cpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int products = bench::argument(argc, argv, "products", 100000);
    const int runs = bench::argument(argc, argv, "runs", 5);

    std::printf("setting up: catalogue, store of %d products...\n", products);
    std::fflush(stdout);
    const bench::LojaDeUmPDV loja = bench::lojaDeUmPDV(products);
    const std::string& pdv = loja.pdv;

    db::Connection src, dst;
    pgtest::pointAt(src, loja.central);
    pgtest::pointAt(dst, pdv);
    src.connect();
    dst.connect();
    const std::string pid = dst.exec("select pg_backend_pid()").value(0, 0);

    // The central statements of the export's first load of each table.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"codigobarra", "select * from codigobarra"},
        {"produto",
         "select codproduto, codgrupo, descricao, unidademedida, quantidade, preco, cst, cti, "
         "ncm, inativo, tipo, precorevenda, cstcofins, cstpis, csosn, aliquotaicms, origem, "
         "modalidadest, codigoanp, classe, codalternativoa, codalternativob, codalternativoc, "
         "aliquotadiferenciadapis, aliquotadiferenciadacofins, aliquotaporunidadepis, "
         "aliquotaporunidadecofisn, precorevista, precominimo, permitivendernegativo, descanp, "
         "percentualglpderivadopetroleo, percentualgasnatual, percentualgastnaturalimportado, "
         "valorpartilhaglp, unidademedidatrib, codcfop from produto"},
    };
    std::map<std::string, std::vector<Sample>> samples[3];
    bool same = true;
    for (int r = 0; r < runs; ++r) {
        for (const auto& [table, sql] : tables) {
            const std::string indexes = indexDefinitions(pdv, table);
            const Indices idx = indicesOf(pdv, table);
            std::string loadedRows, loggedRows;
            for (int k = 0; k < 3; ++k) {
                // Each run starts with another variant, so none always follows the same one.
                const auto v = static_cast<Variant>((k + r) % 3);
                // The log's ids start again, so that its rows compare whole.
                pgtest::execSql(pdv,
                                "truncate " + table + ", offline_" + table + " restart identity");
                pgtest::execSql("postgres", "checkpoint");
                const double cpu0 = processCpu(pid);
                Sample s;
                // As the loads beside the export send them: plain statements around the load.
                const auto run = [&](const std::string& q) {
                    dst.check(PQexec(dst.handle(), q.c_str()), q);
                };
                s.wall = bench::seconds([&] {
                    run("BEGIN");
                    if (v == Variant::IndexesRebuilt)
                        for (const auto& q : idx.remove) run(q);
                    if (v == Variant::NoTrigger)
                        run("ALTER TABLE " + table + " DISABLE TRIGGER USER");
                    db::BulkLoader loader(dst);
                    loader.setTableName(table);
                    loader.loadFromQuery(src, sql);
                    if (v == Variant::IndexesRebuilt)
                        for (const auto& q : idx.rebuild) run(q);
                    if (v == Variant::NoTrigger)
                        run("ALTER TABLE " + table + " ENABLE TRIGGER USER");
                    run("COMMIT");
                });
                s.cpu = processCpu(pid) - cpu0;
                samples[static_cast<int>(v)][table].push_back(s);
                // Every variant leaves the same rows and index definitions; those that keep the
                // trigger the same change log.
                const auto digest = [&](const std::string& select) {
                    return pgtest::queryValue(
                        pdv,
                        "select count(*) || ' ' || md5(string_agg(t::text, '|' order by "
                        "t::text)) from (" +
                            select + ") t");
                };
                const std::string rows = digest("select * from " + table);
                if (loadedRows.empty()) loadedRows = rows;
                same = same && rows == loadedRows && indexDefinitions(pdv, table) == indexes;
                if (v != Variant::NoTrigger) {
                    const std::string log = digest("select * from offline_" + table);
                    if (loggedRows.empty()) loggedRows = log;
                    same = same && log == loggedRows && log.rfind("0 ", 0) != 0;
                }
            }
        }
    }

    std::printf("\nbulk load into the PDV's empty tables, %d runs per case, medians\n", runs);
    for (const auto& [table, sql] : tables) {
        std::vector<double> wall0, cpu0;
        for (const Sample& s : samples[0][table]) {
            wall0.push_back(s.wall);
            cpu0.push_back(s.cpu);
        }
        const double w0 = bench::median(wall0), c0 = bench::median(cpu0);
        std::printf("  %s (%s rows)\n", table.c_str(),
                    pgtest::queryValue(loja.central, "select count(*) from " + table).c_str());
        for (int k = 0; k < 3; ++k) {
            std::vector<double> wall, cpu;
            for (const Sample& s : samples[k][table]) {
                wall.push_back(s.wall);
                cpu.push_back(s.cpu);
            }
            const double w = bench::median(wall), c = bench::median(cpu);
            std::printf(
                "    %-32s: %.3f s wall (%.2f; %.3f to %.3f), PDV server CPU %.3f s (%.2f)\n",
                kVariantNames[k], w, w / w0, *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), c, c / c0);
        }
    }
    std::printf("  same rows, change logs and index definitions: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
