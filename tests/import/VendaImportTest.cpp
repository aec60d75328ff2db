// The sale import from a PDV database into the central database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "VendaFixture.h"
#include "import/DadosVenda.h"
#include "import/Vendas.h"
#include "motor/DataModules.h"

namespace {

using vendatest::VendaFixture;

// The central codes differ from the PDV's, so these tests find the central sale by its number.
class VendaImportTest : public VendaFixture {
protected:
    void SetUp() override {
        VendaFixture::SetUp();
        cadastroBasico();
    }
    // Central gives the sale a code of its own, so it is looked up by number 100.
    std::string codCentral() { return vc("select codvenda from venda where numeronf = 100"); }
    std::string sincronizado(int codvendaPDV) {
        return vp("select sincronizado::text from venda where codvenda = " +
                  std::to_string(codvendaPDV));
    }
};

TEST_F(VendaImportTest, NothingPendingWritesNothing) {
    pdvSql("insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, sincronizado) "
           "values (10, 65, 100, 1, true)");
    const std::string antes = contagens();
    pdv::RecebeVendas(sessao());
    // A maximum of 0 shows that no sale was counted as pending.
    EXPECT_EQ(frontEnd_.progressMax(), 0);
    EXPECT_EQ(frontEnd_.progressPosition(), 0);
    EXPECT_EQ(contagens(), antes);
    EXPECT_EQ(log(), "");
}

TEST_F(VendaImportTest, OnlySalesOutsideTheRegistersCurrentOneAreTaken) {
    struct Caso {
        const char* nome;
        const char* caixaCodvenda;  // SQL literal
        const char* esperado;       // numbers of the sales imported
    };
    // Each case sets the register's current sale. "null" means no sale qualifies, and "'10'"
    // excludes sale 999's partner, so only 999 (number 101) is taken.
    const Caso casos[] = {
        {"current sale 999 stays", "'999'", "100"},
        {"register without a current sale contributes none", "null", ""},
        {"another current sale", "'10'", "101"},
    };
    pdvSql("insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, sincronizado) "
           "values (10, 65, 100, 1, false), (999, 65, 101, 1, false), "
           "(20, 65, 102, 2, false)");  // register 2 is not in the PDV's caixa
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Clears central before each case so only that case's imports are counted.
        central("delete from venda");
        pdvSql(std::string("update venda set sincronizado = false; update caixa set codvenda = ") +
               c.caixaCodvenda);
        pdv::RecebeVendas(sessao());
        // coalesce turns "no sale" into an empty string instead of NULL.
        EXPECT_EQ(vc("select coalesce(string_agg(numeronf::text, ',' order by numeronf), '') "
                     "from venda"),
                  c.esperado);
    }
    // Sale 20 belongs to register 2, which the PDV's caixa table lacks, so no case ever imports
    // it.
    EXPECT_EQ(sincronizado(20), "false");
}

