// The batched full copy into a PDV table that already has rows, against the entry-by-entry
// copy on the same random states: two PDV databases must come out alike, with the same log.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "ExportFixture.h"
#include "export/Catalogo.h"
#include "export/CopiaEmConjunto.h"
#include "export/CopiaEmLotes.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"

namespace pdvtest {
namespace {

const char* const kProdutos = "select * from produto order by codproduto";

// What a run left: its log entries without their time, its alerts, its slot and whether it
// ran to the end.
struct Saida {
    std::string log, alertas;
    int slot = 0;
    bool terminou = false;
    long transacoes = 0;  // distinct transactions that wrote produto rows
};

class CopiaEmLotes : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        pdvEntrada = latin1SchemaDatabase();
        pdvLote = latin1SchemaDatabase();
        pdvs.push_back(pdvEntrada);
        pdvs.push_back(pdvLote);
        csql("insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
             "values (1, '001', 1, '" + pgtest::cluster().host + "', true, '" + pdvEntrada + "');"
             "insert into setor values (1, 'S'); insert into grupo values (1, 'G', 1)");
        for (const auto& db : {pdvEntrada, pdvLote}) {
            // A price the PDV refuses, a code wider than the copy reads (its field fails), and
            // the transaction of every written row.
            psql(db, "alter table produto add constraint recusa check (preco is distinct from 666);"
                     "alter table produto alter column codcfop type bigint;"
                     "create table escritas (tx bigint);"
                     "create function anota() returns trigger language plpgsql as $$ begin "
                     "insert into escritas values (txid_current()); return new; end $$;"
                     "create trigger anota after insert or update on produto for each row "
                     "execute function anota();");
        }
        pdv::DM1().QListaCaixa.refresh();
        pdv::DM1().QListaCaixa.first();
        // The batched path is what these compare; the set-based one would go first.
        pdv::DefineCopiaEmConjunto(false);
    }
    void TearDown() override {
        pdv::DefineCopiaEmConjunto(true);
        pdv::DefineCopiaEmLotes(true);
        pdv::DefineTamanhoLoteCopia(0);
        ExportTest::TearDown();
    }

