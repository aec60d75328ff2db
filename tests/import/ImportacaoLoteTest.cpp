// The batched sale import against the one-by-one path: the same random PDV sales imported
// both ways into two copies of one central database must leave the same central rows, the same
// PDV marks and the same error-log entries.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "VendaFixture.h"
#include "config/AppPaths.h"
#include "import/Vendas.h"
#include "motor/DataModules.h"
#include "support/DbFixture.h"

namespace {

using vendatest::VendaFixture;

// How a sale is made to fail, each at another step of the import.
enum class Falha {
    Nenhuma,
    CopiaDaVenda,     // a date the sale's copy cannot read: before anything is written
    LivroCaixa,       // the server refuses a cash-book entry: amid the payments
    LogST,            // the server refuses a partner log: the sale's last row
    Estoque,          // the server refuses an item's stock decrease: after some items
    QuantidadeItem,   // an item quantity no stock can take: refused before it is written
    MarcaDoItem,      // the server refuses an item's mark, after its decrease went through
    MarcaDoPrimeiro,  // the same for the sale's first item
    MarcaDoUltimo,    // the same for the sale's last item
    ProdutoMuda,      // not a failure: writing an item turns its product to the secondary
                      // stock, after the batch read the products and before the item's decrease
};

struct Caso {
    const char* nome;
    unsigned semente;
    int vendas;
    int lote;
    std::map<int, Falha> falhas;  // by position in the order the import takes the sales
    // A stop request once the progress bar reaches this many sales (0: none), or at the n-th
    // status of this text (a stop inside a sale).
    int paraAposVendas = 0;
    const char* paraNoStatus = nullptr;
    int paraNaOcorrencia = 0;
    bool reimporta = false;  // a second pass over changed sales, which exist centrally by then
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

// Central key columns drawn from sequences, and the columns that point at them: both are
// compared by rank (the n-th code drawn), since a rolled-back attempt uses up codes that the
// other path never draws. A value that is no central code of that table (a PDV code copied as
// the PDV holds it) is compared as it is.
const std::map<std::string, std::vector<std::string>> kChaves = {
    {"venda", {"codvenda"}},
    {"nfce", {"codnfce"}},
    {"xmlvenda", {"codxmlvenda"}},
    {"produtovenda", {"sequencia"}},
    {"pgtomovimentoecf", {"codpgtomovimentoecf"}},
    {"contasareceber", {"codcontasarecebeer"}},
    {"cheque", {"codcheque"}},
    {"livrocaixa", {"codlivrocaixa"}},
    {"logst", {"id"}},
    {"movimentoacumulado", {"codmovimentoacumulado"}},
    {"producao", {"codproducao", "sequencia"}},
    {"producaoproduto", {"sequencia"}},
};
const std::map<std::string, std::string> kReferencias = {
    {"codvenda", "venda"},
    {"codpgtomovimentoecf", "pgtomovimentoecf"},
    {"codmovimentoacumulado", "movimentoacumulado"},
    {"codproducao", "producao"},
};
// Set from the clock on either path.
const std::set<std::string> kDoRelogio = {"producao.data"};

class ImportacaoLoteTest : public VendaFixture, public ::testing::WithParamInterface<Caso> {
protected:
    void SetUp() override {
        VendaFixture::SetUp();
        cadastroBasico();
        central(R"(
            insert into formapagamento (codformapagamento, descricao) values (2, 'Cartao');
            create function falha_injetada() returns trigger language plpgsql as $$
            begin raise exception 'falha injetada em %', tg_table_name; end $$;
            create trigger falha_livrocaixa before insert or update on livrocaixa for each row
                when (new.valor = 666) execute function falha_injetada();
            create trigger falha_logst before insert or update on logst for each row
                when (new.tipo = 'falha') execute function falha_injetada();
            create trigger falha_estoque before update on produto for each row
                when (old.quantidade - new.quantidade = 13) execute function falha_injetada();
            create trigger falha_marca before update on produtovenda for each row
                when (new.baixouestoque and not old.baixouestoque and new.quantidade = 17)
                execute function falha_injetada();
            create function muda_produto() returns trigger language plpgsql as $$
            begin
                update produto set venderestoquesecundario = not venderestoquesecundario
                    where codproduto = new.codproduto;
                return new;
            end $$;
            create trigger muda_produto after insert on produtovenda for each row
                when (new.quantidade = 7) execute function muda_produto();
        )");
        pdvSql(R"(
            insert into movimentoacumulado (codmovimentoacumulado, codcaixa, codfuncionario,
                datainicial, datafinal) values (6, 1, 2, '2024-05-02 08:00:00',
                '2024-05-02 18:00:00');
            insert into logst (id, codcaixafechamento, datafechamento, tipo, datahorasolicitacao)
                values (901, 1, '2024-05-02', 'fechamento', '2024-05-02 18:00:01'),
                       (902, 1, '2024-05-02', 'fechamento', null);
        )");
    }
    void TearDown() override {
        desconecta();
        pdv::DefineImportacaoEmLotes(true);
        pdv::DefineTamanhoLoteImportacao(200);
        for (const auto& b : copias_) pgtest::dropDatabase(b);
        VendaFixture::TearDown();
    }

