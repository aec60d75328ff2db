// The incremental export in batches against the entry-by-entry one: the same central changes
// sent through each into its own copy of a PDV must leave the copies, the versions and the
// error log alike.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>

#include "ExportFixture.h"
#include "export/Catalogo.h"
#include "export/LoteIncremental.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"

namespace pdvtest {
namespace {

const char* const kTabelasComparadas[] = {
    "setor", "grupo", "produto", "codigobarra", "produtoorigemfinal", "alteracaoquantidade",
    "promocao", "promocaoproduto", "cliente", "funcionario", "modeloserie", "caixa",
    "configuracaocorcaixa",
};

// What one export added to the error log, without the entries' times.
std::string semHoras(const std::string& trecho) {
    static const std::regex hora(R"(^(\S+) .*?\d\d:\d\d:\d\d:)");
    std::istringstream in(trecho);
    std::string linha, out;
    while (std::getline(in, linha)) out += std::regex_replace(linha, hora, "$1:") + "\n";
    return out;
}

// Two copies of one PDV (both register 1 of the roster): `lotes` takes the batched path,
// `referencia` the entry-by-entry one. Each setor write on the copies records its transaction.
class DuasCopias : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        lotes = latin1SchemaDatabase("pdvlotes");
        referencia = latin1SchemaDatabase("pdvlotes");
        pdvs.push_back(lotes);
        pdvs.push_back(referencia);
        csql("insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) "
             "values (1, '001', 1, '" + pgtest::cluster().host + "', true, '" + lotes + "'),"
             "(7, '007', 1, null, false, null);"
             // A column the PDVs hold in 32 bits: a value above 2^31 cannot be copied.
             "alter table setor add column teto bigint");
        for (const auto& db : {lotes, referencia})
            psql(db, "alter table setor add column teto integer;"
                     "alter table setor add constraint recusa check (descricao <> 'recusado');"
                     "create table escritas (tabela text, tx bigint);"
                     "create function anota() returns trigger language plpgsql as "
                     "$$ begin insert into escritas values (tg_table_name, txid_current()); "
                     "return null; end $$;"
                     "create trigger anota after insert or update or delete on setor "
                     "for each row execute function anota();"
                     "create trigger anota after insert or update or delete on produto "
                     "for each row execute function anota();");
    }
    void TearDown() override {
        pdv::DefineExportacaoEmLotes(true);
        pdv::DefineTamanhoLote(0);
        ExportTest::TearDown();
    }

    // One PDV's export as the run makes it, with the roster on register 1 whatever the
    // database; returns what it added to the error log and the alerts it showed.
    std::string exporta(const std::string& db, bool emLotes) {
        pdv::DefineExportacaoEmLotes(emLotes);
        const std::string antes = logText();
        const std::size_t alertas = fe.alerts.size();
        auto& dm = pdv::DM1();
        dm.QListaCaixa.refresh();
        dm.QListaCaixa.first();
        EXPECT_TRUE(conecta(db));
        pdv::QVersaoCentral(sessao()).close();
        pdv::QVersaoCentral(sessao()).open();
        EXPECT_TRUE(pdv::CarregaVersoes(sessao()));
        EXPECT_TRUE(pdv::ExportaTabelas(sessao()));
        pdv::SalvaVersoes(sessao());
        std::string visto = semHoras(logText().substr(antes.size()));
        for (std::size_t i = alertas; i < fe.alerts.size(); ++i)
            visto += "alert: " + fe.alerts[i].text + "\n";
        return visto;
    }

    // Both copies from the same central state; the log and alerts of both must agree.
    std::string exportaAmbas() {
        const std::string emLotes = exporta(lotes, true);
        const std::string porEntrada = exporta(referencia, false);
        EXPECT_EQ(emLotes, porEntrada);
        return emLotes;
    }

    static std::string conteudo(const std::string& db, const std::string& tabela) {
        return pgtest::queryValue(db, "set client_encoding to 'UTF8'; select coalesce(string_agg("
                                      "t::text, E'\\n' order by t::text), '') from " + tabela + " t");
    }

    void esperaCopiasIguais() {
        for (const char* tabela : kTabelasComparadas) {
            SCOPED_TRACE(tabela);
            EXPECT_EQ(conteudo(lotes, tabela), conteudo(referencia, tabela));
        }
    }

    // Writes of a table on the batched copy, and the transactions they took.
    std::pair<int, int> escritas(const std::string& tabela) {
        const std::string sql = "select count(*) || ',' || count(distinct tx) from escritas "
                                "where tabela = '" + tabela + "'";
        const std::string v = pval(lotes, sql);
        const auto virgula = v.find(',');
        return {std::stoi(v.substr(0, virgula)), std::stoi(v.substr(virgula + 1))};
    }

