// The movement pass and the mapping of PDV movements, against real central and PDV databases.
#include <gtest/gtest.h>

#include "ImportFixture.h"
#include "import/Movimento.h"

namespace importtest {
namespace {

using pgtest::execSql;
using pgtest::queryRows;
using pgtest::queryValue;

// Each test gets one PDV, added and connected in SetUp before any test calls sessao().
class MovimentoTest : public ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        // With these sequence values, central movements start at 501, operator rows at 801 and log
        // ids at 901, which is where the expectations below come from.
        pdv_ = adicionaPDV("001");
        // Central codes far from the PDV's, so that a copied PDV key would show.
        central("select setval('movimentoacumulado_codmovimentoacumulado_seq', 500)");
        central("select setval('operadordecaixa_codoperadordecaixa_seq', 800)");
        central("select setval('logst_id_seq', 900)");
        conecta(pdv_);
    }
    // Helpers that run SQL against the test PDV's own database.
    void pdv(const std::string& sql) { execSql(pdv_.banco, sql); }
    std::string valorPDV(const std::string& sql) { return queryValue(pdv_.banco, sql); }

    PDVTeste pdv_;
};

// Two closed headers map to 501 and 502 with all their fields, and header 5's operator rows move
// under 501 with fresh central keys and no sale reference; both headers are then marked exported
// on the PDV.
TEST_F(MovimentoTest, ClosedMovementsAreMappedWithTheirOperatorRowsAndMarked) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, codfuncionario, "
        "datainicial, datafinal, saldofinal, supervisor, exportado, scanntech_enviado) values "
        "(5, 3, 12, '2024-05-01 08:00:00.123456', '2024-05-01 18:30:00.654321', 250.5, true, "
        "false, true),"
        "(6, 3, 13, '2024-05-02 08:00:00', '2024-05-02 18:00:00', 0, false, false, false)");
    pdv("insert into operadordecaixa (codoperadordecaixa, codmovimentoacumulado, codfuncionario, "
        "datahoraaberutra, tipo, motivo, valoroperacao, codcaixa, codvenda, fechamento) values "
        "(40, 5, 12, '2024-05-01 09:00:00.000001', 'SUPRIMENTO', 'troco', 100, 3, 77, true),"
        "(41, 5, 12, '2024-05-01 12:00:00', 'SANGRIA', 'cofre', 80.25, 3, null, true)");

    pdv::RecebeMovimento(sessao());

    const auto cabecalhos = linhasCentral(
        "select codmovimentoacumulado, codcaixa, codfuncionario, datainicial, datafinal, "
        "saldofinal, supervisor, exportado, scanntech_enviado from movimentoacumulado "
        "order by datainicial");
    ASSERT_EQ(cabecalhos.size(), 2u);
    // Times keep their microseconds, and scanntech_enviado arrives false even though the PDV row
    // holds true.
    EXPECT_EQ(cabecalhos[0], (pgtest::Row{"501", "3", "12", "2024-05-01 08:00:00.123456",
                                          "2024-05-01 18:30:00.654321", "250.5", "t", "f", "f"}));
    // Ordered by opening time, the second header takes the next code, 502.
    EXPECT_EQ(cabecalhos[1][0], "502");

    // Rows under the central code, without the PDV's keys and sale reference.
    EXPECT_EQ(linhasCentral("select codmovimentoacumulado, codoperadordecaixa > 800, "
                            "datahoraaberutra, tipo, motivo, valoroperacao, codcaixa, codvenda, "
                            "fechamento from operadordecaixa order by datahoraaberutra"),
              (std::vector<pgtest::Row>{
                  {"501", "t", "2024-05-01 09:00:00.000001", "SUPRIMENTO", "troco", "100", "3",
                   std::nullopt, "t"},
                  {"501", "t", "2024-05-01 12:00:00", "SANGRIA", "cofre", "80.25", "3",
                   std::nullopt, "t"}}));

    // Movement 6 has no operator rows and is marked all the same.
    EXPECT_EQ(valorPDV("select string_agg(exportado::text, ',' order by codmovimentoacumulado) "
                       "from movimentoacumulado"),
              "true,true");
    EXPECT_EQ(log(), "");
}

