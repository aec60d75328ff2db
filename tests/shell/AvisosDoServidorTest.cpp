// What PostgreSQL servers say besides their answers, seen through the built program: the
// notices of scripts and triggers stay off the terminal, and a server that ends the session
// mid-run is told in the error log with the failure it causes, never as libpq's raw text.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ShellTestSupport.h"
#include "db/Connection.h"
#include "schema/AtualizaBanco.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

using namespace shelltest;
using Clock = std::chrono::steady_clock;

void SemTextoCruDoServidor(const std::string& texto) {
    for (const char* cru : {"WARNING:", "NOTICE:", "AVISO:", "NOTA:"})
        EXPECT_EQ(texto.find(cru), std::string::npos) << texto;
}

std::string Roster(const std::string& nomedb) {
    return "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
           "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
           "values ('1', 1, '127.0.0.1', true, '" + nomedb + "')";
}

class AvisosDoServidor : public ::testing::Test {
protected:
    void SetUp() override { central_ = CriaBancoCentral(); }
    void TearDown() override {
        if (!pdv_.empty()) pgtest::dropDatabase(pdv_);
        if (!central_.empty()) pgtest::dropDatabase(central_);
    }
    std::string log() { return readFile(pasta_.path() / "ValdrinoExportadorPDV.log"); }

    std::string central_, pdv_;
    TempDir pasta_;
};

TEST_F(AvisosDoServidor, NoticesAndWarningsOfTriggersStayOffTheTerminalAndOutOfTheLog) {
    pdv_ = pgtest::createSchemaDatabase("pdvaviso");
    pgtest::execSql(pdv_,
                    "create function avisa() returns trigger language plpgsql as $$ begin "
                    "raise notice 'nota do gatilho'; raise warning 'aviso do gatilho'; "
                    "return new; end $$;"
                    "create trigger avisa after insert or update on caixa for each row "
                    "execute function avisa()");
    pgtest::execSql(central_, Roster(pdv_));
    EscreveIni(pasta_.path(), central_, pgtest::cluster().port, pgtest::cluster().port);

    const Saida r = RodaPrograma(pasta_.path(), {"--export", "--dir", pasta_.path().string()});
    EXPECT_EQ(r.status, 0) << r.saida << r.erros << log();
    EXPECT_NE(r.saida.find(" exportação: "), std::string::npos) << r.saida;
    ASSERT_EQ(pgtest::queryValue(pdv_, "select count(*) from caixa"), "1");
    SemTextoCruDoServidor(r.saida + r.erros);
    EXPECT_EQ((r.saida + r.erros).find("do gatilho"), std::string::npos) << r.saida << r.erros;
    EXPECT_EQ(log(), "");
}

// The PDV's server stopped in immediate mode while the run waits on it: each session gets
// "terminating connection due to immediate shutdown command" just before the server drops it.
TEST_F(AvisosDoServidor, AServerStoppedMidRunIsToldInTheLogWithTheFailureNotPrintedRaw) {
    pgtest::OwnCluster servidorPdv({});
    const std::string banco = "pdvparado";
    servidorPdv.execSql("postgres", "create database " + banco);
    servidorPdv.execSql(banco, pgtest::baseSchemaSql());
    {
        db::Connection c;
        c.setServer(servidorPdv.info().host);
        c.setPort(servidorPdv.info().port);
        c.setUsername(servidorPdv.info().user);
        c.setDatabase(banco);
        pdv::AtualizaBanco(c);
    }
    pgtest::execSql(central_, Roster(banco));
    EscreveIni(pasta_.path(), central_, pgtest::cluster().port, servidorPdv.info().port);

    // The run's first read on the PDV waits for this lock.
    using Conexao = std::unique_ptr<PGconn, decltype(&PQfinish)>;
    auto conecta = [&] {
        Conexao c(PQconnectdb(servidorPdv.conninfo(banco).c_str()), &PQfinish);
        PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
        return c;
    };
    Conexao bloqueio = conecta(), observador = conecta();
    ASSERT_EQ(PQstatus(bloqueio.get()), CONNECTION_OK);
    ASSERT_EQ(PQstatus(observador.get()), CONNECTION_OK);
    PQclear(PQexec(bloqueio.get(), "begin; lock table caixa in access exclusive mode"));
    ProgramaEmCurso run(pasta_.path(), {"--export", "--dir", pasta_.path().string()});
    ASSERT_TRUE(run.iniciado());
    const std::string espera = "select count(*) from pg_stat_activity where datname = '" + banco +
                               "' and wait_event_type = 'Lock'";
    auto esperando = [&] {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(observador.get(), espera.c_str()),
                                                        &PQclear);
        return PQresultStatus(r.get()) == PGRES_TUPLES_OK &&
               std::string(PQgetvalue(r.get(), 0, 0)) != "0";
    };
    const auto limite = Clock::now() + std::chrono::seconds(60);
    while (!esperando()) {
        ASSERT_LT(Clock::now(), limite) << run.saida() << run.erros();
        ASSERT_TRUE(run.rodando()) << run.saida() << run.erros();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    servidorPdv.stopImmediately();
    const std::optional<int> status = run.espera(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << run.saida() << run.erros();
    EXPECT_EQ(*status, 1) << run.saida() << run.erros();
    SemTextoCruDoServidor(run.saida() + run.erros());
    // The failure it caused is logged, with what the server said before it went.
    EXPECT_NE(log().find("terminating connection due to immediate shutdown command"),
              std::string::npos)
        << log();
}

}  // namespace