TEST_F(VendaImportTest, FullSaleIsWrittenUnderCentralCodesAndMarked) {
    vendaCompleta();
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(log(), "");

    const std::string v = codCentral();
    // The central sequence was set to 700 in cadastroBasico, so a code above 700 shows the PDV's
    // 10 was not reused.
    EXPECT_GT(std::stoi(v), 700);
    const std::string m = vc("select codmovimentoacumulado from movimentoacumulado");
    EXPECT_EQ(vc("select codmovimentoacumulado from venda where codvenda = " + v), m);
    // 'mesa 3' from the PDV is expected to arrive as NULL; valortotalnf is kept as 42.5.
    EXPECT_EQ(vc("select coalesce(obscomandos, '<null>') || '/' || valortotalnf from venda"),
              "<null>/42.5");
    // Each child table is looked up by the central sale code. livrocaixa has no codvenda, so it is
    // checked through the payment below.
    for (const auto& [tabela, n] : std::initializer_list<std::pair<const char*, const char*>>{
             {"nfce", "1"}, {"xmlvenda", "2"}, {"pgtomovimentoecf", "1"}, {"contasareceber", "1"},
             {"cheque", "1"}, {"produtovenda", "5"}, {"logst", "2"}}) {
        SCOPED_TRACE(tabela);
        EXPECT_EQ(vc(std::string("select count(*) from ") + tabela + " where codvenda = " + v), n);
    }
    const std::string g = vc("select codpgtomovimentoecf from pgtomovimentoecf");
    // The payment was given a new central code instead of keeping the PDV's 7.
    EXPECT_NE(g, "7");
    EXPECT_EQ(vc("select count(*) from livrocaixa where codpgtomovimentoecf = " + g), "1");
    EXPECT_EQ(vc("select count(*) from contasareceber where codpgtomovimentoecf = " + g), "1");
    // Microseconds survive the copy, and 10:05 is padded to .000000.
    EXPECT_EQ(vc("select string_agg(to_char(data, 'HH24:MI:SS.US'), ',' order by data) from "
                 "xmlvenda"),
              "10:00:00.123456,10:05:00.000000");

    // Stock: 1 -2 and -1 +1; 3 -4 for item 2; 5 and 6 through a production; 7 secondary.
    EXPECT_EQ(estoques(),
              "1:98/50;2:100/50;3:96/50;4:100/50;5:98.5/50;6:94/50;7:100/48.5;8:100/50");
    // Only the composite item 3 gets a production, and only item 5 is expected to carry
    // voltouestoque true.
    EXPECT_EQ(vc("select string_agg(codprodutovenda || '=' || baixouestoque || '/' || "
                 "coalesce(voltouestoque::text, '-') || '/' || estoquesecundario || '/' || "
                 "(codproducao is not null), ',' order by codprodutovenda) from produtovenda"),
              "1=true/-/false/false,2=true/-/false/false,3=true/-/false/true,"
              "4=true/-/true/false,5=true/true/false/false");
    // One production of 3 units is tied to the central sale.
    EXPECT_EQ(vc("select qtdproducao || '/' || codvenda from producao"), "3/" + v);

    EXPECT_EQ(sincronizado(10), "true");
    EXPECT_EQ(frontEnd_.progressMax(), 1);
    EXPECT_EQ(frontEnd_.progressPosition(), 1);
    const auto& h = frontEnd_.statuses;
    // std::find needs each text to match exactly, including the trailing space in "Recebe NFC-e ".
    for (const char* texto : {"Recebe Venda 100", "Recebe NFC-e ", "Recebe XML",
                              "Recebe Produto Venda", "Recebe Log ScannTech",
                              "Venda Sincronizada"}) {
        EXPECT_NE(std::find(h.begin(), h.end(), texto), h.end()) << texto;
    }
}

TEST_F(VendaImportTest, ImportingAgainAddsNothingAndMovesStockOnlyForNewReturns) {
    vendaCompleta();
    pdv::RecebeVendas(sessao());
    const std::string v = codCentral();
    const std::string contagem = contagens();
    const std::string estoqueAntes = estoques();

    // A second import with nothing changed must add no rows and move no stock.
    pdvSql("update venda set sincronizado = false where codvenda = 10");
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(contagens(), contagem);
    EXPECT_EQ(estoques(), estoqueAntes);
    EXPECT_EQ(codCentral(), v);

    // Item 1 given back on the PDV after the first import.
    pdvSql("update produtovenda set voltouestoque = true where codprodutovenda = 1;"
           "update venda set sincronizado = false where codvenda = 10");
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(estoque(1), 100);
    EXPECT_EQ(contagens(), contagem);
    EXPECT_EQ(sincronizado(10), "true");
    EXPECT_EQ(log(), "");
}

