/*
 * Shared fixtures for the shell tests. They provide a self-removing temporary folder, a whole-file
 * reader, creation of a central database at the last schema version, a loopback port that refuses
 * connections, and the writer of arquivo.ini that points the program at the central database and
 * the PDVs.
 */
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
#include "support/SchemaDatabase.h"

namespace shelltest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexshellXXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why the path is kept in a writable
    // std::string before being stored.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string CriaBancoCentral() { return pgtest::createSchemaDatabase("central"); }

int PortaFechada() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for any free port, and getsockname then reads back which one was
    // bound.
    a.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);  // bound but never listened on, then released: connections are refused
    return ntohs(a.sin_port);
}

void EscreveIni(const std::filesystem::path& pasta, const std::string& banco, int portaCentral,
                int portaPdv, int timeoutPdv) {
    // The file is truncated, so a rewrite fully replaces an earlier ini. [bd] names the central
    // database, [dadosbanco] holds its login and port, and [pdv] holds the PDVs' login, port and
    // connect timeout.
    std::ofstream ini(pasta / "arquivo.ini", std::ios::trunc);
    ini << "[bd]\nhost=127.0.0.1\nnome=" << banco << "\n"
        << "[dadosbanco]\nlogin=postgres\nsenha=\nporta=" << portaCentral << "\ntimeout=5\n"
        << "[pdv]\nlogin=postgres\nsenha=\nporta=" << portaPdv << "\ntimeout=" << timeoutPdv
        << "\n";
}

}  // namespace shelltest
