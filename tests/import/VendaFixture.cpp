/*
 * Each test gets its own central and PDV databases, built from a schema template. SetUp creates
 * them and points the data modules at them: two central connections and one PDV connection. It
 * then registers the recording front end and opens a PDV session on those modules. TearDown undoes
 * these steps in reverse order and drops both databases. The helpers turn stock, row counts and
 * the error log into text, so a test can take a snapshot before an import and compare it
 * afterwards. cadastroBasico and vendaCompleta write the data the import tests share.
 */
#include "VendaFixture.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "config/AppPaths.h"
#include "db/Connection.h"
#include "motor/DataModules.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"
#include "support/SchemaDatabase.h"
#include "support/SessaoDeTeste.h"
#include "support/TextFile.h"

namespace vendatest {

namespace {

// Each call returns the name of a fresh database. SetUp uses it for pointAt and TearDown uses it
// for dropDatabase.
std::string copiaModelo(const std::string& prefixo) { return pgtest::createSchemaDatabase(prefixo); }

}  // namespace

void VendaFixture::SetUp() {
    central_ = copiaModelo("venda_central");
    pdv_ = copiaModelo("venda_pdv");

    // The data folder is named after this test's central database and is removed in TearDown.
    pasta_ = std::filesystem::temp_directory_path() / ("venda_" + central_);
    std::filesystem::create_directories(pasta_);
    pdv::DefinePastaDados(pasta_);

    // The modules must exist before pointAt can redirect their connections.
    pdv::CriaDataModules();
    // Both central connections, on DM1 and on DMConexao, go to the same database. Only ConPDV is
    // connected here.
    pgtest::pointAt(pdv::DM1().ZConnection1, central_);
    pgtest::pointAt(pdv::DMConexao().DBPostgres, central_);
    pgtest::pointAt(pdv::DM1().ConPDV, pdv_);
    pdv::DM1().ConPDV.connect();
    // The front end is registered before the session is created, so anything the session shows is
    // recorded.
    pdv::setFrontEnd(&frontEnd_);
    sessao_ = pdvtest::SessaoNoPDV("127.0.0.1", pdv_);
}

void VendaFixture::TearDown() {
    // Its modules go before the connections they were made on.
    sessao_.reset();
    // Unregisters the front end before frontEnd_ is destroyed with the fixture.
    pdv::setFrontEnd(nullptr);
    pdv::DM1().ZConnection1.disconnect();
    pdv::DM1().ConPDV.disconnect();
    pdv::DMConexao().DBPostgres.disconnect();
    // The modules are freed only after all three connections are closed.
    pdv::LiberaDataModules();
    pdv::DefinePastaDados({});
    // The data folder is reset first, then its files are deleted.
    std::filesystem::remove_all(pasta_);
    // The databases are dropped last, because PostgreSQL refuses to drop a database that still has
    // sessions open.
    pgtest::dropDatabase(central_);
    pgtest::dropDatabase(pdv_);
}

// Numbers appear as the database prints them, for example "5:98.5/50".
std::string VendaFixture::estoques() {
    return vc(
        "select string_agg(codproduto || ':' || quantidade || '/' || quantidadeestoquesecundario, "
        "';' order by codproduto) from produto");
}

// Parses the single value that the query returns for one product.
double VendaFixture::estoque(int codproduto, bool secundario) {
    return std::stod(vc(std::string("select ") +
                        (secundario ? "quantidadeestoquesecundario" : "quantidade") +
                        " from produto where codproduto = " + std::to_string(codproduto)));
}

// The tables come in a fixed order and each entry ends with a space, so the expected strings in
// the tests end with a space too.
std::string VendaFixture::contagens() {
    std::string out;
    for (const char* t : {"venda", "nfce", "xmlvenda", "pgtomovimentoecf", "contasareceber",
                          "cheque", "livrocaixa", "produtovenda", "logst", "producao",
                          "producaoproduto", "movimentoacumulado", "operadordecaixa"})
        out += std::string(t) + "=" + vc(std::string("select count(*) from ") + t) + " ";
    return out;
}

void VendaFixture::cadastroBasico() {
    // The register's codvenda is text '999'; the import tests treat that value as the register's
    // current sale.
    pdvSql(R"(
        insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda)
            values (1, '1', 65, '999');
        insert into movimentoacumulado (codmovimentoacumulado, codcaixa, codfuncionario,
            datainicial) values (5, 1, 1, '2024-05-01 08:00:00');
    )");
    // Automatic decrease of composite products is switched on. Product 8's only link is of type
    // 'Outro', so it has no 'Composto' component.
    central(R"(
        update configuracao set utilizabaixaautomaticacomposicao = true;
        insert into formapagamento (codformapagamento, descricao) values (1, 'Dinheiro');
        insert into produto (codproduto, descricao, tipo, quantidade, quantidadeestoquesecundario,
            venderestoquesecundario) values
            (1, 'Simples', null, 100, 50, false),
            (2, 'Fardo', null, 100, 50, false),
            (3, 'Unidade', null, 100, 50, false),
            (4, 'Lanche', 'Composto', 100, 50, false),
            (5, 'Pao', null, 100, 50, false),
            (6, 'Queijo', null, 100, 50, false),
            (7, 'Secundario', null, 100, 50, true),
            (8, 'Composto vazio', 'Composto', 100, 50, false);
        insert into produtoorigemfinal (codprodutofinal, codprodutoorigem, quantidade, tipo)
            values (4, 5, 0.5, 'Composto'), (4, 6, 2, 'Composto'), (8, 5, 1, 'Outro');
        select setval('venda_codvenda_seq', 700);
        select setval('produtovenda_sequencia_seq', 800);
        select setval('pgtomovimentoecf_codpgtomovimentoecf_seq', 900);
        select setval('movimentoacumulado_codmovimentoacumulado_seq', 600);
    )");
}