    // Random PDV sales with every kind of row, NULL and shared match keys.
    void geraVendas(const Caso& c, std::mt19937& r, int primeira) {
        auto umDe = [&r](std::initializer_list<const char*> v) {
            return std::string(*(v.begin() + std::uniform_int_distribution<int>(
                                                 0, static_cast<int>(v.size()) - 1)(r)));
        };
        auto ate = [&r](int n) { return std::uniform_int_distribution<int>(0, n)(r); };
        std::string sql;
        for (int s = 0; s < c.vendas; ++s) {
            const int p = primeira + s;  // PDV sale code
            // Every fifth sale shares the number of the one before (the same central sale).
            const std::string numero = ate(9) == 0 ? "null"
                                       : (s > 0 && ate(4) == 0) ? std::to_string(100 + p - 1)
                                                                : std::to_string(100 + p);
            sql += "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
                   "codmovimentoacumulado, valortotalnf, dataemisao, nome, sincronizado) values (" +
                   std::to_string(p) + ", 65, " + numero + ", 1, " + umDe({"5", "6", "null", "5"}) +
                   ", " + std::to_string(ate(500)) + ".25, '2024-05-01', '" +
                   umDe({"Ana", "Bia", "Caio"}) + "', false);\n";
            if (ate(4) > 0)
                sql += "insert into nfce (codvenda, status, chnfe) values (" + std::to_string(p) +
                       ", " + umDe({"'Autorizada'", "'Autorizada'", "'Cancelada'",
                                    "'Contingência Inut.'", "null"}) +
                       ", 'ch" + std::to_string(p) + "');\n";
            for (int x = ate(2); x > 0; --x)
                sql += "insert into xmlvenda (codvenda, data, status) values (" +
                       std::to_string(p) + ", " +
                       umDe({"null", "'2024-05-01 10:00:00'", "'2024-05-01 10:00:00.5'"}) +
                       ", '" + umDe({"a", "b"}) + "');\n";
            const int pagamentos = 1 + ate(2);
            for (int g = 0; g < pagamentos; ++g) {
                const int pg = p * 10 + g;
                sql += "insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, "
                       "codformapagamento, datahora, valorpago, codmovimentoacumulado) values (" +
                       std::to_string(pg) + ", " + std::to_string(p) + ", " +
                       umDe({"1", "2", "null", "1"}) + ", " +
                       umDe({"null", "'2024-05-01 10:00:00'", "'2024-05-01 10:01:00'"}) + ", " +
                       std::to_string(1 + ate(90)) + ".5, 5);\n";
                for (int k = ate(2); k > 0; --k)
                    sql += "insert into contasareceber (codvenda, codpgtomovimentoecf, documento, "
                           "valor, codcliente) values (" + std::to_string(p) + ", " +
                           std::to_string(pg) + ", " + umDe({"'A'", "'B'", "null", "''"}) + ", " +
                           std::to_string(1 + ate(50)) + ", 1);\n";
                for (int k = ate(2); k > 0; --k)
                    sql += "insert into cheque (codvenda, codpgtomovimentoecf, valor) values (" +
                           std::to_string(p) + ", " + std::to_string(pg) + ", " +
                           std::to_string(1 + ate(50)) + ");\n";
                for (int k = ate(2); k > 0; --k)
                    sql += "insert into livrocaixa (codpgtomovimentoecf, valor, tipo, "
                           "datahoralancamento) values (" + std::to_string(pg) + ", " +
                           std::to_string(1 + ate(50)) + ", 'C', '2024-05-01 10:00:00');\n";
            }
            for (int i = 1 + ate(3); i > 0; --i) {
                // Product 2 moves product 3 through codbaixar; 4 is composite; 7 sells from
                // the secondary stock.
                const int produto = std::vector<int>{1, 2, 4, 5, 7, 8}[ate(5)];
                const std::string quantidade = umDe({"1", "2", "0.5", "1.25"});
                const bool volta = ate(5) == 0;
                sql += "insert into produtovenda (codvenda, codprodutovenda, codproduto, "
                       "quantidade, codbaixar, quantidadeproduto, baixouestoque, voltouestoque) "
                       "values (" + std::to_string(p) + ", " + umDe({"1", "2", "3", "null"}) +
                       ", " + std::to_string(produto) + ", " + quantidade + ", " +
                       (produto == 2 ? "3, 6" : "0, 0") + ", " + (ate(6) > 0 ? "true" : "false") +
                       ", " + (volta ? "true" : "false") + ");\n";
            }
            for (int k = ate(2); k > 0; --k)
                sql += "insert into logst (codvenda, tipo, datahorasolicitacao, codigoresposta) "
                       "values (" + std::to_string(p) + ", 'venda', " +
                       umDe({"null", "'2024-05-01 10:00:01'", "'2024-05-01 10:00:02'"}) +
                       ", 200);\n";
        }
        pdvSql(sql);
    }