// A composite item the PDV sold and gave back before central saw either: its decrease records
// a production, which the return must find and undo, on either path.
TEST_F(VendaImportTest, CompositeItemSoldAndGivenBackLeavesNoProduction) {
    struct Caso {
        const char* nome;
        bool emLotes;
    };
    const std::string estoqueAntes = estoques();
    // Each case uses a new PDV sale (10, then 11) with number 1 followed by its code, so the cases
    // never share a central sale.
    int codvendaPDV = 10;
    for (const Caso& c : {Caso{"batched", true}, Caso{"one by one", false}}) {
        SCOPED_TRACE(c.nome);
        const std::string v = std::to_string(codvendaPDV++);
        pdvSql("insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, sincronizado) "
               "values (" + v + ", 65, 1" + v + ", 1, false);"
               "insert into produtovenda (sequencia, codvenda, codprodutovenda, codproduto, "
               "quantidade, codbaixar, quantidadeproduto, baixouestoque, voltouestoque, "
               "estoquesecundario) values (6" + v + ", " + v + ", 1, 4, 3, 0, 0, true, true, "
               "false)");
        // Chooses the path for this case, then puts batched mode back for the cases and tests that
        // follow.
        pdv::DefineImportacaoEmLotes(c.emLotes);
        pdv::RecebeVendas(sessao());
        pdv::DefineImportacaoEmLotes(true);

        EXPECT_EQ(log(), "");
        EXPECT_EQ(sincronizado(std::stoi(v)), "true");
        // Sold and given back in the same import, so the stock ends where it started.
        EXPECT_EQ(estoques(), estoqueAntes);
        EXPECT_EQ(vc("select count(*) from producao"), "0");
        EXPECT_EQ(vc("select count(*) from producaoproduto"), "0");
        EXPECT_EQ(vc("select baixouestoque || '/' || voltouestoque || '/' || "
                     "coalesce(codproducao::text, '-') from produtovenda p join venda v using "
                     "(codvenda) where v.numeronf = 1" + v),
                  "true/true/-");
    }
}

TEST_F(VendaImportTest, CancelledReceiptCleansUpTheCentralPayments) {
    vendaCompleta();
    pdv::RecebeVendas(sessao());
    const std::string g = vc("select codpgtomovimentoecf from pgtomovimentoecf");
    // An exchange coupon tied to the central payment and marked as used.
    central("insert into cupomdetroca (codpgtomovimentoecf, status) values (" + g +
            ", 'Utilizado')");
    // The PDV cancels the receipt and drops the sale's receivables, cheques and entries.
    pdvSql("update nfce set status = 'Cancelada'; delete from contasareceber; delete from cheque;"
           "delete from livrocaixa; update venda set sincronizado = false");
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(vc("select count(*) from contasareceber"), "0");
    EXPECT_EQ(vc("select count(*) from cheque"), "0");
    EXPECT_EQ(vc("select count(*) from livrocaixa"), "0");
    // Cleaning up the payment is expected to release the coupon.
    EXPECT_EQ(vc("select status from cupomdetroca"), "Não Utilizado");
    // The payment row itself is kept; only what hangs from it goes.
    EXPECT_EQ(vc("select count(*) from pgtomovimentoecf"), "1");
    EXPECT_EQ(vc("select status from nfce"), "Cancelada");
}

TEST_F(VendaImportTest, OnlyTheFourStatusesCleanUpPayments) {
    struct Caso {
        const char* status;  // nullptr: no receipt on the PDV
        bool limpa;
    };
    // The match is exact: a different case or a missing accent does not trigger cleanup, and
    // neither does an empty status or a missing receipt.
    const Caso casos[] = {{"Cancelada", true},    {"Inutilizada", true},
                          {"Cancelado", true},    {"Contingência Inut.", true},
                          {"cancelada", false},   {"Contingencia Inut.", false},
                          {"Autorizada", false},  {"", false},
                          {nullptr, false}};
    // Central sale 1 with payment 11 is written directly, so RecebeNFCE can be called without a
    // full import.
    central("insert into venda (codvenda, numeronf, codcaixa) values (1, 1, 1);"
            "insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento) "
            "values (11, 1, 1)");
    // One set of sale data serves every case.
    pdv::TDadosVenda d(sessao().conPDV(), sessao().central());
    for (const auto& c : casos) {
        SCOPED_TRACE(c.status ? c.status : "<no receipt>");
        // Each case starts with one cash-book entry on payment 11 and no central receipt.
        central("delete from nfce; delete from livrocaixa; "
                "insert into livrocaixa (codpgtomovimentoecf, valor) values (11, 1)");
        pdvSql("delete from nfce");
        if (c.status)
            pdvSql(std::string("insert into nfce (codvenda, status) values (10, '") + c.status +
                   "')");
        // Central sale 1 is matched to PDV sale 10, and the call must succeed even when the PDV
        // has no receipt.
        EXPECT_TRUE(pdv::RecebeNFCE(sessao(), d, 1, 10));
        EXPECT_EQ(vc("select count(*) from livrocaixa"), c.limpa ? "0" : "1");
        // With no PDV receipt, no central receipt is written.
        EXPECT_EQ(vc("select count(*) from nfce"), c.status ? "1" : "0");
    }
}