// A header with a null datafinal is skipped by the pass, its operator rows too, and it stays
// pending on the PDV.
TEST_F(MovimentoTest, OpenMovementIsNeverTakenNorMarked) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "exportado) values (5, 3, '2024-05-01 08:00:00', false)");
    pdv("insert into operadordecaixa (codmovimentoacumulado, datahoraaberutra) values "
        "(5, '2024-05-01 09:00:00')");

    pdv::RecebeMovimento(sessao());
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "0");
    EXPECT_EQ(valorCentral("select count(*) from operadordecaixa"), "0");

    // A sale of it maps it: the header exists, still open, and the PDV row stays pending.
    const pdv::MovimentoCentral m = pdv::getCodMovimento(sessao(), 5);
    EXPECT_TRUE(m.ok);
    ASSERT_TRUE(m.codigo.has_value());
    // Joins the code with "aberto" for a null datafinal, so one comparison checks both the mapped
    // code and that the header is open.
    EXPECT_EQ(valorCentral("select codmovimentoacumulado::text || '/' || "
                           "coalesce(datafinal::text, 'aberto') from movimentoacumulado"),
              std::to_string(*m.codigo) + "/aberto");
    pdv::RecebeMovimento(sessao());
    EXPECT_EQ(valorPDV("select exportado from movimentoacumulado"), "f");
    EXPECT_EQ(valorCentral("select count(*) from operadordecaixa"), "0");
}

// A second pass over a movement that is pending again adds and rewrites nothing, even for rows
// whose match keys repeat.
TEST_F(MovimentoTest, RunningThePassAgainAddsNoRow) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', '2024-05-01 18:30:00.5', "
        "false)");
    // Two operator rows and two log rows that share their match keys.
    pdv("insert into operadordecaixa (codoperadordecaixa, codmovimentoacumulado, "
        "datahoraaberutra, valoroperacao) values (40, 5, '2024-05-01 09:00:00', 10),"
        "(41, 5, '2024-05-01 09:00:00', 20), (42, 5, '2024-05-01 10:00:00', 30)");
    // Rows 10 and 11 differ from the closing of register 3 on 2024-05-01 only in register or day,
    // so neither is imported.
    pdv("insert into logst (id, tipo, datahorasolicitacao, codvenda, codmovimentoacumulado, "
        "codcaixafechamento, datafechamento, resposta) values "
        "(7, 'fechamento', '2024-05-01 18:31:00', 44, 5, 3, '2024-05-01', 'a'),"
        "(8, 'fechamento', '2024-05-01 18:31:00', 44, 5, 3, '2024-05-01', 'b'),"
        "(9, 'fechamento', '2024-05-01 18:32:00', null, 5, 3, '2024-05-01', 'c'),"
        // another register's closing, and another day's
        "(10, 'fechamento', '2024-05-01 18:31:00', null, 5, 4, '2024-05-01', 'x'),"
        "(11, 'fechamento', '2024-05-01 18:31:00', null, 5, 3, '2024-05-02', 'y')");

    const std::vector<std::string> tabelas = {"movimentoacumulado", "operadordecaixa", "logst"};
    pdv::RecebeMovimento(sessao());
    const std::string depoisDaPrimeira = versoesCentral(tabelas);
    // The mark failed the first time, say: the movement is pending again.
    pdv("update movimentoacumulado set exportado = false");
    // Same PDV data, same pass; any change to the central tables would show in their versions.
    pdv::RecebeMovimento(sessao());

    EXPECT_EQ(versoesCentral(tabelas), depoisDaPrimeira);
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "1");
    // Rows 40 and 41 share a movement and a time, yet each is imported once, alongside row 42.
    EXPECT_EQ(valorCentral("select string_agg(valoroperacao::text, ',' order by "
                           "codoperadordecaixa) from operadordecaixa where "
                           "codmovimentoacumulado = 501"),
              "10,20,30");
    // Log rows as the PDV holds them, pointed at the central movement.
    EXPECT_EQ(linhasCentral("select resposta, codvenda, codmovimentoacumulado, "
                            "codcaixafechamento, datafechamento, id > 900 from logst order by id"),
              (std::vector<pgtest::Row>{{"a", "44", "501", "3", "2024-05-01", "t"},
                                        {"b", "44", "501", "3", "2024-05-01", "t"},
                                        {"c", std::nullopt, "501", "3", "2024-05-01", "t"}}));
    // The second pass marks the movement again.
    EXPECT_EQ(valorPDV("select exportado from movimentoacumulado"), "t");
}

