// --check on a store with one PDV current, one behind and one unreachable: what it reports,
// as text and as JSON, its exit status, and that it writes nothing anywhere.
#include <gtest/gtest.h>

#include "CicloFixture.h"
#include "JsonMinimo.h"

namespace e2e {
namespace {

class Verificacao : public CicloTest {
protected:
    Resultado verifica(const std::vector<std::string>& extra = {}) {
        const auto saida = pasta_ / "check.stdout", erros = pasta_ / "check.stderr";
        std::string cmd = "VEX_LOCK_DIR='" + (pasta_ / "travas").string() + "' '" +
                          Executavel().string() + "' --check --dir '" + pasta_.string() + "'";
        for (const auto& a : extra) cmd += " " + a;
        cmd += " >'" + saida.string() + "' 2>'" + erros.string() + "' </dev/null";
        const int st = std::system(cmd.c_str());
        Resultado r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.saida = LeArquivo(saida);
        r.erros = LeArquivo(erros);
        return r;
    }

    // Every table and sequence of a database, one digest line each, in one statement.
    static std::string digestoBanco(const std::string& banco) {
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
    std::string digestoLoja() {
        return digestoBanco(central_) + digestoBanco(pdvs_[0]) + digestoBanco(pdvs_[1]);
    }

    // PDV 1 current after a cycle; PDV 2 one client change behind with a new sale; a third
    // register whose database does not exist.
    void loja() {
        for (int c = 1; c <= 2; ++c) {
            movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
            venda(c, 10, 5, 1, 2, 20);
        }
        const Resultado r = ciclo();
        ASSERT_EQ(r.status, 0) << r.erros << logErros();
        std::filesystem::remove(pasta_ / "ValdrinoExportadorPDV.log");
        versaoCliente_ = vp(2, "select versao_cliente from caixa");
        ASSERT_EQ(versaoCliente_, vc("select max(id) from offline_cliente"));
        pgtest::execSql(pdvs_[1], "update caixa set versao_cliente = versao_cliente - 1");
        venda(2, 11, 5, 2, 1, 8.5);
        ausente_ = "pdv_ausente_" + std::to_string(::getpid());
        pgtest::execSql(central_,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                        "nomedb) values (3, '003', 65, '127.0.0.1', true, '" + ausente_ + "')");
    }

    std::string versaoCliente_, ausente_;
};

TEST_F(Verificacao, ReportsCurrentBehindAndUnreachablePdvsAndWritesNothing) {
    loja();
    const std::string antes = digestoLoja();

    const Resultado texto = verifica();
    const Resultado json = verifica({"--json"});

    EXPECT_EQ(digestoLoja(), antes);
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "ValdrinoExportadorPDV.log"));
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "LOG"));

    EXPECT_EQ(texto.status, 1) << texto.saida << texto.erros;
    EXPECT_TRUE(Contem(texto.saida, "001 " + pdvs_[0] + " (127.0.0.1): atual\n")) << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "002 " + pdvs_[1] + " (127.0.0.1): atrasado\n")) << texto.saida;
    const int v = std::stoi(versaoCliente_);
    EXPECT_TRUE(Contem(texto.saida, "cliente: versão " + std::to_string(v - 1) + " de " +
                                        std::to_string(v) + ", 1 alterações a enviar"))
        << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "003 " + ausente_ + " (127.0.0.1): inacessível: ")) << texto.saida;
    EXPECT_TRUE(Contem(texto.saida, "Resultado: 1 de 3 PDVs atuais")) << texto.saida;

    // The JSON document alone on standard output; the start-up line went to the error stream.
    EXPECT_EQ(json.status, 1) << json.erros;
    EXPECT_TRUE(Contem(json.erros, "Configurações: ")) << json.erros;
    Json doc;
    ASSERT_NO_THROW(doc = LeitorJson::Le(json.saida)) << json.saida;
    EXPECT_FALSE(doc["ok"].verdadeiro());
    EXPECT_TRUE(doc["central"]["alcancado"].verdadeiro());
    EXPECT_EQ(doc["central"]["banco"].str(), central_);
    EXPECT_EQ(doc["central"]["versao_esquema"].inteiro(), doc["versao_esquema_atual"].inteiro());
    const Json& pdvs = doc["pdvs"];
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
    ASSERT_EQ(atual["tabelas"].lista.size(), 22u);
    for (const Json& t : atual["tabelas"].lista) {
        SCOPED_TRACE(t["tabela"].str());
        EXPECT_TRUE(t["atual"].verdadeiro());
        EXPECT_EQ(t["pendentes"].inteiro(), 0);
        if (t["tabela"].str() == "caixa") {
            // The cycle's own stamps on its caixa row (and the third register's insert) are
            // change-log entries past the stored version, but nothing the PDV lacks.
            EXPECT_LT(t["versao_pdv"].inteiro(), t["versao_central"].inteiro());
            EXPECT_GE(t["somente_carimbos"].inteiro(), 1);
        } else {
            EXPECT_EQ(t["versao_pdv"].inteiro(), t["versao_central"].inteiro());
        }
    }

    const Json& atrasado = pdvs[1];
    EXPECT_TRUE(atrasado["alcancado"].verdadeiro());
    EXPECT_FALSE(atrasado["atual"].verdadeiro());
    EXPECT_EQ(atrasado["vendas_pendentes"].inteiro(), 1);
    int atrasadas = 0;
    for (const Json& t : atrasado["tabelas"].lista) {
        if (t["atual"].verdadeiro()) continue;
        ++atrasadas;
        EXPECT_EQ(t["tabela"].str(), "cliente");
        EXPECT_EQ(t["versao_pdv"].inteiro(), v - 1);
        EXPECT_EQ(t["versao_central"].inteiro(), v);
        EXPECT_EQ(t["pendentes"].inteiro(), 1);
        EXPECT_FALSE(t["copia_completa"].verdadeiro());
    }
    EXPECT_EQ(atrasadas, 1);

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

