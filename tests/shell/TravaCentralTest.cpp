// The run lock on the central database, seen through the built program: a run that another
// instance keeps from starting says so in one line, and the lock of a holder whose path to
// the server went silent frees within a minute and a half.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ShellTestSupport.h"
#include "db/Connection.h"
#include "motor/Conexao.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"
#include "support/TcpProxy.h"

namespace {

using namespace shelltest;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Lines of `texto` that contain `trecho`.
int LinhasCom(const std::string& texto, const std::string& trecho) {
    int n = 0;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        if (texto.substr(inicio, fim - inicio).find(trecho) != std::string::npos) ++n;
        inicio = fim + 1;
    }
    return n;
}

int Ocorrencias(const std::string& texto, const std::string& trecho) {
    int n = 0;
    for (std::size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1))
        ++n;
    return n;
}

class TravaCentral : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = CriaBancoCentral();
        pdv_ = pgtest::createSchemaDatabase("pdvtrava");
        pgtest::execSql(central_,
                        "insert into modeloserie (codmodeloserie, modelo) values (1, '65');"
                        "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
                        "values ('1', 1, '127.0.0.1', true, '" + pdv_ + "')");
    }
    void TearDown() override {
        if (!pdv_.empty()) pgtest::dropDatabase(pdv_);
        if (!central_.empty()) pgtest::dropDatabase(central_);
    }

    // The backend that holds the run lock on the central database, or "" when none does.
    std::string detentor() {
        const long long chave = pdv::kChaveTravaSincronismo;
        const auto linhas = pgtest::queryRows(
            central_, "select pid::text from pg_locks where locktype = 'advisory' and granted "
                      "and objsubid = 1 and classid = " + std::to_string(chave >> 32) +
                          " and objid = " + std::to_string(chave & 0xffffffffLL));
        return linhas.empty() ? "" : linhas[0][0].value_or("");
    }
    // When that backend last received a statement.
    std::string ultimoComando(const std::string& pid) {
        return pgtest::queryValue(central_, "select coalesce(query_start::text, '') from "
                                            "pg_stat_activity where pid = " + pid);
    }
    std::string exportacoes() {
        return pgtest::queryValue(central_,
                                  "select count(*) from caixa where datahoraexportacao is not null");
    }

    std::string central_, pdv_;
};

