// --version and --scramble: what they print, and that a scrambled password written into the
// settings file is read back and opens the central database.
#include <gtest/gtest.h>

#include <fstream>

#include "ShellTestSupport.h"
#include "app/headless/Comandos.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "support/PgCluster.h"

namespace {

using namespace shelltest;

TEST(Versao, PrintsTheVersionAndNothingElse) {
    TempDir pasta;
    const Saida r = RodaPrograma(pasta.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.saida, "ValdrinoExportadorPDV 39.0 (Valdrino Importador / Exportador PDV Offline V.39)\n");
    EXPECT_EQ(r.erros, "");
}

// Writes the value as the settings file's senha with criptografada=SIM and reads it back.
std::string SenhaLidaDeVolta(const std::filesystem::path& pasta, const std::string& valor) {
    // The file is written in binary with CRLF line ends, so reading it back also covers Windows
    // line endings; trunc replaces the previous case's file because one folder serves every case.
    std::ofstream(pasta / "arquivo.ini", std::ios::binary | std::ios::trunc)
        << "[dadosbanco]\r\nsenha=" << valor << "\r\ncriptografada=SIM\r\n";
    // senhaEfetiva is the password after the reader undoes the scrambling that criptografada=SIM
    // declares.
    return pdv::LeSettings(pasta / "arquivo.ini").central.senhaEfetiva();
}

TEST(Embaralha, EveryStorableScrambledPasswordReadsBack) {
    struct Caso {
        const char* nome;
        std::string senha;
        bool guardavel;
    };
    // guardavel says whether ValorIniEmbaralhado must give a value the file can hold or refuse
    // with a reason; the cases whose scrambled form starts, ends or is wrapped in blanks or quotes
    // check that reading the file keeps those characters.
    const Caso casos[] = {
        {"minúsculas e dígitos", "segredo123", true},
        {"maiúsculas dão caracteres de controle", "SEGREDO", true},
        {"começa em branco depois de embaralhada", "vx", true},    // 'v' ^ 'V' = ' '
        {"termina em branco depois de embaralhada", "abx", true},  // 'x' ^ 'X' = ' '
        {"fica entre aspas depois de embaralhada", "tr", true},    // '"' ... '"'
        {"acentos", "sênha", true},
        {"vazia", "", true},
        {"quebra de linha ao embaralhar", "abR", false},  // 'R' ^ 'X' = '\n'
        {"quebra de linha na senha", "a\nb", false},
    };
    TempDir pasta;
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        std::string motivo;
        const auto valor = pdv::ValorIniEmbaralhado(k.senha, motivo);
        // An ASSERT here ends the whole loop at the first case whose storability is wrong; motivo
        // is printed to explain a refusal that was not expected.
        ASSERT_EQ(valor.has_value(), k.guardavel) << motivo;
        if (!valor) {
            EXPECT_FALSE(motivo.empty());
            continue;
        }
        EXPECT_EQ(SenhaLidaDeVolta(pasta.path(), *valor), k.senha);
        // A non-empty password must not appear in the file as typed; the empty password is left
        // out of this check.
        if (!k.senha.empty()) EXPECT_NE(*valor, k.senha);
    }
}

TEST(Embaralha, TheProgramReadsStdinAndRefusesWhatTheFileCannotHold) {
    TempDir pasta;
    // The trailing newline on stdin must not become part of the scrambled password, as the
    // read-back to exactly "SEGREDO" shows.
    const Saida ok = RodaPrograma(pasta.path(), {"--scramble"}, "SEGREDO\n");
    EXPECT_EQ(ok.status, 0);
    ASSERT_FALSE(ok.saida.empty());
    // The last character of stdout is dropped as the newline that ends the printed value.
    EXPECT_EQ(SenhaLidaDeVolta(pasta.path(), ok.saida.substr(0, ok.saida.size() - 1)), "SEGREDO");
    // Capitals scramble into control characters; the program still prints a value but warns about
    // them on stderr.
    EXPECT_NE(ok.erros.find("caracteres de controle"), std::string::npos) << ok.erros;

    // This input has no trailing newline; its scrambled form would hold a line break, so the
    // program exits 2 and prints nothing on stdout.
    const Saida recusa = RodaPrograma(pasta.path(), {"--scramble"}, "abR");
    EXPECT_EQ(recusa.status, 2);
    EXPECT_EQ(recusa.saida, "");
    EXPECT_NE(recusa.erros.find("quebra de linha"), std::string::npos) << recusa.erros;
}

// A role that must give its password (the rest of the test cluster trusts every login).
class EmbaralhaConecta : public ::testing::Test {
protected:
    // pg_hba.conf is matched top-down, so the password rule is put first to win over the trusting
    // rules; the find check adds it once per cluster, and the reload applies it without a restart.
    void SetUp() override {
        const auto hba = std::filesystem::path(pgtest::cluster().dataDir) / "pg_hba.conf";
        const std::string antes = readFile(hba);
        if (antes.find(kPapel) == std::string::npos) {
            std::ofstream(hba, std::ios::trunc)
                << "host all " << kPapel << " 127.0.0.1/32 scram-sha-256\n" << antes;
            pgtest::execSql("postgres", "select pg_reload_conf()");
        }
        banco_ = CriaBancoCentral();
        // The role is recreated on each run so its password is known; the blank, double quote and
        // capital in it go through --scramble, and pg_read_all_data lets the check read the
        // central database.
        pgtest::execSql("postgres", std::string("drop role if exists ") + kPapel + "; create role " +
                                        kPapel + " login password 'Ab C\"d3!'; grant "
                                        "pg_read_all_data to " + kPapel);
    }
    // Only the database is dropped; the role and the pg_hba line stay, which the check in SetUp
    // allows for.
    void TearDown() override { pgtest::dropDatabase(banco_); }

    // --check with the given scrambled value as the central password.
    Saida verifica(const std::string& valor) {
        std::ofstream(pasta_.path() / "arquivo.ini", std::ios::binary | std::ios::trunc)
            << "[bd]\nhost=127.0.0.1\nnome=" << banco_ << "\n[dadosbanco]\nlogin=" << kPapel
            << "\nporta=" << pgtest::cluster().port << "\nsenha=" << valor
            << "\ncriptografada=SIM\n";
        return RodaPrograma(pasta_.path(), {"--check", "--dir", pasta_.path().string()});
    }

    static constexpr const char* kPapel = "vex_embaralha";
    TempDir pasta_;
    std::string banco_;
};

TEST_F(EmbaralhaConecta, AScrambledPasswordOpensTheCentralDatabase) {
    const Saida e = RodaPrograma(pasta_.path(), {"--scramble"}, "Ab C\"d3!\n");
    ASSERT_EQ(e.status, 0) << e.erros;
    // Drops the newline that follows the scrambled value on stdout.
    const std::string valor = e.saida.substr(0, e.saida.size() - 1);

    const Saida certa = verifica(valor);
    EXPECT_EQ(certa.status, 0) << certa.saida << certa.erros;
    // Exit 0 with the schema line means the login succeeded, so the reader must have unscrambled
    // the value into the real password.
    EXPECT_NE(certa.saida.find("esquema 1449 de 1449"), std::string::npos) << certa.saida;

    // The same text unscrambled is the wrong password: the server does check it.
    const Saida errada = verifica("Ab C\"d3!");
    // Exit 2 with the server's own authentication message shows the role is really asked for its
    // password.
    EXPECT_EQ(errada.status, 2) << errada.saida;
    EXPECT_NE(errada.saida.find("password authentication failed"), std::string::npos)
        << errada.saida;
}

}  // namespace
