// A PDV whose network path goes silent in the middle of a statement: the built program must
// end its run within the statement time-out, and a stop request must end it within seconds.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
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
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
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
        const auto executavel =
            std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
            "ValdrinoExportadorPDV";
        const auto saida = pasta_.path() / "saida.txt";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("VEX_LOCK_DIR", pasta_.path().c_str(), 1);
            freopen(saida.c_str(), "w", stdout);
            freopen(saida.c_str(), "a", stderr);
            execl(executavel.c_str(), "ValdrinoExportadorPDV", "--export", "--dir",
                  pasta_.path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
    }

    // Holds a lock that the export's first PDV read waits for, and once the program waits on
    // it, silences the path: the server's own answer can no longer come back.
    void silenciaNoMeioDoComando() {
        bloqueio_ = PQconnectdb(pgtest::conninfo(pdv_).c_str());
        ASSERT_EQ(PQstatus(bloqueio_), CONNECTION_OK);
        PQclear(PQexec(bloqueio_, "begin; lock table caixa in access exclusive mode"));
        const auto limite = Clock::now() + std::chrono::seconds(60);
        while (pgtest::queryValue(pdv_, "select count(*) from pg_stat_activity where datname = '" +
                                            pdv_ + "' and wait_event_type = 'Lock'") == "0") {
            ASSERT_LT(Clock::now(), limite) << readFile(pasta_.path() / "saida.txt");
            int st = 0;
            ASSERT_EQ(waitpid(pid_, &st, WNOHANG), 0) << readFile(pasta_.path() / "saida.txt");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        proxy_->stopForwarding();
    }

    // Waits for the program to end, at most `limite`; returns how long it took.
    Clock::duration espera(Clock::time_point desde, std::chrono::seconds limite) {
        int st = 0;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (Clock::now() - desde > limite) {
                ADD_FAILURE() << "still running after " << limite.count() << " s";
                return Clock::now() - desde;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_ = 0;
        EXPECT_TRUE(WIFEXITED(st));
        return Clock::now() - desde;
    }

    std::string central_, pdv_;
    std::unique_ptr<pgtest::TcpProxy> proxy_;
    PGconn* bloqueio_ = nullptr;
    TempDir pasta_;
    pid_t pid_ = 0;
};

TEST_F(PdvSilencioso, TheRunEndsWithinTheStatementTimeout) {
    inicia(3);
    silenciaNoMeioDoComando();
    const auto desde = Clock::now();
    const auto levou = espera(desde, std::chrono::seconds(40));
    EXPECT_LT(levou, std::chrono::seconds(3 + 5 + 10));
    EXPECT_NE(readFile(pasta_.path() / "ValdrinoExportadorPDV.log").find("CarregaVersoes"),
              std::string::npos)
        << readFile(pasta_.path() / "saida.txt");
}

TEST_F(PdvSilencioso, AStopRequestEndsTheRunWithinSeconds) {
    inicia(600);
    silenciaNoMeioDoComando();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto desde = Clock::now();
    kill(pid_, SIGTERM);
    const auto levou = espera(desde, std::chrono::seconds(40));
    EXPECT_LT(levou, std::chrono::seconds(8)) << readFile(pasta_.path() / "saida.txt");
}

}  // namespace
