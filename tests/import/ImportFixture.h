#pragma once
// A central database and PDV databases built from the base schema and the catalogue, with the
// data modules pointed at them and a front end that records what the run shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/FrontEnd.h"
#include "motor/SessaoPDV.h"
#include "support/PgCluster.h"
#include "support/RecordingFrontEnd.h"

namespace importtest {


struct PDVTeste {
    int codcaixa = 0;
    std::string banco;
};

class ImportFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A register of the roster pointing at a new PDV database (or, when `alcancavel` is false,
    // at a database that does not exist).
    PDVTeste adicionaPDV(const std::string& numerocaixa, bool alcancavel = true);
    // Points ConPDV at the PDV, as the run does, in a run of that PDV kept for the test.
    void conecta(const PDVTeste& pdv);
    // That run, which the import's steps take.
    pdv::SessaoPDV& sessao() { return *sessao_; }

    void central(const std::string& sql) { pgtest::execSql(central_, sql); }
    std::string valorCentral(const std::string& sql) { return pgtest::queryValue(central_, sql); }
    std::vector<pgtest::Row> linhasCentral(const std::string& sql) {
        return pgtest::queryRows(central_, sql);
    }
    // Key and row version of every row of some central tables: equal snapshots mean that
    // nothing was inserted, updated or deleted in between.
    std::string versoesCentral(const std::vector<std::string>& tabelas);

    // The error log written during the test.
    std::string log() const;

    std::string central_;
    std::vector<std::string> bancos_;
    std::filesystem::path pasta_;
    pgtest::RecordingFrontEnd frontEnd_;
    std::unique_ptr<pdv::SessaoPDV> sessao_;
};

}  // namespace importtest
