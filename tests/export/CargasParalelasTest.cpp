// A new PDV's tables loaded side by side against the same export loading them one after another:
// the same rows, change logs, versions and reports, on PDVs whose tables are tied in the ways
// that must keep them at their own steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExportFixture.h"
#include "export/CargasParalelas.h"

namespace pdvtest {
namespace {

// What the export reports, in order: status lines, rows sent per table, logged failures.
class Relato : public RecordingFrontEnd {
public:
    Relato() {
        onStatus = [this](const std::string& s) {
            eventos.push_back("status " + s);
            if (s != paraEm) return;
            if (aoParar) aoParar();
            stop = true;
        };
    }
    void linhasEnviadas(const std::string& tabela, long long linhas) override {
        eventos.push_back("linhas " + tabela + " " + std::to_string(linhas));
    }
    void falhaRegistrada(const std::string& rotulo, const std::string& mensagem) override {
        eventos.push_back("falha " + rotulo + ": " + mensagem);
    }
    std::vector<std::string> eventos;
    std::string paraEm;  // the status line at which the stop is asked for
    std::function<void()> aoParar;
};

// A table whose rows only the export's own connection writes (row by row): its change log
// tells that connection's server process.
const char* const kDaEtapa = "grupo";

struct Estado {
    std::string linhas, logs, versoes;
    std::vector<std::string> eventos;
};

class CargasParalelasTest : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdv::setFrontEnd(&relato);
        csql(
            "insert into setor values (1, 'S'); insert into grupo values (1, 'G', 1), (2, 'H', 1);"
            "insert into produto (codproduto, codgrupo, descricao, preco, precominimo, precocusto) "
            "select g, 1 + g % 2, 'P' || g, g * 0.5, case when g % 7 = 0 then null else 1 end, 9 "
            "from generate_series(1, 3000) g;"
            "insert into codigobarra select g, 1 + g % 3000, lpad(g::text, 13, '7') "
            "from generate_series(1, 6000) g;"
            "insert into cliente (codcliente, razaosocialnome, limite) "
            "select g, 'C' || g, g from generate_series(1, 400) g;"
            "insert into contasareceber (codcliente, valor, valorrecebido) values (1, 30, 0);"
            "insert into produtoorigemfinal (codprodutofinal, codprodutoorigem, quantidade, tipo) "
            "select g, g + 1, 2, 'C' from generate_series(1, 200) g;"
            "insert into ncm (ncm, descricao) values ('1', 'a');");
        umAUm = addPdv(1, "001");
        aoLado = addPdv(2, "002");
    }
    void TearDown() override {
        pdv::DefineCargasParalelas(-1);
        ExportTest::TearDown();
    }

    // One export run of the register `codcaixa` alone, loading with `conexoes` beside it.
    Estado exporta(int codcaixa, const std::string& db, int conexoes) {
        csql("update caixa set pdvoffline = (codcaixa = " + std::to_string(codcaixa) + ")");
        pdv::DefineCargasParalelas(conexoes);
        relato.eventos.clear();
        relato.stop = false;
        pdv::ExecutaExportacao();
        Estado e;
        e.eventos = relato.eventos;
        for (const char* t : {"ncm", "grupo", "produto", "codigobarra", "produtoorigemfinal"})
            e.linhas += rowsOf(db, std::string("select * from ") + t + " order by 1, 2");
        e.linhas += rowsOf(db,
                           "select codcliente, razaosocialnome, limite, limitecalculado "
                           "from cliente order by 1");
        for (const auto& r : pgtest::queryRows(
                 db,
                 "select table_name from information_schema.tables where table_name like "
                 "'offline\\_%' and table_name <> 'offline_caixa' order by 1"))
            e.logs += *r[0] + ":\n" +
                      rowsOf(db, "select id, codigo, deletado from " + *r[0] + " order by id");
        // The roster rows each run switches move the caixa log between the two runs.
        e.versoes = pval(db,
                         "select string_agg(key || '=' || value, ',' order by key) from "
                         "caixa c, jsonb_each_text(to_jsonb(c)) where key like 'versao\\_%' "
                         "and key <> 'versao_caixa'");
        return e;
    }

    // Both PDVs new again, `noPDV` run on each; their change logs note the server process of
    // each entry.
    void novosPDVs(const std::string& noPDV) {
        for (const std::string& db : {umAUm, aoLado}) pgtest::dropDatabase(db);
        pdvs.clear();
        umAUm = newSchemaDatabase("pdv");
        aoLado = newSchemaDatabase("pdv");
        pdvs = {umAUm, aoLado};
        csql("update caixa set nomedb = '" + umAUm +
             "' where codcaixa = 1;"
             "update caixa set nomedb = '" +
             aoLado + "' where codcaixa = 2");
        for (const std::string& db : pdvs) {
            std::string sql;
            for (const char* t :
                 {"cliente", "produto", "codigobarra", "produtoorigemfinal", "grupo"})
                sql += std::string("alter table offline_") + t +
                       " add column vex_pid int default pg_backend_pid();";
            psql(db, sql + noPDV);
        }
    }

    // The server processes that wrote the table's change log.
    std::set<std::string> processos(const std::string& db, const std::string& tabela) {
        std::set<std::string> r;
        for (const auto& l :
             pgtest::queryRows(db, "select distinct vex_pid from offline_" + tabela))
            r.insert(l[0].value_or("?"));
        return r;
    }

    void esperaIguais(const Estado& a, const Estado& b) {
        EXPECT_EQ(a.linhas, b.linhas);
        EXPECT_EQ(a.logs, b.logs);
        EXPECT_EQ(a.versoes, b.versoes);
        EXPECT_EQ(a.eventos, b.eventos);
    }