    // The PDV sale codes in the order the import takes them (its query has no ORDER BY).
    std::vector<std::string> ordemDoPDV() {
        std::vector<std::string> out;
        for (const auto& row : pgtest::queryRows(
                 pdv_, "select v.codvenda from venda v inner join caixa c on c.codcaixa "
                       "=v.codcaixa where v.sincronizado is false and cast(v.codvenda as "
                       "varchar(15)) <> c.codvenda"))
            out.push_back(*row[0]);
        return out;
    }

    // Makes the sales at these positions of the import's order fail, each its own way.
    void aplicaFalhas(const Caso& c) {
        const std::vector<std::string> ordem = ordemDoPDV();
        // The middle item of a sale, by PDV key order.
        auto itemDoMeio = [](const std::string& p) {
            return "(select sequencia from produtovenda where codvenda = " + p +
                   " order by sequencia offset (select count(*) / 2 from produtovenda where "
                   "codvenda = " + p + ") limit 1)";
        };
        std::string sql;
        // The first sale brings a movement that central does not have yet, and so does the
        // next one: a failure of the first undoes the new movement too.
        if (c.falhas.count(0) && ordem.size() > 1)
            sql += "update venda set codmovimentoacumulado = 6 where codvenda in (" + ordem[0] +
                   ", " + ordem[1] + ");\n";
        for (const auto& [posicao, falha] : c.falhas) {
            const std::string p = ordem.at(static_cast<std::size_t>(posicao));
            switch (falha) {
                case Falha::Nenhuma:
                    break;
                case Falha::CopiaDaVenda:
                    sql += "update venda set dataemisao = '300000-01-01' where codvenda = " + p +
                           ";\n";
                    break;
                case Falha::LivroCaixa:
                    sql += "insert into livrocaixa (codpgtomovimentoecf, valor, tipo) select "
                           "max(codpgtomovimentoecf), 666, 'C' from pgtomovimentoecf where "
                           "codvenda = " + p + ";\n";
                    break;
                case Falha::LogST:
                    sql += "insert into logst (codvenda, tipo, datahorasolicitacao) values (" + p +
                           ", 'falha', '2024-05-01 11:00:00');\n";
                    break;
                case Falha::Estoque:
                    // A second item after it, so that the failure has items on both sides.
                    sql += "insert into produtovenda (codvenda, codprodutovenda, codproduto, "
                           "quantidade, codbaixar, quantidadeproduto, baixouestoque) values (" +
                           p + ", 9, 5, 1, 0, 0, true), (" + p + ", 9, 6, 1, 0, 0, true);\n" +
                           "update produtovenda set codproduto = 1, quantidade = 13, codbaixar = "
                           "0, baixouestoque = true where sequencia = " + itemDoMeio(p) + ";\n";
                    break;
                case Falha::MarcaDoItem:
                    // Items before it and after it, its product a plain one.
                    sql += "insert into produtovenda (codvenda, codprodutovenda, codproduto, "
                           "quantidade, codbaixar, quantidadeproduto, baixouestoque) values (" +
                           p + ", 9, 5, 17, 0, 0, true), (" + p + ", 9, 6, 1, 0, 0, true);\n";
                    break;
                case Falha::MarcaDoPrimeiro:
                case Falha::MarcaDoUltimo:
                    sql += "update produtovenda set codproduto = 5, quantidade = 17, codbaixar = "
                           "0, quantidadeproduto = 0, baixouestoque = true where sequencia = "
                           "(select " + std::string(falha == Falha::MarcaDoPrimeiro ? "min" : "max") +
                           "(sequencia) from produtovenda where codvenda = " + p + ");\n";
                    break;
                case Falha::ProdutoMuda:
                    // The first item turns product 6 over; the second sells it as turned.
                    sql += "insert into produtovenda (codvenda, codprodutovenda, codproduto, "
                           "quantidade, codbaixar, quantidadeproduto, baixouestoque) values (" +
                           p + ", 9, 6, 7, 0, 0, true), (" + p + ", 9, 6, 1, 0, 0, true);\n";
                    break;
                case Falha::QuantidadeItem:
                    sql += "update produtovenda set quantidade = 'NaN' where sequencia = " +
                           itemDoMeio(p) + ";\n";
                    break;
            }
        }
        pdvSql(sql);
    }

