#pragma once
// A central and a PDV database from the base schema and the catalogue, the data modules
// pointed at them (ZConnection1 and DBPostgres central, ConPDV the PDV) and a front end that
// records what the sale import shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/FrontEnd.h"
#include "motor/SessaoPDV.h"
#include "support/PgCluster.h"
#include "support/RecordingFrontEnd.h"

namespace vendatest {


class VendaFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void central(const std::string& sql) { pgtest::execSql(central_, sql); }
    void pdvSql(const std::string& sql) { pgtest::execSql(pdv_, sql); }
    std::string vc(const std::string& sql) { return pgtest::queryValue(central_, sql); }
    std::string vp(const std::string& sql) { return pgtest::queryValue(pdv_, sql); }
    std::vector<pgtest::Row> linhasCentral(const std::string& sql) {
        return pgtest::queryRows(central_, sql);
    }

    // Main and secondary stock of every central product, "cod:main/secondary;..." in code
    // order: equal texts mean no stock moved.
    std::string estoques();
    // Stock of one product, main or secondary.
    double estoque(int codproduto, bool secundario = false);
    // Row count of every table the sale import writes, as one text.
    std::string contagens();

    // The PDV register 1 working on sale 999, its open movement 5, and central products:
    // 1 plain, 2 sold through codbaixar 3, 4 composite of 5 (0.5) and 6 (2), 7 selling from
    // the secondary stock, 8 composite without components; every main stock 100, every
    // secondary 50. Central sequences start far from the PDV's codes.
    void cadastroBasico();
    // PDV sale 10 (number 100): receipt "Autorizada", two XML rows, one payment with a
    // receivable, a cheque and a cash-book entry, five items (1 x2; 2 via 3 by 4; 4 x3;
    // 7 x1.5; 1 x1 decreased and given back), two partner log rows.
    void vendaCompleta();

    // The error log written during the test.
    std::string log() const;

    // The run of the PDV database on the main modules, which the import's steps take.
    pdv::SessaoPDV& sessao() { return *sessao_; }

    std::string central_;
    std::string pdv_;
    std::unique_ptr<pdv::SessaoPDV> sessao_;
    std::filesystem::path pasta_;
    pgtest::RecordingFrontEnd frontEnd_;
};

}  // namespace vendatest
