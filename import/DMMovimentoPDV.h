#pragma once
// The queries of the movement and payment import: the PDV side on ConPDV, the central
// receiving datasets on ZConnection1.
#include "db/Query.h"

namespace pdv {

class SessaoPDV;

class TDMMovimentoPDV {
public:
    TDMMovimentoPDV(db::Connection& pdv, db::Connection& central);

    // PDV
    db::Query QMovimento;
    db::Query QMovimentoAcumulado;
    db::Query QOperadordeCaixa;
    db::Query QLogSTMovimento;
    db::Query QMovimentoSincronizado;
    db::Query QPGTOs;
    db::Query QContasReceber;
    db::Query QCheque;
    db::Query QLivroCaixa;

    // Central
    db::Query TabMovimentoAcumulado;
    db::Query TabOperadordeCaixa;
    db::Query TabLogSTMovimento;
    db::Query TabPGTO;
    db::Query TabContaReceber;
    db::Query TabCheque;
    db::Query TabLivroCaixa;
};

// The field lists of the payment rows, shared with the queries that read them for many sales
// at once; `comPadroes`: with the central defaults.
std::vector<db::FieldDef> CamposPagamento(bool comPadroes);
std::vector<db::FieldDef> CamposContaReceber();
std::vector<db::FieldDef> CamposCheque();
std::vector<db::FieldDef> CamposLivroCaixa(bool comPadroes);

// The run's module, on its PDV and central connections; made on first use.
TDMMovimentoPDV& DMMovimentoPDV(SessaoPDV& s);

}  // namespace pdv