    Relato relato;
    std::string umAUm, aoLado;
};

TEST_F(CargasParalelasTest,
       SideBySideLeavesWhatOneAfterAnotherLeavesAndKeepsTiedTablesAtTheirSteps) {
    struct Caso {
        const char* nome;
        const char* noPDV;  // run on both PDVs before their first export
        std::vector<std::string> aoLado, naEtapa;
    };
    const Caso casos[] = {
        {"tables as shipped", "", {"produto", "codigobarra"}, {}},
        {"barcodes reference products",
         "alter table codigobarra add foreign key (codproduto) references produto",
         {"cliente", "produtoorigemfinal"},
         {"produto", "codigobarra"}},
        {"a product trigger that reads the barcodes",
         "create function confere() returns trigger language plpgsql as $$ begin "
         "perform 1 from codigobarra where codproduto = new.codproduto; return new; end $$;"
         "create trigger tconfere after insert on produto for each row execute function confere()",
         {"cliente", "produtoorigemfinal"},
         {"produto", "codigobarra"}},
        {"two tables whose triggers write one table",
         "create table auditoria (tabela text, chave int);"
         "create function audita() returns trigger language plpgsql as $$ begin "
         "insert into auditoria values (tg_table_name, 0); return new; end $$;"
         "create trigger ta after insert on cliente for each row execute function audita();"
         "create trigger ta after insert on produtoorigemfinal for each row execute function "
         "audita()",
         {"produto", "codigobarra"},
         {"cliente", "produtoorigemfinal"}},
        {"a client already on the PDV",
         "insert into cliente (codcliente, razaosocialnome, limite) values (9999, 'PDV', 1)",
         {"produto", "codigobarra"},
         {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        novosPDVs(c.noPDV);
        const Estado esperado = exporta(1, umAUm, 0);
        const Estado obtido = exporta(2, aoLado, 2);
        esperaIguais(esperado, obtido);
        EXPECT_EQ(pval(aoLado, "select count(*) from codigobarra"), "6000");

        // One after another, every table is written by the export's own connection.
        const std::set<std::string> propria = processos(umAUm, kDaEtapa);
        for (const auto* lista : {&c.aoLado, &c.naEtapa})
            for (const std::string& t : *lista) EXPECT_EQ(processos(umAUm, t), propria) << t;
        const std::set<std::string> daEtapa = processos(aoLado, kDaEtapa);
        ASSERT_EQ(daEtapa.size(), 1u);
        std::set<std::string> vistos;
        for (const std::string& t : c.aoLado) {
            const std::set<std::string> p = processos(aoLado, t);
            EXPECT_EQ(p.size(), 1u) << t;
            EXPECT_NE(p, daEtapa) << t << " was loaded at its own step";
            vistos.insert(p.begin(), p.end());
        }
        // Each on a connection of its own.
        EXPECT_EQ(vistos.size(), c.aoLado.size());
        for (const std::string& t : c.naEtapa) EXPECT_EQ(processos(aoLado, t), daEtapa) << t;
    }
}

TEST_F(CargasParalelasTest, AFailedLoadBesideAnotherIsReportedAtItsStepAsBefore) {
    // The PDV refuses one barcode in the middle of the table, while the products load beside it.
    novosPDVs(
        "alter table codigobarra add constraint recusa check (codigobarra <> '7777777773000')");
    const Estado esperado = exporta(1, umAUm, 0);
    const Estado obtido = exporta(2, aoLado, 2);
    esperaIguais(esperado, obtido);
    const auto falhaDaCarga =
        std::find_if(obtido.eventos.begin(), obtido.eventos.end(),
                     [](const std::string& e) { return e.rfind("falha CopiaTabela: ", 0) == 0; });
    ASSERT_NE(falhaDaCarga, obtido.eventos.end());
    EXPECT_NE(falhaDaCarga->find("recusa"), std::string::npos) << *falhaDaCarga;
    // Logged at the barcodes' own step, after which the other paths write what they can.
    EXPECT_EQ(*(falhaDaCarga - 1), "status Exportando Códigos de Barras");
    EXPECT_NE(pval(aoLado, "select count(*) from codigobarra"), "0");
    EXPECT_NE(processos(aoLado, "produto"), processos(aoLado, kDaEtapa));
}

TEST_F(CargasParalelasTest, AStopBetweenTablesLeavesTheLaterTablesEmptyAsBefore) {
    novosPDVs("");
    relato.paraEm = "Exportando Clientes";
    const Estado esperado = exporta(1, umAUm, 0);
    // The stop comes once both loads beside the export have loaded what they take.
    relato.aoParar = [this] {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pval(aoLado,
                    "select count(*) filter (where state = 'active') || '/' || count(*) "
                    "from pg_stat_activity where datname = current_database() and "
                    "pid <> pg_backend_pid()") != "0/3") {
            ASSERT_LT(std::chrono::steady_clock::now(), limite);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const Estado obtido = exporta(2, aoLado, 2);
    esperaIguais(esperado, obtido);
    // The clients' own step ends; the products and barcodes, loaded meanwhile, are not kept.
    EXPECT_EQ(pval(aoLado, "select count(*) from cliente"), "400");
    EXPECT_EQ(pval(aoLado, "select count(*) from produto"), "0");
    EXPECT_EQ(pval(aoLado, "select count(*) from codigobarra"), "0");
    EXPECT_EQ(pval(aoLado, "select versao_produto from caixa"), "-1");
}

}  // namespace
}  // namespace pdvtest
