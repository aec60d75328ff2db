// --check on a store with one PDV current, one behind and one unreachable: what it reports,
// as text and as JSON, its exit status, and that it writes nothing anywhere.
#include <gtest/gtest.h>

#include <set>

#include "CicloFixture.h"
#include "JsonMinimo.h"

namespace e2e {
namespace {

// Fixture for the read-only commands. It runs them against the fixture's folder, builds a standard
// store of three registers and takes digests that show whether any run wrote to a database.
class Verificacao : public CicloTest {
protected:
    // --check, or with `modo` another read-only command (--verify).
    Resultado verifica(const std::vector<std::string>& extra = {},
                       const std::string& modo = "--check") {
        // The mode goes first, then the fixture's folder, then any extra flags. For example,
        // verifica({"--json"}) runs "--check --dir <folder> --json", and verifica({}, "--verify")
        // runs "--verify --dir <folder>".
        std::vector<std::string> args{modo, "--dir", pasta_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return pgtest::RodaPrograma(pasta_, args);
    }

    // Every table and sequence of a database, one digest line each, in one statement.
    static std::string digestoBanco(const std::string& banco) {
        // query_to_xml runs a built select for each public table. That select hashes the table's
        // rows as text, sorted by that text, so the physical row order cannot change the digest;
        // an empty table gives '-'. The xpath takes the hash back out of the XML. The second query
        // adds each sequence's last_value, using 0 where it is NULL, so advancing a sequence also
        // changes the digest.
        return pgtest::queryValue(
            banco,
            "select string_agg(t.tablename || ': ' || (xpath('/row/d/text()', query_to_xml("
            "'select coalesce(md5(string_agg(x::text, ''|'' order by x::text)), ''-'') as d "
            "from ' || quote_ident(t.tablename) || ' x', false, true, '')))[1]::text, E'\\n' "
            "order by t.tablename) from pg_tables t where t.schemaname = 'public'") +
               pgtest::queryValue(banco,
                                  "select coalesce(string_agg(sequencename || ':' || "
                                  "coalesce(last_value, 0), ',' order by sequencename), '') "
                                  "from pg_sequences");
    }
    // The store's digest covers central and the first two PDV databases. The third register's
    // database does not exist, so there is nothing of it to hash.
    std::string digestoLoja() {
        return digestoBanco(central_) + digestoBanco(pdvs_[0]) + digestoBanco(pdvs_[1]);
    }

    // PDV 1 current after a cycle; PDV 2 one client change behind with a new sale; a third
    // register whose database does not exist.
    void loja() {
        // Each of the two registers gets a closed movement and a sale. The digit c in the day
        // keeps the two movements on different days.
        for (int c = 1; c <= 2; ++c) {
            movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
            venda(c, 10, 5, 1, 2, 20);
        }
        // This cycle imports both sales and exports to both PDVs, so both start current before PDV
        // 2 is set back.
        const Resultado r = ciclo();
        ASSERT_EQ(r.status, 0) << r.erros << logErros();
        // The cycle's log is removed so the tests can assert that a read-only command leaves no
        // log file behind.
        std::filesystem::remove(pasta_ / "ValdrinoExportadorPDV.log");
        // PDV 2's stored client version is the highest offline_cliente id it has received. The
        // assertion pins that fact, because later expectations count versions as change-log ids.
        versaoCliente_ = vp(2, "select versao_cliente from caixa");
        ASSERT_EQ(versaoCliente_, vc("select max(id) from offline_cliente"));
        // Lowering the version by one leaves PDV 2 exactly one client change behind. With version
        // v this reads as "versão v-1 de v, 1 alterações a enviar".
        pgtest::execSql(pdvs_[1], "update caixa set versao_cliente = versao_cliente - 1");
        // Sale 11 comes after the cycle, so it stays pending on PDV 2.
        venda(2, 11, 5, 2, 1, 8.5);
        // Adding the process id makes the name unique per run, so no database by that name exists.
        ausente_ = "pdv_ausente_" + std::to_string(::getpid());
        // Register 3 is inserted with pdvoffline true and is reported as unreachable. Tests that
        // set it to false get only two PDVs back from the commands, because pdvoffline false keeps
        // a register out of them.
        pgtest::execSql(central_,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                        "nomedb) values (3, '003', 65, '127.0.0.1', true, '" + ausente_ + "')");
    }

    // Both are kept as text. versaoCliente_ is parsed with stoi or stoll where arithmetic is
    // needed.
    std::string versaoCliente_, ausente_;
};

// One call makes a text report and one makes a JSON report. The same store digest is compared
// before and after both calls.
TEST_F(Verificacao, ReportsCurrentBehindAndUnreachablePdvsAndWritesNothing) {
    loja();
    // The digest is taken after loja(), so the store's own setup writes are not counted against
    // the check.
    const std::string antes = digestoLoja();

    const Resultado texto = verifica();
    const Resultado json = verifica({"--json"});

    // The digests must be equal, so neither run changed a row or a sequence in any of the three
    // databases.
    EXPECT_EQ(digestoLoja(), antes);
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "ValdrinoExportadorPDV.log"));
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "LOG"));

    // The exit status is 1 because only one of the three PDVs is current.
    EXPECT_EQ(texto.status, 1) << texto.saida << texto.erros;
    EXPECT_TRUE(Contem(texto.saida, "001 " + pdvs_[0] + " (127.0.0.1): atual\n")) << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "002 " + pdvs_[1] + " (127.0.0.1): atrasado\n")) << texto.saida;
    // With the stored version v, the expected line reads "versão v-1 de v".
    const int v = std::stoi(versaoCliente_);
    EXPECT_TRUE(Contem(texto.saida, "cliente: versão " + std::to_string(v - 1) + " de " +
                                        std::to_string(v) + ", 1 alterações a enviar"))
        << texto.saida;
    // The trailing ": " is there because the server's error text follows the word inacessível.
    EXPECT_TRUE(Contem(texto.saida, "003 " + ausente_ + " (127.0.0.1): inacessível: ")) << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "Resultado: 1 de 3 PDVs atuais")) << texto.saida;

    // The JSON document alone on standard output; the start-up line went to the error stream.
    EXPECT_EQ(json.status, 1) << json.erros;
    // The start-up line goes to the error stream in JSON mode, so standard output holds the
    // document alone.
    EXPECT_TRUE(Contem(json.erros, "Configurações: ")) << json.erros;
    Json doc;
    // Parsing must not throw, which proves nothing besides the JSON reached standard output.
    ASSERT_NO_THROW(doc = LeitorJson::Le(json.saida)) << json.saida;
    EXPECT_FALSE(doc["ok"].verdadeiro());
    EXPECT_TRUE(doc["central"]["alcancado"].verdadeiro());
    EXPECT_EQ(doc["central"]["banco"].str(), central_);
    EXPECT_EQ(doc["central"]["versao_esquema"].inteiro(), doc["versao_esquema_atual"].inteiro());
    const Json& pdvs = doc["pdvs"];
    // There is one entry per register, in roster order: current, behind and unreachable.
    ASSERT_EQ(pdvs.lista.size(), 3u);

    const Json& atual = pdvs[0];
    EXPECT_EQ(atual["nomedb"].str(), pdvs_[0]);
    EXPECT_TRUE(atual["alcancado"].verdadeiro());
    EXPECT_TRUE(atual["atual"].verdadeiro());
    EXPECT_TRUE(atual["erro"].nulo());
    EXPECT_EQ(atual["versao_esquema"].inteiro(), doc["versao_esquema_atual"].inteiro());
    EXPECT_EQ(atual["vendas_pendentes"].inteiro(), 0);
    EXPECT_EQ(atual["movimentos_pendentes"].inteiro(), 0);
    EXPECT_FALSE(atual["ultima_exportacao"].nulo());
    EXPECT_FALSE(atual["ultima_importacao"].nulo());
    // This is one entry per versioned table, the same 22 that the retention list counts.
    ASSERT_EQ(atual["tabelas"].lista.size(), 22u);
    for (const Json& t : atual["tabelas"].lista) {
        SCOPED_TRACE(t["tabela"].str());
        EXPECT_TRUE(t["atual"].verdadeiro());
        EXPECT_EQ(t["pendentes"].inteiro(), 0);
        // The caixa table is the only one whose versions may differ while still counting as
        // current.
        if (t["tabela"].str() == "caixa") {
            // The cycle's own stamps on its caixa row (and the third register's insert) are
            // change-log entries past the stored version, but nothing the PDV lacks.
            EXPECT_LT(t["versao_pdv"].inteiro(), t["versao_central"].inteiro());
            EXPECT_GE(t["somente_carimbos"].inteiro(), 1);
        } else {
            EXPECT_EQ(t["versao_pdv"].inteiro(), t["versao_central"].inteiro());
        }
    }

    // The PDV is reached but not current. The pending sale 11 is counted here, and the client lag
    // is counted below.
    const Json& atrasado = pdvs[1];
    EXPECT_TRUE(atrasado["alcancado"].verdadeiro());
    EXPECT_FALSE(atrasado["atual"].verdadeiro());
    EXPECT_EQ(atrasado["vendas_pendentes"].inteiro(), 1);
    // This counts the tables not marked current. Exactly one must be, and it must be cliente.
    int atrasadas = 0;
    for (const Json& t : atrasado["tabelas"].lista) {
        if (t["atual"].verdadeiro()) continue;
        ++atrasadas;
        EXPECT_EQ(t["tabela"].str(), "cliente");
        EXPECT_EQ(t["versao_pdv"].inteiro(), v - 1);
        EXPECT_EQ(t["versao_central"].inteiro(), v);
        EXPECT_EQ(t["pendentes"].inteiro(), 1);
        // A lag of one entry can be closed from the change log, so no full copy is owed.
        EXPECT_FALSE(t["copia_completa"].verdadeiro());
    }
    EXPECT_EQ(atrasadas, 1);

    // The unreachable register has no tables and no export stamp. Its error names the missing
    // database.
    const Json& inacessivel = pdvs[2];
    EXPECT_EQ(inacessivel["numerocaixa"].str(), "003");
    EXPECT_FALSE(inacessivel["alcancado"].verdadeiro());
    EXPECT_TRUE(Contem(inacessivel["erro"].str(), ausente_)) << inacessivel["erro"].str();
    EXPECT_TRUE(inacessivel["tabelas"].lista.empty());
    EXPECT_TRUE(inacessivel["ultima_exportacao"].nulo());

    // The digest does see the kind of write a careless check would make.
    pgtest::execSql(pdvs_[1], "update venda set sincronizado = true where codvenda = 11");
    EXPECT_NE(digestoLoja(), antes);
}

