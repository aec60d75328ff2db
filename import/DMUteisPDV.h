#pragma once
// Statements of the stock, production and payment clean-up effects of imported sales, on
// the second central connection.
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

class SessaoPDV;

class TDMUteisPDV {
public:
    explicit TDMUteisPDV(db::Connection& conexao);

    db::Connection& conexao() { return *conexao_; }

    db::Query QConfiguracao;
    db::Query QVerificaQuantidade;
    db::Query QProdutosComposicao;
    db::Query TabProducao;
    db::Query TabProducaoProduto;
    db::Query QBaixaEstoque;
    db::Query QBaixaEstoqueSecundario;
    db::Query QVoltaEstoque;
    db::Query QVoltaEstoqueSecundario;
    db::Query QAtualizaCodproducaoProdutovenda;
    db::Query QApagaCodproducaoProdutovenda;
    db::Query QMarcaBaixouEstoque;
    db::Query QMarcaVoltouEstoque;
    db::Query QMarcaEstoqueSecundario;
    db::Query QGetEstoqueSecundario;
    db::Query QTestaAlterouEstoque;
    db::Query QDeletaProdutoProducao;
    db::Query QDeletaProducao;
    db::Query QListaLoteProdutoVenda;
    db::Query QListaPagamentosVenda;
    db::Query QApagaLivroCaixaPgto;
    db::Query QApagaParcelas;
    db::Query QApagaCheque;
    db::Query QAtualizaStatusCupomTrocaNaoUtilizado;

private:
    db::Connection* conexao_;
};

// The run's module, on its second central connection; made on first use.
TDMUteisPDV& DMUteisPDV(SessaoPDV& s);

}  // namespace pdv
