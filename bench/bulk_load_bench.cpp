// The bulk loader against a plain COPY pipe (psql COPY TO STDOUT | psql COPY FROM STDIN)
// between the same two databases, in the same run.
//   bulk_load_bench [--rows=200000] [--runs=3]
#include <cstdio>

#include "BenchSupport.h"
#include "db/BulkLoader.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"

int main(int argc, char** argv) {
    const int rows = bench::argument(argc, argv, "rows", 200000);
    const int runs = bench::argument(argc, argv, "runs", 3);
    const std::string source = pgtest::createDatabase("origem");
    const std::string target = pgtest::createDatabase("alvo");
    // Both databases get the same definition, so COPY text from the source loads into the target
    // column for column.
    const char* table =
        "create table produto (codproduto integer primary key, descricao varchar(120), "
        "referencia varchar(30), precovenda numeric(15,2), precocusto numeric(15,4), "
        "estoque double precision, ativo boolean, cadastro timestamp, codgrupo integer, "
        "unidade varchar(6), ncm varchar(10), observacao text)";
    pgtest::execSql(source, table);
    pgtest::execSql(target, table);
    // Every tenth observacao is null and the other values vary with g, so both loaders meet nulls,
    // numerics, booleans and timestamps.
    pgtest::execSql(source,
                    "insert into produto select g, 'PRODUTO DE TESTE ' || g, 'REF' || g, "
                    "g % 1000 + 0.99, g % 700 + 0.1234, g % 50, g % 7 <> 0, "
                    "timestamp '2024-01-01' + g * interval '1 minute', g % 40, 'UN', "
                    "'2106.90.90', case when g % 10 = 0 then null else 'obs ' || g end "
                    "from generate_series(1, " + std::to_string(rows) + ") g");

    db::Connection src, dst;
    pgtest::pointAt(src, source);
    pgtest::pointAt(dst, target);
    src.connect();
    dst.connect();

    std::vector<double> ours, pipe;
    // The target is truncated before each method, so both start from an empty table and the
    // primary key never rejects rows from an earlier copy.
    for (int r = 0; r < runs; ++r) {
        pgtest::execSql(target, "truncate produto");
        // The loader is built inside the timed lambda, so its setup counts toward our time; it
        // reuses the connections opened above.
        ours.push_back(bench::seconds([&] {
            db::BulkLoader loader(dst);
            loader.setTableName("produto");
            loader.loadFromQuery(src, "select * from produto");
        }));
        pgtest::execSql(target, "truncate produto");
        pipe.push_back(bench::seconds([&] {
            // The pipe runs through the shell, and a nonzero exit status from the shell throws,
            // which ends the benchmark.
            bench::shell(bench::psqlArgs(pgtest::conninfo(source)) +
                         " -c 'COPY produto TO STDOUT' | " +
                         bench::psqlArgs(pgtest::conninfo(target)) +
                         " -c 'COPY produto FROM STDIN'");
        }));
    }
    // The count is taken after the last run, which was the pipe's, so it checks the pipe's load
    // and not the loader's.
    const std::string loaded = pgtest::queryValue(target, "select count(*) from produto");
    // The median takes the middle of the sorted times: with 3 runs, times of 1.2, 0.9 and 1.0 give
    // 1.0.
    const double a = bench::median(ours), b = bench::median(pipe);
    std::printf("bulk load of %d rows (%s loaded), median of %d runs\n", rows, loaded.c_str(), runs);
    std::printf("  BulkLoader::loadFromQuery : %.3f s (%.0f rows/s)\n", a, rows / a);
    std::printf("  psql COPY pipe            : %.3f s (%.0f rows/s)\n", b, rows / b);
    std::printf("  ratio ours / pipe         : %.2f\n", a / b);
    return 0;
}
