// The sale import on data that real stores produce: NULL and shared match keys, values the
// copy or the central database cannot take, quantities no stock can hold, and sales changed
// on the PDV while they are imported.
#include <gtest/gtest.h>

#include <string>

#include "VendaFixture.h"
#include "import/Movimento.h"
#include "import/Vendas.h"
#include "motor/DataModules.h"

namespace {

using vendatest::VendaFixture;

// Every test here starts from cadastroBasico: register 1, movement 5, products 1 to 8 at 100/50
// and the central sequences moved ahead.
class VendaBordaTest : public VendaFixture {
protected:
    // The base SetUp must run first, because cadastroBasico writes into the databases it creates.
    void SetUp() override {
        VendaFixture::SetUp();
        cadastroBasico();
    }
    // Reads the PDV flag as text, so a test compares it with "true" or "false". The flag lives on
    // the PDV, which is why this goes through vp and not vc.
    std::string sincronizado(int codvendaPDV) {
        return vp("select sincronizado::text from venda where codvenda = " +
                  std::to_string(codvendaPDV));
    }
    // Counts overlapping matches, because each search restarts one character after the previous
    // hit. For example, "aaa" holds "aa" twice. Here it counts how many log entries one importer
    // wrote.
    static std::size_t ocorrencias(const std::string& texto, const std::string& trecho) {
        std::size_t n = 0;
        for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1))
            ++n;
        return n;
    }
};

