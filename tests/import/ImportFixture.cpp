/*
 * Gives each test its own central database, copied from a model built from the base schema, plus
 * PDV databases registered in the central roster of registers on request. SetUp points the data
 * modules' connections at the central database, gives the run a temporary data folder, sets the
 * import wait to zero and installs the recording front end. TearDown undoes all of this in roughly
 * the reverse order and drops every database the test made. conecta opens a session on a PDV that
 * adicionaPDV registered, and the import steps run through sessao().
 */
#include "ImportFixture.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "config/AppPaths.h"
#include "db/Connection.h"
#include "import/ImportacaoEspera.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"
#include "support/SchemaDatabase.h"
#include "support/TextFile.h"
#include "support/SessaoDeTeste.h"

namespace importtest {

namespace {

// Base schema plus the whole catalogue, built once and copied per database: the catalogue
std::string copiaModelo(const std::string& prefixo) { return pgtest::createSchemaDatabase(prefixo); }

}  // namespace

void ImportFixture::SetUp() {
    // Registered first so that TearDown drops it along with the PDV copies.
    central_ = copiaModelo("central");
    bancos_.push_back(central_);
    // Rows of the roster need a model-65 series.
    central("insert into modeloserie (codmodeloserie, modelo, serie) values (65, '65', '1')");

    // The process id and the database name keep concurrent test runs from sharing a data folder.
    pasta_ = std::filesystem::temp_directory_path() /
             ("import_" + std::to_string(::getpid()) + "_" + central_);
    std::filesystem::create_directories(pasta_);
    pdv::DefinePastaDados(pasta_);

    pdv::CriaDataModules();
    pdv::TDM1& dm = pdv::DM1();
    dm.configPDV.porta = std::to_string(pgtest::cluster().port);
    dm.configPDV.login = "postgres";
    dm.configPDV.timeout = "5";
    pgtest::pointAt(dm.ZConnection1, central_);
    pgtest::pointAt(pdv::DMConexao().DBPostgres, central_);
    // Zero wait, so the import never pauses during a test.
    pdv::DefineEsperaImportacao(std::chrono::milliseconds(0));
    pdv::setFrontEnd(&frontEnd_);
}

void ImportFixture::TearDown() {
    // Its modules go before the connections they were made on.
    sessao_.reset();
    pdv::setFrontEnd(nullptr);
    pdv::DM1().ZConnection1.disconnect();
    pdv::DM1().ConPDV.disconnect();
    pdv::DMConexao().DBPostgres.disconnect();
    pdv::LiberaDataModules();
    pdv::DefinePastaDados({});
    std::filesystem::remove_all(pasta_);
    // Drops the central database and each reachable PDV copy. An unreachable PDV's name was never
    // added to bancos_.
    for (const auto& b : bancos_) pgtest::dropDatabase(b);
}

// Every register uses model-series 65, inserted in SetUp, is offline-capable and points at the
// local host. An unreachable one names a database that is never created.
PDVTeste ImportFixture::adicionaPDV(const std::string& numerocaixa, bool alcancavel) {
    PDVTeste pdv;
    if (alcancavel) {
        pdv.banco = copiaModelo("pdv");
        bancos_.push_back(pdv.banco);
    } else {
        pdv.banco = "pdv_inexistente_" + numerocaixa;
    }
    pdv.codcaixa = std::stoi(valorCentral(
        "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) values ('" +
        numerocaixa + "', 65, '127.0.0.1', true, '" + pdv.banco + "') returning codcaixa"));
    return pdv;
}

void ImportFixture::conecta(const PDVTeste& pdv) {
    sessao_ = pdvtest::SessaoNoPDV("127.0.0.1", pdv.banco);
    // Fails the test at once if the PDV database cannot be reached.
    ASSERT_TRUE(pdv::ConectaBancoPDV(*sessao_));
}

// Updating a row writes a new version of it with a new ctid and xmin, so any change alters the
// snapshot. An empty table reads as an empty list.
std::string ImportFixture::versoesCentral(const std::vector<std::string>& tabelas) {
    std::string out;
    for (const auto& t : tabelas)
        out += t + ": " +
               valorCentral("select coalesce(string_agg(ctid::text || '/' || xmin::text, ',' "
                            "order by ctid), '') from " + t) +
               "\n";
    return out;
}

std::string ImportFixture::log() const { return pgtest::readTextFile(pdv::CaminhoLogErros()); }

}  // namespace importtest
