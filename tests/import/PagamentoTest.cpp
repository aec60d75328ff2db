// A sale's payments with their receivables, cheques and cash-book entries.
#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "config/AppPaths.h"
#include "import/Pagamento.h"

namespace importtest {
namespace {

using pgtest::execSql;

// Central sale 300 and movement 400 stand for what the sale import passes in; the PDV sale is 9.
constexpr int kVenda = 300;
constexpr int kMovimento = 400;
// The PDV rows of sale 9 are the ones imported; a PDV row under any other codvenda, such as 10
// below, belongs to another sale and must not reach the central tables.
constexpr int kVendaPDV = 9;

// The fixture has one PDV, and its central sequences start at known values, so every central code
// an import hands out can be told apart from the PDV code it came from.
class PagamentoTest : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        pdv_ = adicionaPDV("001");
        // setval to 5000 makes the next nextval return 5001, which is why the expected payment
        // codes start at 5001; the three lines below do the same for receivables (6001), cheques
        // (7001) and cash-book entries (8001).
        central("select setval('pgtomovimentoecf_codpgtomovimentoecf_seq', 5000)");
        central("select setval('contasareceber_codcontasarecebeer_seq', 6000)");
        central("select setval('cheque_codcheque_seq', 7000)");
        central("select setval('livrocaixa_codlivrocaixa_seq', 8000)");
        conecta(pdv_);
    }
    // Writes straight into the PDV's test database, so a test sets up PDV rows without going
    // through the importer.
    void pdv(const std::string& sql) { execSql(pdv_.banco, sql); }

    // Two payments: 20 (cash) with a cash-book entry, 21 (cheque) with three cheques, two
    // receivables and two cash-book entries. Another sale's payment must stay out.
    void vendaCompleta() {
        // The microsecond in datahora lets the test check that the fraction survives the copy;
        // payment 22 is under sale 10 and is the row that must stay out.
        pdv("insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento, "
            "datahora, valorpago, formapagamento, codmovimentoacumulado, cheque) values "
            "(20, 9, 1, '2024-05-01 10:00:00.000001', 50, 'DINHEIRO', 5, false),"
            "(21, 9, 2, '2024-05-01 10:00:00.000001', 150, 'CHEQUE', 5, true),"
            "(22, 10, 1, '2024-05-01 11:00:00', 1, 'DINHEIRO', 5, false)");
        // Both receivables hang off cheque payment 21, so centrally they must point at the central
        // code that payment 21 gets, 5002.
        pdv("insert into contasareceber (codcontasarecebeer, codpgtomovimentoecf, codvenda, "
            "codcliente, documento, valor, parcela, codmovimentoacumulado) values "
            "(30, 21, 9, 3, 'DOC-1', 75, '1/2', 5), (31, 21, 9, 3, 'DOC-2', 75, '2/2', 5)");
        pdv("insert into cheque (codcheque, codpgtomovimentoecf, codvenda, numerocheque, valor) "
            "values (40, 21, 9, '000101', 50), (41, 21, 9, '000102', 50), "
            "(42, 21, 9, '000103', 50)");
        // Entry 50 has an operator and no cheque; entries 51 and 52 point at cheques 41 and 42 and
        // at receivables 30 and 31, which shows how each of these columns is carried over.
        pdv("insert into livrocaixa (codlivrocaixa, codpgtomovimentoecf, descricao, valor, "
            "codcheque, codoperadordecaixa, codcontasareceber) values "
            "(50, 20, 'venda dinheiro', 50, null, 61, null), "
            "(51, 21, 'venda cheque 1', 75, 41, null, 30), "
            "(52, 21, 'venda cheque 2', 75, 42, null, 31)");
    }

    PDVTeste pdv_;
    // versoesCentral takes its snapshot over these four tables, so a second import can be checked
    // for any row it inserted, changed or removed.
    const std::vector<std::string> tabelas_ = {"pgtomovimentoecf", "contasareceber", "cheque",
                                               "livrocaixa"};
};

