// The built program's export meets a PDV connection that the server ends in the middle of a
// batch: the batch goes again on a new connection, the run completes without a failure, and
// the compact output says that the PDV was reconnected and why.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "ShellTestSupport.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

using namespace shelltest;
using Clock = std::chrono::steady_clock;

class Reconexao : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = CriaBancoCentral();
        pdv_ = pgtest::createSchemaDatabase("pdv");
        pgtest::execSql(central_,
                        "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                        "insert into setor values (1, 's1')");
        pgtest::execSql(central_,
                        "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
                        "values ('001', 1, '127.0.0.1', true, '" +
                            pdv_ + "')");
        EscreveIni(pasta_.path(), central_, pgtest::cluster().port, pgtest::cluster().port);
    }
    void TearDown() override {
        if (bloqueio_) PQfinish(bloqueio_);
        pgtest::dropDatabase(pdv_);
        pgtest::dropDatabase(central_);
    }

    Saida exporta() { return RodaPrograma(pasta_.path(), {"--export", "--dir", pasta_.path()}); }

    std::string central_, pdv_;
    PGconn* bloqueio_ = nullptr;
    TempDir pasta_;
};

TEST_F(Reconexao, AResetMidBatchIsShownOnThePdvsLineAndIsNoFailure) {
    const Saida primeira = exporta();
    ASSERT_EQ(primeira.status, 0) << primeira.saida << primeira.erros;
    pgtest::execSql(central_, "insert into setor select g, 's' || g from generate_series(2, 6) g");

    // The setor batch waits on a lock the test holds; its session is then ended by the server.
    bloqueio_ = PQconnectdb(pgtest::conninfo(pdv_).c_str());
    ASSERT_EQ(PQstatus(bloqueio_), CONNECTION_OK);
    PQclear(PQexec(bloqueio_, "begin; lock table setor in access exclusive mode"));
    std::future<Saida> execucao = std::async(std::launch::async, [this] { return exporta(); });
    const std::string esperando = "select pid from pg_stat_activity where datname = '" + pdv_ +
                                  "' and wait_event_type = 'Lock' and query ilike '%setor%'";
    const auto limite = Clock::now() + std::chrono::seconds(60);
    while (pgtest::queryRows(pdv_, esperando).empty()) {
        ASSERT_LT(Clock::now(), limite) << "the export never waited on the lock";
        ASSERT_NE(execucao.wait_for(std::chrono::milliseconds(50)), std::future_status::ready)
            << "the export ended before its batch reached the lock";
    }
    pgtest::execSql(pdv_, "select pg_terminate_backend(pid, 5000) from (" + esperando + ") s");
    PQclear(PQexec(bloqueio_, "rollback"));
    ASSERT_EQ(execucao.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Saida r = execucao.get();

    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    std::string linha;
    std::istringstream saida(r.saida);
    for (std::string l; std::getline(saida, l);)
        if (l.rfind("001 " + pdv_ + " exportação: ", 0) == 0) linha = l;
    EXPECT_NE(linha.find("setor 5"), std::string::npos) << r.saida;
    EXPECT_NE(linha.find("0 falhas, reconectado, "), std::string::npos) << r.saida;
    // The journal says why, in one line that names the PDV and ends in libpq's own words.
    const std::string aviso = "001 " + pdv_ + " PDV reconectado após a queda da conexão: ";
    const auto onde = r.erros.find(aviso);
    ASSERT_NE(onde, std::string::npos) << r.erros;
    const std::string motivo =
        r.erros.substr(onde + aviso.size(), r.erros.find('\n', onde) - onde - aviso.size());
    EXPECT_NE(motivo.find("server"), std::string::npos) << r.erros;
    EXPECT_EQ(readFile(pasta_.path() / "ValdrinoExportadorPDV.log"), "");
    EXPECT_EQ(pgtest::queryValue(pdv_, "select count(*) from setor"), "6");
}

}  // namespace