    std::string logText() const {
        return std::filesystem::exists(pdv::CaminhoLogErros()) ? log() : std::string();
    }

    std::string lotes, referencia;
};

class ExportacaoEmLotes : public DuasCopias {};

// Random central changes over the catalogue, the same keys again and again, rows the PDV
// cannot take (a copy that fails, a write the PDV refuses, a text its encoding cannot hold).
TEST_F(ExportacaoEmLotes, RandomChangesLeaveBothCopiesAlike) {
    csql("insert into setor (codsetor, descricao) select g, 's' || g from generate_series(1, 6) g;"
         "insert into grupo select g, 'g' || g, 1 from generate_series(1, 6) g;"
         "insert into produto (codproduto, codgrupo, descricao, preco) "
         "select g, 1 + g % 6, 'p' || g, g from generate_series(1, 30) g;"
         "insert into codigobarra select g, 1 + g % 30, 'b' || g from generate_series(1, 40) g;"
         "insert into produtoorigemfinal (id, codprodutofinal, codprodutoorigem, quantidade) "
         "select g, g, g + 1, 1 from generate_series(1, 10) g;"
         "insert into promocao (codpromocao, descricao, datainicio, datafim, inativo) "
         "select g, 'pr' || g, '2024-01-01', '2024-12-31', false from generate_series(1, 5) g;"
         "insert into promocaoproduto (id, codpromocao, codproduto, precopromocao) "
         "select g, 1 + g % 5, g, 1 from generate_series(1, 15) g;"
         "insert into cliente (codcliente, razaosocialnome, limite) "
         "select g, 'c' || g, 100 from generate_series(1, 10) g;"
         "insert into funcionario (codfuncionario, nome) select g, 'f' || g from generate_series(1, 5) g;");
    exportaAmbas();
    esperaCopiasIguais();
    pdv::DefineTamanhoLote(4);

    for (unsigned semente : {11u, 23u, 37u, 41u, 59u}) {
        SCOPED_TRACE("seed " + std::to_string(semente));
        std::mt19937 rng(semente);
        auto entre = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
        std::string sql;
        for (int n = 0; n < 80; ++n) {
            const std::string k = std::to_string(entre(1, 8));
            const std::string p = std::to_string(entre(1, 35));
            const std::string v = std::to_string(entre(1, 1000));
            switch (entre(0, 21)) {
                case 0:
                    sql += "insert into setor (codsetor, descricao) values (" + k + ", 'n" + v +
                           "') on conflict (codsetor) do update set descricao = excluded.descricao;";
                    break;
                case 1: sql += "delete from setor where codsetor = " + k + ";"; break;
                case 2:
                    // Fails to copy until a later change brings it back into range.
                    sql += "update setor set teto = " +
                           std::string(entre(0, 2) == 0 ? "5000000000" : v) +
                           " where codsetor = " + k + ";";
                    break;
                case 3:
                    sql += "update setor set descricao = '" +
                           std::string(entre(0, 3) == 0 ? "recusado" : "s" + v) +
                           "' where codsetor = " + k + ";";
                    break;
                case 4:
                    sql += "insert into grupo values (" + k + ", 'g" + v + "', 1) on conflict "
                           "(codgrupo) do update set descricao = excluded.descricao;";
                    break;
                case 5: sql += "delete from grupo where codgrupo = " + k + ";"; break;
                case 6:
                case 7:
                    sql += "insert into produto (codproduto, codgrupo, descricao, preco) values (" +
                           p + ", " + k + ", '" + (entre(0, 9) == 0 ? "Preço €" : "p" + v) + "', " +
                           v + ") on conflict (codproduto) do update set preco = excluded.preco, "
                           "descricao = excluded.descricao;";
                    break;
                case 8: sql += "update produto set preco = preco + 1 where codproduto = " + p + ";"; break;
                case 9: sql += "delete from produto where codproduto = " + p + ";"; break;
                case 10:
                    sql += "insert into codigobarra values (" + std::to_string(entre(1, 50)) +
                           ", " + p + ", 'b" + v + "') on conflict (codcodigobarra) do update set "
                           "codproduto = excluded.codproduto;";
                    break;
                case 11:
                    sql += "delete from codigobarra where codcodigobarra = " +
                           std::to_string(entre(1, 50)) + ";";
                    break;
                case 12:
                    sql += "insert into produtoorigemfinal (id, codprodutofinal, codprodutoorigem, "
                           "quantidade) values (" + std::to_string(entre(11, 30)) + ", " + p + ", " +
                           std::to_string(entre(1, 35)) + ", 1) on conflict do nothing;";
                    break;
                case 13:
                    sql += "insert into promocao (codpromocao, descricao, datainicio, datafim, inativo) "
                           "values (" + k + ", 'pr" + v + "', '2024-01-01', '2024-12-31', false) on "
                           "conflict (codpromocao) do update set descricao = excluded.descricao;";
                    break;
                case 14: sql += "delete from promocao where codpromocao = " + k + ";"; break;
                case 15:
                    sql += "insert into promocaoproduto (id, codpromocao, codproduto, precopromocao) "
                           "values (" + std::to_string(entre(16, 40)) + ", " + k + ", " + p +
                           ", 2) on conflict do nothing;";
                    break;
                case 16:
                    sql += "update cliente set limite = " + v + " where codcliente = " + k + ";"
                           "insert into contasareceber (codcliente, valor, valorrecebido) values (" +
                           k + ", 5, 0);";
                    break;
                case 17:
                    sql += "delete from cliente where codcliente = " + k + ";"
                           "insert into cliente (codcliente, razaosocialnome, limite) values (" + k +
                           ", 'c" + v + "', 50) on conflict (codcliente) do nothing;";
                    break;
                case 18:
                    sql += "insert into funcionario (codfuncionario, nome) values (" + k + ", 'f" +
                           v + "') on conflict (codfuncionario) do update set nome = excluded.nome;";
                    break;
                case 19: sql += "update modeloserie set numeroinicionf = " + v + ";"; break;
                case 20:
                    // The own register's row changes (unchanged values included); the other's
                    // entries are passed over.
                    sql += "update caixa set numerocaixa = numerocaixa where codcaixa = 1;"
                           "update caixa set numerocaixa = '" + std::to_string(entre(100, 999)) +
                           "' where codcaixa = 7;";
                    break;
                default:
                    for (const auto& db : {lotes, referencia})
                        psql(db, "insert into alteracaoquantidade (codproduto) values (" + p + ");"
                                 "update modeloserie set numeroinicionf = " + v + ";");
                    break;
            }
        }
        csql(sql);
        exportaAmbas();
        esperaCopiasIguais();
    }
    // A product whose dependent rows the PDV refuses to delete: the cascade's failure is
    // logged once, and the product goes all the same.
    for (const auto& db : {lotes, referencia})
        psql(db, "insert into alteracaoquantidade (codproduto) values (13);"
                 "create function retem() returns trigger language plpgsql as "
                 "$$ begin raise exception 'retido'; end $$;"
                 "create trigger retem before delete on alteracaoquantidade for each row "
                 "when (old.codproduto = 13) execute function retem();");
    csql("insert into produto (codproduto, codgrupo, descricao) values (13, 1, 'p13') "
         "on conflict do nothing;"
         "update produto set preco = 1 where codproduto in (12, 14);"
         "delete from produto where codproduto = 13;");
    exportaAmbas();
    esperaCopiasIguais();
    EXPECT_EQ(pval(lotes, "select count(*) from produto where codproduto = 13"), "0");

    // The rounds met every kind of failure, in both paths alike.
    const std::string todoLog = log();
    for (const char* marca : {"ExportaSetor", "teto", "recusa", "LATIN1", "retido"})
        EXPECT_NE(todoLog.find(marca), std::string::npos) << marca;
    EXPECT_FALSE(fe.alerts.empty());
    // Batches really ran: the batched copy's product writes shared transactions.
    const auto [linhas, transacoes] = escritas("produto");
    EXPECT_GT(linhas, 0);
    EXPECT_LT(transacoes, linhas);
}

