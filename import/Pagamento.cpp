/*
 * Imports a PDV sale's payments into central and, after each payment row is written, the
 * receivables, cheques and cash-book entries that hang on it. Each kind runs through ImportaLinhas
 * with an Importador naming the queries, match key, ordering column and callbacks. The payment
 * callbacks share two locals: aCadaLinha stores the PDV payment code, antesDeGravar the central
 * one, and depoisDeGravar hands both to the child importers, which read children by the PDV code
 * and attach them to the central code.
 */
#include "import/Pagamento.h"

#include <functional>
#include <optional>

#include "import/DMMovimentoPDV.h"
#include "import/ImportaLinha.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

// An empty value writes NULL instead of leaving the field's previous contents.
void defineOpcional(db::Field& campo, std::optional<int> valor) {
    if (valor)
        campo.setInteger(*valor);
    else
        campo.setNull();
}

// The rows of one kind that hang on PDV payment `codpgtoPDV`.
bool RecebeFilhos(SessaoPDV& s, Importador importador, int codpgtoPDV) {
    // importador is a copy, so this replaces parametrosPDV only for this call; the lambda holds
    // the query and the payment code by value.
    importador.parametrosPDV = [&pdv = importador.pdv, codpgtoPDV] {
        pdv.param("codpgtomovimentoecf").setInteger(codpgtoPDV);
    };
    importador.paraAPedido = true;
    return ImportaLinhas(s, importador);
}

// The central parameters of a payment's rows: the sale, where the rows carry it, and the
// payment.
std::function<void()> DoPagamento(db::Query& central, std::optional<int> codvenda, int codpgto) {
    // The closure keeps a reference to central, so the query must outlive it; an empty codvenda
    // leaves the sale parameter untouched, as the cash book needs.
    return [&central, codvenda, codpgto] {
        if (codvenda) central.param("codvenda").setInteger(*codvenda);
        central.param("codpgto").setInteger(codpgto);
    };
}

// Points a payment's row at the central sale, where the row carries it, and payment.
std::function<void()> NoPagamento(db::Query& central, std::optional<int> codvenda, int codpgto) {
    // codvenda is written only when given; the payment column always.
    return [&central, codvenda, codpgto] {
        if (codvenda) central.fieldByName("codvenda").setInteger(*codvenda);
        central.fieldByName("codpgtomovimentoecf").setInteger(codpgto);
    };
}

bool RecebeContaReceber(SessaoPDV& s, int codvenda, std::optional<int> codmovimento,
                        int codpgtoPDV, int codpgto) {
    TDMMovimentoPDV& dm = DMMovimentoPDV(s);
    db::Query& central = dm.TabContaReceber;
    // Built once and called from antesDeGravar for every receivable row.
    const auto noPagamento = NoPagamento(central, codvenda, codpgto);
    return RecebeFilhos(s,
                        {.rotulo = "RecebeContaReceber",
                         .status = "Recebe Conta a Receber",
                         .pdv = dm.QContasReceber,
                         .central = central,
                         .chave = {{"documento", "documento"}},
                         .ordem = "codcontasarecebeer",
                         .parametrosCentral = DoPagamento(central, codvenda, codpgto),
                         .antesDeGravar =
                             [&] {
                                 noPagamento();
                                 // An empty movement leaves codmovimentoacumulado NULL.
                                 defineOpcional(central.fieldByName("codmovimentoacumulado"),
                                                codmovimento);
                             }},
                        codpgtoPDV);
}

// Every cheque of a payment shares the match key.
bool RecebeCheque(SessaoPDV& s, int codvenda, int codpgto, int codpgtoPDV) {
    TDMMovimentoPDV& dm = DMMovimentoPDV(s);
    return RecebeFilhos(s,
                        {.rotulo = "RecebeCheque",
                         .status = "Recebe Cheque",
                         .pdv = dm.QCheque,
                         .central = dm.TabCheque,
                         .ordem = "codcheque",
                         .parametrosCentral = DoPagamento(dm.TabCheque, codvenda, codpgto),
                         .antesDeGravar = NoPagamento(dm.TabCheque, codvenda, codpgto)},
                        codpgtoPDV);
}

// Every entry of a payment shares the match key; the cash book has no sale column.
bool RecebeLivroCaixa(SessaoPDV& s, int codpgto, int codpgtoPDV) {
    TDMMovimentoPDV& dm = DMMovimentoPDV(s);
    return RecebeFilhos(s,
                        {.rotulo = "RecebeLivroCaixa",
                         .status = "Recebe Livro Caixa",
                         .pdv = dm.QLivroCaixa,
                         .central = dm.TabLivroCaixa,
                         .ordem = "codlivrocaixa",
                         .parametrosCentral = DoPagamento(dm.TabLivroCaixa, std::nullopt, codpgto),
                         .antesDeGravar = NoPagamento(dm.TabLivroCaixa, std::nullopt, codpgto)},
                        codpgtoPDV);
}

// A connection that broke is not tried again for the next payment or child row.

}  // namespace

bool RecebePgto(SessaoPDV& s, int codvenda, std::optional<int> codmovimento, int codvendaPDV) {
    TDMMovimentoPDV& dm = DMMovimentoPDV(s);
    db::Query& pdv = dm.QPGTOs;
    db::Query& central = dm.TabPGTO;
    // Set per payment row by the callbacks below and read by depoisDeGravar; the zeros are only
    // starting values.
    int codpgtoPDV = 0;
    int codpgto = 0;
    return ImportaLinhas(
        s, {.rotulo = "RecebePgto",
            .status = "Recebe PGTO",
            .pdv = pdv,
            .central = central,
            .parametrosPDV = [&] { pdv.param("codvenda").setInteger(codvendaPDV); },
            .chave = {{"codformapagamento", "codformapagamento"}, {"datahora", "datahora"}},
            .ordem = "codpgtomovimentoecf",
            .paraAPedido = true,
            .aCadaLinha = [&] { codpgtoPDV = pdv.fieldByName("codpgtomovimentoecf").asInteger(); },
            .parametrosCentral = [&] { central.param("codvenda").setInteger(codvenda); },
            .antesDeGravar =
                [&] {
                    // The central code, existing or just drawn (the copy leaves it alone).
                    codpgto = central.fieldByName("codpgtomovimentoecf").asInteger();
                    // Written into the row as well as the parameter, so an appended payment
                    // carries its sale.
                    central.fieldByName("codvenda").setInteger(codvenda);
                    defineOpcional(central.fieldByName("codmovimentoacumulado"), codmovimento);
                },
            .depoisDeGravar =
                [&] {
                    // ok &= always evaluates its right side, so every child importer runs after an
                    // earlier failure; only a lost connection stops the chain with Para.
                    bool ok = true;
                    if (ConexaoPerdida(s)) return Seguimento::Para;
                    ok &= RecebeContaReceber(s, codvenda, codmovimento, codpgtoPDV, codpgto);
                    if (ConexaoPerdida(s)) return Seguimento::Para;
                    ok &= RecebeCheque(s, codvenda, codpgto, codpgtoPDV);
                    if (ConexaoPerdida(s)) return Seguimento::Para;
                    ok &= RecebeLivroCaixa(s, codpgto, codpgtoPDV);
                    // E.g. receivables fail, cheques and cash book succeed: ok is false and the
                    // row reports Falhou.
                    return ok ? Seguimento::Segue : Seguimento::Falhou;
                }});
}

}  // namespace pdv