// The XML timestamp has microseconds so tests can check precision. Item 52 sells product 2 through
// codbaixar 3 with quantidadeproduto 4. Item 55 was decreased and given back from the secondary
// stock.
void VendaFixture::vendaCompleta() {
    pdvSql(R"(
        insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, codmovimentoacumulado,
            valortotalnf, dataemisao, obscomandos, sincronizado)
            values (10, 65, 100, 1, 5, 42.5, '2024-05-01', 'mesa 3', false);
        insert into nfce (codvenda, status, chnfe)
            values (10, 'Autorizada', '35240500000000000000650010000001001000000100');
        insert into xmlvenda (codvenda, data, status) values
            (10, '2024-05-01 10:00:00.123456', 'Autorizado'),
            (10, '2024-05-01 10:05:00', 'Reenvio');
        insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento,
            datahora, valorpago, codmovimentoacumulado)
            values (7, 10, 1, '2024-05-01 10:00:00', 42.5, 5);
        insert into contasareceber (codcontasarecebeer, codvenda, codpgtomovimentoecf,
            documento, valor, codcliente) values (3, 10, 7, 'DOC-1', 42.5, 1);
        insert into cheque (codcheque, codvenda, codpgtomovimentoecf, valor)
            values (4, 10, 7, 10);
        insert into livrocaixa (codlivrocaixa, codpgtomovimentoecf, valor, tipo)
            values (8, 7, 42.5, 'C');
        insert into produtovenda (sequencia, codvenda, codprodutovenda, codproduto, quantidade,
            codbaixar, quantidadeproduto, baixouestoque, voltouestoque, estoquesecundario) values
            (51, 10, 1, 1, 2, 0, 0, true, false, false),
            (52, 10, 2, 2, 1, 3, 4, true, false, false),
            (53, 10, 3, 4, 3, 0, 0, true, false, false),
            (54, 10, 4, 7, 1.5, 0, 0, true, false, false),
            (55, 10, 5, 1, 1, 0, 0, true, true, true);
        insert into logst (codvenda, tipo, datahorasolicitacao, codigoresposta) values
            (10, 'venda', '2024-05-01 10:00:01.000001', 200),
            (10, 'venda', '2024-05-01 10:00:02.5', 500);
    )");
}

// Reads the whole file on every call; callers take substr from an earlier size to see only new
// text.
std::string VendaFixture::log() const { return pgtest::readTextFile(pdv::CaminhoLogErros()); }

}  // namespace vendatest