// The edges of batches, on setor in batches of `tamanho`.
struct CasoLote {
    const char* nome;
    int tamanho;
    const char* mudancas;  // central statements, each logging one entry, in log order
    const char* setores;   // the PDV's setor rows after the export
    bool versaoMovida;
    int transacoes;  // of setor writes on the batched copy
};

class BordaDeLote : public DuasCopias {};

const CasoLote kCasos[] = {
    {"a key several times in one batch", 10,
     "insert into setor (codsetor, descricao) values (5, 'a');"
     "update setor set descricao = 'b' where codsetor = 5;"
     "delete from setor where codsetor = 5;"
     "insert into setor (codsetor, descricao) values (5, 'c');"
     "update setor set descricao = 'd' where codsetor = 5",
     "1:s1,5:d", true, 1},
    {"a key spanning batches", 2,
     "insert into setor (codsetor, descricao) values (5, 'a');"
     "update setor set descricao = 'b' where codsetor = 5;"
     "delete from setor where codsetor = 5;"
     "insert into setor (codsetor, descricao) values (5, 'c');"
     "update setor set descricao = 'd' where codsetor = 5",
     // Every entry copies the current central row: the first batch inserts 5 as 'd', the
     // second deletes and inserts it again, the third finds nothing to write.
     "1:s1,5:d", true, 2},
    {"a copy failing on the first entry of a batch", 3,
     "insert into setor (codsetor, descricao) select g, 'n' || g from generate_series(2, 4) g;"
     "insert into setor (codsetor, descricao, teto) values (5, 'x', 5000000000);"
     "insert into setor (codsetor, descricao) values (6, 'n6')",
     "1:s1,2:n2,3:n3,4:n4", false, 1},
    {"a copy failing on the last entry of a batch", 3,
     "insert into setor (codsetor, descricao) select g, 'n' || g from generate_series(2, 3) g;"
     "insert into setor (codsetor, descricao, teto) values (4, 'x', 5000000000);"
     "insert into setor (codsetor, descricao) values (5, 'n5')",
     "1:s1,2:n2,3:n3", false, 1},
    {"a write refused on the first entry of a batch", 3,
     "insert into setor (codsetor, descricao) select g, 'n' || g from generate_series(2, 4) g;"
     "insert into setor (codsetor, descricao) values (5, 'recusado');"
     "insert into setor (codsetor, descricao) values (6, 'n6')",
     "1:s1,2:n2,3:n3,4:n4", false, 1},
    {"a write refused on the last entry of a batch", 3,
     "insert into setor (codsetor, descricao) select g, 'n' || g from generate_series(2, 3) g;"
     "insert into setor (codsetor, descricao) values (4, 'recusado');"
     "insert into setor (codsetor, descricao) values (5, 'n5')",
     // Replayed entry by entry after the rollback: one transaction per write.
     "1:s1,2:n2,3:n3", false, 2},
};