TEST_F(VendaBordaTest, ReimportingASaleWithNullAndSharedKeysChangesNothing) {
    // Every match key of the sale's rows is NULL somewhere, and rows share keys: movement 6
    // opens at NULL, the sale has no number, XML rows and partner logs without time (their
    // central column defaults to now(), so the copy stores 30/12/1899 for them), payments
    // without date-time, receivables without document, items without codprodutovenda,
    // operator rows without opening time.
    pdvSql(R"(
        insert into movimentoacumulado (codmovimentoacumulado, codcaixa, codfuncionario,
            datainicial, datafinal, exportado) values (6, 1, 1, null, '2024-05-01 18:00:00', false);
        insert into operadordecaixa (codoperadordecaixa, codmovimentoacumulado, datahoraaberutra,
            tipo, valoroperacao) values
            (71, 6, null, 'Sangria', 10), (72, 6, null, 'Sangria', 20),
            (73, 6, '2024-05-01 12:00:00', 'Suprimento', 30),
            (74, 6, '2024-05-01 12:00:00', 'Suprimento', 40);
        insert into logst (id, codcaixafechamento, datafechamento, tipo, datahorasolicitacao) values
            (81, 1, '2024-05-01', 'fechamento', null), (82, 1, '2024-05-01', 'fechamento', null);
        insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, codmovimentoacumulado,
            valortotalnf, sincronizado) values (10, 65, null, 1, 6, 42.5, false);
        insert into nfce (codvenda, status) values (10, 'Autorizada');
        insert into xmlvenda (codxmlvenda, codvenda, data, status) values
            (1, 10, null, 'a'), (2, 10, null, 'b'),
            (3, 10, '2024-05-01 10:00:00', 'c'), (4, 10, '2024-05-01 10:00:00', 'd');
        insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento, datahora,
            valorpago) values (7, 10, 1, null, 10), (8, 10, 1, null, 20),
            (9, 10, null, '2024-05-01 10:00:00', 12.5);
        insert into contasareceber (codcontasarecebeer, codvenda, codpgtomovimentoecf, documento,
            valor) values (31, 10, 7, null, 1), (32, 10, 7, null, 2), (33, 10, 7, '', 3),
            (34, 10, 8, 'DOC', 4), (35, 10, 8, 'DOC', 5);
        insert into cheque (codcheque, codvenda, codpgtomovimentoecf, valor)
            values (41, 10, 7, 1), (42, 10, 7, 2);
        insert into livrocaixa (codlivrocaixa, codpgtomovimentoecf, valor, tipo)
            values (51, 8, 1, 'C'), (52, 8, 2, 'C');
        insert into produtovenda (sequencia, codvenda, codprodutovenda, codproduto, quantidade,
            codbaixar, quantidadeproduto, baixouestoque, voltouestoque) values
            (61, 10, 1, 1, 2, 0, 0, true, false),
            (62, 10, 1, 3, 1, 0, 0, true, false),
            (63, 10, null, 5, 4, 0, 0, true, false),
            (64, 10, null, 6, 1, 0, 0, true, true);
        insert into logst (id, codvenda, tipo, datahorasolicitacao) values
            (91, 10, 'venda', null), (92, 10, 'venda', null),
            (93, 10, 'venda', '2024-05-01 10:00:01'), (94, 10, 'venda', '2024-05-01 10:00:01');
    )");
    // Runs the same two importers on every pass, so each repeat covers the sale rows as well as
    // movement 6 and its operator rows.
    auto importa = [this] {
        pdv::RecebeVendas(sessao());
        pdv::RecebeMovimento(sessao());
    };
    importa();
    EXPECT_EQ(log(), "");
    // This is an ASSERT because every later comparison would mean nothing if the sale never
    // finished.
    ASSERT_EQ(sincronizado(10), "true");
    // Rows that share a key keep a central row each.
    EXPECT_EQ(contagens(),
              "venda=1 nfce=1 xmlvenda=4 pgtomovimentoecf=3 contasareceber=5 cheque=2 "
              "livrocaixa=2 produtovenda=4 logst=6 producao=0 producaoproduto=0 "
              "movimentoacumulado=1 operadordecaixa=4 ");
    // Only the two XML rows that had a NULL date are expected at 1899-12-30. Rows 3 and 4 keep
    // their 10:00 time.
    EXPECT_EQ(vc("select count(*) from xmlvenda where data = '1899-12-30'"), "2");
    // Each item moved its own product, the NULL-keyed ones included.
    EXPECT_EQ(estoques(), "1:98/50;2:100/50;3:99/50;4:100/50;5:96/50;6:100/50;7:100/50;8:100/50");
    // A false voltouestoque on the PDV is expected to arrive as NULL, shown as '-'. Only item 6,
    // which was given back, carries true.
    EXPECT_EQ(vc("select string_agg(codproduto || '=' || baixouestoque || '/' || "
                 "coalesce(voltouestoque::text, '-'), ',' order by codproduto) from produtovenda"),
              "1=true/-,3=true/-,5=true/-,6=true/true");
    // Snapshots taken after the first import; every repeat must reproduce them exactly.
    const std::string contagem = contagens();
    const std::string estoque = estoques();
    const std::string xml =
        vc("select string_agg(codxmlvenda || ':' || status, ',' order by "
           "codxmlvenda) from xmlvenda");

    // Three passes show that a NULL or shared key matches the same central rows every time, not
    // only on the second import.
    for (int vez = 1; vez <= 3; ++vez) {
        SCOPED_TRACE(vez);
        // Both flags are cleared so the sale and movement 6 are pending again for the next pass.
        pdvSql(
            "update venda set sincronizado = false; update movimentoacumulado set exportado = "
            "false");
        importa();
        EXPECT_EQ(sincronizado(10), "true");
        EXPECT_EQ(contagens(), contagem);
        EXPECT_EQ(estoques(), estoque);
        // Each PDV row keeps updating the same central row.
        EXPECT_EQ(vc("select string_agg(codxmlvenda || ':' || status, ',' order by codxmlvenda) "
                     "from xmlvenda"),
                  xml);
    }
    // The log is cumulative, so one check at the end covers all four imports.
    EXPECT_EQ(log(), "");
}

