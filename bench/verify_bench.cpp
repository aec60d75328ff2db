// --verify of a settled store (after its first export) and again with one changed price,
// against psql hashing the same two tables (produto, codigobarra) whole on both servers, in one
// run, through the executable.
//   verify_bench [--products=100000] [--runs=3]
// The baseline runs the four hashes side by side (each server's two tables one after the
// other, both servers at once), as --verify reads both sides at once; the sequential figure is
// printed beside it.
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "ToolRun.h"

namespace {

// One psql per server, both at once, each hashing its two tables whole in key order.
double hashWhole(const std::string& central, const std::string& pdv, bool sideBySide) {
    const std::string sql =
        "select md5(string_agg(p::text, '|' order by p.codproduto)) from produto p; "
        "select md5(string_agg(c::text, '|' order by c.codcodigobarra)) from codigobarra c";
    auto one = [&](const std::string& db) {
        return bench::psqlArgs(pgtest::conninfo(db)) + " -Atc \"" + sql + "\" >/dev/null";
    };
    const std::string command = sideBySide ? "(" + one(central) + " & " + one(pdv) + " & wait)"
                                           : "(" + one(central) + " && " + one(pdv) + ")";
    return bench::seconds([&] { bench::shell(command); });
}

struct Medida {
    std::vector<double> verify, hashJuntos, hashEmSerie;
    int status = -1;
};

void mede(const std::filesystem::path& dir, const std::string& central, const std::string& pdv,
          int runs, Medida& m) {
    for (int i = 0; i < runs; ++i) {
        const bench::ToolRun r = bench::runTool("--verify", dir, {"--pdv", "001"}, false);
        m.verify.push_back(r.seconds);
        m.status = r.status;
        m.hashJuntos.push_back(hashWhole(central, pdv, true));
        m.hashEmSerie.push_back(hashWhole(central, pdv, false));
    }
}

void imprime(const char* caso, const Medida& m) {
    const double v = bench::median(m.verify), j = bench::median(m.hashJuntos),
                 s = bench::median(m.hashEmSerie);
    std::printf(
        "  %-28s: --verify %.3f s (exit %d); psql side by side %.3f s, ratio %.2f; "
        "psql one after the other %.3f s, ratio %.2f\n",
        caso, v, m.status, j, v / j, s, v / s);
}

}  // namespace

int main(int argc, char** argv) {
    const int products = bench::argument(argc, argv, "products", 100000);
    const int runs = bench::argument(argc, argv, "runs", 3);

    std::printf("setting up: catalogue, store of %d products...\n", products);
    std::fflush(stdout);
    const bench::LojaDeUmPDV loja = bench::lojaDeUmPDV(products);
    const std::string& central = loja.central;
    const std::string& pdv = loja.pdv;
    const std::string rows = pgtest::queryValue(
        central,
        "select (select count(*) from produto) || ' + ' || (select count(*) from "
        "codigobarra)");
    const auto dir = bench::toolFolder("vex_verify_bench", central);

    // The store settled: the first export copies every table to the PDV.
    const bench::ToolRun primeira = bench::runTool("--export", dir, {}, false);
    if (primeira.status != 0) {
        std::fprintf(stderr, "first export: exit %d\n%s\n", primeira.status,
                     primeira.errors.c_str());
        return 1;
    }
    for (const char* t : {"produto", "codigobarra"}) {
        pgtest::execSql(central, std::string("vacuum analyze ") + t);
        pgtest::execSql(pdv, std::string("vacuum analyze ") + t);
    }
    pgtest::execSql("postgres", "checkpoint");

    Medida assentada, umPreco;
    mede(dir, central, pdv, runs, assentada);
    pgtest::execSql(pdv,
                    "update produto set preco = preco + 1 where codproduto = "
                    "(select max(codproduto) / 2 from produto)");
    mede(dir, central, pdv, runs, umPreco);

    std::printf("\n--verify of one PDV, %s rows (produto + codigobarra), median of %d runs\n",
                rows.c_str(), runs);
    imprime("settled store", assentada);
    imprime("one price changed on the PDV", umPreco);
    const bool ok = assentada.status == 0 && umPreco.status == 1;
    if (!ok) std::printf("  unexpected exit status (settled must give 0, a changed price 1)\n");
    return ok ? 0 : 1;
}