// Register 3 is left out, and PDV 2's client version is moved back up by one. With both remaining
// PDVs current, the exit status is 0 and ok is true.
TEST_F(Verificacao, ExitsZeroWhenEveryPdvIsReachableAndCurrent) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3");
    pgtest::execSql(pdvs_[1], "update caixa set versao_cliente = versao_cliente + 1");
    const Resultado r = verifica({"--json"});
    EXPECT_EQ(r.status, 0) << r.saida;
    EXPECT_TRUE(LeitorJson::Le(r.saida)["ok"].verdadeiro());

    // A never-exported table reads as a full copy still owed.
    pgtest::execSql(pdvs_[0], "update caixa set versao_setor = -1");
    const Resultado r2 = verifica({"--json"});
    EXPECT_EQ(r2.status, 1);
    const Json doc = LeitorJson::Le(r2.saida);
    for (const Json& t : doc["pdvs"][0]["tabelas"].lista)
        if (t["tabela"].str() == "setor") EXPECT_TRUE(t["copia_completa"].verdadeiro());
}

// Retention is reported for each change log. It shows the oldest entry still kept and the lowest
// version any PDV holds, and it shows a PDV that fell below what was pruned.
TEST_F(Verificacao, ShowsRetentionAndAPdvThatMissedPrunedEntries) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3");
    pgtest::execSql(pdvs_[1], "update caixa set versao_cliente = versao_cliente + 1");
    // The lambda returns the offline_cliente entry by value. If there is none, it records a
    // failure and returns an empty Json, so the test goes on.
    auto retencaoCliente = [](const Json& doc) {
        for (const Json& r : doc["retencao"].lista)
            if (r["log"].str() == "offline_cliente") return r;
        ADD_FAILURE() << "offline_cliente missing from retencao";
        return Json();
    };
    const Json antes = LeitorJson::Le(verifica({"--json"}).saida);
    // There is one retention entry per versioned table's change log.
    EXPECT_EQ(antes["retencao"].lista.size(), 22u);
    const Json r = retencaoCliente(antes);
    // The oldest entry is central's smallest offline_cliente id. The lowest PDV version is the one
    // both PDVs hold after loja().
    EXPECT_EQ(r["mais_antiga"].inteiro(), std::stoll(vc("select min(id) from offline_cliente")));
    EXPECT_EQ(r["menor_versao_pdv"].inteiro(), std::stoll(versaoCliente_));

    // Two entries past every PDV, then everything but the newest pruned: both PDVs now lack
    // entries that no longer exist, so only a full copy can bring them up to date.
    pgtest::execSql(central_, "insert into offline_cliente (codigo, deletado) values (-1, false), "
                              "(-2, false)");
    pgtest::execSql(central_, "delete from offline_cliente where id < (select max(id) from "
                              "offline_cliente)");
    const Resultado depois = verifica({"--json"});
    EXPECT_EQ(depois.status, 1) << depois.saida;
    const Json doc = LeitorJson::Le(depois.saida);
    // Only one entry is left, so the oldest kept id is now the maximum.
    EXPECT_EQ(retencaoCliente(doc)["mais_antiga"].inteiro(),
              std::stoll(vc("select max(id) from offline_cliente")));
    // Both PDVs need entries that are gone, so each one's cliente table must report a full copy
    // and not be current.
    for (int i = 0; i < 2; ++i)
        for (const Json& t : doc["pdvs"][i]["tabelas"].lista)
            if (t["tabela"].str() == "cliente") {
                EXPECT_TRUE(t["copia_completa"].verdadeiro());
                EXPECT_FALSE(t["atual"].verdadeiro());
            }
}