TEST_F(VendaBordaTest, RowThatCannotBeCopiedWholeKeepsTheSalePending) {
    // A failing case names the importer expected in the log. A passing case leaves rotulo null and
    // must leave the log untouched.
    struct Caso {
        const char* nome;
        const char* sql;          // PDV rows of sale 10, after the sale itself
        const char* rotulo;       // importer that must fail; nullptr: the sale goes through
        const char* conferencia;  // central check after the first import
        const char* esperado;
        // Defaults to 0, so the XML key case expects a logged failure but no alert.
        std::size_t alertas = 0;  // a field that cannot be copied is shown once
    };
    // The two infinity values fit both databases and must arrive unchanged. The three far-future
    // values fit the PDV column but not the date-time reading.
    const Caso casos[] = {
        {"timestamp infinity arrives whole",
         "insert into xmlvenda (codvenda, data, status) values (10, 'infinity', 'depois')", nullptr,
         "select data || '/' || status from xmlvenda", "infinity/depois"},
        {"date -infinity arrives whole",
         "insert into produtovenda (sequencia, codvenda, codprodutovenda, codproduto, "
         "quantidade, datavenda, cst) values (61, 10, 1, 1, 1, '-infinity', '060')",
         nullptr, "select datavenda || '/' || cst from produtovenda", "-infinity/060"},
        {"date beyond the date-time range fails the item",
         "insert into produtovenda (sequencia, codvenda, codprodutovenda, codproduto, "
         "quantidade, datavenda, cst) values (61, 10, 1, 1, 1, '300000-01-01', '060')",
         "RecebeProdutoVenda", "select count(*) from produtovenda", "0", 1},
        {"timestamp beyond the date-time range fails the receipt",
         "insert into nfce (codvenda, status, dhrecibo) values (10, 'Autorizada', "
         "'294250-01-01')",
         "RecebeNFCE", "select count(*) from nfce", "0", 1},
        {"match key beyond the date-time range fails the XML row",
         "insert into xmlvenda (codvenda, data, status) values (10, '294250-01-01', 'x')",
         "RecebeXML", "select count(*) from xmlvenda", "0"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every case starts from empty sale tables on both sides, with one pending sale 10 (number
        // 100).
        central("truncate venda, xmlvenda, produtovenda, nfce");
        pdvSql(
            "delete from venda; delete from xmlvenda; delete from produtovenda;"
            "delete from nfce;"
            "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, sincronizado) "
            "values (10, 65, 100, 1, false);");
        pdvSql(c.sql);
        // The log file and the alert list only grow across cases, so their sizes before the import
        // mark where this case's output starts.
        const std::string logAntes = log();
        const std::size_t alertasAntes = frontEnd_.alerts.size();
        pdv::RecebeVendas(sessao());
        EXPECT_EQ(vc(c.conferencia), c.esperado);
        // Keeps only what this case's import appended to the log.
        const std::string novo = log().substr(logAntes.size());
        if (c.rotulo) {
            // However the sale was first attempted.
            EXPECT_EQ(frontEnd_.alerts.size() - alertasAntes, c.alertas);
            // Any refused row must leave the whole sale pending, not just drop that row.
            EXPECT_EQ(sincronizado(10), "false");
            EXPECT_NE(novo.find(c.rotulo), std::string::npos) << novo;
            EXPECT_NE(novo.find("out of the date and time range"), std::string::npos) << novo;
        } else {
            // A case that passes must mark the sale and add nothing to the log.
            EXPECT_EQ(sincronizado(10), "true");
            EXPECT_EQ(novo, "");
        }
    }
}

TEST_F(VendaBordaTest, SaleThatCentralRefusesIsSkippedAndTheNextOnesGoOn) {
    // The PDV holds what the central columns cannot: a name of 100,000 characters, a date of
    // year 300000 (the date type takes it, the date-time reading cannot).
    pdvSql(
        "alter table venda alter column nome type text;"
        "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, nome, dataemisao, "
        "sincronizado) values "
        "(10, 65, 100, 1, 'Ana', '2024-05-01', false),"
        "(11, 65, 101, 1, repeat('x', 100000), '2024-05-01', false),"
        "(12, 65, 102, 1, 'Bia', '300000-01-01', false),"
        "(13, 65, 103, 1, 'Caio', '2024-05-02', false)");
    // One pass over four pending sales, two of which central cannot store.
    pdv::RecebeVendas(sessao());
    // Sales 101 and 102 are refused, and 103, which comes after them, is still imported.
    EXPECT_EQ(vc("select string_agg(numeronf || ':' || dataemisao, ',' order by numeronf) from "
                 "venda"),
              "100:2024-05-01,103:2024-05-02");
    // The refused sales stay pending on the PDV, so a later pass can retry them.
    EXPECT_EQ(vp("select string_agg(codvenda || '=' || sincronizado, ',' order by codvenda) "
                 "from venda"),
              "10=true,11=false,12=false,13=true");
    const std::string l = log();
    EXPECT_NE(l.find("venda 101"), std::string::npos) << l;
    EXPECT_NE(l.find("venda 102"), std::string::npos) << l;
    EXPECT_NE(l.find("out of the date and time range"), std::string::npos) << l;
    // Exactly one RecebeVendas entry for each refused sale.
    EXPECT_EQ(ocorrencias(l, "RecebeVendas"), 2u) << l;
    // Progress counts every pending sale, the refused ones included.
    EXPECT_EQ(frontEnd_.progressPosition(), 4);
}

TEST_F(VendaBordaTest, QuantityNoStockCanHoldIsRefused) {
    struct Caso {
        const char* nome;
        // These values fill item 62. Item 61, one unit of product 1, is always sound.
        const char* valores;  // codproduto, quantidade, codbaixar, quantidadeproduto
    };
    const Caso casos[] = {
        {"NaN", "1, 'NaN', 0, 0"},
        {"Infinity", "1, 'Infinity', 0, 0"},
        {"-Infinity", "1, '-Infinity', 0, 0"},
        {"1e308", "1, 1e308, 0, 0"},
        {"composite 1e308", "4, 1e308, 0, 0"},
        {"codbaixar by NaN", "2, 1, 3, 'NaN'"},
    };
    // Taken once before the loop; each case restores stock, and the final check at the end proves
    // it did.
    const std::string estoqueInicial = estoques();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        central("truncate venda, produtovenda");
        // Clears the PDV before building the case, so no item from the previous case is left over.
        pdvSql(std::string("delete from venda; delete from produtovenda;"
                           "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
                           "sincronizado) values (10, 65, 100, 1, false);"
                           "insert into produtovenda (sequencia, codvenda, codprodutovenda, "
                           "codproduto, quantidade, codbaixar, quantidadeproduto, baixouestoque) "
                           "values (61, 10, 1, 1, 1, 0, 0, true), (62, 10, 2, ") +
               c.valores + ", true)");
        const std::string logAntes = log();
        pdv::RecebeVendas(sessao());
        // The refused item keeps the whole sale pending.
        EXPECT_EQ(sincronizado(10), "false");
        // The refused item (codprodutovenda 2) is not written centrally.
        EXPECT_EQ(vc("select count(*) from produtovenda where codprodutovenda = 2"), "0");
        // Only the sound item moved stock; nothing became NaN or infinite.
        EXPECT_EQ(vc("select count(*) from produto where quantidade = 'NaN' or "
                     "abs(quantidade) = 'Infinity' or abs(quantidade) > 1e12"),
                  "0");
        // Only item 61 moved stock: 100-1=99, even in the cases where item 62 also names product
        // 1.
        EXPECT_EQ(estoque(1), 99);
        const std::string novo = log().substr(logAntes.size());
        EXPECT_NE(novo.find("RecebeProdutoVenda"), std::string::npos) << novo;
        // The message names the item's central number and its PDV sequence.
        EXPECT_NE(novo.find("item 2 (sequência 62 no PDV) da venda 10 recusado"), std::string::npos)
            << novo;
        central("update produto set quantidade = 100, quantidadeestoquesecundario = 50");
    }
    EXPECT_EQ(estoques(), estoqueInicial);
}

TEST_F(VendaBordaTest, SaleChangedOnThePDVWhileImportedStaysPending) {
    vendaCompleta();
    // The register cancels the sale while its items are being imported.
    bool alterou = false;
    // Fires on every status text shown, and changes the sale only the first time item import
    // begins.
    frontEnd_.onStatus = [&](const std::string& s) {
        if (s == "Recebe Produto Venda" && !alterou) {
            alterou = true;
            // Cancels the sale on the PDV in the middle of the import.
            pdvSql("update venda set situacao = 'Cancelada' where codvenda = 10");
        }
    };
    pdv::RecebeVendas(sessao());
    // If the status never appeared, the checks below would test nothing.
    ASSERT_TRUE(alterou);
    // The sale changed during the pass, so it must stay pending. Central keeps the situation as it
    // was read, which was NULL.
    EXPECT_EQ(sincronizado(10), "false");
    EXPECT_EQ(vc("select coalesce(situacao, '<null>') from venda"), "<null>");
    // The refusal is logged at the step that marks the sale.
    EXPECT_NE(log().find("VendaSincronizada"), std::string::npos) << log();

    // Removes the hook so the second pass runs undisturbed.
    frontEnd_.onStatus = nullptr;
    const std::string contagem = contagens();
    pdv::RecebeVendas(sessao());
    // The retry brings in the cancelled situation, and the unchanged counts show nothing was
    // duplicated.
    EXPECT_EQ(sincronizado(10), "true");
    EXPECT_EQ(vc("select situacao from venda"), "Cancelada");
    EXPECT_EQ(contagens(), contagem);
}

}  // namespace
