#pragma once
// The queries of the batched sale import: each reads the rows of one table for a whole batch
// of sales, with the column lists of the one-by-one queries (import/DadosVenda.h,
// import/DMMovimentoPDV.h) and the codes as one array parameter `codigos`.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

class TDadosLote {
public:
    TDadosLote(db::Connection& pdv, db::Connection& central);

    // PDV, by PDV sale codes; the payments' rows by PDV payment codes.
    db::Query QNFCe;
    db::Query QXMLs;
    db::Query QProdutoVenda;
    db::Query QLogST;
    db::Query QPGTOs;
    db::Query QContasReceber;
    db::Query QCheque;
    db::Query QLivroCaixa;

    // Central. TabVenda by the sales' match keys (parameters ms, nf, cx: codmodeloserie,
    // numeronf and codcaixa, NULL where the PDV value reads as zero); the others by central
    // sale codes, the payments' rows through the payments of those sales.
    db::Query TabVenda;
    db::Query TabNFCe;
    db::Query TabXML;
    db::Query TabProdutoVenda;
    db::Query TabLogST;
    db::Query TabPGTO;
    db::Query TabContaReceber;
    db::Query TabCheque;
    db::Query TabLivroCaixa;
    // An item's production as its stock decrease left it.
    db::Query QCodProducao;
};

// Integer codes as an array literal for a `codigos` parameter.
std::string ArrayDeCodigos(const std::vector<std::int64_t>& codigos);
// Values as an array literal, NULL where empty.
std::string ArrayDeValores(const std::vector<db::Value>& valores);

// Positions of an open dataset's rows by the integer value of `coluna` (and of `coluna2`, when
// given), each list ordered by the integer column `ordem` as the one-by-one path orders them.
using Indice = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<int>>;
Indice IndexaPor(db::Query& dataset, const std::string& coluna, const std::string& ordem,
                 const std::string& coluna2 = {});

}  // namespace pdv