TEST_F(Verificacao, WithoutTheCentralDatabaseItCannotRun) {
    // The ini is overwritten with a central database name that does not exist. Everything else the
    // command needs to connect stays valid.
    std::ofstream(pasta_ / "arquivo.ini", std::ios::trunc)
        << "[bd]\nnome=nao_existe_" << ::getpid() << "\n[dadosbanco]\nporta="
        << pgtest::cluster().port << "\nsenha=\n";
    // The exit status is 2 because the central database cannot be reached. The JSON is still
    // printed, with central's error and an empty PDV list.
    const Resultado r = verifica({"--json"});
    EXPECT_EQ(r.status, 2);
    const Json doc = LeitorJson::Le(r.saida);
    EXPECT_FALSE(doc["central"]["alcancado"].verdadeiro());
    EXPECT_FALSE(doc["central"]["erro"].nulo());
    EXPECT_TRUE(doc["pdvs"].lista.empty());
}

// --verify: the rows themselves, compared with what the export would write.

const Json& tabelaDe(const Json& pdv, const std::string& tabela) {
    // The table is looked up by name in a PDV's JSON entry.
    for (const Json& t : pdv["tabelas"].lista)
        if (t["tabela"].str() == tabela) return t;
    ADD_FAILURE() << tabela << " missing";
    // When the table is missing, a static empty Json is returned. The reference stays valid after
    // the return and callers can keep indexing it, while ADD_FAILURE marks the test failed.
    static const Json nenhuma;
    return nenhuma;
}

// Rows that differ, are missing and are extra are added up over every table of one PDV.
long long totalDeDivergencias(const Json& pdv) {
    long long n = 0;
    for (const Json& t : pdv["tabelas"].lista)
        n += t["diferentes"].inteiro() + t["faltando"].inteiro() + t["sobrando"].inteiro();
    return n;
}