TEST_F(VendaImportTest, FailedStockEffectLeavesNothingAppliedAndTheSalePending) {
    vendaCompleta();
    // The trigger rejects only component 6, so the composite item 3 fails after its component 5
    // was already attempted.
    central(R"(
        create function falha_componente() returns trigger language plpgsql as
            $$ begin if new.codprodutoproducao = 6 then raise exception 'componente 6';
               end if; return new; end $$;
        create trigger falha_componente before insert on producaoproduto
            for each row execute function falha_componente();
    )");
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(sincronizado(10), "false");
    EXPECT_NE(log().find("RecebeProdutoVenda"), std::string::npos);
    EXPECT_NE(log().find("componente 6"), std::string::npos);
    // Items 1 and 2 went through; the composite one moved nothing and later ones wait.
    EXPECT_EQ(estoques(),
              "1:98/50;2:100/50;3:96/50;4:100/50;5:100/50;6:100/50;7:100/50;8:100/50");
    EXPECT_EQ(vc("select count(*) from producao"), "0");
    EXPECT_EQ(vc("select baixouestoque::text from produtovenda where codprodutovenda = 3"),
              "false");

    // Once the trigger is gone, the retry finishes the sale and reaches the same stock as a clean
    // full import.
    central("drop trigger falha_componente on producaoproduto");
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(sincronizado(10), "true");
    EXPECT_EQ(estoques(),
              "1:98/50;2:100/50;3:96/50;4:100/50;5:98.5/50;6:94/50;7:100/48.5;8:100/50");
    // Items 1 and 2, already written, are not duplicated by the retry.
    EXPECT_EQ(vc("select count(*) from produtovenda"), "5");
}

TEST_F(VendaImportTest, MovementFailureLeavesOnlyThatSalePending) {
    pdvSql(R"(
        insert into movimentoacumulado (codmovimentoacumulado, codcaixa, codfuncionario,
            datainicial) values (6, 1, 1, '2024-05-02 08:00:00');
        insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, codmovimentoacumulado,
            sincronizado) values (10, 65, 100, 1, 5, false), (11, 65, 101, 1, 6, false),
            (12, 65, 102, 1, null, false);
    )");
    // Rejects only movement 5, whose opening time cadastroBasico set to 2024-05-01 08:00.
    central(R"(
        create function falha_movimento() returns trigger language plpgsql as
            $$ begin if new.datainicial = '2024-05-01 08:00:00' then
               raise exception 'movimento recusado'; end if; return new; end $$;
        create trigger falha_movimento before insert on movimentoacumulado
            for each row execute function falha_movimento();
    )");
    pdv::RecebeVendas(sessao());
    EXPECT_EQ(vc("select string_agg(numeronf::text, ',' order by numeronf) from venda"),
              "101,102");
    EXPECT_EQ(sincronizado(10), "false");
    EXPECT_EQ(sincronizado(11), "true");
    EXPECT_EQ(sincronizado(12), "true");
    // "No movement": the sale's movement column stays empty and no movement is made up.
    EXPECT_EQ(vc("select coalesce(codmovimentoacumulado::text, '<null>') from venda where "
                 "numeronf = 102"),
              "<null>");
    // Only movement 6, belonging to sale 101, exists centrally.
    EXPECT_EQ(vc("select count(*) from movimentoacumulado"), "1");
    // All three pending sales count toward progress, the failed one included.
    EXPECT_EQ(frontEnd_.progressPosition(), 3);
}

