// The schema runner applying the whole catalogue to a fresh base database, against psql
// running the same statements one by one (autocommit, errors ignored), in the same run.
//   catalogue_bench [--runs=3]
#include <cstdio>
#include <fstream>
#include <sstream>

#include "BenchSupport.h"
#include "schema/AtualizaBanco.h"
#include "schema/Catalogue.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = bench::argument(argc, argv, "runs", 3);
    const std::string root = VEX_SOURCE_DIR;
    const std::string base = readFile(root + "/schema/base/base_schema.sql");

    // Every entry, in order, as one script for psql.
    const char* scriptPath = "/tmp/vex-catalogue-bench.sql";
    {
        std::ofstream out(scriptPath);
        const auto& lista = pdv::AtualizacaoBanco1().ListaAtualizacoes;
        for (int i = 0; i < lista.Count(); ++i) out << lista.SQLBanco(i).text() << "\n";
    }

    std::vector<double> ours, psql;
    for (int r = 0; r < runs; ++r) {
        const std::string a = pgtest::createDatabase("runner");
        pgtest::execSql(a, base);
        db::Connection c;
        pgtest::pointAt(c, a);
        ours.push_back(bench::seconds([&] { pdv::AtualizaBanco(c); }));

        const std::string b = pgtest::createDatabase("psql");
        pgtest::execSql(b, base);
        psql.push_back(bench::seconds([&] {
            bench::shell(bench::psqlArgs(pgtest::conninfo(b)) + " -f " + scriptPath +
                         " >/dev/null 2>&1 || true");
        }));
        pgtest::dropDatabase(a);
        pgtest::dropDatabase(b);
    }
    const double x = bench::median(ours), y = bench::median(psql);
    std::printf("schema catalogue on a fresh base database, median of %d runs\n", runs);
    std::printf("  AtualizaBanco (1450 entries, version written after each) : %.3f s\n", x);
    std::printf("  psql, same statements, autocommit, errors ignored        : %.3f s\n", y);
    std::printf("  ratio ours / psql                                        : %.2f\n", x / y);
    return 0;
}