TEST_F(BordaDeLote, EachEdgeEndsAsTheEntryByEntryPathEnds) {
    csql("insert into setor (codsetor, descricao) values (1, 's1')");
    exportaAmbas();
    const char* const setores =
        "select string_agg(codsetor || ':' || descricao, ',' order by codsetor) from setor";
    const char* const versao = "select versao_setor from caixa";
    for (const auto& c : kCasos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from the same state on both copies, current with central.
        csql("delete from setor where codsetor <> 1");
        exportaAmbas();
        for (const auto& db : {lotes, referencia}) psql(db, "delete from escritas");
        const std::string antes = pval(lotes, versao);
        pdv::DefineTamanhoLote(c.tamanho);
        csql(c.mudancas);
        const std::string visto = exportaAmbas();
        esperaCopiasIguais();
        EXPECT_EQ(pval(lotes, setores), c.setores);
        EXPECT_EQ(pval(lotes, versao) != antes, c.versaoMovida);
        EXPECT_EQ(visto.find("ExportaSetor") != std::string::npos, !c.versaoMovida) << visto;
        EXPECT_EQ(escritas("setor").second, c.transacoes);
        // What failed stays pending: once fixed, the same entries go through.
        csql("update setor set teto = 1, descricao = 'ok' where teto > 2147483647 or "
             "descricao = 'recusado'");
        exportaAmbas();
        esperaCopiasIguais();
        EXPECT_NE(pval(lotes, versao), antes);
    }
}

TEST_F(BordaDeLote, StopRequestIsHonouredBetweenBatches) {
    exportaAmbas();
    const char* const setores = "select count(*) from setor";
    const std::string antes = pval(lotes, "select versao_setor from caixa");
    csql("insert into setor (codsetor, descricao) select g, 's' || g from generate_series(1, 6) g");
    pdv::DefineTamanhoLote(2);
    pdv::DefineExportacaoEmLotes(true);
    auto& dm = pdv::DM1();
    dm.QListaCaixa.refresh();
    dm.QListaCaixa.first();
    ASSERT_TRUE(conecta(lotes));
    pdv::QVersaoCentral(sessao()).close();
    pdv::QVersaoCentral(sessao()).open();
    ASSERT_TRUE(pdv::CarregaVersoes(sessao()));
    // Asked while the first batch reports its progress.
    fe.onEvents = [&] {
        if (fe.progressMax() == 6 && fe.progressPosition() == 2) fe.stop = true;
    };
    EXPECT_FALSE(pdv::ExportaSetor(sessao()));
    fe.onEvents = nullptr;
    fe.stop = false;
    EXPECT_EQ(pval(lotes, setores), "2");
    EXPECT_EQ(pdv::Versoes(sessao())[pdv::SSetor], std::stoi(antes));
    // The entries not done are still pending.
    ASSERT_TRUE(pdv::ExportaSetor(sessao()));
    EXPECT_EQ(pval(lotes, setores), "6");
    EXPECT_EQ(escritas("setor"), std::make_pair(6, 3));
}

}  // namespace
}  // namespace pdvtest