TEST_F(VendaImportTest, StopRequestEndsThePassBetweenSales) {
    pdvSql("insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
           "codmovimentoacumulado, sincronizado) values (10, 65, 100, 1, 5, false), "
           "(11, 65, 101, 1, 5, false)");
    // Requests a stop as soon as the first sale is marked.
    frontEnd_.onStatus = [this](const std::string& s) {
        if (s == "Venda Sincronizada") frontEnd_.stop = true;
    };
    pdv::RecebeVendas(sessao());
    // The second sale was never started.
    EXPECT_EQ(vc("select count(*) from venda"), "1");
    EXPECT_EQ(vp("select count(*) from venda where sincronizado"), "1");
    // The sale that reached central is the same one marked on the PDV.
    EXPECT_EQ(vc("select count(*) from venda v where v.numeronf = " +
                 vp("select numeronf from venda where sincronizado")),
              "1");
}

// A central row that cannot even be started (its key sequence is used up) is reported once,
// under the importer that met it and with what the server said, not as the copy that follows.
struct SequenciaEsgotada {
    // Name of the central sequence to exhaust.
    const char* sequencia;
    // The importer whose log line must carry the server's message.
    const char* rotulo;
};

class VendaFalhaRealTest : public VendaImportTest,
                           public ::testing::WithParamInterface<SequenciaEsgotada> {};

TEST_P(VendaFalhaRealTest, TheImporterLogsTheServersMessage) {
    const SequenciaEsgotada c = GetParam();
    vendaCompleta();
    // Moves the sequence to its maximum, so the next value the importer asks for fails on the
    // server.
    central(std::string("select setval('") + c.sequencia +
            "', (select max_value from pg_sequences where sequencename = '" + c.sequencia +
            "'))");
    pdv::RecebeVendas(sessao());
    const std::string registro = log();
    // The log must not show the follow-up error from the row that was never started.
    EXPECT_EQ(registro.find("Dataset not in edit or insert mode"), std::string::npos) << registro;
    EXPECT_EQ(registro.find("InsereOuEdita"), std::string::npos) << registro;
    const std::string esperado = std::string("reached maximum value of sequence \"") +
                                 c.sequencia + "\"";
    bool achado = false;
    std::size_t inicio = 0;
    // Splits the log into lines; the last line may have no trailing newline.
    while (inicio < registro.size()) {
        std::size_t fim = registro.find('\n', inicio);
        if (fim == std::string::npos) fim = registro.size();
        const std::string linha = registro.substr(inicio, fim - inicio);
        // rfind at position 0 tests a prefix: the line must start with the label followed by a
        // space, and must contain the server's text.
        if (linha.rfind(std::string(c.rotulo) + " ", 0) == 0 &&
            linha.find(esperado) != std::string::npos)
            achado = true;
        inicio = fim + 1;
    }
    EXPECT_TRUE(achado) << registro;
    EXPECT_EQ(sincronizado(10), "false");
}

// The label doubles as each instance's test name.
INSTANTIATE_TEST_SUITE_P(
    Importadores, VendaFalhaRealTest,
    ::testing::Values(SequenciaEsgotada{"venda_codvenda_seq", "RecebeVendas"},
                      SequenciaEsgotada{"movimentoacumulado_codmovimentoacumulado_seq",
                                        "getCodMovimento"},
                      SequenciaEsgotada{"pgtomovimentoecf_codpgtomovimentoecf_seq", "RecebePgto"},
                      SequenciaEsgotada{"livrocaixa_codlivrocaixa_seq", "RecebeLivroCaixa"},
                      SequenciaEsgotada{"produtovenda_sequencia_seq", "RecebeProdutoVenda"},
                      SequenciaEsgotada{"logst_id_seq", "RecebeLogST"}),
    [](const auto& info) { return std::string(info.param.rotulo); });

}  // namespace
