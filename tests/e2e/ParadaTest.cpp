// A stop request (SIGTERM, SIGINT) seen by the operator: the summary says which PDVs were cut
// short and how many sales still wait there, and the error log holds the stop once, as a stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "CicloFixture.h"

namespace e2e {
namespace {

// Entries of an error log: the label and the message of each, in order.
std::vector<std::pair<std::string, std::string>> EntradasDoLog(const std::string& log) {
    static const std::regex entrada(
        R"((.*?) \d{1,4}[/.-]\d{1,2}[/.-]\d{1,4} \d{1,2}:\d{2}:\d{2}:(.*)\n-{70}\n)");
    std::vector<std::pair<std::string, std::string>> r;
    for (std::sregex_iterator i(log.begin(), log.end(), entrada), fim; i != fim; ++i)
        r.emplace_back((*i)[1].str(), (*i)[2].str());
    return r;
}

class Parada : public CicloTest {
protected:
    void TearDown() override {
        trava_.disconnect();
        CicloTest::TearDown();
    }

    // Central takes PDV 1's first sale; every later one waits on a lock this test holds, so
    // that the stop finds a statement under way.
    void centralParaNaSegundaVenda() {
        pgtest::execSql(central_, R"(
            create function espera_do_teste() returns trigger language plpgsql as $$
            begin
                if exists (select 1 from venda) then
                    perform pg_advisory_xact_lock_shared(4242);
                end if;
                return new;
            end $$;
            create trigger espera_do_teste before insert on venda
                for each row execute function espera_do_teste();)");
        pgtest::pointAt(trava_, central_);
        trava_.exec("select pg_advisory_lock(4242)");
    }
    bool vendaEsperando() {
        return vc("select count(*) from pg_locks where locktype = 'advisory' and not granted") ==
               "1";
    }

    db::Connection trava_;
};

TEST_F(Parada, AStopDuringAnImportSaysInterruptedWithTheSalesStillWaiting) {
    struct Caso {
        const char* sinal;
        int numero;
        const char* jobs;  // side by side, or one PDV after another
    };
    for (const Caso& k : {Caso{"SIGTERM", SIGTERM, "2"}, Caso{"SIGINT", SIGINT, "1"}}) {
        SCOPED_TRACE(k.sinal);
        TearDown();
        pdvs_.clear();
        SetUp();
        vendasEmMassa(1, 200);
        centralParaNaSegundaVenda();
        escreveIni("[monitoramento]\narquivo=valdrino.prom\n");

        const auto programa = inicia({"--once", "--jobs", k.jobs});
        ASSERT_TRUE(programa->iniciado());
        ASSERT_TRUE(AteQue([&] { return vendaEsperando(); }));
        programa->sinal(k.numero);
        const Resultado r = aguarda(*programa);
        EXPECT_EQ(r.status, 3) << r.saida << r.erros;

        const std::string pendentes = vp(1, "select count(*) from venda where not sincronizado");
        EXPECT_EQ(pendentes, "199");
        const auto l = Linhas(r.saida);
        const std::string linha1 = LinhaQueComeca(l, "  001 ");
        EXPECT_TRUE(Contem(linha1, pendentes + " pendentes")) << r.saida;
        EXPECT_TRUE(linha1.ends_with(" interrompido")) << r.saida;
        // PDV 002 got no export in this cycle, whether or not its import came first.
        EXPECT_TRUE(LinhaQueComeca(l, "  002 ").ends_with(" interrompido")) << r.saida;
        EXPECT_TRUE(Contem(l.back(), k.sinal)) << r.saida;

        // The stop once, as a stop and in the tool's words; no statement it cancelled is a
        // failure of its own.
        const std::string log = logErros();
        const auto entradas = EntradasDoLog(log);
        ASSERT_EQ(entradas.size(), 1u) << log;
        EXPECT_TRUE(Contem(entradas[0].second, k.sinal)) << log;
        EXPECT_TRUE(Contem(entradas[0].second, "interromp")) << log;
        for (const std::string& s : {log, r.saida, r.erros}) {
            EXPECT_FALSE(Contem(s, "canceling statement")) << s;
            EXPECT_FALSE(Contem(s, "stop requested")) << s;
        }
        // A cycle the stop cut short is no cycle to monitor.
        EXPECT_FALSE(std::filesystem::exists(pasta_ / "valdrino.prom"));
        trava_.exec("select pg_advisory_unlock(4242)");
    }
}

TEST_F(Parada, TheServiceStoppedBetweenCyclesSaysSoInOneLine) {
    pgtest::execSql(central_, "update configuracao2 set temposincronismopdv = 600000");
    const auto programa = inicia({"--headless"});
    ASSERT_TRUE(programa->iniciado());
    ASSERT_TRUE(programa->aguardaSaida("Próximo ciclo: ", std::chrono::seconds(60)));
    programa->sinal(SIGTERM);
    const Resultado r = aguarda(*programa);
    EXPECT_EQ(r.status, 0) << r.saida << r.erros;
    const auto l = Linhas(r.saida);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.back(), "Parado por SIGTERM entre ciclos.") << r.saida;
    EXPECT_EQ(l[l.size() - 2].rfind("Próximo ciclo: ", 0), 0u) << r.saida;
    EXPECT_EQ(logErros(), "");
}

}  // namespace
}  // namespace e2e