    // Changes on the PDV after a first import: sales taken again with some rows changed, some
    // added, and receipts cancelled.
    void alteraVendas(std::mt19937& r) {
        auto ate = [&r](int n) { return std::uniform_int_distribution<int>(0, n)(r); };
        std::string sql;
        for (const auto& row : pgtest::queryRows(pdv_, "select codvenda from venda order by 1")) {
            const std::string p = *row[0];
            if (ate(2) == 0) continue;
            sql += "update venda set sincronizado = false, nome = 'Outra' where codvenda = " + p +
                   ";\n";
            if (ate(2) == 0)
                sql += "update nfce set status = 'Cancelada' where codvenda = " + p + ";\n";
            if (ate(1) == 0)
                sql += "update produtovenda set voltouestoque = true where codvenda = " + p +
                       " and sequencia = (select min(sequencia) from produtovenda where "
                       "codvenda = " + p + ");\n";
            if (ate(1) == 0)
                sql += "insert into produtovenda (codvenda, codprodutovenda, codproduto, "
                       "quantidade, codbaixar, quantidadeproduto, baixouestoque) values (" + p +
                       ", 1, 5, 1, 0, 0, true);\n";
            if (ate(1) == 0)
                sql += "update contasareceber set valor = valor + 1 where codvenda = " + p + ";\n";
        }
        pdvSql(sql);
    }

    void desconecta() {
        pdv::DM1().ZConnection1.disconnect();
        pdv::DMConexao().DBPostgres.disconnect();
        pdv::DM1().ConPDV.disconnect();
    }
    std::string copia(const std::string& banco) {
        const std::string nome = banco + "_ref";
        pgtest::execSql("postgres", "create database " + nome + " template " + banco);
        copias_.push_back(nome);
        return nome;
    }
    void aponta(const std::string& central, const std::string& pdvBanco) {
        desconecta();
        pgtest::pointAt(pdv::DM1().ZConnection1, central);
        pgtest::pointAt(pdv::DMConexao().DBPostgres, central);
        pgtest::pointAt(pdv::DM1().ConPDV, pdvBanco);
        pdv::DM1().ConPDV.connect();
    }