// A store that a cycle settled must verify clean, even with PDV 2's pending sale and the stock it
// took. Neither run may write.
TEST_F(Verificacao, VerifyFindsASettledStoreCleanAndWritesNothing) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3");
    // PDV 2's pending sale 11 took one unit of product 2 from its stock.
    pgtest::execSql(pdvs_[1], "update produto set quantidade = quantidade - 1 where codproduto = 2");
    const std::string antes = digestoLoja();

    // The mode argument turns the same helper into --verify, in text and then in JSON.
    const Resultado texto = verifica({}, "--verify");
    const Resultado json = verifica({"--json"}, "--verify");

    EXPECT_EQ(digestoLoja(), antes);
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "ValdrinoExportadorPDV.log"));
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "LOG"));

    // The exit status is 0 because the one stock difference on PDV 2 is put down to a pending sale
    // and not counted as drift.
    EXPECT_EQ(texto.status, 0) << texto.saida << texto.erros;
    EXPECT_TRUE(Contem(texto.saida, "001 " + pdvs_[0] + " (127.0.0.1): confere\n")) << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "002 " + pdvs_[1] + " (127.0.0.1): confere\n")) << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "Resultado: 2 de 2 PDVs conferem")) << texto.saida;

    ASSERT_EQ(json.status, 0) << json.saida << json.erros;
    const Json doc = LeitorJson::Le(json.saida);
    EXPECT_TRUE(doc["ok"].verdadeiro());
    // Only two PDVs are listed, because register 3 was left out with pdvoffline false.
    ASSERT_EQ(doc["pdvs"].lista.size(), 2u);
    for (const Json& p : doc["pdvs"].lista) {
        SCOPED_TRACE(p["nomedb"].str());
        EXPECT_TRUE(p["erro"].nulo()) << p["erro"].str();
        // The 22 versioned tables and ncm.
        EXPECT_EQ(p["tabelas"].lista.size(), 23u);
        EXPECT_EQ(totalDeDivergencias(p), 0);
    }
    // PDV 2's produto table lists product 2 as the single row whose stock is explained by pending
    // sales.
    const Json& estoque = tabelaDe(doc["pdvs"][1], "produto");
    EXPECT_EQ(estoque["estoque_vendas_pendentes"].inteiro(), 1);
    ASSERT_EQ(estoque["exemplos"]["estoque_vendas_pendentes"].lista.size(), 1u);
    EXPECT_EQ(estoque["exemplos"]["estoque_vendas_pendentes"][0].str(), "2");

    // The same stock change where no pending sale explains it is drift.
    pgtest::execSql(pdvs_[0], "update produto set quantidade = quantidade - 1 where codproduto = 2");
    // This is the same change on PDV 1, which has no pending sale. It counts as one differing row,
    // and none of it is put down to pending sales.
    const Resultado depois = verifica({"--json"}, "--verify");
    EXPECT_EQ(depois.status, 1) << depois.saida;
    const Json docDepois = LeitorJson::Le(depois.saida);
    const Json& produto = tabelaDe(docDepois["pdvs"][0], "produto");
    EXPECT_EQ(produto["diferentes"].inteiro(), 1);
    EXPECT_EQ(produto["estoque_vendas_pendentes"].inteiro(), 0);
}