// Central movements of another register hold the PDV's codes; the closing's log rows must
// point at the central movement of their own closing, also when two closings share a day and
// so each closing's query finds the other's rows too.
TEST_F(MovimentoTest, ClosingLogRowsPointAtTheCentralMovementOfTheirClosing) {
    // Central already holds movements 5 and 6 of register 9, so a lookup by the PDV code alone
    // would land on these rows.
    central("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
            "datafinal) values (5, 9, '2024-04-01 08:00:00', '2024-04-01 18:00:00'), "
            "(6, 9, '2024-04-02 08:00:00', '2024-04-02 18:00:00')");
    // Two closings of register 3 on the same day, so each closing's log query also finds the
    // other's rows.
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', '2024-05-01 12:00:00', "
        "false), (6, 3, '2024-05-01 12:05:00', '2024-05-01 18:00:00', false)");
    // Row 7 belongs to movement 5, row 8 to movement 6, and row 9 names no movement.
    pdv("insert into logst (id, tipo, datahorasolicitacao, codmovimentoacumulado, "
        "codcaixafechamento, datafechamento, resposta) values "
        "(7, 'fechamento', '2024-05-01 12:01:00', 5, 3, '2024-05-01', 'manha'),"
        "(8, 'fechamento', '2024-05-01 18:01:00', 6, 3, '2024-05-01', 'tarde'),"
        "(9, 'fechamento', '2024-05-01 18:02:00', null, 3, '2024-05-01', 'sem')");

    pdv::RecebeMovimento(sessao());
    const std::string manha = valorCentral(
        "select codmovimentoacumulado from movimentoacumulado where codcaixa = 3 and "
        "datainicial = '2024-05-01 08:00:00'");
    const std::string tarde = valorCentral(
        "select codmovimentoacumulado from movimentoacumulado where codcaixa = 3 and "
        "datainicial = '2024-05-01 12:05:00'");
    // The PDV codes are already taken in central, so the mapped codes must differ from them.
    ASSERT_NE(manha, "5");
    ASSERT_NE(tarde, "6");
    const char* const kLogs =
        "select resposta, codmovimentoacumulado from logst order by datahorasolicitacao";
    // A row that names no movement keeps naming none.
    const std::vector<pgtest::Row> esperado{
        {"manha", manha}, {"tarde", tarde}, {"sem", std::nullopt}};
    EXPECT_EQ(linhasCentral(kLogs), esperado);

    // A later sale of the morning movement maps it again: the afternoon's row stays its own.
    const pdv::MovimentoCentral m = pdv::getCodMovimento(sessao(), 5);
    ASSERT_TRUE(m.ok);
    // value_or(0) turns a missing code into "0", a failed comparison, instead of an exception.
    EXPECT_EQ(std::to_string(m.codigo.value_or(0)), manha);
    EXPECT_EQ(linhasCentral(kLogs), esperado);
    EXPECT_EQ(log(), "");
}

// A second pass with changed PDV values updates the same central rows, keys 801 and 802, instead
// of adding rows.
TEST_F(MovimentoTest, ChangedPDVRowsUpdateTheirCentralRowsInPlace) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', '2024-05-01 18:30:00', "
        "false)");
    pdv("insert into operadordecaixa (codoperadordecaixa, codmovimentoacumulado, "
        "datahoraaberutra, valoroperacao) values (40, 5, '2024-05-01 09:00:00', 10),"
        "(41, 5, '2024-05-01 09:00:00', 20)");
    pdv::RecebeMovimento(sessao());
    const auto chaves = valorCentral(
        "select string_agg(codoperadordecaixa::text, ',' order by codoperadordecaixa) from "
        "operadordecaixa");

    // Resetting exportado makes the pass take the movement again.
    pdv("update movimentoacumulado set exportado = false, saldofinal = 99");
    // Both operator rows share a movement and a time, yet each gets its own value: 10 becomes 11
    // and 20 becomes 21.
    pdv("update operadordecaixa set valoroperacao = valoroperacao + 1");
    pdv::RecebeMovimento(sessao());

    EXPECT_EQ(valorCentral("select saldofinal from movimentoacumulado"), "99");
    EXPECT_EQ(valorCentral("select string_agg(codoperadordecaixa::text || '=' || "
                           "valoroperacao::text, ',' order by codoperadordecaixa) from "
                           "operadordecaixa"),
              "801=11,802=21");
    EXPECT_EQ(chaves, "801,802");
}

