/*
 * Builds the batched counterparts of the one-by-one import queries. Each reads one table's rows
 * for many sales in a single round trip, filtered by an array parameter, and declares the same
 * field lists so rows from either path carry the same columns. ArrayDeCodigos and ArrayDeValores
 * format the array literals bound to those parameters. IndexaPor turns an opened result into
 * per-key lists of row positions, so a caller can walk one sale's rows in the one-by-one order
 * without reopening.
 */
#include "import/DadosLote.h"

#include <algorithm>

#include "db/SqlText.h"
#include "import/DMMovimentoPDV.h"
#include "import/DadosVenda.h"

namespace pdv {

namespace {

// The bound text is cast to integer[], so a single parameter filters by every code in the batch.
// An empty array literal matches no rows.
const char* kPorVendas = " = any(cast(:codigos as integer[]))";

// The payments of the central sales of the batch, for the rows that hang on them.
const char* kPagamentosDasVendas =
    " in (select pg.codpgtomovimentoecf from pgtomovimentoecf pg where pg.codvenda = "
    "any(cast(:codigos as integer[])))";

}  // namespace

TDadosLote::TDadosLote(db::Connection& pdv, db::Connection& central)
    : QNFCe(pdv, "QNFCe"),
      QXMLs(pdv, "QXMLs"),
      QProdutoVenda(pdv, "QProdutoVenda"),
      QLogST(pdv, "QLogST"),
      QPGTOs(pdv, "QPGTOs"),
      QContasReceber(pdv, "QContasReceber"),
      QCheque(pdv, "QCheque"),
      QLivroCaixa(pdv, "QLivroCaixa"),
      TabVenda(central, "TabVenda"),
      TabNFCe(central, "TabNFCe"),
      TabXML(central, "TabXML"),
      TabProdutoVenda(central, "TabProdutoVenda"),
      TabLogST(central, "TabLogST"),
      TabPGTO(central, "TabPGTO"),
      TabContaReceber(central, "TabContaReceber"),
      TabCheque(central, "TabCheque"),
      TabLivroCaixa(central, "TabLivroCaixa"),
      QCodProducao(central, "QCodProducao") {
    // The literal is copied into a std::string so that + concatenates text instead of adding
    // pointers.
    const std::string porVendas = kPorVendas;
    QNFCe.setSql("select * from nfce where codvenda" + porVendas);
    QXMLs.setSql("select * from xmlvenda where codvenda" + porVendas);
    QProdutoVenda.setSql("select * from produtovenda where codvenda" + porVendas +
                         " order by sequencia");
    QLogST.setSql("select * from logst where codvenda" + porVendas);
    QPGTOs.setSql("select * from pgtomovimentoecf where codvenda" + porVendas);
    QPGTOs.declareFields(CamposPagamento(false));
    // On the PDV side the payment rows are filtered directly by payment codes, bound to the same
    // `codigos` name.
    QContasReceber.setSql("select * from contasareceber cr where cr.codpgtomovimentoecf" +
                          porVendas);
    QContasReceber.declareFields(CamposContaReceber());
    QCheque.setSql("select * from cheque where codpgtomovimentoecf" + porVendas);
    QCheque.declareFields(CamposCheque());
    QLivroCaixa.setSql("select * from livrocaixa l where l.codpgtomovimentoecf" + porVendas);
    QLivroCaixa.declareFields(CamposLivroCaixa(false));

    // Each key's own condition, as the one-by-one dataset has it: the exact match where every
    // value is set goes through the index, the NULL branches only for the keys that have one.
    TabVenda.setSql(
        "select * from venda v where v.codvenda in (select v2.codvenda from venda v2 join "
        "unnest(cast(:ms as integer[]), cast(:nf as integer[]), cast(:cx as integer[])) k(ms, "
        "nf, cx) on v2.codmodeloserie = k.ms and v2.numeronf = k.nf and v2.codcaixa = k.cx "
        "union select v3.codvenda from venda v3 join (select * from unnest(cast(:ms as "
        "integer[]), cast(:nf as integer[]), cast(:cx as integer[])) k(ms, nf, cx) where k.ms "
        "is null or k.nf is null or k.cx is null) k on (v3.codmodeloserie = k.ms or k.ms is "
        "null and coalesce(v3.codmodeloserie, 0) = 0) and (v3.numeronf = k.nf or k.nf is null "
        "and coalesce(v3.numeronf, 0) = 0) and (v3.codcaixa = k.cx or k.cx is null and "
        "coalesce(v3.codcaixa, 0) = 0))");
    // The central field lists are typed from the central table metadata, the same as in the
    // one-by-one TabVenda and its child datasets.
    TabVenda.declareFields(CamposCentraisVenda(central, "venda"));
    // "The first row" of a sale's receipt: the oldest.
    TabNFCe.setSql("select * from nfce n where n.codvenda" + porVendas +
                   " order by n.codvenda, n.codnfce");
    TabNFCe.declareFields(CamposCentraisVenda(central, "nfce"));
    TabXML.setSql("select * from xmlvenda x where x.codvenda" + porVendas);
    TabXML.declareFields(CamposCentraisVenda(central, "xmlvenda"));
    TabProdutoVenda.setSql("select * from produtovenda pv where pv.codvenda" + porVendas);
    TabProdutoVenda.declareFields(CamposCentraisVenda(central, "produtovenda"));
    TabLogST.setSql("select * from logst l where l.codvenda" + porVendas);
    TabLogST.declareFields(CamposCentraisVenda(central, "logst"));
    TabPGTO.setSql("select * from pgtomovimentoecf pg where pg.codvenda" + porVendas);
    TabPGTO.declareFields(CamposPagamento(true));
    // Central payment rows are reached through the payments of the batch's sales. Here `codigos`
    // therefore carries central sale codes, not payment codes.
    TabContaReceber.setSql(std::string("select * from contasareceber cr where "
                                       "cr.codpgtomovimentoecf") +
                           kPagamentosDasVendas);
    TabContaReceber.declareFields(CamposContaReceber());
    TabCheque.setSql(std::string("select * from cheque c where c.codpgtomovimentoecf") +
                     kPagamentosDasVendas);
    TabCheque.declareFields(CamposCheque());
    TabLivroCaixa.setSql(std::string("select * from livrocaixa l where l.codpgtomovimentoecf") +
                         kPagamentosDasVendas);
    TabLivroCaixa.declareFields(CamposLivroCaixa(true));
    // This query is not batched: it takes a single item sequencia per open.
    QCodProducao.setSql("select codproducao from produtovenda where sequencia = :sequencia");
}

std::string ArrayDeCodigos(const std::vector<std::int64_t>& codigos) {
    return db::integerArrayLiteral(codigos);
}

// Each present value is quoted, with quotes and backslashes escaped, so commas or braces inside it
// stay part of the element. For example, values 12, empty and a"b give {"12",NULL,"a\"b"}, and an
// empty vector gives {}.
std::string ArrayDeValores(const std::vector<db::Value>& valores) {
    std::string out = "{";
    for (std::size_t i = 0; i < valores.size(); ++i) {
        if (i) out += ',';
        // An empty value becomes an unquoted NULL element, which the array parser reads as SQL
        // NULL rather than as text.
        if (!valores[i]) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (char c : *valores[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

Indice IndexaPor(db::Query& dataset, const std::string& coluna, const std::string& ordem,
                 const std::string& coluna2) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::pair<std::int64_t, int>>>
        linhas;
    int posicao = 0;
    // posicao counts rows from 0 in read order and advances together with next(), so each number
    // is the row's offset from first().
    for (dataset.first(); !dataset.eof(); dataset.next(), ++posicao) {
        const std::int64_t a = dataset.fieldByName(coluna).asLargeInt();
        // Without coluna2, the second part of every key is 0, so only coluna groups the rows.
        const std::int64_t b = coluna2.empty() ? 0 : dataset.fieldByName(coluna2).asLargeInt();
        linhas[{a, b}].emplace_back(dataset.fieldByName(ordem).asLargeInt(), posicao);
    }
    // The dataset is rewound, so the caller finds it at its first row after indexing.
    dataset.first();
    Indice indice;
    for (auto& [chave, lista] : linhas) {
        // The sort is stable, so rows with equal ordem keep their read order. For example, key
        // (7,0) holding (ordem 3, pos 0), (ordem 1, pos 2) and (ordem 3, pos 5) ends as positions
        // 2, 0, 5.
        std::stable_sort(lista.begin(), lista.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        auto& posicoes = indice[chave];
        for (const auto& l : lista) posicoes.push_back(l.second);
    }
    return indice;
}

}  // namespace pdv