TEST_F(Verificacao, VerifyFindsEachKindOfDriftAndOnlyThat) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3");
    // Each case is a drift made on purpose, where to make it, and the counts and example key that
    // the verification must report for that PDV's table.
    struct Caso {
        const char* oque;
        int pdv;          // whose table is looked at
        const char* banco;  // "central", or "pdv" for that PDV's database
        const char* sql;
        const char* tabela;
        long long diferentes, faltando, sobrando;
        const char* exemplo;  // the key listed, or "" when nothing differs
    };
    // The cases with all-zero counts are changes the copy leaves alone by design, so the
    // verification must not report them.
    const std::vector<Caso> casos = {
        {"a changed value", 1, "pdv", "update cliente set razaosocialnome = 'Outro' where codcliente = 2",
         "cliente", 1, 0, 0, "2"},
        {"a missing row", 1, "pdv", "delete from codigobarra where codcodigobarra = 4",
         "codigobarra", 0, 1, 0, "4"},
        {"an extra row", 2, "pdv",
         "insert into funcionario (codfuncionario, nome, usuario, cargo) values (7, 'Caio', 'caio', 'Caixa')",
         "funcionario", 0, 0, 1, "7"},
        {"an extra ncm row", 1, "pdv", "insert into ncm (codncm, ncm) values (5, '10063021')", "ncm",
         0, 0, 1, "5"},
        {"stock moved with no pending sale", 1, "pdv",
         "update produto set quantidade = 1 where codproduto = 3", "produto", 1, 0, 0, "3"},
        {"NULL on the PDV against a price", 2, "pdv", "update produto set preco = null where codproduto = 1",
         "produto", 1, 0, 0, "1"},
        {"a column the copy leaves alone", 1, "pdv", "update caixa set status = 'F', diaaberto = true",
         "caixa", 0, 0, 0, ""},
        {"a receipt number only the PDV moves", 2, "pdv", "update modeloserie set numeroinicionf = 900",
         "modeloserie", 0, 0, 0, ""},
        {"the runs' stamps and versions", 2, "central",
         "update caixa set datahoraexportacao = now() - interval '1 day', versao_produto = 9999",
         "caixa", 0, 0, 0, ""},
        // The copy reads a NULL number as zero and a NULL text as empty: NULL on one side
        // against that on the other is what it leaves.
        {"NULL centrally against the zero on the PDV", 2, "central",
         "update produto set precorevenda = null where codproduto = 2", "produto", 0, 0, 0, ""},
        {"NULL centrally against the empty text on the PDV", 2, "central",
         "update cliente set complemento = null where codcliente = 1", "cliente", 0, 0, 0, ""},
        // Product 1, composite everywhere below, was sold by PDV 1's sale 10, which central
        // already holds: central made it from its components and left its own stock alone, so
        // the stock the PDV lowered when it sold it stays lower.
        {"the stock of a composite product a synchronised sale sold", 1, "pdv",
         "update produto set quantidade = quantidade - 2 where codproduto = 1", "produto", 0, 0, 0,
         ""},
    };
    // Each case's SQL runs on central, or on the database of the PDV numbered pdv, which is
    // pdvs_[pdv - 1].
    for (const Caso& c : casos)
        pgtest::execSql(std::string(c.banco) == "central" ? central_ : pdvs_[c.pdv - 1], c.sql);
    // Both PDVs are given the zero and the empty text that the two central NULL cases are compared
    // against.
    for (int i = 0; i < 2; ++i)
        pgtest::execSql(pdvs_[i], "update produto set precorevenda = 0 where codproduto = 2;"
                                  "update cliente set complemento = '' where codcliente = 1");
    // Product 1 is made composite in all three databases, which the composite-stock case depends
    // on.
    for (const std::string& banco : {central_, pdvs_[0], pdvs_[1]})
        pgtest::execSql(banco, "update produto set tipo = 'Composto' where codproduto = 1");

    const Resultado r = verifica({"--json"}, "--verify");
    EXPECT_EQ(r.status, 1) << r.saida << r.erros;
    const Json doc = LeitorJson::Le(r.saida);
    ASSERT_EQ(doc["pdvs"].lista.size(), 2u);
    long long esperadas[2] = {0, 0};
    std::set<std::pair<int, std::string>> vistas;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oque);
        // The looked-up table belongs to the PDV the case names, not to the database its SQL ran
        // on.
        const Json& t = tabelaDe(doc["pdvs"][c.pdv - 1], c.tabela);
        // Cases that share a table add up.
        long long dif = 0, fal = 0, sob = 0;
        // The counts of every case on the same PDV and table are added. For example, PDV 1's
        // produto gets 1 from the stock case and 0 from the composite case, so 1 differs. PDV 2's
        // produto gets 1 from the NULL price and 0 from the central NULL, so 1 as well.
        for (const Caso& o : casos)
            if (o.pdv == c.pdv && std::string(o.tabela) == c.tabela) {
                dif += o.diferentes;
                fal += o.faltando;
                sob += o.sobrando;
            }
        EXPECT_EQ(t["diferentes"].inteiro(), dif);
        EXPECT_EQ(t["faltando"].inteiro(), fal);
        EXPECT_EQ(t["sobrando"].inteiro(), sob);
        // Only cases with a key check the example list. The list is picked by the case's one
        // nonzero count.
        if (*c.exemplo) {
            const char* tipo = c.diferentes ? "diferentes" : c.faltando ? "faltando" : "sobrando";
            bool achou = false;
            for (const Json& e : t["exemplos"][tipo].lista) achou = achou || e.str() == c.exemplo;
            EXPECT_TRUE(achou) << r.saida;
        }
        // A table's total is added only the first time its PDV and table pair is seen, so shared
        // tables are not counted twice. PDV 1 adds up to 4 (cliente, codigobarra, ncm, produto)
        // and PDV 2 to 2 (funcionario, produto).
        if (vistas.insert({c.pdv, c.tabela}).second) esperadas[c.pdv - 1] += dif + fal + sob;
    }
    // Nothing else differs anywhere.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(totalDeDivergencias(doc["pdvs"][i]), esperadas[i]) << r.saida;

    // The text names the table, its counts and the keys.
    const Resultado texto = verifica({"--pdv", "001"}, "--verify");
    // --pdv 001 limits the run to PDV 1, which is why PDV 2's database name must not appear in the
    // output.
    EXPECT_EQ(texto.status, 1);
    EXPECT_TRUE(Contem(texto.saida, "001 " + pdvs_[0] + " (127.0.0.1): diverge\n")) << texto.saida;
    EXPECT_FALSE(Contem(texto.saida, pdvs_[1])) << texto.saida;
    // The text gives each diverging table's three counts on one line, then the keys under each
    // nonzero kind.
    EXPECT_TRUE(Contem(texto.saida, "    codigobarra: 0 diferentes, 1 faltando, 0 sobrando\n"
                                    "        faltando: 4\n"))
        << texto.saida;
}

// A large table with a few scattered differences must still yield the exact differing keys and
// counts.
TEST_F(Verificacao, VerifyNarrowsALargeTableDownToTheRowsThatDiffer) {
    // The same few thousand barcodes on both sides, far apart in key, then a handful of
    // changes scattered over them.
    const std::string carga =
        "insert into codigobarra (codcodigobarra, codproduto, codigobarra) "
        "select 1000 + g * 7, 1 + g % 3, 'CB' || g from generate_series(1, 6000) g";
    // Here g runs from 1 to 6000, so keys go from 1007 to 43000 in steps of 7, and products cycle
    // through 1, 2 and 3.
    pgtest::execSql(central_, carga);
    // The cycle copies the barcodes to PDV 1, so both sides start out the same.
    const Resultado c = ciclo();
    ASSERT_EQ(c.status, 0) << c.erros << logErros();
    // Register 2 is left out, so the only PDV listed is PDV 1.
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 2");
    // Keys 1007 and 22000 are on both sides and change, and 43000, the last one, goes missing. Key
    // 43002 falls between loaded keys and 900000 lies far beyond them, so both are extra. That
    // gives 2 differing, 1 missing and 2 extra.
    pgtest::execSql(pdvs_[0],
                    "update codigobarra set codigobarra = 'mudou' where codcodigobarra in (1007, 22000);"
                    "delete from codigobarra where codcodigobarra = 43000;"
                    "insert into codigobarra (codcodigobarra, codproduto, codigobarra) values "
                    "(43002, 1, 'a mais'), (900000, 2, 'longe')");
    const Resultado r = verifica({"--json"}, "--verify");
    EXPECT_EQ(r.status, 1) << r.saida;
    const Json doc = LeitorJson::Le(r.saida);
    const Json& t = tabelaDe(doc["pdvs"][0], "codigobarra");
    EXPECT_EQ(t["diferentes"].inteiro(), 2);
    EXPECT_EQ(t["faltando"].inteiro(), 1);
    EXPECT_EQ(t["sobrando"].inteiro(), 2);
    std::vector<std::string> dif;
    for (const Json& e : t["exemplos"]["diferentes"].lista) dif.push_back(e.str());
    // The differing keys come back in ascending key order.
    EXPECT_EQ(dif, (std::vector<std::string>{"1007", "22000"}));
    EXPECT_EQ(t["exemplos"]["faltando"][0].str(), "43000");
}

