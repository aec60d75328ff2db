// A PDV whose network path goes silent in the middle of a statement: the built program must
// end its run within the statement time-out, and a stop request must end it within seconds.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "ShellTestSupport.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"
#include "support/TcpProxy.h"

namespace {

using namespace shelltest;
using Clock = std::chrono::steady_clock;

class PdvSilencioso : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = CriaBancoCentral();
        pdv_ = pgtest::createSchemaDatabase("pdv");
        pgtest::execSql(central_,
                        "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                        "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
                        "values ('1', 1, '127.0.0.1', true, '" + pdv_ + "')");
        proxy_ = std::make_unique<pgtest::TcpProxy>(pgtest::cluster().host, pgtest::cluster().port);
    }
    void TearDown() override {
        programa_.reset();
        proxy_.reset();
        if (bloqueio_) PQfinish(bloqueio_);
        if (!pdv_.empty()) pgtest::dropDatabase(pdv_);
        if (!central_.empty()) pgtest::dropDatabase(central_);
    }

    // Starts an export with the PDV reached through the proxy.
    void inicia(int timeoutComando) {
        std::ofstream(pasta_.path() / "arquivo.ini")
            << "[bd]\nhost=127.0.0.1\nnome=" << central_ << "\n"
            << "[dadosbanco]\nsenha=\nporta=" << pgtest::cluster().port << "\ntimeout=5\n"
            << "[pdv]\nsenha=\nporta=" << proxy_->port() << "\ntimeout=2\ntimeoutcomando="
            << timeoutComando << "\n";
        programa_ = std::make_unique<ProgramaEmCurso>(
            pasta_.path(), std::vector<std::string>{"--export", "--dir", pasta_.path().string()});
        ASSERT_TRUE(programa_->iniciado());
    }

    std::string saida() const { return programa_->saida() + programa_->erros(); }

    // Holds a lock that the export's first PDV read waits for, and once the program waits on
    // it, silences the path: the server's own answer can no longer come back.
    void silenciaNoMeioDoComando() {
        bloqueio_ = PQconnectdb(pgtest::conninfo(pdv_).c_str());
        ASSERT_EQ(PQstatus(bloqueio_), CONNECTION_OK);
        PQclear(PQexec(bloqueio_, "begin; lock table caixa in access exclusive mode"));
        const auto limite = Clock::now() + std::chrono::seconds(60);
        while (pgtest::queryValue(pdv_, "select count(*) from pg_stat_activity where datname = '" +
                                            pdv_ + "' and wait_event_type = 'Lock'") == "0") {
            ASSERT_LT(Clock::now(), limite) << saida();
            ASSERT_TRUE(programa_->rodando()) << saida();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        proxy_->stopForwarding();
    }

    // Waits for the program to end, at most `limite`; returns how long it took.
    Clock::duration espera(Clock::time_point desde, std::chrono::seconds limite) {
        const std::optional<int> status = programa_->espera(limite - (Clock::now() - desde));
        if (!status)
            ADD_FAILURE() << "still running after " << limite.count() << " s";
        else
            EXPECT_NE(*status, -1) << "ended by a signal";
        return Clock::now() - desde;
    }

    std::string central_, pdv_;
    std::unique_ptr<pgtest::TcpProxy> proxy_;
    PGconn* bloqueio_ = nullptr;
    TempDir pasta_;
    std::unique_ptr<ProgramaEmCurso> programa_;
};

TEST_F(PdvSilencioso, TheRunEndsWithinTheStatementTimeout) {
    inicia(3);
    silenciaNoMeioDoComando();
    const auto desde = Clock::now();
    const auto levou = espera(desde, std::chrono::seconds(40));
    EXPECT_LT(levou, std::chrono::seconds(3 + 5 + 10));
    EXPECT_NE(readFile(pasta_.path() / "ValdrinoExportadorPDV.log").find("CarregaVersoes"),
              std::string::npos)
        << saida();
}

TEST_F(PdvSilencioso, AStopRequestEndsTheRunWithinSeconds) {
    inicia(600);
    silenciaNoMeioDoComando();
    const auto desde = Clock::now();
    programa_->sinal(SIGTERM);
    const auto levou = espera(desde, std::chrono::seconds(40));
    EXPECT_LT(levou, std::chrono::seconds(8)) << saida();
}

}  // namespace
