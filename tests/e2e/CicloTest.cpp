// Whole synchronisation cycles through the built executable (--once) on a central database
// and two PDV databases: what reaches the PDVs, what arrives centrally, and the exit status.
#include <gtest/gtest.h>

#include "CicloFixture.h"
#include "motor/Conexao.h"

namespace e2e {
namespace {

// Travelling columns of some master tables, the same select on both sides.
struct Mestre {
    const char* tabela;
    const char* select;
};
const Mestre kMestres[] = {
    {"produto",
     "select codproduto, codgrupo, descricao, unidademedida, quantidade, preco, "
     "inativo, tipo, precominimo from produto order by 1"},
    {"codigobarra", "select codcodigobarra, codproduto, codigobarra from codigobarra order by 1"},
    {"cliente",
     "select codcliente, cnpjcpf, razaosocialnome, limite, inativo from cliente "
     "order by 1"},
    {"funcionario",
     "select codfuncionario, nome, usuario, cargo, inativo from funcionario "
     "order by 1"},
    {"formapagamento", "select codformapagamento, descricao from formapagamento order by 1"},
    {"modeloserie", "select codmodeloserie, modelo, serie from modeloserie order by 1"},
};

// Central sale, payment, movement and stock tables that an import writes.
const std::vector<std::string> kTabelasCentrais = {
    "venda",          "nfce",     "xmlvenda",   "produtovenda",       "pgtomovimentoecf",
    "contasareceber", "cheque",   "livrocaixa", "movimentoacumulado", "operadordecaixa",
    "logst",          "producao", "produto"};
// PDV master tables the export writes, and the PDV rows the import marks.
const std::vector<std::string> kTabelasPDV = {
    "produto",     "codigobarra", "produtoorigemfinal", "cliente", "funcionario", "formapagamento",
    "modeloserie", "emitente",    "planoconta",         "cfop",    "aliquotaecf", "setor",
    "grupo",       "venda",       "movimentoacumulado"};

// Helpers that check what a cycle left behind. They compare the PDV and central databases as text
// built by linhas(), so any differing value, null or extra row makes the comparison fail.
class Ciclo : public CicloTest {
protected:
    // Every master table of kMestres holds on PDV c what the central database holds, the
    // client credit is the central limit less open receivables, and caixa has only its row.
    void mestresIguais(int c) {
        // The traces label each failure with its PDV and table, since the same checks run for
        // every PDV.
        SCOPED_TRACE("PDV " + std::to_string(c));
        for (const Mestre& m : kMestres) {
            SCOPED_TRACE(m.tabela);
            const std::string esperado = linhas(central_, m.select);
            // Guards against an empty central table, which would make the PDV comparison pass
            // trivially.
            EXPECT_NE(esperado, "");
            EXPECT_EQ(linhas(pdvs_[c - 1], m.select), esperado);
        }
        // The PDV's credit must equal the central limit less receivables not yet received. The
        // left join and coalesce give a client with no open receivable its full limit. With the
        // two 20.00 receivables of vendasIniciais, client 1 gets 500 - 40 = 460.
        EXPECT_EQ(
            linhas(pdvs_[c - 1], "select codcliente, limitecalculado from cliente order by 1"),
            linhas(central_,
                   "select c.codcliente, c.limite - coalesce(sum(r.valor), 0) "
                   "from cliente c left join contasareceber r on r.codcliente = "
                   "c.codcliente and r.valorrecebido = 0 group by 1 order by 1"));
        // No filter on the PDV side, so any extra caixa row there makes the text differ from the
        // single central row of register c.
        const std::string caixa = "select codcaixa, numerocaixa, codmodeloserie from caixa";
        EXPECT_EQ(linhas(pdvs_[c - 1], caixa),
                  linhas(central_, caixa + " where codcaixa = " + std::to_string(c)));
    }

