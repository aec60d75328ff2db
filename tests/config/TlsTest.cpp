// Encrypted connections: the sslmode and sslrootcert settings against a server that offers TLS
// with a self-signed certificate made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "config/AppPaths.h"
#include "config/FrontEnd.h"
#include "config/Settings.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "schema/AtualizaBanco.h"
#include "support/PgCluster.h"
#include "support/RecordingFrontEnd.h"
#include "support/SchemaDatabase.h"
#include "support/SessaoDeTeste.h"

namespace pdv {
namespace {

TEST(TlsSettings, SslKeysAndPruningAreReadFromTheirSections) {
    // Each case is one settings file and what it must yield: sslmode and sslrootcert for the
    // central connection (from [dadosbanco]) and for the PDV one (from [pdv]), and the pruning
    // flag of [sincronismo].
    struct Caso {
        const char* nome;
        std::string ini;
        std::string centralModo, centralCa, pdvModo, pdvCa;
        bool poda;
    };
    // In "both sections" the key is written SSLMODE with spaces around the equals sign and the PDV
    // path is quoted, yet the case expects "require" and the bare path; keys under [bd] reach
    // neither connection.
    const Caso casos[] = {
        {"absent: libpq decides", "", "", "", "", "", false},
        {"both sections",
         "[dadosbanco]\nsslmode=verify-full\nsslrootcert=/etc/loja/ca.crt\n"
         "[pdv]\nSSLMODE = require\nsslrootcert=\"C:\\loja\\ca.crt\"\n[sincronismo]\npodar=SIM\n",
         "verify-full", "/etc/loja/ca.crt", "require", "C:\\loja\\ca.crt", true},
        {"keys of one section stay there", "[bd]\nsslmode=require\n[pdv]\nsslmode=disable\n", "",
         "", "disable", "", false},
        {"podar is case-sensitive", "[sincronismo]\npodar=sim\n", "", "", "", "", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh directory per case, so no file from an earlier case is read.
        test::TempDir dir;
        test::writeFile(dir.path() / "arquivo.ini", c.ini);
        const Settings s = LeSettings(dir.path() / "arquivo.ini");
        EXPECT_EQ(s.central.sslmode, c.centralModo);
        EXPECT_EQ(s.central.sslrootcert, c.centralCa);
        EXPECT_EQ(s.pdv.sslmode, c.pdvModo);
        EXPECT_EQ(s.pdv.sslrootcert, c.pdvCa);
        // Pruning is on only for the exact value SIM; "sim" must leave it off.
        EXPECT_EQ(s.sincronismo.podaAposCiclo(), c.poda);
    }
}

// A server with a self-signed certificate for 127.0.0.1 (its own CA), and an unrelated CA.
class Tls : public ::testing::Test {
protected:
    // Runs once for all Tls tests: both certificates must exist before the cluster starts, because
    // the server is given the "loja" certificate and key.
    static void SetUpTestSuite() {
        pasta_ = std::make_unique<test::TempDir>();
        geraCertificado("loja");
        // "outra" never signs anything the server shows, so verify-full against it must fail.
        geraCertificado("outra");
        servidor_ = std::make_unique<pgtest::OwnCluster>(
            pgtest::ClusterOptions{ca("loja"), (pasta_->path() / "loja.key").string()});
        // A central database of the real schema, so the start-up connection has its tables.
        servidor_->execSql("postgres", "create database central");
        servidor_->execSql("central", pgtest::baseSchemaSql());
        // And a PDV database apart from it: a PDV row that reaches central is refused.
        servidor_->execSql("postgres", "create database pdv");
        servidor_->execSql("pdv", pgtest::baseSchemaSql());
        // A plain connection with no TLS settings, used only to bring each database's schema up to
        // date in turn by switching its database name.
        db::Connection c;
        c.setServer("127.0.0.1");
        c.setPort(servidor_->info().port);
        c.setUsername(servidor_->info().user);
        for (const char* banco : {"central", "pdv"}) {
            c.setDatabase(banco);
            AtualizaBanco(c);
        }
    }
    static void TearDownTestSuite() {
        // The server goes before the directory that holds its key and certificate.
        servidor_.reset();
        pasta_.reset();
    }

    static void geraCertificado(const std::string& nome) {
        const std::string base = (pasta_->path() / nome).string();
        const std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
            "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
            base + ".key -out " + base + ".crt >/dev/null 2>&1";
        // ASSERT in a void function only returns from it; the failing command is printed.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static std::string ca(const std::string& nome) {
        return (pasta_->path() / (nome + ".crt")).string();
    }

    // Each test gets its own data folder, data modules and recording front end; TearDown undoes
    // them in reverse order.
    void SetUp() override {
        DefinePastaDados(dados_.path());
        CriaDataModules();
        setFrontEnd(&fe_);
    }
    void TearDown() override {
        setFrontEnd(nullptr);
        LiberaDataModules();
        DefinePastaDados({});
    }

    static bool cifrada(db::Connection& c) {
        // pg_stat_ssl tells, for this session's own backend, whether the link is encrypted; any
        // result but one row reading "t" counts as unencrypted.
        const db::Result r = c.exec("select ssl from pg_stat_ssl where pid = pg_backend_pid()");
        return r.rows() == 1 && std::string(r.value(0, 0)) == "t";
    }
    // The error log's text, printed on failed assertions and searched for the expected messages.
    std::string log() const { return test::readFile(CaminhoLogErros()); }

    static inline std::unique_ptr<test::TempDir> pasta_;
    static inline std::unique_ptr<pgtest::OwnCluster> servidor_;
    test::TempDir dados_;
    pgtest::RecordingFrontEnd fe_;
};

struct CasoTls {
    const char* nome;
    std::string sslmode;
    // The name is turned into a certificate path by ca(); empty means no sslrootcert at all.
    std::string ca;  // "loja", "outra" or none
    bool conecta;
    bool cifrada;
};

// An empty sslmode is expected to encrypt, since the server offers TLS; only disable connects in
// the clear, and verify-full with the unrelated CA does not connect.
const CasoTls kCasos[] = {
    {"default prefer", "", "", true, true},
    {"require", "require", "", true, true},
    {"verify-full with the store's CA", "verify-full", "loja", true, true},
    {"disable", "disable", "", true, false},
    {"verify-full with another CA", "verify-full", "outra", false, false},
};

TEST_F(Tls, PdvConnectionFollowsTheSslSettings) {
    // The central connection is pointed at the central database before any PDV connection is
    // tried.
    db::Connection& central = DM1().ZConnection1;
    central.setServer("127.0.0.1");
    central.setPort(servidor_->info().port);
    central.setUsername(servidor_->info().user);
    central.setDatabase("central");
    for (const CasoTls& c : kCasos) {
        SCOPED_TRACE(c.nome);
        ConfigPDV& p = DM1().configPDV;
        p.porta = std::to_string(servidor_->info().port);
        p.login = servidor_->info().user;
        p.senha = "";
        p.sslmode = c.sslmode;
        p.sslrootcert = c.ca.empty() ? "" : ca(c.ca);
        IniciaPassagemPDV();
        const bool conectou = ConectaBancoPDV(*pdvtest::SessaoNoPDV("127.0.0.1", "pdv"));
        // On a mismatch the error log is printed to show why.
        ASSERT_EQ(conectou, c.conecta) << log();
        if (conectou) {
            EXPECT_EQ(cifrada(DM1().ConPDV), c.cifrada);
        } else {
            // A refused certificate must leave in the log both the PDV host and database line and
            // the verification message.
            const std::string texto = log();
            EXPECT_NE(texto.find("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: pdv"),
                      std::string::npos);
            EXPECT_NE(texto.find("certificate verify failed"), std::string::npos) << texto;
        }
    }
}

TEST_F(Tls, CentralConnectionsFollowTheSettingsFile) {
    for (const CasoTls& c : kCasos) {
        SCOPED_TRACE(c.nome);
        fe_.alerts.clear();
        // The file is rebuilt each case; sslmode and sslrootcert are added under [dadosbanco] only
        // when the case sets them, so the default case has neither key.
        std::string ini =
            "[bd]\nhost=127.0.0.1\nnome=central\n[dadosbanco]\nlogin=" + servidor_->info().user +
            "\nsenha=\nporta=" + std::to_string(servidor_->info().port) + "\n";
        if (!c.sslmode.empty()) ini += "sslmode=" + c.sslmode + "\n";
        if (!c.ca.empty()) ini += "sslrootcert=" + ca(c.ca) + "\n";
        test::writeFile(CaminhoArquivoIni(), ini);

        ASSERT_EQ(ConectaBancoServidor(AtualizaBanco), c.conecta);
        if (c.conecta) {
            // Both central connections are checked, and each must follow the file.
            EXPECT_TRUE(fe_.alerts.empty()) << fe_.alerts.front().text;
            EXPECT_EQ(cifrada(DM1().ZConnection1), c.cifrada);
            EXPECT_EQ(cifrada(DMConexao().DBPostgres), c.cifrada);
        } else {
            // A failure yields exactly two alerts: first the verification error, then
            // kMensagemSemConexao.
            ASSERT_EQ(fe_.alerts.size(), 2u);
            EXPECT_NE(fe_.alerts[0].text.find("certificate verify failed"), std::string::npos)
                << fe_.alerts[0].text;
            EXPECT_EQ(fe_.alerts[1].text, kMensagemSemConexao);
        }
    }
}

// The schema runner and the second central connection connect with copied parameters.
TEST_F(Tls, CopiedParametersKeepTheTlsSettings) {
    for (const CasoTls& c : kCasos) {
        SCOPED_TRACE(c.nome);
        db::Connection original;
        original.setServer("127.0.0.1");
        original.setPort(servidor_->info().port);
        original.setUsername(servidor_->info().user);
        original.setDatabase("postgres");
        original.setSslMode(c.sslmode);
        original.setSslRootCert(c.ca.empty() ? "" : ca(c.ca));
        db::Connection copia;
        // Had sslmode and sslrootcert not been copied, the copy would connect with the default and
        // encrypt, so "disable" would read encrypted and the unrelated CA would not make connect
        // throw.
        copia.copyParametersFrom(original);
        if (c.conecta) {
            copia.connect();
            EXPECT_EQ(cifrada(copia), c.cifrada);
        } else {
            EXPECT_THROW(copia.connect(), db::ConnectionError);
        }
    }
}

}  // namespace
}  // namespace pdv
