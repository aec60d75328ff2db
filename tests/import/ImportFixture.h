#pragma once
// A central database and PDV databases built from the base schema and the catalogue, with the
// data modules pointed at them and a front end that records what the run shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/FrontEnd.h"
#include "support/PgCluster.h"

namespace importtest {

class FrontEndGravador final : public pdv::FrontEnd {
public:
    void setStatus(const std::string& text) override {
        status_ = text;
        historico.push_back(text);
    }
    std::string status() const override { return status_; }
    void setProgressMax(int max) override { max_ = max; }
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override { position_ = position; }
    int progressPosition() const override { return position_; }
    void processEvents() override {}
    bool showAlert(const std::string& text, pdv::TTipoAlerta, const std::string&,
                   const std::string&) override {
        alertas.push_back(text);
        return false;
    }
    void showError(const std::string&) override {}
    void showMessage(const std::string&) override {}
    bool stopRequested() const override { return parar; }

    std::vector<std::string> historico;
    std::vector<std::string> alertas;
    bool parar = false;

private:
    std::string status_;
    int max_ = 0;
    int position_ = 0;
};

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
    // Points ConPDV at the PDV, as the run does.
    void conecta(const PDVTeste& pdv);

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
    FrontEndGravador frontEnd_;
};

}  // namespace importtest