    // The PDV's stored versions are the central change-log heads.
    void versoesGuardadas(int c) {
        // Each table's version column on the PDV's caixa row, versao_<table>, must equal the
        // highest id of the central offline_<table> log, or 0 when that log is empty.
        for (const char* t :
             {"produto", "codigobarra", "cliente", "funcionario", "formapagamento"}) {
            SCOPED_TRACE(std::string("PDV ") + std::to_string(c) + " versao_" + t);
            EXPECT_EQ(vp(c, std::string("select versao_") + t + " from caixa"),
                      vc(std::string("select coalesce(max(id), 0) from offline_") + t));
        }
    }

    // PDV c's sale `v` is centrally present once, under a central key, with its payment,
    // receivable and item pointing at the central sale and movement of its own register.
    void vendaChegou(int c, int v) {
        // The invoice number 1000 * c + v matches the one venda() gave the sale, so 1010 for PDV 1
        // and 2010 for PDV 2 from sale 10.
        SCOPED_TRACE("PDV " + std::to_string(c) + " venda " + std::to_string(v));
        const std::string cc = std::to_string(c), nf = std::to_string(c * 1000 + v);
        const auto rows = pgtest::queryRows(
            central_, "select codvenda, codmovimentoacumulado from venda where codcaixa = " + cc +
                          " and numeronf = " + nf);
        // Zero or two matching rows stop this helper here, not the whole test, because it returns
        // void.
        ASSERT_EQ(rows.size(), 1u);
        // A null movement becomes "<null>", so it fails the movement check below instead of
        // throwing.
        const std::string venda = rows[0][0].value(), mov = rows[0][1].value_or("<null>");
        // cadastroCentral set the central sale sequence to 700. A sale still under its PDV code,
        // such as 10, fails here.
        EXPECT_GT(std::stoi(venda), 700);
        EXPECT_EQ(
            vc("select codcaixa from movimentoacumulado where codmovimentoacumulado = " + mov), cc);
        // The expected text is built in linhas' format, "mov|t|value|\n". The central payment must
        // point at the central movement and get a code from the sequence set at 900.
        EXPECT_EQ(linhas(central_,
                         "select codmovimentoacumulado, codpgtomovimentoecf > 900, "
                         "valorpago from pgtomovimentoecf where codvenda = " +
                             venda),
                  mov + "|t|" +
                      vp(c, "select valorpago from pgtomovimentoecf where codvenda = " +
                                std::to_string(v)) +
                      "|\n");
        // Exactly one receivable must be reached through the central payment key. It must carry
        // both the central sale code and the document of the PDV sale.
        EXPECT_EQ(vc("select count(*) from contasareceber r join pgtomovimentoecf p using "
                     "(codpgtomovimentoecf) where r.codvenda = " +
                     venda + " and p.codvenda = " + venda + " and r.documento = 'DOC-" + nf + "'"),
                  "1");
        // The items are compared by product, quantity and stock flag only, because the sale codes
        // differ between the two sides.
        EXPECT_EQ(linhas(central_,
                         "select codproduto, quantidade, baixouestoque from "
                         "produtovenda where codvenda = " +
                             venda),
                  linhas(pdvs_[c - 1],
                         "select codproduto, quantidade, baixouestoque from "
                         "produtovenda where codvenda = " +
                             std::to_string(v)));
        EXPECT_EQ(vc("select status from nfce where codvenda = " + venda), "Autorizada");
        // The PDV marks its own sale as synchronised only after a successful import.
        EXPECT_EQ(vp(c, "select sincronizado from venda where codvenda = " + std::to_string(v)),
                  "t");
    }

    // Stock is shown as "main/secondary", for example "96/50".
    std::string estoque(int produto) {
        return vc(
            "select quantidade || '/' || quantidadeestoquesecundario from produto where "
            "codproduto = " +
            std::to_string(produto));
    }