// Both a null code and a code the PDV does not hold come back ok with no central code, and no
// header is created.
TEST_F(MovimentoTest, MovementThatThePDVDoesNotHoldMapsToNoMovement) {
    const std::optional<int> casos[] = {std::nullopt, 999};
    for (const auto& codigo : casos) {
        SCOPED_TRACE(codigo ? std::to_string(*codigo) : "null");
        const pdv::MovimentoCentral m = pdv::getCodMovimento(sessao(), codigo);
        EXPECT_TRUE(m.ok);
        EXPECT_FALSE(m.codigo.has_value());
    }
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "0");
}

// Central header 7 opens at 08:00:00.123456; the PDV movement opening at that exact time maps to
// it, while one opening a microsecond later gets a new header.
TEST_F(MovimentoTest, HeaderIsFoundByRegisterAndOpeningTimeAtFullPrecision) {
    central("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial) values "
            "(7, 3, '2024-05-01 08:00:00.123456')");
    struct Caso {
        int codPDV;
        const char* datainicial;
        bool mesmoCabecalho;
    };
    const Caso casos[] = {{5, "2024-05-01 08:00:00.123456", true},
                          {6, "2024-05-01 08:00:00.123457", false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.datainicial);
        // Each case adds its own PDV row, so the second lookup runs with both rows present.
        pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
            "codfuncionario) values (" + std::to_string(c.codPDV) + ", 3, '" + c.datainicial +
            "', 21)");
        const pdv::MovimentoCentral m = pdv::getCodMovimento(sessao(), c.codPDV);
        ASSERT_TRUE(m.ok);
        ASSERT_TRUE(m.codigo.has_value());
        EXPECT_EQ(*m.codigo == 7, c.mesmoCabecalho);
        // Both the found header and the new one end up holding the PDV's codfuncionario 21.
        EXPECT_EQ(valorCentral("select codfuncionario from movimentoacumulado where "
                               "codmovimentoacumulado = " + std::to_string(*m.codigo)),
                  "21");
    }
    // Only the second case created a header, giving two in all.
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "2");
}

// The only log row belongs to a closing on 2024-04-30, not the movement's day, so the header is
// imported and no log row comes with it.
TEST_F(MovimentoTest, ClosedMovementWithoutLogRowsAddsNoLog) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', '2024-05-01 18:30:00', "
        "false)");
    pdv("insert into logst (tipo, datahorasolicitacao, codcaixafechamento, datafechamento) "
        "values ('fechamento', '2024-05-01 18:31:00', 3, '2024-04-30')");
    pdv::RecebeMovimento(sessao());
    EXPECT_EQ(valorCentral("select count(*) from movimentoacumulado"), "1");
    EXPECT_EQ(valorCentral("select count(*) from logst"), "0");
}

TEST_F(MovimentoTest, StopBetweenOperatorRowsLeavesTheMovementPending) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', '2024-05-01 18:30:00', "
        "false)");
    pdv("insert into operadordecaixa (codmovimentoacumulado, datahoraaberutra) values "
        "(5, '2024-05-01 09:00:00')");
    // The flag is already set when the pass starts, so no operator row is imported and the header
    // is left unmarked.
    frontEnd_.stop = true;
    pdv::RecebeMovimento(sessao());
    EXPECT_EQ(valorPDV("select exportado from movimentoacumulado"), "f");
    EXPECT_EQ(valorCentral("select count(*) from operadordecaixa"), "0");
}

// The central check constraint rejects the value 5000, so the pass ends, logs under
// "RecebeMovimento " and leaves the header unmarked.
TEST_F(MovimentoTest, FailingOperatorRowEndsThePassUnderItsLabel) {
    pdv("insert into movimentoacumulado (codmovimentoacumulado, codcaixa, datainicial, "
        "datafinal, exportado) values (5, 3, '2024-05-01 08:00:00', '2024-05-01 18:30:00', "
        "false)");
    pdv("insert into operadordecaixa (codmovimentoacumulado, datahoraaberutra, valoroperacao) "
        "values (5, '2024-05-01 09:00:00', 5000)");
    central("alter table operadordecaixa add constraint limite check (valoroperacao < 1000)");
    pdv::RecebeMovimento(sessao());
    EXPECT_EQ(valorPDV("select exportado from movimentoacumulado"), "f");
    EXPECT_EQ(log().rfind("RecebeMovimento ", 0), 0u) << log();
}

}  // namespace
}  // namespace importtest