TEST_F(Verificacao, VerifyOfAnUnreachableOrUnknownPdv) {
    loja();
    // Register 3 still has pdvoffline true from loja(). Asked for alone, it gives one unreachable
    // entry and exit status 1.
    const Resultado ausente = verifica({"--json", "--pdv", "003"}, "--verify");
    EXPECT_EQ(ausente.status, 1) << ausente.saida;
    const Json doc = LeitorJson::Le(ausente.saida);
    ASSERT_EQ(doc["pdvs"].lista.size(), 1u);
    EXPECT_FALSE(doc["pdvs"][0]["alcancado"].verdadeiro());
    EXPECT_TRUE(Contem(doc["pdvs"][0]["erro"].str(), ausente_));

    // An unknown register number makes exit status 2, and the output names the number.
    const Resultado desconhecido = verifica({"--pdv", "042"}, "--verify");
    EXPECT_EQ(desconhecido.status, 2) << desconhecido.saida;
    EXPECT_TRUE(Contem(desconhecido.saida, "042")) << desconhecido.saida;
}

// Verification compares the PDV's sales and movements with central's. It lists what central lost
// and compares per-day counts and totals.
TEST_F(Verificacao, VerifyFindsSalesAndMovementsCentralLostAndTheDayTotals) {
    // Register 2 is left out, so the only PDV listed is PDV 1.
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 2");
    movimentoFechado(1, 5, "2024-05-01");
    venda(1, 10, 5, 1, 2, 20);
    venda(1, 12, 5, 2, 1, 7.5);
    // Both sales are moved to yesterday on the PDV before the cycle imports them, so they land on
    // the day at index 1.
    pgtest::execSql(pdvs_[0], "update venda set dataemisao = current_date - 1");
    const Resultado c = ciclo();
    ASSERT_EQ(c.status, 0) << c.erros << logErros();

    const Resultado limpo = verifica({"--json"}, "--verify");
    EXPECT_EQ(limpo.status, 0) << limpo.saida;
    const Json antes = LeitorJson::Le(limpo.saida);
    const Json& pdv = antes["pdvs"][0];
    EXPECT_EQ(pdv["vendas"]["ausentes_no_central"].inteiro(), 0);
    EXPECT_EQ(pdv["vendas"]["pendentes"].inteiro(), 0);
    EXPECT_EQ(pdv["movimentos"]["ausentes_no_central"].inteiro(), 0);
    // By default seven days are reported, newest first, so index 1 is yesterday.
    ASSERT_EQ(pdv["vendas"]["dias"].lista.size(), 7u);
    const Json& ontem = pdv["vendas"]["dias"][1];
    EXPECT_EQ(ontem["data"].str(), vc("select (current_date - 1)::text"));
    EXPECT_EQ(ontem["pdv"]["quantidade"].inteiro(), 2);
    EXPECT_EQ(ontem["central"]["quantidade"].inteiro(), 2);
    // Yesterday's total is 20 + 7.5 = 27.5, and it must match on both sides.
    EXPECT_DOUBLE_EQ(ontem["central"]["total"].numero, 27.5);
    EXPECT_DOUBLE_EQ(ontem["pdv"]["total"].numero, 27.5);

    // Central loses sale 12 under the import's match and the movement's opening time, sale 10
    // moves to another day there; a new sale waits on the PDV.
    pgtest::execSql(central_, "update venda set numeronf = numeronf + 500000 where numeronf = 1012;"
                              "update venda set dataemisao = current_date - 2 where numeronf = 1010;"
                              "update movimentoacumulado set datainicial = datainicial + "
                              "interval '1 hour' where codcaixa = 1");
    // An older sale of the register that the PDV no longer holds is no loss.
    pgtest::execSql(central_, "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
                              "valortotalnf, dataemisao, sincronizado) values "
                              "(5000, 65, 77, 1, 1, current_date - 30, true)");
    // Sale 13 is made after the cycle, so it is the one pending sale.
    venda(1, 13, 5, 3, 1, 2);
    // Only central and PDV 1 are hashed here, because register 2 is out of this run.
    const std::string digesto = digestoBanco(central_) + digestoBanco(pdvs_[0]);
    // --dias 3 narrows the list to three days: today, yesterday and two days ago.
    const Resultado r = verifica({"--json", "--dias", "3"}, "--verify");
    EXPECT_EQ(digestoBanco(central_) + digestoBanco(pdvs_[0]), digesto);
    EXPECT_EQ(r.status, 1) << r.saida;
    const Json doc = LeitorJson::Le(r.saida);
    const Json& v = doc["pdvs"][0]["vendas"];
    // Only sale 12 is missing. Sale 10 still matches although its day moved, and sale 5000 is one
    // the PDV no longer holds.
    EXPECT_EQ(v["ausentes_no_central"].inteiro(), 1);
    ASSERT_EQ(v["exemplos"].lista.size(), 1u);
    EXPECT_EQ(v["exemplos"][0].str(), "12");
    EXPECT_EQ(v["pendentes"].inteiro(), 1);
    ASSERT_EQ(v["dias"].lista.size(), 3u);
    // Yesterday the PDV still has both sales, while central has only sale 12's replacement day
    // count of one. Two days ago central has sale 10 and the PDV none.
    EXPECT_EQ(v["dias"][1]["pdv"]["quantidade"].inteiro(), 2);
    EXPECT_EQ(v["dias"][1]["central"]["quantidade"].inteiro(), 1);
    EXPECT_EQ(v["dias"][2]["pdv"]["quantidade"].inteiro(), 0);
    EXPECT_EQ(v["dias"][2]["central"]["quantidade"].inteiro(), 1);
    const Json& m = doc["pdvs"][0]["movimentos"];
    // The shifted opening time makes the PDV's movement missing centrally. Its key is the 5 passed
    // to movimentoFechado.
    EXPECT_EQ(m["ausentes_no_central"].inteiro(), 1);
    ASSERT_EQ(m["exemplos"].lista.size(), 1u);
    EXPECT_EQ(m["exemplos"][0].str(), "5");
}

