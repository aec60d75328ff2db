#pragma once
// A central database and two PDV databases of the final schema, an arquivo.ini pointing at
// them, and the built executable run as a subprocess for whole cycles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/Connection.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"
#include "support/ExecutavelRun.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace e2e {

inline std::string LeArquivo(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::filesystem::path Executavel() { return pgtest::ProgramaConstruido(); }

inline std::string NovoBanco(const std::string& prefixo) {
    return pgtest::createSchemaDatabase(prefixo + "_e2e");
}

inline std::vector<std::string> Linhas(const std::string& s) {
    std::vector<std::string> r;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

inline bool Contem(const std::string& s, const std::string& t) {
    return s.find(t) != std::string::npos;
}

// The first line that begins with `inicio`, or "" when none does.
inline std::string LinhaQueComeca(const std::vector<std::string>& linhas,
                                  const std::string& inicio) {
    for (const auto& l : linhas)
        if (l.rfind(inicio, 0) == 0) return l;
    return "";
}

using Resultado = pgtest::Saida;

class CicloTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(Executavel())) << Executavel();
        pasta_ = std::filesystem::temp_directory_path() /
                 ("vex_e2e_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(pasta_);
        std::filesystem::create_directories(pasta_ / "travas");
        central_ = NovoBanco("central");
        for (int i = 0; i < 2; ++i) pdvs_.push_back(NovoBanco("pdv" + std::to_string(i + 1)));

        escreveIni();
        cadastroCentral();
        for (int c = 1; c <= 2; ++c) caixaPDV(c);
    }

    // arquivo.ini pointing at central_; `extra` is appended as it is.
    void escreveIni(const std::string& extra = "") {
        const auto porta = std::to_string(pgtest::cluster().port);
        std::ofstream ini(pasta_ / "arquivo.ini", std::ios::trunc);
        ini << "[bd]\nhost=127.0.0.1\nnome=" << central_ << "\n"
            << "[dadosbanco]\nlogin=postgres\nsenha=\nporta=" << porta << "\ntimeout=5\n"
            << "[pdv]\nlogin=postgres\nsenha=\nporta=" << porta << "\ntimeout=2\n" << extra;
    }

    void TearDown() override {
        for (const auto& b : pdvs_) pgtest::dropDatabase(b);
        pgtest::dropDatabase(central_);
        std::filesystem::remove_all(pasta_);
    }

    // One --once cycle of the executable on our folder, with a lock folder of our own;
    // `opcoes` (separated by blanks) go on its command line.
    Resultado ciclo(const std::string& opcoes = "") {
        std::filesystem::remove(pasta_ / "ValdrinoExportadorPDV.log");
        std::vector<std::string> args{"--once", "--dir", pasta_.string()};
        std::istringstream palavras(opcoes);
        for (std::string p; palavras >> p;) args.push_back(p);
        return pgtest::RodaPrograma(pasta_, args);
    }
    std::string logErros() const { return LeArquivo(pasta_ / "ValdrinoExportadorPDV.log"); }

    // The executable started on our folder with `args` (and --dir), its output going to files;
    // aguarda() collects it.
    std::unique_ptr<pgtest::ProgramaEmCurso> inicia(std::vector<std::string> args) {
        args.insert(args.end(), {"--dir", pasta_.string()});
        return std::make_unique<pgtest::ProgramaEmCurso>(pasta_, args);
    }
    // What the program started by inicia() said, once it has ended (status -1 when it has not
    // within a few minutes: it is then killed).
    static Resultado aguarda(pgtest::ProgramaEmCurso& programa) {
        Resultado r;
        r.status = programa.espera(std::chrono::minutes(5)).value_or(-1);
        r.saida = programa.saida();
        r.erros = programa.erros();
        return r;
    }
    // Polls `pronto` every 20 ms until it holds or `segundos` have passed; whether it held.
    template <class F>
    static bool AteQue(F pronto, int segundos = 60) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
        while (!pronto()) {
            if (std::chrono::steady_clock::now() >= limite) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Two --once cycles started together, each with a lock folder of its own, as two
    // workstations would run them.
    std::vector<Resultado> ciclosSimultaneos() {
        std::vector<std::unique_ptr<pgtest::ProgramaEmCurso>> programas;
        for (int i = 1; i <= 2; ++i)
            programas.push_back(std::make_unique<pgtest::ProgramaEmCurso>(
                pasta_ / ("instancia" + std::to_string(i)),
                std::vector<std::string>{"--once", "--dir", pasta_.string()}));
        std::vector<Resultado> r;
        for (auto& p : programas) r.push_back(aguarda(*p));
        return r;
    }

    // Roster of two offline model-65 registers, master data, central sequences far from the
    // PDVs' codes so that a row kept under its PDV key would show.
    void cadastroCentral() {
        std::string sql =
            "insert into modeloserie (codmodeloserie, modelo, serie, numeroinicionf) "
            "values (65, '65', '1', 100);";
        for (int c = 1; c <= 2; ++c)
            sql +=
                "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                "nomedb, codvenda) values (" +
                std::to_string(c) + ", '00" + std::to_string(c) + "', 65, '127.0.0.1', true, '" +
                pdvs_[c - 1] + "', '999');";
        sql += R"(
            insert into funcionario (codfuncionario, nome, usuario, cargo) values
                (1, 'Ana', 'ana', 'Caixa'), (2, 'Bruno', 'bruno', 'Gerente');
            insert into formapagamento (codformapagamento, descricao) values (1, 'Dinheiro');
            insert into cliente (codcliente, cnpjcpf, razaosocialnome, limite, inativo) values
                (1, '11111111111', 'Cliente Um', 500, false),
                (2, '22222222222', 'Cliente Dois', 300, false);
            insert into produto (codproduto, descricao, preco, quantidade,
                quantidadeestoquesecundario, venderestoquesecundario) values
                (1, 'Arroz', 10, 100, 50, false),
                (2, 'Feijao', 8.5, 100, 50, false),
                (3, 'Sal', 2, 100, 50, false);
            insert into codigobarra (codcodigobarra, codproduto, codigobarra) values
                (1, 1, '7890000000011'), (2, 2, '7890000000022'),
                (3, 3, '7890000000033'), (4, 3, '7890000000034');
            select setval('venda_codvenda_seq', 700);
            select setval('produtovenda_sequencia_seq', 800);
            select setval('pgtomovimentoecf_codpgtomovimentoecf_seq', 900);
            select setval('movimentoacumulado_codmovimentoacumulado_seq', 600);
        )";
        pgtest::execSql(central_, sql);
    }

    // The PDV's own register row as its terminal keeps it, working on sale 999.
    void caixaPDV(int c) {
        pgtest::execSql(pdvs_[c - 1],
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, codvenda) "
                        "values (" +
                            std::to_string(c) + ", '00" + std::to_string(c) + "', 65, '999')");
    }

    // A closed movement `mov` (not yet exported) on PDV c.
    void movimentoFechado(int c, int mov, const std::string& dia) {
        const std::string cc = std::to_string(c), m = std::to_string(mov);
        pgtest::execSql(pdvs_[c - 1],
                        "insert into movimentoacumulado (codmovimentoacumulado, codcaixa, "
                        "codfuncionario, datainicial, datafinal, saldofinal, exportado) values (" +
                            m + ", " + cc + ", 1, '" + dia + " 08:00:00', '" + dia +
                            " 18:00:00', 0, false)");
    }

    // Sale `v` on PDV c in movement `mov`: an authorised receipt, one payment with a
    // receivable of client 1, one item of `produto` decreasing stock by `qtd`.
    void venda(int c, int v, int mov, int produto, double qtd, double valor) {
        const std::string cc = std::to_string(c), vv = std::to_string(v), m = std::to_string(mov),
                          p = std::to_string(produto), q = std::to_string(qtd),
                          val = std::to_string(valor), nf = std::to_string(c * 1000 + v);
        pgtest::execSql(
            pdvs_[c - 1],
            "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
            "codmovimentoacumulado, valortotalnf, dataemisao, sincronizado) values (" +
                vv + ", 65, " + nf + ", " + cc + ", " + m + ", " + val +
                ", '2024-05-01', false);"
                "insert into nfce (codvenda, status, chnfe) values (" +
                vv + ", 'Autorizada', '3524050000000000000065001" + std::string(12, '0') + nf +
                "');"
                "insert into pgtomovimentoecf (codpgtomovimentoecf, codvenda, "
                "codformapagamento, datahora, valorpago, codmovimentoacumulado) "
                "values (" +
                vv + ", " + vv + ", 1, '2024-05-01 10:00:00', " + val + ", " + m +
                ");"
                "insert into contasareceber (codcontasarecebeer, codvenda, "
                "codpgtomovimentoecf, documento, valor, valorrecebido, codcliente) "
                "values (" +
                vv + ", " + vv + ", " + vv + ", 'DOC-" + nf + "', " + val +
                ", 0, 1);"
                "insert into produtovenda (sequencia, codvenda, codprodutovenda, "
                "codproduto, quantidade, codbaixar, quantidadeproduto, baixouestoque, "
                "voltouestoque, estoquesecundario) values (" +
                vv + ", " + vv + ", 1, " + p + ", " + q + ", 0, 0, true, false, false)");
    }

    // One more roster row, register `numero`, with a PDV database of its own; its codcaixa is
    // its place in pdvs_ (from 1).
    void novoPDV(const std::string& numero) {
        pdvs_.push_back(NovoBanco("pdv" + std::to_string(pdvs_.size() + 1)));
        const std::string c = std::to_string(pdvs_.size());
        pgtest::execSql(central_,
                        "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, "
                        "pdvoffline, nomedb, codvenda) values (" +
                            c + ", '" + numero + "', 65, '127.0.0.1', true, '" + pdvs_.back() +
                            "', '999')");
        caixaPDV(static_cast<int>(pdvs_.size()));
    }

    // Roster rows 3.. beyond the fixture's two, registers 003, 004...
    void maisPDVs(int total) {
        for (int c = static_cast<int>(pdvs_.size()) + 1; c <= total; ++c)
            novoPDV("00" + std::to_string(c));
    }

    // `n` sales of products 1 to 3 on PDV c in closed movement 5: item p of sale g sells
    // (g % 4) + 1 units; every tenth sale gave its product 2 back. `inverso`: item p sells
    // product 4 - p.
    void vendasEmMassa(int c, int n, bool inverso = false) {
        movimentoFechado(c, 5, "2024-05-0" + std::to_string(c));
        const std::string cc = std::to_string(c), nn = std::to_string(n);
        pgtest::execSql(
            pdvs_[c - 1],
            "insert into venda (codvenda, codmodeloserie, numeronf, codcaixa, "
            "codmovimentoacumulado, valortotalnf, dataemisao, sincronizado) select g, 65, " +
                cc + " * 100000 + g, " + cc +
                ", 5, 10, '2024-05-01', false from generate_series(1, " + nn +
                ") g;"
                "insert into produtovenda (sequencia, codvenda, codprodutovenda, codproduto, "
                "quantidade, codbaixar, quantidadeproduto, baixouestoque, voltouestoque, "
                "estoquesecundario) select (g - 1) * 3 + p, g, p, " +
                (inverso ? std::string("4 - p") : std::string("p")) +
                ", (g % 4) + 1, 0, 0, true, "
                "g % 10 = 0 and p = 2, false from generate_series(1, " +
                nn + ") g, generate_series(1, 3) p");
    }

    std::string vc(const std::string& sql) { return pgtest::queryValue(central_, sql); }
    std::string vp(int c, const std::string& sql) { return pgtest::queryValue(pdvs_[c - 1], sql); }

    // The rows of a select as one text, for comparing both sides.
    static std::string linhas(const std::string& banco, const std::string& select) {
        std::string out;
        for (const auto& r : pgtest::queryRows(banco, select)) {
            for (const auto& v : r) out += (v ? *v : std::string("<null>")) + "|";
            out += "\n";
        }
        return out;
    }

    // md5 of every row of each table, one line per table.
    static std::string digestos(const std::string& banco, const std::vector<std::string>& tabelas) {
        std::string out;
        for (const auto& t : tabelas)
            out += t + ": " +
                   pgtest::queryValue(banco,
                                      "select coalesce(md5(string_agg(t::text, '|' order "
                                      "by t::text)), '') from " +
                                          t + " t") +
                   "\n";
        return out;
    }

    std::filesystem::path pasta_;
    std::string central_;
    std::vector<std::string> pdvs_;
};

}  // namespace e2e