// Whether the one-shot modes or the service ask for it, a run another instance holds never
// starts: no summary of PDVs, one line that says why on each stream.
TEST_F(TravaCentral, ARefusedRunSaysWhyInOneLineAndPrintsNoSummary) {
    db::Connection outra;
    pgtest::pointAt(outra, central_);
    outra.exec("select pg_advisory_lock($1::bigint)",
               {std::to_string(pdv::kChaveTravaSincronismo)});
    const std::string recusa = pdv::kMensagemOutraInstanciaSincronizando;
    auto confere = [&](const std::string& saida, const std::string& erros) {
        EXPECT_EQ(LinhasCom(saida, recusa), 1) << saida;
        EXPECT_EQ(LinhasCom(erros, recusa), 1) << erros;
        EXPECT_EQ(saida.find("Resumo do ciclo"), std::string::npos) << saida;
        EXPECT_EQ(saida.find("nenhum PDV"), std::string::npos) << saida;
        EXPECT_EQ(exportacoes(), "0");
    };
    for (const char* modo : {"--once", "--export"}) {
        SCOPED_TRACE(modo);
        TempDir pasta;
        EscreveIni(pasta.path(), central_, pgtest::cluster().port, pgtest::cluster().port);
        const Saida r = RodaPrograma(pasta.path(), {modo, "--dir", pasta.path().string()});
        EXPECT_EQ(r.status, 2) << r.saida << r.erros;
        confere(r.saida, r.erros);
    }
    {
        SCOPED_TRACE("--headless");
        TempDir pasta;
        EscreveIni(pasta.path(), central_, pgtest::cluster().port, pgtest::cluster().port);
        ProgramaEmCurso servico(pasta.path(), {"--headless", "--dir", pasta.path().string()});
        ASSERT_TRUE(servico.iniciado());
        const auto limite = Clock::now() + seconds(30);
        while (servico.saida().find("Próximo ciclo: ") == std::string::npos) {
            ASSERT_LT(Clock::now(), limite) << servico.saida() << servico.erros();
            ASSERT_TRUE(servico.rodando()) << servico.saida() << servico.erros();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        servico.sinal(SIGTERM);
        ASSERT_TRUE(servico.espera(seconds(30)).has_value());
        confere(servico.saida(), servico.erros());
    }
}

// The holder reaches the central server through a relay that goes silent mid-run without
// closing anything, as a hung middlebox or a workstation that lost its power does: keepalive
// probes still get their answer from the relay's side. The server must end the holder's
// session on its own, so that a second instance starts its run.
TEST_F(TravaCentral, AHolderBehindASilentPathLosesTheLockWithinNinetySeconds) {
    pgtest::TcpProxy rele(pgtest::cluster().host, pgtest::cluster().port);
    TempDir pastaDetentor, pastaSegunda;
    EscreveIni(pastaDetentor.path(), central_, rele.port(), pgtest::cluster().port);
    EscreveIni(pastaSegunda.path(), central_, pgtest::cluster().port, pgtest::cluster().port);

    // The holder's first read on the PDV waits for this lock, which keeps it in its run.
    std::unique_ptr<PGconn, decltype(&PQfinish)> bloqueio(
        PQconnectdb(pgtest::conninfo(pdv_).c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(bloqueio.get()), CONNECTION_OK);
    PQclear(PQexec(bloqueio.get(), "begin; lock table caixa in access exclusive mode"));

    ProgramaEmCurso detentorRun(pastaDetentor.path(),
                                {"--export", "--dir", pastaDetentor.path().string()});
    ASSERT_TRUE(detentorRun.iniciado());
    auto limite = Clock::now() + seconds(60);
    while (pgtest::queryValue(pdv_, "select count(*) from pg_stat_activity where datname = '" +
                                        pdv_ + "' and wait_event_type = 'Lock'") == "0") {
        ASSERT_LT(Clock::now(), limite) << detentorRun.saida() << detentorRun.erros();
        ASSERT_TRUE(detentorRun.rodando()) << detentorRun.saida() << detentorRun.erros();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string sessao = detentor();
    ASSERT_NE(sessao, "");

    // While the path works, the holder keeps its session busy enough for the server to keep it.
    const std::string primeiro = ultimoComando(sessao);
    limite = Clock::now() + seconds(40);
    while (ultimoComando(sessao) == primeiro && Clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(ultimoComando(sessao), primeiro) << "the lock's session heard nothing from its holder";
    EXPECT_EQ(detentor(), sessao);

    rele.stopForwarding();
    const auto silencio = Clock::now();

    // The server still counts the silent session as the holder.
    const Saida recusada =
        RodaPrograma(pastaSegunda.path(), {"--export", "--dir", pastaSegunda.path().string()});
    ASSERT_EQ(recusada.status, 2) << recusada.saida << recusada.erros;
    ASSERT_NE(recusada.erros.find(pdv::kMensagemOutraInstanciaSincronizando), std::string::npos)
        << recusada.erros;

    while (!detentor().empty()) {
        ASSERT_LT(Clock::now() - silencio, seconds(90)) << "the lock is still held";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The holder, still running, lost the lock: stopped, its log says so once.
    detentorRun.sinal(SIGTERM);
    ASSERT_TRUE(detentorRun.espera(seconds(60)).has_value());
    const std::string logDetentor = readFile(pastaDetentor.path() / "ValdrinoExportadorPDV.log");
    EXPECT_EQ(Ocorrencias(logDetentor, pdv::kMensagemTravaPerdida), 1) << logDetentor;
    EXPECT_NE(logDetentor.find("TravaSincronismo "), std::string::npos) << logDetentor;

    PQclear(PQexec(bloqueio.get(), "rollback"));
    const auto inicio = Clock::now() - silencio;
    const Saida r =
        RodaPrograma(pastaSegunda.path(), {"--export", "--dir", pastaSegunda.path().string()});
    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    EXPECT_NE(r.saida.find(" exportação: "), std::string::npos) << r.saida;
    EXPECT_EQ(exportacoes(), "1");
    EXPECT_LT(inicio, seconds(90));
}

}  // namespace