// Central codes follow the PDV codes in order (20 to 5001, 21 to 5002), and codvenda 9 and
// movement 5 are replaced by 300 and 400 everywhere.
TEST_F(PagamentoTest, PaymentsAndTheirRowsAreWrittenUnderTheCentralCodes) {
    vendaCompleta();
    EXPECT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));

    EXPECT_EQ(linhasCentral("select codpgtomovimentoecf, codvenda, codmovimentoacumulado, "
                            "codformapagamento, datahora, valorpago, formapagamento, cheque "
                            "from pgtomovimentoecf order by codpgtomovimentoecf"),
              (std::vector<pgtest::Row>{
                  {"5001", "300", "400", "1", "2024-05-01 10:00:00.000001", "50", "DINHEIRO", "f"},
                  {"5002", "300", "400", "2", "2024-05-01 10:00:00.000001", "150", "CHEQUE",
                   "t"}}));
    EXPECT_EQ(linhasCentral("select codcontasarecebeer, codvenda, codmovimentoacumulado, "
                            "codpgtomovimentoecf, codcliente, documento, valor, parcela "
                            "from contasareceber order by codcontasarecebeer"),
              (std::vector<pgtest::Row>{{"6001", "300", "400", "5002", "3", "DOC-1", "75", "1/2"},
                                        {"6002", "300", "400", "5002", "3", "DOC-2", "75", "2/2"}}));
    EXPECT_EQ(linhasCentral("select codcheque, codvenda, codpgtomovimentoecf, numerocheque "
                            "from cheque order by codcheque"),
              (std::vector<pgtest::Row>{{"7001", "300", "5002", "000101"},
                                        {"7002", "300", "5002", "000102"},
                                        {"7003", "300", "5002", "000103"}}));
    // The entry's cheque and operator stay empty; its receivable is copied as the PDV has it.
    EXPECT_EQ(linhasCentral("select codlivrocaixa, codpgtomovimentoecf, descricao, codcheque, "
                            "codoperadordecaixa, codcontasareceber from livrocaixa "
                            "order by codlivrocaixa"),
              (std::vector<pgtest::Row>{
                  {"8001", "5001", "venda dinheiro", std::nullopt, std::nullopt, std::nullopt},
                  {"8002", "5002", "venda cheque 1", std::nullopt, std::nullopt, "30"},
                  {"8003", "5002", "venda cheque 2", std::nullopt, std::nullopt, "31"}}));
    // An empty log means no importer recorded a failing row.
    EXPECT_EQ(log(), "");
}

// A second run must match each row it already wrote instead of inserting it again or rewriting it;
// equal snapshots prove both.
TEST_F(PagamentoTest, ImportingTheSamePaymentsAgainChangesNothing) {
    vendaCompleta();
    ASSERT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));
    const std::string antes = versoesCentral(tabelas_);
    EXPECT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));
    EXPECT_EQ(versoesCentral(tabelas_), antes);
}

// Payments are inserted in the order 21 then 20, yet 20 gets 5001, so rows that share a match key
// are paired with central rows by ascending PDV code and not by the order they were stored in.
TEST_F(PagamentoTest, RowsSharingAMatchKeyKeepTheirOwnCentralRows) {
    // Two payments with the same form and time, each with two receivables of one document.
    pdv("insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento, "
        "datahora, valorpago) values (21, 9, 3, '2024-05-01 10:00:00', 2),"
        "(20, 9, 3, '2024-05-01 10:00:00', 1)");
    pdv("insert into contasareceber (codcontasarecebeer, codpgtomovimentoecf, documento, valor) "
        "values (31, 20, 'DOC', 12), (30, 20, 'DOC', 11), (32, 21, 'DOC', 21), (33, 21, 'DOC', 22)");
    ASSERT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));

    // Then the PDV changes one row of each pair: the change lands on its own central row.
    pdv("update pgtomovimentoecf set valorpago = 1.5 where codpgtomovimentoecf = 20");
    // Receivable 30 was paired with 6001; after it changes from 11 to 11.5 only 6001 changes, and
    // 6002 keeps 12 from receivable 31.
    pdv("update contasareceber set valor = 11.5 where codcontasarecebeer = 30");
    ASSERT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));

    EXPECT_EQ(valorCentral("select string_agg(codpgtomovimentoecf || '=' || valorpago, ',' "
                           "order by codpgtomovimentoecf) from pgtomovimentoecf"),
              "5001=1.5,5002=2");
    EXPECT_EQ(valorCentral("select string_agg(codpgtomovimentoecf || ':' || codcontasarecebeer || "
                           "'=' || valor, ',' order by codcontasarecebeer) from contasareceber"),
              "5001:6001=11.5,5001:6002=12,5002:6003=21,5002:6004=22");
}

// The only payment belongs to sale 10, so sale 9 has none: the call still reports success and
// writes nothing.
TEST_F(PagamentoTest, SaleWithoutPaymentsWritesNothing) {
    pdv("insert into pgtomovimentoecf (codvenda, codformapagamento, datahora) values "
        "(10, 1, '2024-05-01 10:00:00')");
    const std::string antes = versoesCentral(tabelas_);
    EXPECT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));
    EXPECT_EQ(versoesCentral(tabelas_), antes);
}

