#pragma once
// Central and PDV databases built from the real schema, the data modules pointed at them,
// and a front end that records what the engine shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/AppPaths.h"
#include "config/FrontEnd.h"
#include "db/Connection.h"
#include "export/Exportacao.h"
#include "motor/DataModules.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/RecordingFrontEnd.h"
#include "support/SchemaDatabase.h"
#include "support/SessaoDeTeste.h"

namespace pdvtest {

using pgtest::RecordingFrontEnd;

// A PDV database of the final schema in LATIN1, which has no euro sign.
inline std::string latin1SchemaDatabase(const std::string& prefixo = "pdvlatin") {
    const std::string nome = pgtest::createDatabase(prefixo);
    pgtest::dropDatabase(nome);
    pgtest::execSql("postgres", "CREATE DATABASE " + nome +
                                    " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' "
                                    "LC_CTYPE 'C'");
    pgtest::execSql(nome, "set client_encoding to 'UTF8';" + pgtest::baseSchemaSql());
    db::Connection c;
    pgtest::pointAt(c, nome);
    pdv::AtualizaBanco(c);
    return nome;
}

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A database of the final schema (base schema + catalogue), copied from one built once.
inline std::string newSchemaDatabase(const std::string& prefix) {
    return pgtest::createSchemaDatabase(prefix);
}

inline void noWait(int) {}

// The data modules on a fresh central database, with the roster pointing at PDV databases of
// the same cluster, a recording front end, and the error log in a folder of its own.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        logDir_ = std::filesystem::temp_directory_path() /
                  ("vexexp_" + std::to_string(::getpid()) + "_" + std::to_string(++counter_));
        std::filesystem::create_directories(logDir_);
        pdv::DefinePastaDados(logDir_);
        pdv::CriaDataModules();
        pdv::setFrontEnd(&fe);
        pdv::DefineEsperaExportacao(noWait);
        central = newSchemaDatabase("central");
        pgtest::pointAt(pdv::DM1().ZConnection1, central);
        pdv::DM1().configPDV.porta = std::to_string(pgtest::cluster().port);
        pdv::DM1().configPDV.login = pgtest::cluster().user;
        pdv::DM1().configPDV.senha = "";
        csql("insert into modeloserie (codmodeloserie, modelo, serie, numeroinicionf) "
             "values (1, '65', '1', 100)");
    }
    void TearDown() override {
        pdv::DefineEsperaExportacao(nullptr);
        pdv::setFrontEnd(nullptr);
        sessao_.reset();
        pdv::LiberaDataModules();
        for (const auto& d : pdvs) pgtest::dropDatabase(d);
        pgtest::dropDatabase(central);
        pdv::DefinePastaDados({});
        std::filesystem::remove_all(logDir_);
    }

    // A PDV database and its register in the central roster; returns the database name.
    std::string addPdv(int codcaixa, const std::string& numero) {
        const std::string db = newSchemaDatabase("pdv");
        pdvs.push_back(db);
        csql("insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
             "values (" + std::to_string(codcaixa) + ", '" + numero + "', 1, '" +
             pgtest::cluster().host + "', true, '" + db + "')");
        return db;
    }

    // Connects the PDV run the test's steps go through: the roster's current row at `db`.
    bool conecta(const std::string& db) {
        sessao_ = pdvtest::SessaoNoPDV(pgtest::cluster().host, db);
        return pdv::ConectaBancoPDV(*sessao_);
    }
    pdv::SessaoPDV& sessao() { return *sessao_; }

    void csql(const std::string& s) { pgtest::execSql(central, s); }
    std::string cval(const std::string& s) { return pgtest::queryValue(central, s); }
    void psql(const std::string& db, const std::string& s) { pgtest::execSql(db, s); }
    std::string pval(const std::string& db, const std::string& s) { return pgtest::queryValue(db, s); }
    std::string log() const { return readText(pdv::CaminhoLogErros()); }

    // The rows of a table as one text, for comparing both sides.
    static std::string rowsOf(const std::string& db, const std::string& select) {
        std::string out;
        for (const auto& r : pgtest::queryRows(db, select)) {
            for (const auto& v : r) out += (v ? *v : std::string("<null>")) + "|";
            out += "\n";
        }
        return out;
    }

    RecordingFrontEnd fe;
    std::string central;
    std::vector<std::string> pdvs;
    std::unique_ptr<pdv::SessaoPDV> sessao_;

private:
    std::filesystem::path logDir_;
    static inline int counter_ = 0;
};

}  // namespace pdvtest