    // One pass of the sale import with the case's stop request; returns the log entries it
    // wrote, with their times taken out.
    std::string importa(const Caso& c) {
        std::filesystem::remove(pdv::CaminhoLogErros());
        frontEnd_.stop = false;
        frontEnd_.statuses.clear();
        int vistos = 0;
        frontEnd_.onStatus = [&](const std::string& s) {
            if (c.paraNoStatus && s == c.paraNoStatus && ++vistos == c.paraNaOcorrencia)
                frontEnd_.stop = true;
        };
        frontEnd_.onEvents = [&] {
            if (c.paraAposVendas && frontEnd_.progressPosition() == c.paraAposVendas)
                frontEnd_.stop = true;
        };
        pdv::RecebeVendas(sessao());
        frontEnd_.onStatus = nullptr;
        frontEnd_.onEvents = nullptr;
        frontEnd_.stop = false;
        return std::regex_replace(log(), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"), "<hora>");
    }

    // Every table the sale import writes, one text per row, central codes as ranks.
    std::map<std::string, std::vector<std::string>> retrato(const std::string& banco) {
        std::map<std::string, std::map<std::string, int>> posto;  // table -> code -> rank
        for (const auto& [tabela, chaves] : kChaves) {
            int n = 0;
            for (const auto& row : pgtest::queryRows(
                     banco, "select " + chaves.front() + " from " + tabela + " order by 1"))
                posto[tabela][*row[0]] = ++n;
        }
        auto traduz = [&](const std::string& tabela, const std::string& coluna,
                          const std::optional<std::string>& v) -> std::string {
            if (!v) return "NULL";
            std::string alvo;
            if (kChaves.count(tabela) && kChaves.at(tabela).front() == coluna)
                alvo = tabela;
            else if (kReferencias.count(coluna))
                alvo = kReferencias.at(coluna);
            else if (kChaves.count(tabela) && kChaves.at(tabela).size() > 1 &&
                     kChaves.at(tabela)[1] == coluna)
                return "#";  // a second sequence of the table: drawn with the first
            if (!alvo.empty()) {
                auto it = posto[alvo].find(*v);
                if (it != posto[alvo].end()) return "#" + std::to_string(it->second);
            }
            return *v;
        };
        std::map<std::string, std::vector<std::string>> out;
        std::vector<std::string> tabelas;
        for (const auto& [t, _] : kChaves) tabelas.push_back(t);
        for (const char* t : {"produto", "offline_produto"}) tabelas.push_back(t);
        for (const auto& tabela : tabelas) {
            std::vector<std::string> colunas;
            for (const auto& row : pgtest::queryRows(
                     banco, "select column_name from information_schema.columns where "
                            "table_schema = 'public' and table_name = '" + tabela +
                                "' order by ordinal_position"))
                if (!kDoRelogio.count(tabela + "." + *row[0])) colunas.push_back(*row[0]);
            std::string lista;
            for (const auto& c : colunas) lista += (lista.empty() ? "" : ", ") + c;
            // Change-log entries in the order each product got them: a sale's items take
            // their products' stock in the order of the products, not of the items.
            const std::string ordem = tabela == "produto" ? "codproduto"
                                      : tabela == "offline_produto" ? "codigo, id"
                                                                    : kChaves.at(tabela).front();
            for (const auto& row : pgtest::queryRows(
                     banco, "select " + lista + " from " + tabela + " order by " + ordem)) {
                std::string linha;
                for (std::size_t i = 0; i < colunas.size(); ++i) {
                    std::string v = tabela == "offline_produto" && colunas[i] == "id"
                                        ? "#"
                                        : traduz(tabela, colunas[i], row[i]);
                    linha += colunas[i] + "=" + v + " ";
                }
                out[tabela].push_back(linha);
            }
        }
        return out;
    }

    std::vector<std::string> marcas(const std::string& banco) {
        std::vector<std::string> out;
        for (const auto& row : pgtest::queryRows(
                 banco, "select codvenda || '=' || sincronizado from venda order by codvenda"))
            out.push_back(*row[0]);
        return out;
    }

    void comparaCentrais(const std::string& lote, const std::string& referencia) {
        const auto a = retrato(lote);
        const auto b = retrato(referencia);
        for (const auto& [tabela, linhas] : b) {
            SCOPED_TRACE(tabela);
            const auto& outras = a.at(tabela);
            ASSERT_EQ(outras.size(), linhas.size());
            for (std::size_t i = 0; i < linhas.size(); ++i) ASSERT_EQ(outras[i], linhas[i]) << i;
        }
    }

    std::vector<std::string> copias_;
};

TEST_P(ImportacaoLoteTest, BatchedImportLeavesWhatTheOneByOnePathLeaves) {
    const Caso& c = GetParam();
    std::mt19937 r(c.semente);
    geraVendas(c, r, 10);
    aplicaFalhas(c);
    desconecta();
    const std::string centralRef = copia(central_);
    const std::string pdvRef = copia(pdv_);

    pdv::DefineTamanhoLoteImportacao(c.lote);
    std::vector<std::string> logLote, logRef;

    pdv::DefineImportacaoEmLotes(true);
    aponta(central_, pdv_);
    logLote.push_back(importa(c));
    pdv::DefineImportacaoEmLotes(false);
    aponta(centralRef, pdvRef);
    logRef.push_back(importa(c));

    if (c.reimporta) {
        std::mt19937 r2(c.semente + 1), r3(c.semente + 1);
        aponta(central_, pdv_);
        alteraVendas(r2);
        pdv::DefineImportacaoEmLotes(true);
        logLote.push_back(importa(c));
        const std::string pdvLote = pdv_;
        pdv_ = pdvRef;
        alteraVendas(r3);
        pdv_ = pdvLote;
        aponta(centralRef, pdvRef);
        pdv::DefineImportacaoEmLotes(false);
        logRef.push_back(importa(c));
    }
    desconecta();

    EXPECT_EQ(logLote, logRef);
    EXPECT_EQ(marcas(pdv_), marcas(pdvRef));
    comparaCentrais(central_, centralRef);

    // The case did what it is there for: some sales imported and marked, the injected failures
    // met and logged, and something left pending when there was a failure or a stop.
    EXPECT_NE(vc("select count(*) from venda"), "0");
    EXPECT_NE(vp("select count(*) from venda where sincronizado"), "0");
    if (!c.falhas.empty()) {
        EXPECT_NE(logRef.front().find("falha injetada"), std::string::npos);
    }
    if (!c.falhas.empty() || c.paraAposVendas || c.paraNoStatus) {
        EXPECT_NE(vp("select count(*) from venda where not sincronizado"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ImportacaoLoteTest,
    ::testing::Values(
        Caso{"failures_at_batch_edges", 11, 14, 4,
             {{0, Falha::LivroCaixa}, {4, Falha::Estoque}, {7, Falha::LogST},
              {11, Falha::CopiaDaVenda}, {13, Falha::QuantidadeItem}}},
        Caso{"reimport_of_changed_sales", 23, 12, 3, {{2, Falha::Estoque}, {5, Falha::LogST}},
             0, nullptr, 0, true},
        Caso{"reimport_without_failures", 31, 10, 4, {}, 0, nullptr, 0, true},
        Caso{"stop_between_batches", 47, 12, 4, {{1, Falha::LivroCaixa}}, 4},
        Caso{"stop_amid_the_payments", 59, 8, 3, {}, 0, "Recebe Cheque", 3},
        Caso{"batch_of_one", 61, 6, 1, {{2, Falha::Estoque}, {3, Falha::LivroCaixa}}},
        Caso{"one_batch_for_all", 73, 9, 200, {{0, Falha::LogST}, {8, Falha::Estoque}}},
        Caso{"item_transactions_meeting_a_refusal_or_a_changed_product", 83, 8, 4,
             {{0, Falha::MarcaDoPrimeiro}, {1, Falha::ProdutoMuda}, {3, Falha::MarcaDoUltimo},
              {4, Falha::MarcaDoItem}, {6, Falha::ProdutoMuda}, {7, Falha::MarcaDoItem}}}),
    [](const ::testing::TestParamInfo<Caso>& info) { return std::string(info.param.nome); });

}  // namespace