// --repair mends the drift on each PDV. It keeps a row that a pending sale still uses, and it
// leaves the version lag to the export.
TEST_F(Verificacao, RepairMendsEachKindOfDriftAndKeepsWhatPendingSalesUse) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3");
    // Client 77 exists only on PDV 2, where its pending sale 11 names it.
    pgtest::execSql(pdvs_[1], "insert into cliente (codcliente, razaosocialnome) values (77, 'Só no PDV');"
                              "update venda set codcliente = 77 where codvenda = 11");
    // PDV 1 gets a changed client, a missing barcode and an extra ncm row.
    pgtest::execSql(pdvs_[0], "update cliente set razaosocialnome = 'Outro' where codcliente = 2;"
                              "delete from codigobarra where codcodigobarra = 4;"
                              "insert into ncm (codncm, ncm) values (5, '10063021');"
                              "update configuracao set razaosocial = 'mudou'");
    // PDV 2 gets an extra employee and a NULL price.
    pgtest::execSql(pdvs_[1],
                    "insert into funcionario (codfuncionario, nome, usuario, cargo) values "
                    "(7, 'Caio', 'caio', 'Caixa');"
                    "update produto set preco = null where codproduto = 1");
    // PDV 2's version lag (a client change behind) is the export's to close, not the repair's.
    const std::string versoes = vp(2, "select versao_cliente || '/' || versao_produto from caixa");

    const Resultado r = verifica({}, "--repair");
    EXPECT_EQ(r.status, 0) << r.saida << r.erros << logErros();
    EXPECT_TRUE(Contem(r.saida, "001 " + pdvs_[0] + " (127.0.0.1): reparado\n")) << r.saida;
    // PDV 1's changed client is written back and its extra ncm row is deleted.
    EXPECT_TRUE(Contem(r.saida, "    cliente: 1 gravadas, 0 apagadas, 0 mantidas\n")) << r.saida;
    EXPECT_TRUE(Contem(r.saida, "    ncm: 0 gravadas, 1 apagadas, 0 mantidas\n")) << r.saida;
    // On PDV 2 client 77 is kept, because pending sale 11 refers to it, and its key is shown.
    EXPECT_TRUE(Contem(r.saida, "    cliente: 0 gravadas, 0 apagadas, 1 mantidas (77)\n")) << r.saida;
    EXPECT_TRUE(Contem(r.saida, "Resultado: 2 de 2 PDVs conferem após o reparo")) << r.saida;
    const std::string log = logErros();
    EXPECT_TRUE(Contem(log, "ExportaCliente")) << log;
    EXPECT_TRUE(Contem(log, "Reparo: 1 linhas gravadas, 0 apagadas")) << log;
    // The versions match the snapshot, so PDV 2 is still one client change behind for the next
    // export to close.
    EXPECT_EQ(vp(2, "select versao_cliente || '/' || versao_produto from caixa"), versoes);

    const Resultado depois = verifica({"--json"}, "--verify");
    const Json doc = LeitorJson::Le(depois.saida);
    EXPECT_EQ(totalDeDivergencias(doc["pdvs"][0]), 0) << depois.saida;
    // Only the client the pending sale names is left.
    EXPECT_EQ(totalDeDivergencias(doc["pdvs"][1]), 1) << depois.saida;
    EXPECT_EQ(tabelaDe(doc["pdvs"][1], "cliente")["sobrando"].inteiro(), 1);
    // PDV 1's client 2 holds central's name again, and its barcode 4 is back.
    EXPECT_EQ(vp(1, "select razaosocialnome from cliente where codcliente = 2"),
              vc("select razaosocialnome from cliente where codcliente = 2"));
    EXPECT_EQ(vp(1, "select count(*) from codigobarra where codcodigobarra = 4"), "1");
    EXPECT_EQ(vp(2, "select count(*) from funcionario where codfuncionario = 7"), "0");
    EXPECT_EQ(vp(2, "select count(*) from cliente where codcliente = 77"), "1");

    // Once the import has taken the sale, nothing on the PDV needs the client any more.
    const Resultado c = ciclo();
    ASSERT_EQ(c.status, 0) << c.erros << logErros();
    // Once the cycle has imported sale 11, a second repair of PDV 2 deletes client 77, and
    // verification is clean.
    const Resultado segunda = verifica({"--pdv", "002"}, "--repair");
    EXPECT_EQ(segunda.status, 0) << segunda.saida << logErros();
    EXPECT_EQ(vp(2, "select count(*) from cliente where codcliente = 77"), "0");
    EXPECT_EQ(verifica({}, "--verify").status, 0);

    // A register whose database cannot be reached is named and makes the repair incomplete.
    pgtest::execSql(central_, "update caixa set pdvoffline = true where codcaixa = 3");
    // Register 3 is back in the list and cannot be reached. The repair names it and exits 1, and
    // the other PDVs are still reported as they stand.
    const Resultado ausente = verifica({}, "--repair");
    EXPECT_EQ(ausente.status, 1) << ausente.saida;
    EXPECT_TRUE(Contem(ausente.saida, "003 " + ausente_ + " (127.0.0.1): inacessível")) << ausente.saida;
    EXPECT_TRUE(Contem(ausente.saida, "001 " + pdvs_[0] + " (127.0.0.1): confere\n")) << ausente.saida;
}

