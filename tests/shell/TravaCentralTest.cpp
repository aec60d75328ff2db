// The run lock on the central database, seen through the built program: a run that another
// instance keeps from starting says so in one line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "ExecutavelRun.h"
#include "ShellTestSupport.h"
#include "config/Conexao.h"
#include "db/Connection.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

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

}  // namespace