TEST_F(Verificacao, ShowsRetentionAndAPdvThatMissedPrunedEntries) {
    loja();
    pgtest::execSql(central_, "update caixa set pdvoffline = false where codcaixa = 3");
    pgtest::execSql(pdvs_[1], "update caixa set versao_cliente = versao_cliente + 1");
    auto retencaoCliente = [](const Json& doc) {
        for (const Json& r : doc["retencao"].lista)
            if (r["log"].str() == "offline_cliente") return r;
        ADD_FAILURE() << "offline_cliente missing from retencao";
        return Json();
    };
    const Json antes = LeitorJson::Le(verifica({"--json"}).saida);
    EXPECT_EQ(antes["retencao"].lista.size(), 22u);
    const Json r = retencaoCliente(antes);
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
    EXPECT_EQ(retencaoCliente(doc)["mais_antiga"].inteiro(),
              std::stoll(vc("select max(id) from offline_cliente")));
    for (int i = 0; i < 2; ++i)
        for (const Json& t : doc["pdvs"][i]["tabelas"].lista)
            if (t["tabela"].str() == "cliente") {
                EXPECT_TRUE(t["copia_completa"].verdadeiro());
                EXPECT_FALSE(t["atual"].verdadeiro());
            }
}

TEST_F(Verificacao, WithoutTheCentralDatabaseItCannotRun) {
    std::ofstream(pasta_ / "arquivo.ini", std::ios::trunc)
        << "[bd]\nnome=nao_existe_" << ::getpid() << "\n[dadosbanco]\nporta="
        << pgtest::cluster().port << "\nsenha=\n";
    const Resultado r = verifica({"--json"});
    EXPECT_EQ(r.status, 2);
    const Json doc = LeitorJson::Le(r.saida);
    EXPECT_FALSE(doc["central"]["alcancado"].verdadeiro());
    EXPECT_FALSE(doc["central"]["erro"].nulo());
    EXPECT_TRUE(doc["pdvs"].lista.empty());
}

}  // namespace
}  // namespace e2e
