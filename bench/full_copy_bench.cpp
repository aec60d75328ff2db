// Full copy of produto and codigobarra into PDV tables that already hold rows (the set-based
// path), through the executable (--export), against the bulk load of the same rows into the
// same tables when empty, one table after the other, in one run.
//   full_copy_bench [--products=100000]
// Four runs on one PDV: a first export (both tables empty: bulk load); then three with both
// versions set back to -1 after 99 %, 50 % and 10 % of the PDV rows were made to differ from
// the central ones, half of them deleted and half given another price or code. The first export
// loads its tables side by side from its start, so the baseline is the tool's bulk loader run
// here on the two tables one after the other, into an empty copy of the PDV.
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "ToolRun.h"
#include "db/BulkLoader.h"

namespace {

std::string digest(const std::string& db, const std::string& select) {
    return pgtest::queryValue(db, "select md5(string_agg(t::text, '|' order by t::text)) from (" +
                                      select + ") t");
}

const char* const kProdutoColumns =
    "select codproduto, codgrupo, descricao, unidademedida, quantidade, preco, cst, cti, ncm, "
    "inativo, tipo, precorevenda, cstcofins, cstpis, csosn, aliquotaicms, origem, modalidadest, "
    "codigoanp, classe, codalternativoa, codalternativob, codalternativoc, aliquotadiferenciadapis, "
    "aliquotadiferenciadacofins, aliquotaporunidadepis, aliquotaporunidadecofisn, precorevista, "
    "precominimo, permitivendernegativo, descanp, percentualglpderivadopetroleo, "
    "percentualgasnatual, percentualgastnaturalimportado, valorpartilhaglp, unidademedidatrib, "
    "codcfop from produto";

bool sameAsCentral(const std::string& pdv, const std::string& central) {
    return digest(pdv, kProdutoColumns) == digest(central, kProdutoColumns) &&
           digest(pdv, "select * from codigobarra") == digest(central, "select * from codigobarra");
}

struct Phase {
    double seconds = 0;  // from the produto status line to the end of codigobarra
    double whole = 0;
    long rssKb = 0;
    bool ok = false;
};

Phase run(const std::filesystem::path& dir, const char* what, const char* endLine) {
    const bench::ToolRun r = bench::runTool("--export", dir);
    Phase p;
    const double start = r.first("Exportando Produto");
    const double end = r.last(endLine);
    p.seconds = (start >= 0 && end >= 0) ? end - start : -1;
    p.whole = r.seconds;
    p.rssKb = r.maxRssKb;
    p.ok = r.status == 0;
    if (!p.ok || p.seconds < 0) {
        std::fprintf(stderr, "%s: exit %d\n%s\n", what, r.status, r.errors.c_str());
        for (const auto& l : r.lines) std::fprintf(stderr, "  %.3f %s\n", l.at, l.text.c_str());
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int products = bench::argument(argc, argv, "products", 100000);

    std::printf("setting up: catalogue, store of %d products...\n", products);
    std::fflush(stdout);
    const bench::LojaDeUmPDV loja = bench::lojaDeUmPDV(products);
    const std::string& central = loja.central;
    const std::string& pdv = loja.pdv;
    const std::string rows = pgtest::queryValue(
        central, "select (select count(*) from produto) + (select count(*) from codigobarra)");
    std::printf("rows: %s (produto + codigobarra)\n", rows.c_str());
    const auto dir = bench::toolFolder("vex_full_copy_bench", central);
    const std::string empty = bench::copyOf(pdv, "pdv_bulk");

    // 1. Empty tables: the bulk load, one table after the other as the export's steps load them
    // when nothing goes beside them (the produto columns are the export's list).
    pgtest::execSql("postgres", "checkpoint");
    Phase bulk;
    {
        db::Connection src, dst;
        pgtest::pointAt(src, central);
        pgtest::pointAt(dst, empty);
        src.connect();
        dst.connect();
        bulk.seconds = bench::seconds([&] {
            db::BulkLoader produto(dst);
            produto.setTableName("produto");
            produto.loadFromQuery(src, kProdutoColumns);
            db::BulkLoader codigobarra(dst);
            codigobarra.setTableName("codigobarra");
            codigobarra.loadFromQuery(src, "select * from codigobarra");
        });
        bulk.ok = true;
    }
    const bool bulkSame = sameAsCentral(empty, central);
    // The tool's first export fills the PDV that the full copies then work on.
    pgtest::execSql("postgres", "checkpoint");
    const Phase first = run(dir, "first export", "Exportando Produto Origem Final");
    const bool firstSame = sameAsCentral(pdv, central);

    // 2. Non-empty tables where a share of the rows is missing or different (half each), the
    // rest equal: the set-based full copy.
    struct Caso {
        int porCento;
        Phase fase;
        bool igual = false;
    };
    std::vector<Caso> casos = {{99, {}}, {50, {}}, {10, {}}};
    for (Caso& c : casos) {
        // Rows of residue below half the share go missing, those from there up to the share
        // get another price or code on the PDV.
        const std::string falta = " % 100 < " + std::to_string(c.porCento / 2);
        const std::string muda = " % 100 between " + std::to_string(c.porCento / 2) + " and " +
                                 std::to_string(c.porCento - 1);
        pgtest::execSql(pdv, "delete from produto where codproduto" + falta + ";"
                             "delete from codigobarra where codcodigobarra" + falta + ";"
                             "update produto set preco = preco + 1 where codproduto" + muda + ";"
                             "update codigobarra set codigobarra = '9' || codigobarra where "
                             "codcodigobarra" + muda + ";"
                             "update caixa set versao_produto = -1, versao_codigobarra = -1");
        pgtest::execSql(pdv, "vacuum analyze produto");
        pgtest::execSql(pdv, "vacuum analyze codigobarra");
        pgtest::execSql("postgres", "checkpoint");
        const std::string nome = "full copy, " + std::to_string(c.porCento) + "% differ";
        c.fase = run(dir, nome.c_str(), "Salvando Vers");
        c.igual = sameAsCentral(pdv, central);
    }

    std::printf("\nfull copy of %s rows (produto + codigobarra) through --export\n", rows.c_str());
    std::printf("  bulk load into empty tables            : %.3f s (the bulk loader, one table after the other)%s\n",
                bulk.seconds, bulkSame ? "" : " NOT EQUAL");
    std::printf("  the tool's first export (side by side) : %.3f s from \"Exportando Produto\" (whole process %.3f s, peak RSS %.1f MB)%s\n",
                first.seconds, first.whole, first.rssKb / 1024.0, firstSame ? "" : " NOT EQUAL");
    bool ok = bulk.ok && bulkSame && first.ok && firstSame;
    for (const Caso& c : casos) {
        std::printf("  full copy, %2d%% missing or changed      : %.3f s (whole process %.3f s, peak RSS %.1f MB), ratio %.2f%s\n",
                    c.porCento, c.fase.seconds, c.fase.whole, c.fase.rssKb / 1024.0,
                    c.fase.seconds / bulk.seconds, c.igual ? "" : " NOT EQUAL");
        ok = ok && c.fase.ok && c.igual;
    }

    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
