/*
 * Prepares, on one connection, the statements behind an imported sale's stock, production and
 * payment effects. They read the configuration and a product's available stock, lower and raise
 * main or secondary stock, and link an item to a production row and flag it. They also delete a
 * payment's cash book rows, instalments and cheques. The constructor only sets SQL text; nothing
 * here binds parameters or executes a statement. DMUteisPDV hands the session's module registry a
 * factory that builds the module on s.retaguarda().
 */
#include "import/DMUteisPDV.h"

#include <memory>

#include "motor/SessaoPDV.h"

namespace pdv {

TDMUteisPDV::TDMUteisPDV(db::Connection& c)
    : QConfiguracao(c, "QConfiguracao"),
      QVerificaQuantidade(c, "QVerificaQuantidade"),
      QProdutosComposicao(c, "QProdutosComposicao"),
      TabProducao(c, "TabProducao"),
      TabProducaoProduto(c, "TabProducaoProduto"),
      QBaixaEstoque(c, "QBaixaEstoque"),
      QBaixaEstoqueSecundario(c, "QBaixaEstoqueSecundario"),
      QVoltaEstoque(c, "QVoltaEstoque"),
      QVoltaEstoqueSecundario(c, "QVoltaEstoqueSecundario"),
      QAtualizaCodproducaoProdutovenda(c, "QAtualizaCodproducaoProdutovenda"),
      QApagaCodproducaoProdutovenda(c, "QApagaCodproducaoProdutovenda"),
      QMarcaBaixouEstoque(c, "QMarcaBaixouEstoque"),
      QMarcaVoltouEstoque(c, "QMarcaVoltouEstoque"),
      QMarcaEstoqueSecundario(c, "QMarcaEstoqueSecundario"),
      QGetEstoqueSecundario(c, "QGetEstoqueSecundario"),
      QTestaAlterouEstoque(c, "QTestaAlterouEstoque"),
      QDeletaProdutoProducao(c, "QDeletaProdutoProducao"),
      QDeletaProducao(c, "QDeletaProducao"),
      QListaLoteProdutoVenda(c, "QListaLoteProdutoVenda"),
      QListaPagamentosVenda(c, "QListaPagamentosVenda"),
      QApagaLivroCaixaPgto(c, "QApagaLivroCaixaPgto"),
      QApagaParcelas(c, "QApagaParcelas"),
      QApagaCheque(c, "QApagaCheque"),
      QAtualizaStatusCupomTrocaNaoUtilizado(c, "QAtualizaStatusCupomTrocaNaoUtilizado"),
      conexao_(&c) {
    QConfiguracao.setSql(
        "select codconfiguracao, utilizabaixaautomaticacomposicao, prodbaixardireto, "
        "estoquenegativo, alertaquantidademaxima, utilizarbaixaestoquerestaurante, restaurante "
        "from configuracao");
    // The quantity is the secondary stock when the product sells from it, else the main stock. The
    // left join gives one row per produtoorigemfinal link, or a single row with NULL origin fields
    // when there is none. In that case the CASE branches yield an origin quantity of 0 and an
    // origin negative-sale permission of false.
    QVerificaQuantidade.setSql(
        "SELECT p.tipo, case when p.venderestoquesecundario is true then "
        "p.quantidadeestoquesecundario else p.quantidade end as quantidade, "
        "p.permitivendernegativo, pof.codprodutoorigem, pof.quantidade as quantidadebaixar, "
        "case when pof.codprodutoorigem > 0 then (select case when pf.venderestoquesecundario "
        "is true then pf.quantidadeestoquesecundario else pf.quantidade end from produto pf "
        "where pf.codproduto=pof.codprodutoorigem) else 0 end as quantidadeprodutoorigem, "
        "case when pof.codprodutoorigem > 0 then (select pf1.permitivendernegativo from "
        "produto pf1 where pf1.codproduto=pof.codprodutoorigem) else false end as "
        "permitivendernegativoprodutoorigem, p.venderestoquesecundario FROM produto P LEFT "
        "join produtoorigemfinal pof on pof.codprodutofinal=p.codproduto where p.codproduto "
        "=:codproduto");
    // Only the 'Composto' links of the final product are read. Each origin's current stock is
    // chosen between secondary and main the same way as in QVerificaQuantidade.
    QProdutosComposicao.setSql(
        "SELECT pof.codprodutoorigem, pof.quantidade, case when p.venderestoquesecundario is "
        "true then p.quantidadeestoquesecundario else p.quantidade end as qtdatual, pof.tipo, "
        "p.permitivendernegativo, p.venderestoquesecundario from produtoorigemfinal pof inner "
        "join produto p on p.codproduto=pof.codprodutoorigem where pof.codprodutofinal "
        "=:codproduto and pof.tipo = 'Composto'");
    TabProducao.setSql("select * from producao where codproducao=0");
    TabProducaoProduto.setSql("select * from producaoproduto where codproducao =:codproducao");
    // The subtraction runs in the database against the current value, so a quantity read earlier
    // is never written back over concurrent changes. The statement itself does not stop the result
    // from going negative.
    QBaixaEstoque.setSql(
        "update produto set quantidade=quantidade-:quantidade where codproduto=:codproduto");
    QBaixaEstoqueSecundario.setSql(
        "update produto set quantidadeestoquesecundario=quantidadeestoquesecundario-:quantidade "
        "where codproduto=:codproduto");
    // This is the inverse of QBaixaEstoque. Running both with the same quantity and product, for
    // example lowering by 3 and then raising by 3, leaves the stock as it was.
    QVoltaEstoque.setSql(
        "update produto set quantidade=quantidade+:quantidade where codproduto=:codproduto");
    QVoltaEstoqueSecundario.setSql(
        "update produto set quantidadeestoquesecundario=quantidadeestoquesecundario+:quantidade "
        "where codproduto=:codproduto");
    // Clearing the link uses a separate statement that writes NULL, because a bound parameter here
    // only sets a value.
    QAtualizaCodproducaoProdutovenda.setSql(
        "update produtovenda set codproducao =:codproducao where sequencia=:sequencia");
    QApagaCodproducaoProdutovenda.setSql(
        "update produtovenda set codproducao =null where sequencia=:sequencia");
    // These flags are set per item by sequencia and only ever to true; nothing in this module
    // clears them.
    QMarcaBaixouEstoque.setSql(
        "update produtovenda set baixouestoque = true where sequencia =:sequencia");
    QMarcaVoltouEstoque.setSql(
        "update produtovenda set voltouestoque = true where sequencia =:sequencia");
    QMarcaEstoqueSecundario.setSql(
        "update produtovenda set estoquesecundario = true where sequencia = :sequencia");
    QGetEstoqueSecundario.setSql(
        "select estoquesecundario from produtovenda where sequencia = :sequencia");
    QTestaAlterouEstoque.setSql(
        "select naoalteraestoque from produtovenda where sequencia =:sequencia");
    // Both deletes take the same codproducao. The item's own link to the production is cleared
    // separately by QApagaCodproducaoProdutovenda.
    QDeletaProdutoProducao.setSql("delete from producaoproduto where codproducao =:codproducao");
    QDeletaProducao.setSql("delete from producao where codproducao =:codproducao");
    QListaLoteProdutoVenda.setSql(
        "SELECT codloteprodutovendanf FROM loteprodutovendanf where "
        "sequenciaprodutovenda=:sequencia");
    // Only payments whose cancelado is false are listed. The inner join also drops any payment
    // whose codformapagamento has no row in formapagamento.
    QListaPagamentosVenda.setSql(
        "select pg.* from pgtomovimentoecf pg inner join formapagamento fp on "
        "fp.codformapagamento=pg.codformapagamento where codvenda=:codvenda and cancelado = "
        "false");
    QApagaLivroCaixaPgto.setSql(
        "delete from livrocaixa where codpgtomovimentoecf =:codpgtomovimentoecf");
    // Instalments and cheques are deleted by sale and payment together, while cash book rows are
    // deleted by payment alone.
    QApagaParcelas.setSql(
        "delete from contasareceber where codvenda =:codvenda and codpgtomovimentoecf "
        "=:codpgtomovimentoecf");
    QApagaCheque.setSql(
        "delete from cheque where codvenda =:codvenda and codpgtomovimentoecf "
        "=:codpgtomovimentoecf");
    // The parameter here is named codpgtomovimento, not codpgtomovimentoecf as in the deletes, so
    // callers must bind that name.
    QAtualizaStatusCupomTrocaNaoUtilizado.setSql(
        "update cupomdetroca set status = 'Não Utilizado' where codpgtomovimentoecf "
        "=:codpgtomovimento");
}

TDMUteisPDV& DMUteisPDV(SessaoPDV& s) {
    return s.modulos().obtem<TDMUteisPDV>(
        [&s] { return std::make_unique<TDMUteisPDV>(s.retaguarda()); });
}

}  // namespace pdv