    // Full copy of produto into `db`, batched or entry by entry.
    Saida copia(const std::string& db, bool emLotes, int pararApos = -1) {
        EXPECT_TRUE(conecta(db));
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        pdv::Versoes(sessao())[pdv::SProduto] = -1;
        pdv::DefineCopiaEmLotes(emLotes);
        psql(db, "delete from escritas");
        const std::size_t logAntes = log().size();
        const std::size_t alertasAntes = fe.alerts.size();
        fe.stop = false;
        fe.setProgressPosition(0);
        fe.onEvents = [this, pararApos] {
            if (pararApos >= 0 && fe.progressPosition() == pararApos) fe.stop = true;
        };
        Saida s;
        s.terminou = pdv::ExportaProduto(sessao());
        fe.onEvents = nullptr;
        fe.stop = false;
        s.log = std::regex_replace(log().substr(logAntes),
                                   std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"), "<hora>");
        for (std::size_t i = alertasAntes; i < fe.alerts.size(); ++i) s.alertas += fe.alerts[i].text + ";";
        s.slot = pdv::Versoes(sessao())[pdv::SProduto];
        s.transacoes = std::stol(pval(db, "select count(distinct tx) from escritas"));
        return s;
    }

    // A random central table and one random PDV state put on both PDVs.
    struct Estado {
        int linhasCentrais = 0;
        bool falhaInjetada = false;
    };
    Estado sorteia(unsigned semente) {
        std::mt19937 r(semente);
        auto um = [&r](std::initializer_list<const char*> v) {
            return *(v.begin() + std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(r));
        };
        auto chance = [&r](int porCento) {
            return std::uniform_int_distribution<int>(1, 100)(r) <= porCento;
        };
        auto linha = [&](int codigo) {
            return "(" + std::to_string(codigo) + ", 1, " + um({"'A'", "'B'", "null", "'Café'", "''"}) +
                   ", " + um({"0", "1.5", "null", "2.25"}) + ", " + um({"0", "3", "null"}) + ", " +
                   um({"true", "false", "null"}) + ", " + um({"'1234'", "null", "'99'"}) + ", " +
                   um({"5102", "null", "0"}) + ", " + um({"null", "0", "7.5"}) + ")";
        };
        const char* colunas =
            "(codproduto, codgrupo, descricao, preco, quantidade, inativo, ncm, codcfop, "
            "aliquotaicms)";
        Estado e;
        std::string sqlCentral = "delete from produto; insert into produto " + std::string(colunas) + " values ";
        std::string pdv = "delete from produto; insert into produto " + std::string(colunas) + " values ";
        bool primeiroCentral = true, primeiroPdv = true;
        std::vector<int> comuns;
        for (int codigo = 1; codigo <= 40; ++codigo) {
            const bool noCentral = chance(60);
            const int destino = std::uniform_int_distribution<int>(0, 3)(r);
            if (noCentral) {
                sqlCentral += (primeiroCentral ? "" : ", ") + linha(codigo);
                primeiroCentral = false;
                ++e.linhasCentrais;
            }
            // On the PDV: missing, the same row, a different row, or a row of its own.
            if (destino == 0) continue;
            if (noCentral && destino == 1) {
                comuns.push_back(codigo);
                continue;
            }
            pdv += (primeiroPdv ? "" : ", ") + linha(codigo);
            primeiroPdv = false;
        }
        pdv += primeiroPdv ? "(100, 1, 'own', 1, 1, false, null, null, null)"
                           : ", (100, 1, 'own', 1, 1, false, null, null, null)";
        csql(sqlCentral);
        // Rows the PDV holds exactly as the central database does.
        std::string iguais = "select codproduto, codgrupo, descricao, preco, quantidade, inativo, "
                             "ncm, codcfop, aliquotaicms from produto where codproduto in (0";
        for (int c : comuns) iguais += "," + std::to_string(c);
        iguais += ")";
        for (const auto& db : {pdvEntrada, pdvLote}) {
            psql(db, "set client_encoding to 'UTF8';" + pdv);
            for (const auto& row : pgtest::queryRows(central, iguais)) {
                std::string valores;
                for (const auto& v : row) {
                    valores += valores.empty() ? "" : ", ";
                    valores += v ? "'" + *v + "'" : std::string("null");
                }
                psql(db, "set client_encoding to 'UTF8'; insert into produto (codproduto, codgrupo, "
                         "descricao, preco, quantidade, inativo, ncm, codcfop, aliquotaicms) "
                         "values (" + valores + ")");
            }
        }
        // Rows that fail: one the PDV's encoding cannot hold (logged, left out), one the PDV
        // refuses (ends the table), one whose PDV field cannot be read (alert, ends the table).
        auto algumCentral = [&]() {
            return pgtest::queryValue(central, "select codproduto from produto order by "
                                               "md5(codproduto::text || " + std::to_string(semente) +
                                               ") limit 1");
        };
        if (e.linhasCentrais > 0 && chance(50))
            csql("update produto set descricao = 'Preço €' where codproduto = " + algumCentral());
        if (e.linhasCentrais > 0 && chance(30)) {
            csql("update produto set preco = 666 where codproduto = " + algumCentral());
            e.falhaInjetada = true;
        }
        if (chance(30)) {
            const std::string comum = pgtest::queryValue(
                pdvEntrada, "select coalesce(max(codproduto), -1) from produto where codproduto <> 100");
            if (comum != "-1" && cval("select count(*) from produto where codproduto = " + comum) == "1") {
                for (const auto& db : {pdvEntrada, pdvLote})
                    psql(db, "update produto set codcfop = 5000000000 where codproduto = " + comum);
                e.falhaInjetada = true;
            }
        }
        csql("insert into offline_produto (codigo, deletado) values (1, false)");
        return e;
    }

    std::string pdvEntrada, pdvLote;
};

TEST_F(CopiaEmLotes, BatchesLeaveWhatTheEntryByEntryCopyLeaves) {
    pdv::DefineTamanhoLoteCopia(3);
    for (unsigned semente = 1; semente <= 12; ++semente) {
        SCOPED_TRACE("seed " + std::to_string(semente));
        const Estado e = sorteia(semente);
        const Saida entrada = copia(pdvEntrada, false);
        const Saida lote = copia(pdvLote, true);
        EXPECT_EQ(rowsOf(pdvLote, kProdutos), rowsOf(pdvEntrada, kProdutos));
        EXPECT_EQ(lote.log, entrada.log);
        EXPECT_EQ(lote.alertas, entrada.alertas);
        EXPECT_EQ(lote.slot, entrada.slot);
        EXPECT_EQ(lote.terminou, entrada.terminou);
        if (!e.falhaInjetada && entrada.log.empty()) {
            // One transaction per batch of three, where every written row had its own.
            EXPECT_LE(lote.transacoes, (e.linhasCentrais + 2) / 3);
            EXPECT_EQ(lote.slot, std::stoi(cval("select max(id) from offline_produto")));
        }
    }
}

TEST_F(CopiaEmLotes, AStopBetweenBatchesKeepsTheBatchesDoneAndTheSlot) {
    pdv::DefineTamanhoLoteCopia(3);
    sorteia(5);
    csql("update produto set preco = 1 where preco = 666");
    const Saida entrada = copia(pdvEntrada, false, 6);
    const Saida lote = copia(pdvLote, true, 6);
    EXPECT_FALSE(entrada.terminou);
    EXPECT_FALSE(lote.terminou);
    EXPECT_EQ(lote.slot, -1);
    EXPECT_EQ(rowsOf(pdvLote, kProdutos), rowsOf(pdvEntrada, kProdutos));
    EXPECT_EQ(lote.log, entrada.log);
    EXPECT_EQ(lote.alertas, entrada.alertas);
}

}  // namespace
}  // namespace pdvtest
