#include "ShellTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/Connection.h"
#include "schema/AtualizaBanco.h"
#include "support/DbFixture.h"

namespace shelltest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexshellXXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string CriaBancoCentral() {
    std::string arquivo = __FILE__;
    arquivo = arquivo.substr(0, arquivo.rfind("/tests/")) + "/schema/base/base_schema.sql";
    const std::string banco = pgtest::createDatabase("central");
    pgtest::execSql(banco, readFile(arquivo));
    // The base schema's funcionario lacks columns that a real central database has and that
    // the logged-in employee query reads; without them every start logs an AtivarDB failure.
    pgtest::execSql(banco,
                    "alter table funcionario add column if not exists codcidade integer, "
                    "add column if not exists cpf varchar(14), add column if not exists rg varchar(20), "
                    "add column if not exists logradouro varchar(60), "
                    "add column if not exists numero varchar(10), "
                    "add column if not exists bairro varchar(40), add column if not exists cep varchar(9), "
                    "add column if not exists telefone varchar(20), "
                    "add column if not exists celular varchar(20), "
                    "add column if not exists email varchar(60), "
                    "add column if not exists datanascimento date, "
                    "add column if not exists administrador boolean");
    db::Connection c;
    pgtest::pointAt(c, banco);
    c.connect();
    pdv::AtualizaBanco(c);
    c.disconnect();
    return banco;
}

int PortaFechada() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);  // bound but never listened on, then released: connections are refused
    return ntohs(a.sin_port);
}

void EscreveIni(const std::filesystem::path& pasta, const std::string& banco, int portaCentral,
                int portaPdv, int timeoutPdv) {
    std::ofstream ini(pasta / "arquivo.ini", std::ios::trunc);
    ini << "[bd]\nhost=127.0.0.1\nnome=" << banco << "\n"
        << "[dadosbanco]\nlogin=postgres\nsenha=\nporta=" << portaCentral << "\ntimeout=5\n"
        << "[pdv]\nlogin=postgres\nsenha=\nporta=" << portaPdv << "\ntimeout=" << timeoutPdv
        << "\n";
}

}  // namespace shelltest
