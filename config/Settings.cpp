#include "config/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <stdexcept>

#include "config/Descriptografa.h"
#include "config/IniFile.h"

namespace pdv {

std::string SenhaEfetiva(const std::string& senha, const std::string& criptografada) {
    if (criptografada == "SIM") return Descriptografa(senha, std::string(kChaveSenha));
    return senha;
}

int ConverteInteiro(const std::string& texto) {
    auto fail = [&] { return std::runtime_error("'" + texto + "' is not a valid integer value"); };
    std::size_t i = 0;
    while (i < texto.size() && texto[i] == ' ') ++i;  // leading blanks are accepted, trailing not
    std::size_t digits = i;
    if (digits < texto.size() && (texto[digits] == '+' || texto[digits] == '-')) ++digits;
    if (digits == texto.size()) throw fail();
    for (std::size_t k = digits; k < texto.size(); ++k)
        if (texto[k] < '0' || texto[k] > '9') throw fail();
    errno = 0;
    long long v = std::strtoll(texto.c_str() + i, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) throw fail();
    return static_cast<int>(v);
}

Settings LeSettings(const std::filesystem::path& arquivoIni) {
    IniFile ini(arquivoIni);
    Settings s;
    ConfigCentral& c = s.central;
    c.host = ini.readString("bd", "host", c.host);
    c.senha = ini.readString("dadosbanco", "senha", c.senha);
    c.login = ini.readString("dadosbanco", "login", c.login);
    c.porta = ini.readString("dadosbanco", "porta", c.porta);
    c.criptografada = ini.readString("dadosbanco", "criptografada", c.criptografada);
    c.nome = ini.readString("bd", "nome", c.nome);
    c.timeout = ini.readString("dadosbanco", "timeout", c.timeout);
    c.sslmode = ini.readString("dadosbanco", "sslmode", c.sslmode);
    c.sslrootcert = ini.readString("dadosbanco", "sslrootcert", c.sslrootcert);
    c.timeoutComando = ini.readString("dadosbanco", "timeoutcomando", c.timeoutComando);

    ConfigPDV& p = s.pdv;
    p.login = ini.readString("pdv", "login", p.login);
    p.senha = ini.readString("pdv", "senha", p.senha);
    p.porta = ini.readString("pdv", "porta", p.porta);
    p.criptografada = ini.readString("pdv", "criptografada", p.criptografada);
    p.timeout = ini.readString("pdv", "timeout", p.timeout);
    p.sslmode = ini.readString("pdv", "sslmode", p.sslmode);
    p.sslrootcert = ini.readString("pdv", "sslrootcert", p.sslrootcert);

    s.sincronismo.podar = ini.readString("sincronismo", "podar", s.sincronismo.podar);
    s.sincronismo.paralelos = ini.readString("sincronismo", "paralelos", s.sincronismo.paralelos);
    p.timeoutComando = ini.readString("pdv", "timeoutcomando", p.timeoutComando);

    s.pastaTrava = ini.readString("trava", "pasta", "");
    s.monitoramento.arquivo = ini.readString("monitoramento", "arquivo", "");
    return s;
}

namespace {

[[noreturn]] void invalido(const char* secao, const char* chave, const std::string& motivo) {
    throw ErroSettings("Configuração inválida em arquivo.ini, [" + std::string(secao) + "] " +
                       chave + ": " + motivo);
}

void validaInteiro(const char* secao, const char* chave, const std::string& valor, int minimo,
                   int maximo) {
    int n = 0;
    try {
        n = ConverteInteiro(valor);
    } catch (const std::exception& e) {
        invalido(secao, chave, e.what());
    }
    if (n < minimo || n > maximo)
        invalido(secao, chave, "'" + valor + "' fora do intervalo de " + std::to_string(minimo) +
                                   " a " + std::to_string(maximo));
}

void validaSenha(const char* secao, const std::string& senha, const std::string& criptografada) {
    try {
        SenhaEfetiva(senha, criptografada);
    } catch (const std::exception& e) {
        invalido(secao, "senha", std::string("senha criptografada inválida (") + e.what() + ")");
    }
}

template <class Config>
void validaSecao(const char* secao, const Config& c) {
    validaSenha(secao, c.senha, c.criptografada);
    validaInteiro(secao, "porta", c.porta, 1, 65535);
    validaInteiro(secao, "timeout", c.timeout, 1, INT_MAX);
    validaInteiro(secao, "timeoutcomando", c.timeoutComando, 1, kMaxTimeoutComando);
}

}  // namespace

void ValidaSettings(const Settings& settings) {
    validaSecao("dadosbanco", settings.central);
    validaSecao("pdv", settings.pdv);
    if (!settings.sincronismo.paralelos.empty())
        validaInteiro("sincronismo", "paralelos", settings.sincronismo.paralelos, 1, 64);
}

}  // namespace pdv
