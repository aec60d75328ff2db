// The reads one cycle shares between its workers: how often the server runs a statement (each
// run draws one value of a sequence), and what the datasets opened on shared rows show.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/Connection.h"
#include "db/Query.h"
#include "motor/LeiturasDoCiclo.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"

namespace {

const char* const kLeitura =
    "select nextval('leituras') as n, :x::int as x, 1.5::numeric as f, 'a'::text as s, "
    "true as b, timestamp '2024-05-01 10:00' as t";

class LeiturasDoCiclo : public ::testing::Test {
protected:
    void SetUp() override {
        banco_ = pgtest::createDatabase("leituras");
        pgtest::execSql(banco_, "create sequence leituras");
    }
    void TearDown() override { pgtest::dropDatabase(banco_); }

    // Times the server ran the statement.
    int leiturasNoServidor() {
        return std::stoi(pgtest::queryValue(
            banco_, "select case when is_called then last_value else 0 end from leituras"));
    }

    std::unique_ptr<db::Connection> conexao() {
        auto c = std::make_unique<db::Connection>();
        pgtest::pointAt(*c, banco_);
        return c;
    }

    std::string banco_;
};

struct Caso {
    const char* nome;
    int pdvs;
    std::size_t limite;
    std::vector<int> aberturas;  // the parameter of each open, one after another
    int leituras;                // expected runs on the server
};

TEST_F(LeiturasDoCiclo, OpensOneAfterAnotherReadAsOftenAsTheyMust) {
    const std::vector<Caso> casos = {
        {"the same values are read once", 4, pdv::LeiturasDoCiclo::kLimitePadrao, {1, 1, 1}, 1},
        {"other values are another read", 4, pdv::LeiturasDoCiclo::kLimitePadrao, {1, 2, 1, 2}, 2},
        {"rows every PDV took are let go", 2, pdv::LeiturasDoCiclo::kLimitePadrao, {1, 1, 1}, 2},
        {"past the limit the oldest go", 4, 1, {1, 2, 1}, 3},
        {"within the limit nothing goes", 4, 1u << 20, {1, 2, 1, 2}, 2},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        pgtest::execSql(banco_, "alter sequence leituras restart");
        pdv::LeiturasDoCiclo leituras(c.pdvs, c.limite);
        auto conn = conexao();
        for (int x : c.aberturas) {
            db::Query q(*conn, "Q");
            q.setSql(kLeitura);
            q.param("x").setInteger(x);
            leituras.leAtravesDe(q);
            q.open();
            ASSERT_EQ(q.recordCount(), 1);
            EXPECT_EQ(q.fieldByName("x").asInteger(), x);
        }
        EXPECT_EQ(leiturasNoServidor(), c.leituras);
        EXPECT_EQ(leituras.lidas(), static_cast<std::size_t>(c.leituras));
        EXPECT_EQ(leituras.servidas(), c.aberturas.size() - static_cast<std::size_t>(c.leituras));
    }
}

TEST_F(LeiturasDoCiclo, SharedRowsOpenAsTheirOwnReadWouldAndStayTheirsToEdit) {
    auto conn = conexao();
    db::Query proprio(*conn, "Q");
    proprio.setSql(kLeitura);
    proprio.param("x").setInteger(7);
    proprio.open();

    pdv::LeiturasDoCiclo leituras(3);
    db::Query a(*conn, "Q"), b(*conn, "Q");
    for (db::Query* q : {&a, &b}) {
        q->setSql(kLeitura);
        q->param("x").setInteger(7);
        leituras.leAtravesDe(*q);
        q->open();
    }
    ASSERT_EQ(a.fields().size(), proprio.fields().size());
    for (std::size_t i = 0; i < proprio.fields().size(); ++i) {
        SCOPED_TRACE(proprio.fields()[i].name());
        EXPECT_EQ(a.fields()[i].name(), proprio.fields()[i].name());
        EXPECT_EQ(a.fields()[i].type(), proprio.fields()[i].type());
        if (proprio.fields()[i].name() != "n") {
            EXPECT_EQ(a.fields()[i].asString(), proprio.fields()[i].asString());
        }
    }
    EXPECT_EQ(a.fieldByName("n").asInteger(), b.fieldByName("n").asInteger());
    // A change in one dataset is not seen by another that took the same rows.
    a.edit();
    a.fieldByName("s").setString("mudado");
    a.post();
    EXPECT_EQ(a.fieldByName("s").asString(), "mudado");
    EXPECT_EQ(b.fieldByName("s").asString(), "a");
}

// Workers on connections of their own asking at once: the statement runs once while the others
// wait for it; a read that fails is raised to the worker that made it alone, and the next one
// reads for itself (the first run divides by zero, later ones do not).
TEST_F(LeiturasDoCiclo, WorkersAskingAtOnceWaitForTheOneReadAndAFailureStaysWithItsReader) {
    struct Caso {
        const char* nome;
        const char* sql;
        int falhas;
        int leituras;
    };
    const Caso casos[] = {
        {"one read for all", "select nextval('leituras') as n, pg_sleep(0.3)::text as p", 0, 1},
        {"a failed read is read again",
         "select 1 / (nextval('leituras') - 1) as n, pg_sleep(0.3)::text as p", 1, 2},
    };
    constexpr int kWorkers = 4;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        pgtest::execSql(banco_, "alter sequence leituras restart");
        pdv::LeiturasDoCiclo leituras(kWorkers);
        std::vector<std::unique_ptr<db::Connection>> conexoes;
        for (int i = 0; i < kWorkers; ++i) conexoes.push_back(conexao());
        std::atomic<int> falhas{0}, prontos{0};
        std::vector<std::string> valores(kWorkers);
        std::vector<std::thread> workers;
        for (int i = 0; i < kWorkers; ++i)
            workers.emplace_back([&, i] {
                db::Query q(*conexoes[static_cast<std::size_t>(i)], "Q");
                q.setSql(c.sql);
                ++prontos;
                while (prontos < kWorkers) std::this_thread::yield();
                try {
                    leituras.leAtravesDe(q);
                    q.open();
                    valores[static_cast<std::size_t>(i)] = q.fieldByName("n").asString();
                } catch (const std::exception&) {
                    ++falhas;
                }
            });
        for (std::thread& t : workers) t.join();
        EXPECT_EQ(falhas.load(), c.falhas);
        EXPECT_EQ(leiturasNoServidor(), c.leituras);
        int comValor = 0;
        for (const std::string& v : valores)
            if (!v.empty()) {
                ++comValor;
                EXPECT_EQ(v, "1");
            }
        EXPECT_EQ(comValor, kWorkers - c.falhas);
    }
}

}  // namespace
