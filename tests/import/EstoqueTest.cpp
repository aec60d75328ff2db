// Stock, production, lot and payment clean-up effects on the central database.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "VendaFixture.h"
#include "db/Connection.h"
#include "import/Estoque.h"
#include "support/PgCluster.h"

namespace {

using vendatest::VendaFixture;

// Fixture for the stock tests. Every item these helpers make belongs to central sale 1, which
// SetUp inserts after the base fixture and cadastroBasico.
class EstoqueTest : public VendaFixture {
protected:
    void SetUp() override {
        VendaFixture::SetUp();
        cadastroBasico();
        central("insert into venda (codvenda, numeronf, codcaixa) values (1, 1, 1)");
    }

    // A central item of sale 1; returns its sequencia.
    int item(int codproduto, double quantidade, int codbaixar = 0, double quantidadeproduto = 0,
             bool naoalteraestoque = false) {
        // Each item goes into sale 1 with codprodutovenda 1. std::to_string renders 1.5 as
        // "1.500000", which the insert takes as a number. The new sequencia comes back from the
        // returning clause as text.
        return std::stoi(vc(
            "insert into produtovenda (codvenda, codprodutovenda, codproduto, quantidade, "
            "codbaixar, quantidadeproduto, naoalteraestoque) values (1, 1, " +
            std::to_string(codproduto) + ", " + std::to_string(quantidade) + ", " +
            std::to_string(codbaixar) + ", " + std::to_string(quantidadeproduto) + ", " +
            (naoalteraestoque ? "true" : "false") + ") returning sequencia"));
    }
    // Casting to text and mapping NULL to "<null>" lets a NULL be told apart from false or empty.
    // A boolean cast to text reads "true"/"false", whereas a plain boolean column from
    // linhasCentral reads "t"/"f".
    std::string campoItem(int sequencia, const std::string& campo) {
        return vc("select coalesce(" + campo + "::text, '<null>') from produtovenda where "
                  "sequencia = " + std::to_string(sequencia));
    }
    // Reads the item's stored fields back from the database rather than trusting the caller, so
    // the decrease sees exactly what the row holds.
    void baixa(int s) {
        pdv::BaixaEstoqueProdutoVenda(sessao(), std::stoi(campoItem(s, "codproduto")),
                                      std::stoi(campoItem(s, "codbaixar")),
                                      std::stod(campoItem(s, "quantidade")),
                                      std::stod(campoItem(s, "quantidadeproduto")), s, 1);
    }
    // A decrease that made no production leaves codproducao NULL, which is passed as 0. The
    // argument order differs from baixa: sequencia comes first, and quantidadeproduto comes before
    // quantidade.
    void volta(int s) {
        const std::string k = campoItem(s, "codproducao");
        pdv::VoltaEstoqueProdutoVenda(sessao(), s, std::stoi(campoItem(s, "codproduto")),
                                      k == "<null>" ? 0 : std::stoi(k),
                                      std::stoi(campoItem(s, "codbaixar")),
                                      std::stod(campoItem(s, "quantidadeproduto")),
                                      std::stod(campoItem(s, "quantidade")));
    }
    // Stock differences against the fixture's 100 main / 50 secondary, "cod:main/secondary".
    std::map<int, std::string> movimentos() {
        // An empty result means every product is back at 100 main and 50 secondary. For example,
        // selling 1.5 of product 7 from the secondary stock gives {7: "0/-1.5"}.
        std::map<int, std::string> out;
        for (const auto& r : linhasCentral(
                 "select codproduto, quantidade - 100, quantidadeestoquesecundario - 50 "
                 "from produto order by codproduto")) {
            // Products left exactly at the fixture values are skipped, so only moved stock shows
            // up.
            if (*r[1] == "0" && *r[2] == "0") continue;
            out[std::stoi(*r[0])] = *r[1] + "/" + *r[2];
        }
        return out;
    }
};

// Each case starts from the same stock and no items, then checks three things after one decrease:
// which product and which stock moved, the item's marks, and that no production was made.
TEST_F(EstoqueTest, DecreaseTakesTheRightStockAndMarksTheItem) {
    struct Caso {
        const char* nome;
        bool composicaoAutomatica;
        int produto;
        double quantidade;
        int codbaixar;
        double quantidadeproduto;
        std::map<int, std::string> esperado;
        // The expected text of the item's estoquesecundario mark after the decrease.
        const char* estoquesecundario;
    };
    // With a codbaixar, the other product moves by quantidadeproduto rather than by quantidade:
    // selling 1 of product 2 takes 4 from product 3. A codbaixar also wins over the composite
    // setting. A secondary-stock product sends even its codbaixar product's decrease to the
    // secondary stock.
    const Caso casos[] = {
        {"plain product", true, 1, 2, 0, 0, {{1, "-2/0"}}, "false"},
        {"codbaixar moves the other product", true, 2, 1, 3, 4, {{3, "-4/0"}}, "false"},
        {"composite with the setting off", false, 4, 3, 0, 0, {{4, "-3/0"}}, "false"},
        {"composite, setting off, codbaixar", false, 4, 3, 3, 2, {{3, "-2/0"}}, "false"},
        {"composite without components", true, 8, 3, 0, 0, {{8, "-3/0"}}, "false"},
        {"secondary stock", true, 7, 1.5, 0, 0, {{7, "0/-1.5"}}, "true"},
        {"codbaixar of a secondary-stock product", true, 7, 1, 3, 2, {{3, "0/-2"}}, "true"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The reset runs inside the loop, so the previous case's stock and items never leak into
        // the next one.
        central("update produto set quantidade = 100, quantidadeestoquesecundario = 50;"
                "delete from produtovenda; update configuracao set "
                "utilizabaixaautomaticacomposicao = " +
                std::string(c.composicaoAutomatica ? "true" : "false"));
        const int s = item(c.produto, c.quantidade, c.codbaixar, c.quantidadeproduto);
        baixa(s);
        EXPECT_EQ(movimentos(), c.esperado);
        EXPECT_EQ(campoItem(s, "baixouestoque"), "true");
        EXPECT_EQ(campoItem(s, "estoquesecundario"), c.estoquesecundario);
        EXPECT_EQ(campoItem(s, "codproducao"), "<null>");
        EXPECT_EQ(vc("select count(*) from producao"), "0");
    }
}

TEST_F(EstoqueTest, CompositeSaleProducesAndItsReturnUndoesTheProduction) {
    // Component 6 sells from the secondary stock: its share goes there and comes back there.
    central("update produto set venderestoquesecundario = true where codproduto = 6");
    const int s = item(4, 3);
    baixa(s);

    EXPECT_EQ(movimentos(), (std::map<int, std::string>{{5, "-1.5/0"}, {6, "0/-6"}}));
    // Comparing the date on the server keeps the check independent of the client's clock. The
    // boolean comes back as "t".
    const auto producao = linhasCentral(
        "select codproducao, qtdproducao, status, codprodutogerado, codvenda, data = "
        "current_date from producao");
    ASSERT_EQ(producao.size(), 1u);
    EXPECT_EQ(*producao[0][1], "3");
    EXPECT_EQ(*producao[0][2], "Produzido");
    EXPECT_EQ(*producao[0][3], "4");
    EXPECT_EQ(*producao[0][4], "1");
    EXPECT_EQ(*producao[0][5], "t");
    // The item points at its production through codproducao, which is how the return later finds
    // it.
    EXPECT_EQ(campoItem(s, "codproducao"), *producao[0][0]);
    EXPECT_EQ(campoItem(s, "estoquesecundario"), "false");
    const auto componentes = linhasCentral(
        "select codprodutoproducao, quantidadeunt, quantidadetot, estoquesecundario from "
        "producaoproduto where codproducao = " + *producao[0][0] + " order by codprodutoproducao");
    ASSERT_EQ(componentes.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{*componentes[0][0], *componentes[0][1],
                                        *componentes[0][2], *componentes[0][3]}),
              (std::vector<std::string>{"5", "0.5", "1.5", "f"}));
    EXPECT_EQ((std::vector<std::string>{*componentes[1][0], *componentes[1][1],
                                        *componentes[1][2], *componentes[1][3]}),
              (std::vector<std::string>{"6", "2", "6", "t"}));

    // The component stops selling from the secondary stock before the return.
    central("update produto set venderestoquesecundario = false where codproduto = 6");
    // Stock comes back empty-handed only if component 6's 6 units return to the secondary stock,
    // as its component row recorded, even though the product no longer sells from there.
    volta(s);
    EXPECT_TRUE(movimentos().empty());
    EXPECT_EQ(vc("select count(*) from producao"), "0");
    EXPECT_EQ(vc("select count(*) from producaoproduto"), "0");
    EXPECT_EQ(campoItem(s, "codproducao"), "<null>");
    EXPECT_EQ(campoItem(s, "voltouestoque"), "true");
}

// Product 7 sells from the secondary stock: 50 - 1.5 = 48.5. Its return still goes to the
// secondary stock after the product is switched off it, following the item's mark. A codbaixar
// item then returns its 4 to product 3.
TEST_F(EstoqueTest, ReturnGoesToTheStockTheDecreaseUsed) {
    const int s = item(7, 1.5);
    baixa(s);
    EXPECT_EQ(estoque(7, true), 48.5);
    central("update produto set venderestoquesecundario = false where codproduto = 7");
    volta(s);
    EXPECT_TRUE(movimentos().empty());

    const int b = item(2, 1, 3, 4);
    baixa(b);
    volta(b);
    EXPECT_TRUE(movimentos().empty());
    EXPECT_EQ(campoItem(b, "voltouestoque"), "true");
}

// Only when both settings are on is an item marked naoalteraestoque left out of the return. In
// that case stock stays at 100 and voltouestoque stays NULL. Every other combination adds 2 (100
// to 102) and marks the item, even though it never went through a decrease.
TEST_F(EstoqueTest, RestaurantModeKeepsItemsThatDoNotAlterStock) {
    struct Caso {
        bool utilizar, restaurante, naoAltera, devolve;
    };
    const Caso casos[] = {{true, true, true, false},
                          {true, false, true, true},
                          {false, true, true, true},
                          {true, true, false, true}};
    for (const auto& c : casos) {
        // The flags print as digits, so the first case traces as "111".
        SCOPED_TRACE(::testing::Message() << c.utilizar << c.restaurante << c.naoAltera);
        central(std::string("delete from produtovenda; update produto set quantidade = 100;") +
                "update configuracao set utilizarbaixaestoquerestaurante = " +
                (c.utilizar ? "true" : "false") + ", restaurante = " +
                (c.restaurante ? "true" : "false"));
        const int s = item(1, 2, 0, 0, c.naoAltera);
        volta(s);
        EXPECT_EQ(estoque(1), c.devolve ? 102 : 100);
        EXPECT_EQ(campoItem(s, "voltouestoque"), c.devolve ? "true" : "<null>");
    }
}

// Item s holds 2 from lot 1 and 1 from lot 2, and the other item holds 5 from lot 1. The return
// gives back only s's shares: lot 1 goes from 10 to 12 and lot 2 from 20 to 21. Both of s's
// allocations become cancelled/returned, while the other item's allocation and its 5 are
// untouched.
TEST_F(EstoqueTest, ReturnCancelsTheItemsLotAllocations) {
    const int s = item(1, 3);
    const int outro = item(1, 1);
    central("insert into loteproduto (codloteproduto, codproduto, quantidadelote) values "
            "(1, 1, 10), (2, 1, 20);"
            "insert into loteprodutovendanf (sequenciaprodutovenda, codproduto, codloteproduto, "
            "qlote, codvenda) values (" + std::to_string(s) + ", 1, 1, 2, 1), (" +
            std::to_string(s) + ", 1, 2, 1, 1), (" + std::to_string(outro) + ", 1, 1, 5, 1)");
    volta(s);
    EXPECT_EQ(vc("select string_agg(codloteproduto || '=' || quantidadelote, ',' order by "
                 "codloteproduto) from loteproduto"),
              "1=12,2=21");
    EXPECT_EQ(vc("select string_agg(cancelado || '/' || voltouestoque, ',' order by "
                 "codloteprodutovendanf) from loteprodutovendanf"),
              "true/true,true/true,false/false");
}

// The trigger refuses every lot update. The product's stock still returns (100 + 3 = 103) and the
// item is marked. The allocation is cancelled but not marked returned, the lot stays at 10, and
// the log names the step and carries the server's message.
TEST_F(EstoqueTest, FailedLotReturnIsLoggedAndTheAllocationOnlyCancelled) {
    const int s = item(1, 3);
    central(R"(
        insert into loteproduto (codloteproduto, codproduto, quantidadelote) values (1, 1, 10);
        insert into loteprodutovendanf (sequenciaprodutovenda, codproduto, codloteproduto,
            qlote, codvenda) values ()" + std::to_string(s) + R"(, 1, 1, 2, 1);
        create function falha_lote() returns trigger language plpgsql as
            $$ begin raise exception 'lote bloqueado'; end $$;
        create trigger falha_lote before update on loteproduto
            for each row execute function falha_lote();
    )");
    volta(s);
    EXPECT_EQ(estoque(1), 103);
    EXPECT_EQ(campoItem(s, "voltouestoque"), "true");
    EXPECT_EQ(vc("select cancelado || '/' || voltouestoque from loteprodutovendanf"),
              "true/false");
    EXPECT_EQ(vc("select quantidadelote from loteproduto"), "10");
    EXPECT_NE(log().find("VoltaQuantidadeLote"), std::string::npos);
    EXPECT_NE(log().find("lote bloqueado"), std::string::npos);
}

// The trigger refuses only component 6's row, after the production and component 5's row were
// written. The exception must leave none of them, nor any stock move or item mark.
TEST_F(EstoqueTest, FailurePartWayLeavesNothingAppliedAndARepeatAppliesOnce) {
    const int s = item(4, 3);
    // The second component's row fails after the production and the first component went in.
    central(R"(
        create function falha_componente() returns trigger language plpgsql as
            $$ begin if new.codprodutoproducao = 6 then raise exception 'componente 6';
               end if; return new; end $$;
        create trigger falha_componente before insert on producaoproduto
            for each row execute function falha_componente();
    )");
    EXPECT_THROW(baixa(s), std::exception);
    EXPECT_TRUE(movimentos().empty());
    EXPECT_EQ(vc("select count(*) from producao"), "0");
    EXPECT_EQ(vc("select count(*) from producaoproduto"), "0");
    EXPECT_EQ(campoItem(s, "baixouestoque"), "false");
    EXPECT_EQ(campoItem(s, "codproducao"), "<null>");

    // With the trigger gone, the same item decreases exactly once. Product 6 sells from the main
    // stock here, so both components show up as main-stock moves.
    central("drop trigger falha_componente on producaoproduto");
    baixa(s);
    EXPECT_EQ(movimentos(), (std::map<int, std::string>{{5, "-1.5/0"}, {6, "-6/0"}}));

    // The same for a return whose production cannot be deleted.
    central(R"(
        create function falha_producao() returns trigger language plpgsql as
            $$ begin raise exception 'producao presa'; end $$;
        create trigger falha_producao before delete on producao
            for each row execute function falha_producao();
    )");
    // A return that cannot delete the production throws and keeps the decrease whole: stock,
    // component rows, the production link, and no voltouestoque mark.
    EXPECT_THROW(volta(s), std::exception);
    EXPECT_EQ(movimentos(), (std::map<int, std::string>{{5, "-1.5/0"}, {6, "-6/0"}}));
    EXPECT_EQ(vc("select count(*) from producaoproduto"), "2");
    EXPECT_EQ(campoItem(s, "voltouestoque"), "<null>");
    EXPECT_NE(campoItem(s, "codproducao"), "<null>");
}

// For sale 1, only payment 11 is both open and of a form of payment the central has. Its
// receivable, cheque and cash-book entry are deleted, and its exchange coupon goes back to 'Não
// Utilizado'. Rows pairing sale 2 with payment 11, and payment 14's coupon, stay.
TEST_F(EstoqueTest, PaymentCleanUpTouchesOnlyOpenPaymentsOfTheSale) {
    // 11 open, 12 already cancelled, 13 with a form of payment the central lacks; 14 belongs
    // to another sale but its receivable names sale 1.
    central(R"(
        insert into venda (codvenda, numeronf, codcaixa) values (2, 2, 1);
        insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, codformapagamento,
            cancelado) values (11, 1, 1, false), (12, 1, 1, true), (13, 1, 99, false),
            (14, 2, 1, false);
        insert into contasareceber (codcontasarecebeer, codvenda, codpgtomovimentoecf, documento)
            values (1, 1, 11, 'a'), (2, 1, 12, 'b'), (3, 1, 13, 'c'), (4, 2, 11, 'd');
        insert into cheque (codcheque, codvenda, codpgtomovimentoecf) values
            (1, 1, 11), (2, 1, 12), (3, 1, 13), (4, 2, 11);
        insert into livrocaixa (codpgtomovimentoecf, valor) values (11, 1), (12, 1), (13, 1);
        insert into cupomdetroca (codpgtomovimentoecf, status) values
            (11, 'Utilizado'), (12, 'Utilizado'), (14, 'Utilizado');
    )");
    pdv::CancelaPagamentosVenda(sessao(), 1);
    EXPECT_EQ(vc("select string_agg(codcontasarecebeer::text, ',' order by codcontasarecebeer) from contasareceber"),
              "2,3,4");
    EXPECT_EQ(vc("select string_agg(codcheque::text, ',' order by codcheque) from cheque"), "2,3,4");
    EXPECT_EQ(vc("select string_agg(codpgtomovimentoecf::text, ',' order by codpgtomovimentoecf) from livrocaixa"),
              "12,13");
    EXPECT_EQ(vc("select string_agg(codpgtomovimentoecf || '=' || status, ',' order by codpgtomovimentoecf) from "
                 "cupomdetroca"),
              "11=Não Utilizado,12=Utilizado,14=Utilizado");
    // The payments themselves are not deleted; all four rows remain.
    EXPECT_EQ(vc("select count(*) from pgtomovimentoecf"), "4");

