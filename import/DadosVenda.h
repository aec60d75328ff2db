#pragma once
// The queries of the sale import: PDV reads and marks on ConPDV, central receiving datasets
// (with their fixed field lists) on ZConnection1; and the importers of the rows that hang on
// one sale.
#include "db/Connection.h"
#include "db/Query.h"

#include <string>
#include <vector>

namespace pdv {

class SessaoPDV;

class TDadosVenda {
public:
    // The central field lists take their types from the central tables, so `central` must
    // be reachable.
    TDadosVenda(db::Connection& pdv, db::Connection& central);

    // PDV
    db::Query QVendas;
    db::Query QNFCe;
    db::Query QXMLs;
    db::Query QProdutoVenda;
    db::Query QLogST;
    db::Query QVendaSincronizada;
    // Central
    db::Query TabVenda;
    db::Query TabNFCe;
    db::Query TabXML;
    db::Query TabProdutoVenda;
    db::Query TabLogST;
};

// The central field list of one of the sale's tables ("venda", "nfce", "xmlvenda",
// "produtovenda", "logst"), as the receiving datasets above declare it.
std::vector<db::FieldDef> CamposCentraisVenda(db::Connection& central, const std::string& tabela);

// Each catches and logs its own failure under its name and returns false then; `codvenda`
// is the central sale code, `codvendaPDV` the PDV's; `d` is on the run's connections.
bool RecebeNFCE(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV);
bool RecebeXML(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV);
bool RecebeProdutoVenda(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV);
bool RecebeLogST(SessaoPDV& s, TDadosVenda& d, int codvenda, int codvendaPDV);
// Marks the sale only while its row version is still `versao` (its xmin when QVendas read it);
// a sale changed meanwhile stays pending (logged), and false comes back.
bool VendaSincronizada(SessaoPDV& s, TDadosVenda& d, int codvendaPDV, const db::Value& versao);
// The same mark, sent without waiting for it: the PDV applies it while the next sale goes to
// central. Its answer is taken (and a failure or a changed sale logged as above) before the
// PDV connection's next use; the previous sale's is taken first. No mark goes to a PDV found
// lost.
void VendaSincronizadaAdiante(SessaoPDV& s, TDadosVenda& d, int codvendaPDV,
                              const db::Value& versao);

}  // namespace pdv