    // Both PDVs with a closed movement 5 and sale 10 (product 1 x2, 20.00 on client 1).
    void vendasIniciais() {
        // Both PDVs use the same sale code 10 and movement code 5, so the central side must give
        // each a distinct key.
        for (int c = 1; c <= 2; ++c) {
            movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
            venda(c, 10, 5, 1, 2, 20);
        }
    }
};

TEST_F(Ciclo, FirstCycleFillsNewPdvsAndBringsTheirSales) {
    vendasIniciais();

    const Resultado r = ciclo();
    // The message carries the program's stderr and its log file, so a failure explains itself.
    ASSERT_EQ(r.status, 0) << r.erros << logErros();
    EXPECT_EQ(logErros(), "");

    for (int c = 1; c <= 2; ++c) {
        vendaChegou(c, 10);
        // The closed movement arrives once, under a central code, and is marked on the PDV.
        EXPECT_EQ(linhas(central_,
                         "select codmovimentoacumulado > 600, datafinal from "
                         "movimentoacumulado where codcaixa = " +
                             std::to_string(c)),
                  "t|2024-05-0" + std::to_string(c) + " 18:00:00|\n");
        // Each PDV has only movement 5 at this point, so this single value is that movement's
        // flag.
        EXPECT_EQ(vp(c, "select exportado from movimentoacumulado"), "t");
        EXPECT_EQ(vc("select count(*) from caixa where codcaixa = " + std::to_string(c) +
                     " and datahoraimportacao is not null and datahoraexportacao is not null"),
                  "1");
        mestresIguais(c);
        versoesGuardadas(c);
    }
    // Each PDV sold 2 units of product 1 from main stock: 100 - 2 - 2 = 96. The secondary stock
    // stays at 50.
    EXPECT_EQ(estoque(1), "96/50");
    // Both imported receivables count against client 1 on the PDVs.
    EXPECT_EQ(vp(1, "select limitecalculado from cliente where codcliente = 1"), "460");
}

// A second cycle must carry the central edits to the PDVs and import the new sales without
// importing the first ones again.
TEST_F(Ciclo, CentralChangesAndNewSalesTravelInTheNextCycle) {
    vendasIniciais();
    ASSERT_EQ(ciclo().status, 0) << logErros();

    // Client 2 gets a 50.00 open receivable, so its PDV credit should drop from 300 to 250.
    // Product 3 is removed along with both its barcodes.
    pgtest::execSql(central_, R"(
        update produto set preco = 12.34 where codproduto = 1;
        delete from codigobarra where codproduto = 3;
        delete from produto where codproduto = 3;
        insert into contasareceber (codcontasarecebeer, codcliente, documento, valor, valorrecebido)
            values (5000, 2, 'C-1', 50, 0);
    )");
    // Each PDV adds movement 6 and sale 11, with 3 units of product 2 at 25.50.
    for (int c = 1; c <= 2; ++c) {
        movimentoFechado(c, 6, "2024-05-1" + std::to_string(c));
        venda(c, 11, 6, 2, 3, 25.5);
    }

    const Resultado r = ciclo();
    ASSERT_EQ(r.status, 0) << r.erros << logErros();
    EXPECT_EQ(logErros(), "");

    for (int c = 1; c <= 2; ++c) {
        SCOPED_TRACE("PDV " + std::to_string(c));
        EXPECT_EQ(vp(c, "select preco from produto where codproduto = 1"), "12.34");
        EXPECT_EQ(vp(c, "select count(*) from produto where codproduto = 3"), "0");
        EXPECT_EQ(vp(c, "select count(*) from codigobarra where codproduto = 3"), "0");
        // 300 - 50 = 250.
        EXPECT_EQ(vp(c, "select limitecalculado from cliente where codcliente = 2"), "250");
        mestresIguais(c);
        versoesGuardadas(c);
        vendaChegou(c, 10);
        vendaChegou(c, 11);
        EXPECT_EQ(
            vc("select count(*) from movimentoacumulado where codcaixa = " + std::to_string(c)),
            "2");
        // A boolean cast to text reads "true", unlike the "t" of a plain selected value. Both
        // movements must be marked.
        EXPECT_EQ(vp(c, "select string_agg(exportado::text, ',') from movimentoacumulado"),
                  "true,true");
    }
    EXPECT_EQ(estoque(1), "96/50");
    // Product 1 is untouched by the new sales. Product 2 loses 3 units per PDV: 100 - 6 = 94.
    EXPECT_EQ(estoque(2), "94/50");
}

TEST_F(Ciclo, AnUnreachablePdvIsLoggedAndTheOtherIsServed) {
    vendasIniciais();
    // The process id keeps the missing database's name unique to this run.
    const std::string ausente = "pdv_ausente_" + std::to_string(::getpid());
    pgtest::execSql(central_, "update caixa set nomedb = '" + ausente + "' where codcaixa = 2");

    const Resultado r = ciclo();
    // Status 1 reports a cycle that ran but failed on some PDV.
    EXPECT_EQ(r.status, 1) << r.erros;
    EXPECT_NE(logErros().find("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: " + ausente),
              std::string::npos)
        << logErros();

    vendaChegou(1, 10);
    mestresIguais(1);
    versoesGuardadas(1);
    EXPECT_EQ(vc("select count(*) from caixa where datahoraimportacao is not null and "
                 "datahoraexportacao is not null"),
              "1");
    EXPECT_EQ(vc("select count(*) from caixa where codcaixa = 1 and datahoraexportacao is "
                 "not null"),
              "1");
    EXPECT_EQ(vc("select count(*) from venda where codcaixa = 2"), "0");
    // Only PDV 1's sale was imported: 100 - 2 = 98.
    EXPECT_EQ(estoque(1), "98/50");
    // The database the roster can no longer reach kept its sale pending and got nothing.
    EXPECT_EQ(vp(2, "select sincronizado from venda"), "f");
    EXPECT_EQ(vp(2, "select count(*) from produto"), "0");
}

TEST_F(Ciclo, APdvWhoseDatabaseWasDroppedIsSkippedAfterAGoodCycle) {
    vendasIniciais();
    ASSERT_EQ(ciclo().status, 0) << logErros();
    // Register 2's timestamps from the good cycle, to show the failed cycle left them alone.
    const std::string carimbos2 = linhas(
        central_, "select datahoraimportacao, datahoraexportacao from caixa where codcaixa = 2");

    // Register 2's roster row still names this database, so the next cycle cannot reach it.
    pgtest::dropDatabase(pdvs_[1]);
    pgtest::execSql(central_, "update produto set preco = 11 where codproduto = 2");
    movimentoFechado(1, 6, "2024-05-11");
    venda(1, 11, 6, 2, 1, 8.5);

    const Resultado r = ciclo();
    EXPECT_EQ(r.status, 1) << r.erros;
    EXPECT_NE(logErros().find("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: " + pdvs_[1]),
              std::string::npos)
        << logErros();
    vendaChegou(1, 11);
    EXPECT_EQ(vp(1, "select preco from produto where codproduto = 2"), "11");
    mestresIguais(1);
    EXPECT_EQ(linhas(central_,
                     "select datahoraimportacao, datahoraexportacao from caixa where "
                     "codcaixa = 2"),
              carimbos2);
}

// Running a cycle again with nothing new must leave every table of both sides byte-for-byte
// unchanged.
TEST_F(Ciclo, ARepeatedCycleChangesNothing) {
    vendasIniciais();
    ASSERT_EQ(ciclo().status, 0) << logErros();

    const std::string central = digestos(central_, kTabelasCentrais);
    const std::string pdv1 = digestos(pdvs_[0], kTabelasPDV),
                      pdv2 = digestos(pdvs_[1], kTabelasPDV);
    // Checks the first cycle imported something, so equal digests do not merely mean tables that
    // are still empty.
    ASSERT_NE(vc("select count(*) from venda"), "0");

    const Resultado r = ciclo();
    EXPECT_EQ(r.status, 0) << r.erros << logErros();
    EXPECT_EQ(digestos(central_, kTabelasCentrais), central);
    EXPECT_EQ(digestos(pdvs_[0], kTabelasPDV), pdv1);
    EXPECT_EQ(digestos(pdvs_[1], kTabelasPDV), pdv2);
}

// Runs on one central database never overlap, whichever machine starts them.
TEST_F(Ciclo, AnotherInstanceHoldingTheCentralLockKeepsTheCycleFromStarting) {
    vendasIniciais();
    // A separate session takes the program's advisory lock on the central database. It keeps the
    // lock until it disconnects.
    db::Connection outra;
    pgtest::pointAt(outra, central_);
    outra.exec("select pg_advisory_lock($1::bigint)",
               {std::to_string(pdv::kChaveTravaSincronismo)});

    const Resultado r = ciclo();
    // Status 2 marks a cycle turned away by the lock, distinct from the 1 of a failed PDV.
    EXPECT_EQ(r.status, 2) << r.erros;
    EXPECT_NE(r.erros.find(pdv::kMensagemOutraInstanciaSincronizando), std::string::npos)
        << r.erros;
    // Nothing moved in either direction: no import, no PDV mark, no master data.
    EXPECT_EQ(vc("select count(*) from venda"), "0");
    EXPECT_EQ(vp(1, "select sincronizado from venda"), "f");
    EXPECT_EQ(vp(1, "select count(*) from produto"), "0");

    // Disconnecting releases the session lock, and the next cycle runs normally.
    outra.disconnect();
    EXPECT_EQ(ciclo().status, 0) << logErros();
    vendaChegou(1, 10);
}

TEST_F(Ciclo, TwoInstancesWithSeparateLockFoldersImportEachSaleOnce) {
    // Thirty sales per PDV widen the window in which the two instances overlap.
    constexpr int kVendas = 30;
    for (int c = 1; c <= 2; ++c) {
        movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
        for (int v = 1; v <= kVendas; ++v) venda(c, v, 5, 1, 1, 10);
    }

    const std::vector<Resultado> r = ciclosSimultaneos();
    int completos = 0;
    for (const Resultado& x : r) {
        // Each instance either finishes or is refused by the central lock, and refusal must come
        // with its message.
        EXPECT_TRUE(x.status == 0 || x.status == 2) << x.status << x.erros;
        if (x.status == 2)
            EXPECT_NE(x.erros.find(pdv::kMensagemOutraInstanciaSincronizando), std::string::npos)
                << x.erros;
        completos += x.status == 0;
    }
    // At least one instance must complete, or no sale would have been imported.
    EXPECT_GE(completos, 1);
    // Each register has 30 central sales, not 60, whichever instance imported them.
    for (int c = 1; c <= 2; ++c)
        EXPECT_EQ(vc("select count(*) from venda where codcaixa = " + std::to_string(c)),
                  std::to_string(kVendas));
    EXPECT_EQ(vc("select count(*) from movimentoacumulado"), "2");
    // Sixty single units of product 1 were sold: 100 - 60 = 40, giving "40/50".
    EXPECT_EQ(estoque(1), std::to_string(100 - 2 * kVendas) + "/50");
}

// A roster row whose database is not a PDV database (empty, or without the tables the runs
// read) is skipped and named in the log; the PDVs after it are served all the same.
struct BancoDespreparado {
    // Names the test instance.
    const char* nome;
    const char* sql;                   // run on the fresh, empty database
    std::vector<std::string> rotulos;  // the steps that skipped it
};
// An empty database is reported at both steps. One holding only configuracao passes the update
// step and is reported only when connecting.
const BancoDespreparado kDespreparados[] = {
    {"vazio", "", {"AtualizaBancosPDV", "ConectaBancoPDV"}},
    {"so_configuracao",
     "create table configuracao (codconfiguracao integer primary key, versaobanco "
     "varchar(20)); insert into configuracao values (1, '1449')",
     {"ConectaBancoPDV"}},
};

class PdvDespreparado : public Ciclo, public ::testing::WithParamInterface<BancoDespreparado> {};

TEST_P(PdvDespreparado, IsSkippedAndNamedWhileTheOthersAreServed) {
    vendasIniciais();
    // A plain database without the schema, unlike the PDVs' ones.
    const std::string banco = pgtest::createDatabase("despreparado");
    // The "vazio" case has an empty statement, so nothing is run for it.
    if (*GetParam().sql) pgtest::execSql(banco, GetParam().sql);
    // First in roster order, so that it comes before the good PDVs at every step.
    pgtest::execSql(central_,
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                    "nomedb) values (3, '000', 65, '127.0.0.1', true, '" +
                        banco + "')");

    const Resultado r = ciclo();
    const std::string log = logErros();
    // Dropped right after the cycle, since TearDown only drops central_ and the databases in
    // pdvs_.
    pgtest::dropDatabase(banco);
    EXPECT_EQ(r.status, 1) << r.erros << log;
    // The trailing blank after the name keeps the match from also accepting a longer database
    // name.
    for (const std::string& rotulo : GetParam().rotulos)
        EXPECT_NE(log.find(rotulo + " IP: 127.0.0.1 NOMEDB: " + banco + " "), std::string::npos)
            << rotulo << "\n"
            << log;
    for (int c = 1; c <= 2; ++c) {
        vendaChegou(c, 10);
        mestresIguais(c);
    }
    // The skipped row got neither an import nor an export timestamp.
    EXPECT_EQ(vc("select count(*) from caixa where codcaixa = 3 and (datahoraimportacao is not "
                 "null or datahoraexportacao is not null)"),
              "0");
}

// Each instance is named after its nome field.
INSTANTIATE_TEST_SUITE_P(Bancos, PdvDespreparado, ::testing::ValuesIn(kDespreparados),
                         [](const auto& info) { return std::string(info.param.nome); });

// A roster row whose database is the central one, or one that an earlier row already reached,
// gets nothing written: it is skipped and logged, the others are served.
struct LinhaIntrusa {
    const char* nome;
    const char* ip;
    // Index into pdvs_ from 1.
    int banco;  // 0: the central database, else that PDV's database
};
// The central database itself, PDV 1's database under the same host, and PDV 1's database reached
// as localhost.
const LinhaIntrusa kIntrusas[] = {
    {"banco_central", "127.0.0.1", 0},
    {"mesma_linha_de_outro_pdv", "127.0.0.1", 1},
    {"outro_nome_do_mesmo_servidor", "localhost", 1},
};

class LinhaQueNaoEPdv : public Ciclo, public ::testing::WithParamInterface<LinhaIntrusa> {};

TEST_P(LinhaQueNaoEPdv, IsSkippedBeforeAnyWrite) {
    vendasIniciais();
    // Row 3 aims at an existing database that is either central or already reached through row 1.
    const std::string banco = GetParam().banco == 0 ? central_ : pdvs_[GetParam().banco - 1];
    // The aliquotaecf row gives the protected set central data that an export to the wrong
    // database could overwrite.
    pgtest::execSql(central_,
                    "insert into aliquotaecf (codaliquotaecf, descricao) values (1, 'T1');"
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                    "nomedb) values (3, '003', 65, '" +
                        std::string(GetParam().ip) + "', true, '" + banco + "')");
    // Central tables that writing PDV master data into the central database could alter. Their
    // digests and the roster are taken before the cycle.
    const std::vector<std::string> protegidas = {"modeloserie", "cfop", "aliquotaecf", "promocao",
                                                 "promocaoproduto"};
    const std::string caixas = "select codcaixa, numerocaixa, ip, nomedb from caixa order by 1";
    const std::string antes = digestos(central_, protegidas) + linhas(central_, caixas);

    const Resultado r = ciclo();
    EXPECT_EQ(r.status, 1) << r.erros << logErros();
    EXPECT_NE(logErros().find("ConectaBancoPDV IP: " + std::string(GetParam().ip) +
                              " NOMEDB: " + banco + " "),
              std::string::npos)
        << logErros();
    // Nothing protected and no roster field changed, even when row 3 pointed at the central
    // database itself.
    EXPECT_EQ(digestos(central_, protegidas) + linhas(central_, caixas), antes);
    for (int c = 1; c <= 2; ++c) {
        vendaChegou(c, 10);
        mestresIguais(c);
    }
    // PDV 1's sale was counted once even when row 3 reached its database again: 100 - 2 - 2 = 96.
    EXPECT_EQ(estoque(1), "96/50");
    EXPECT_EQ(vc("select count(*) from caixa where codcaixa = 3 and (datahoraimportacao is not "
                 "null or datahoraexportacao is not null)"),
              "0");
}

// Each instance is named after its nome field.
INSTANTIATE_TEST_SUITE_P(Linhas, LinhaQueNaoEPdv, ::testing::ValuesIn(kIntrusas),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace e2e