    // A sale without open payments: nothing to do.
    EXPECT_NO_THROW(pdv::CancelaPagamentosVenda(sessao(), 3));
}

}  // namespace

namespace {

// Another session of the central database, as a second PDV's import would hold one.
struct OutraSessao {
    // A separate connection to the same cluster. It holds row locks in its own transaction while
    // the fixture's session runs the import.
    explicit OutraSessao(const std::string& banco) {
        conexao.setServer(pgtest::cluster().host);
        conexao.setPort(pgtest::cluster().port);
        conexao.setDatabase(banco);
        conexao.connect();
    }
    db::Connection conexao;
};

}  // namespace

// Two imports that take the same rows in opposite orders meet in a deadlock; the server undoes
// one of them, which runs its whole item again instead of failing it or a step of it.
TEST_F(EstoqueTest, AnItemUndoneByADeadlockRunsAgainAndTakesItsEffectsOnce) {
    // Each case names the item, whether it is returned or decreased, the two statements of the
    // other session, and the expected stock and one-value check.
    struct Caso {
        const char* nome;
        std::function<int()> prepara;  // the item
        bool devolve;                              // a return, else a decrease
        // The other session takes `primeira`, then `segunda` once this import, which takes
        // them the other way round, waits for `primeira`.
        const char* primeira;
        const char* segunda;
        std::map<int, std::string> esperado;
        const char* consulta;
        const char* resultado;
    };
    // Composite case: the other session's extra -1 on each component adds to the item's own moves,
    // so 5 ends at -1.5 - 1 = -2.5 and 6 at -6 - 1 = -7. Lot case: product 1 ends at +3 - 1 = 2,
    // and lot 1 at 10 + 100 + 2 = 112.
    const Caso casos[] = {
        {"composite decrease: components 5, then 6",
         [this] { return item(4, 3); }, false,
         "update produto set quantidade = quantidade - 1 where codproduto = 6",
         "update produto set quantidade = quantidade - 1 where codproduto = 5",
         {{5, "-2.5/0"}, {6, "-7/0"}},
         "select count(*) || '/' || (select count(*) from producaoproduto) || '/' || "
         "(select string_agg(baixouestoque::text, ',') from produtovenda) from producao",
         "1/2/true"},
        // The lot step tolerates its own failures; a deadlock must not pass for one, or the
        // item would be marked with its lot quantity never given back.
        {"return with a lot allocation: product 1, then the lot",
         [this] {
             const int s = item(1, 3);
             central("insert into loteproduto (codloteproduto, codproduto, quantidadelote) "
                       "values (1, 1, 10); insert into loteprodutovendanf "
                       "(sequenciaprodutovenda, codproduto, codloteproduto, qlote, codvenda) "
                       "values (" + std::to_string(s) + ", 1, 1, 2, 1)");
             return s;
         },
         true,
         "update loteproduto set quantidadelote = quantidadelote + 100 where codloteproduto = 1",
         "update produto set quantidade = quantidade - 1 where codproduto = 1",
         {{1, "2/0"}},
         "select quantidadelote || '/' || (select cancelado || '/' || voltouestoque from "
         "loteprodutovendanf) || '/' || (select voltouestoque from produtovenda) from loteproduto",
         "112/true/true/true"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Clears every table either case writes, so both start from 100/50 stock and no
        // productions, lots or items.
        central("delete from loteprodutovendanf; delete from loteproduto; delete from "
                "producaoproduto; delete from producao; delete from produtovenda; update produto "
                "set quantidade = 100, quantidadeestoquesecundario = 50");
        const int s = c.prepara();
        OutraSessao outra(central_);
        // The other session waits long before looking for deadlocks: this import finds it.
        outra.conexao.exec("set deadlock_timeout = '10s'");
        outra.conexao.exec("begin");
        outra.conexao.exec(c.primeira);

        std::exception_ptr falha;
        // The import blocks on the other session's lock, so it runs on its own thread. Its
        // exception is kept in falha, since a throw escaping the thread would end the process.
        std::thread importacao([&] {
            try {
                if (c.devolve)
                    volta(s);
                else
                    baixa(s);
            } catch (...) {
                falha = std::current_exception();
            }
        });
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits until some lock is ungranted, meaning the import is blocked on `primeira`, before
        // closing the cycle with `segunda`. After 20 s it goes on regardless.
        while (vc("select count(*) from pg_locks where not granted") == "0" &&
               std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // This blocks on a row the import holds until the server undoes the import. Its commit
        // then frees the rows, and the import runs its item again.
        outra.conexao.exec(c.segunda);
        outra.conexao.exec("commit");
        importacao.join();

        // No exception and an empty log show that the undone attempt was run again, not reported
        // as a failure.
        EXPECT_FALSE(falha);
        EXPECT_EQ(movimentos(), c.esperado);
        EXPECT_EQ(vc(c.consulta), c.resultado);
        EXPECT_EQ(log(), "");
    }
}
