// A PDV whose database encoding cannot hold every central character.
#include <gtest/gtest.h>

#include "ExportFixture.h"
#include "db/Connection.h"
#include "support/SchemaDatabase.h"

namespace pdvtest {
namespace {

class CodificacaoPdv : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdv1 = latin1SchemaDatabase();
        pdvs.push_back(pdv1);
        csql("insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
             "values (1, '001', 1, '" + pgtest::cluster().host + "', true, '" + pdv1 + "');"
             "insert into setor values (1, 'S');"
             "insert into grupo values (1, 'Bebidas', 1), (2, 'Promoção €', 1);"
             "insert into produto (codproduto, codgrupo, descricao, preco) "
             "values (10, 1, 'P10', 1), (20, 1, 'Preço 5€', 1), (30, 1, 'Café', 1);"
             "insert into codigobarra values (1, 10, '789'), (2, 20, '790');"
             "insert into ncm (codncm, ncm, descricao) values (1, '1', 'Águas'), (2, '2', '€'), "
             "(3, '3', 'c')");
    }

    // The PDV's text as UTF-8, whatever the database keeps.
    std::string pdvUtf8(const std::string& sql) {
        return pval(pdv1, "set client_encoding to 'UTF8'; " + sql);
    }

    std::string pdv1;
};

TEST_F(CodificacaoPdv, RowTheEncodingCannotHoldIsLoggedAndTheRestOfItsTableGoesOn) {
    const char* const produtos =
        "select string_agg(codproduto || ':' || descricao || ':' || preco, ',' order by 1) "
        "from produto";
    pdv::ExecutaExportacao();
    // produto is bulk-loaded on a new PDV; grupo is copied row by row.
    EXPECT_EQ(pdvUtf8(produtos), "10:P10:1,30:Café:1");
    EXPECT_EQ(pdvUtf8("select string_agg(codgrupo || ':' || descricao, ',') from grupo"),
              "1:Bebidas");
    EXPECT_EQ(pval(pdv1, "select count(*) from codigobarra"), "2");
    // ncm is only ever bulk-loaded, so its rows take the row path when the load fails.
    EXPECT_EQ(pdvUtf8("select string_agg(codncm || ':' || descricao, ',' order by 1) from ncm"),
              "1:Águas,3:c");
    EXPECT_EQ(pval(pdv1, "select versao_produto || ',' || versao_grupo from caixa"),
              cval("select (select max(id) from offline_produto) || ',' || "
                   "(select max(id) from offline_grupo)"));
    const std::string primeiro = log();
    for (const char* esperado : {"ExportaProduto", "codproduto = 20", "ExportaGrupo",
                                 "codgrupo = 2", "CopiaTabela", "ExportaNCM",
                                 "codncm = 2"}) {
        EXPECT_NE(primeiro.find(esperado), std::string::npos) << esperado << "\n" << primeiro;
    }

    // Later changes still arrive; the row that cannot be held is skipped again.
    csql("update produto set descricao = 'Novo €' where codproduto = 10;"
         "update produto set preco = 9 where codproduto = 30;"
         "update produto set descricao = 'P20' where codproduto = 20");
    pdv::ExecutaExportacao();
    EXPECT_EQ(pdvUtf8(produtos), "10:P10:1,20:P20:1,30:Café:9");
    EXPECT_NE(log().find("codproduto = 10", primeiro.size()), std::string::npos) << log();
    EXPECT_EQ(pval(pdv1, "select versao_produto from caixa"),
              cval("select max(id) from offline_produto"));
}

}  // namespace
}  // namespace pdvtest