// Repair marks the sales and movements that central lost as pending again, so that the following
// cycles import each of them exactly once.
TEST_F(Verificacao, RepairBringsLostSalesAndMovementsBackOnce) {
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 2");
    movimentoFechado(1, 5, "2024-05-01");
    venda(1, 10, 5, 1, 2, 20);
    venda(1, 12, 5, 2, 1, 7.5);
    const Resultado c = ciclo();
    ASSERT_EQ(c.status, 0) << c.erros << logErros();
    // Central restored from a backup taken before sale 12 and the movement arrived.
    pgtest::execSql(central_,
                    "delete from produtovenda where codvenda in (select codvenda from venda where numeronf = 1012);"
                    "delete from venda where numeronf = 1012;"
                    "update venda set codmovimentoacumulado = null;"
                    "delete from movimentoacumulado where codcaixa = 1");
    // Verification must first see the loss, or the repair would have nothing to bring back.
    ASSERT_EQ(verifica({}, "--verify").status, 1);

    // Sale 12 and movement 5 are reported as returning to pending. Sale 10, which central still
    // has, stays synchronised.
    const Resultado r = verifica({}, "--repair");
    EXPECT_EQ(r.status, 0) << r.saida << logErros();
    EXPECT_TRUE(Contem(r.saida, "    vendas: 1 voltam a pendentes para a próxima importação (12)\n"))
        << r.saida;
    EXPECT_TRUE(Contem(r.saida, "    movimentos: 1 voltam a pendentes para a próxima importação (5)\n"))
        << r.saida;
    EXPECT_EQ(vp(1, "select sincronizado from venda where codvenda = 12"), "f");
    EXPECT_EQ(vp(1, "select sincronizado from venda where codvenda = 10"), "t");

    // Two cycles run. The counts below then show that each sale and the movement exist once
    // centrally, not twice.
    for (int i = 0; i < 2; ++i) {
        const Resultado ci = ciclo();
        ASSERT_EQ(ci.status, 0) << ci.erros << logErros();
    }
    EXPECT_EQ(vc("select count(*) from venda where codcaixa = 1 and numeronf = 1012"), "1");
    EXPECT_EQ(vc("select count(*) from venda where codcaixa = 1 and numeronf = 1010"), "1");
    EXPECT_EQ(vc("select count(*) from movimentoacumulado where codcaixa = 1"), "1");
    EXPECT_EQ(verifica({}, "--verify").status, 0);
    // A repair with nothing to mend exits 0 and reports the PDV as matching.
    const Resultado nada = verifica({}, "--repair");
    EXPECT_EQ(nada.status, 0);
    EXPECT_TRUE(Contem(nada.saida, "001 " + pdvs_[0] + " (127.0.0.1): confere\n")) << nada.saida;
}

// In service mode with verification enabled, the data check runs after the first cycle. It prints
// one summary line and logs the differing tables of each PDV that diverges.
TEST_F(Verificacao, TheServiceChecksTheDataEverySoManyHoursAndLogsWhatDiffers) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3;"
                              "update configuracao2 set temposincronismopdv = 1000");
    // A cycle's export leaves a row central lacks where it is.
    pgtest::execSql(pdvs_[1], "insert into funcionario (codfuncionario, nome, usuario, cargo) "
                              "values (7, 'Caio', 'caio', 'Caixa')");
    // The [sincronismo] verificar setting turns on the periodic data check.
    escreveIni("[sincronismo]\nverificar=1\n");
    // --headless runs the program as the service, with repeated cycles, instead of a single cycle.
    const auto programa = inicia({"--headless"});
    ASSERT_TRUE(programa->iniciado());
    // Three cycles: the check comes after the first and not again within the hour.
    ASSERT_TRUE(AteQue([&] {
        const std::string s = programa->saida();
        std::size_t n = 0;
        for (auto i = s.find("Próximo ciclo: "); i != std::string::npos;
             i = s.find("Próximo ciclo: ", i + 1))
            ++n;
        return n >= 3;
    }));
    // SIGTERM ends the service, and aguarda collects its output and exit status.
    programa->sinal(SIGTERM);
    const Resultado r = aguarda(*programa);
    std::size_t conferencias = 0;
    for (const std::string& l : Linhas(r.saida))
        if (l.rfind("Conferência dos dados: ", 0) == 0) {
            ++conferencias;
            // PDV 2's extra employee makes the summary 1 of 2.
            EXPECT_EQ(l, "Conferência dos dados: 1 de 2 PDVs conferem");
        }
    // There is exactly one check line across three cycles, so the check did not repeat within its
    // interval.
    EXPECT_EQ(conferencias, 1u) << r.saida;
    const std::string log = logErros();
    EXPECT_TRUE(Contem(log, "Conferencia")) << log;
    EXPECT_TRUE(Contem(log, "002 " + pdvs_[1] + ": funcionario (0 diferentes, 0 faltando, 1 sobrando)"))
        << log;
    // PDV 1 matches, so it must not appear in the log.
    EXPECT_FALSE(Contem(log, pdvs_[0])) << log;
}

}  // namespace
}  // namespace e2e