TEST_F(PagamentoTest, WithoutAMovementTheMovementColumnsStayEmpty) {
    pdv("insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento, "
        "datahora, codmovimentoacumulado) values (20, 9, 1, '2024-05-01 10:00:00', 5)");
    pdv("insert into contasareceber (codpgtomovimentoecf, documento, codmovimentoacumulado) "
        "values (20, 'DOC', 5)");
    // With no movement given, the movement column is written as null even though the PDV rows hold
    // 5.
    EXPECT_TRUE(pdv::RecebePgto(sessao(), kVenda, std::nullopt, kVendaPDV));
    EXPECT_EQ(valorCentral("select count(*) from pgtomovimentoecf where codmovimentoacumulado is "
                           "null"),
              "1");
    EXPECT_EQ(valorCentral("select count(*) from contasareceber where codmovimentoacumulado is "
                           "null"),
              "1");
}

// Writing a receivable for client 3 sets that client's controle to 1 and adds one offline_cliente
// row for code 3; the count is compared with the one taken before, so rows already there do not
// matter.
TEST_F(PagamentoTest, ReceivableWrittenCentrallyLogsItsClient) {
    central("insert into cliente (codcliente, razaosocialnome) values (3, 'CLIENTE')");
    const std::string logAntes = valorCentral("select count(*) from offline_cliente");
    pdv("insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento, "
        "datahora) values (20, 9, 4, '2024-05-01 10:00:00')");
    pdv("insert into contasareceber (codpgtomovimentoecf, codcliente, documento, valor) values "
        "(20, 3, 'DOC', 10)");
    ASSERT_TRUE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));
    EXPECT_EQ(valorCentral("select controle from cliente where codcliente = 3"), "1");
    EXPECT_EQ(valorCentral("select count(*) from offline_cliente where codigo = 3"),
              std::to_string(std::stoi(logAntes) + 1));
}

// A failing row makes RecebePgto report failure, is logged under its importer's label, and
// the other importers of the payment still run.
TEST_F(PagamentoTest, FailingRowIsLoggedAndReported) {
    struct Caso {
        const char* tabela;
        const char* rotulo;
        const char* contagens;  // payments, receivables, cheques, cash-book entries written
    };
    // Each count shows which importers still ran: if the receivables fail, the payments, cheques
    // and cash-book entries are still written, but if the payments fail nothing below them is.
    const Caso casos[] = {
        {"pgtomovimentoecf", "RecebePgto", "0,0,0,0"},
        {"contasareceber", "RecebeContaReceber", "2,0,3,3"},
        {"cheque", "RecebeCheque", "2,2,0,3"},
        {"livrocaixa", "RecebeLivroCaixa", "2,2,3,0"},
    };
    vendaCompleta();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tabela);
        // Every central code starts above 5000, so this check turns away each row of the chosen
        // table and leaves the other three alone.
        central(std::string("alter table ") + c.tabela +
                " add constraint recusa check (codpgtomovimentoecf < 0)");
        EXPECT_FALSE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));
        // The label is followed by a space so that RecebePgto does not match inside longer labels
        // such as RecebeContaReceber.
        EXPECT_NE(log().find(std::string(c.rotulo) + " "), std::string::npos) << log();
        EXPECT_EQ(valorCentral("select (select count(*) from pgtomovimentoecf) || ',' || "
                               "(select count(*) from contasareceber) || ',' || "
                               "(select count(*) from cheque) || ',' || "
                               "(select count(*) from livrocaixa)"),
                  c.contagens);
        // The constraint is dropped, the tables are emptied and the error log is deleted so that
        // the next case starts empty and its log check cannot match an earlier case's entry.
        central(std::string("alter table ") + c.tabela + " drop constraint recusa");
        central("truncate pgtomovimentoecf, contasareceber, cheque, livrocaixa");
        std::filesystem::remove(pdv::CaminhoLogErros());
    }
}

TEST_F(PagamentoTest, StopBeforeTheLastPaymentReportsFailure) {
    vendaCompleta();
    // With stop already set when the call starts, no payment is written and the call reports
    // failure.
    frontEnd_.stop = true;
    EXPECT_FALSE(pdv::RecebePgto(sessao(), kVenda, kMovimento, kVendaPDV));
    EXPECT_EQ(valorCentral("select count(*) from pgtomovimentoecf"), "0");
}

}  // namespace
}  // namespace importtest
