#pragma once
// The connection settings read from the settings file.
#include <filesystem>
#include <string>

namespace pdv {

// The password actually used: `senha` unscrambled with the fixed key when `criptografada`
// is exactly "SIM", else `senha` as read. May throw (see Descriptografa).
std::string SenhaEfetiva(const std::string& senha, const std::string& criptografada);

// Decimal text to int, as the connections need it. Throws std::runtime_error
// ("'abc' is not a valid integer value") for anything that is not a 32-bit integer.
int ConverteInteiro(const std::string& texto);

// Sections `bd` and `dadosbanco`. Values are kept as text; conversion happens at connect time.
struct ConfigCentral {
    std::string host = "127.0.0.1";
    std::string nome = "valdrino";
    std::string login = "postgres";
    std::string senha = "K72WRENTUB35";
    std::string porta = "5432";
    std::string criptografada;
    std::string timeout = "10";  // seconds

    std::string senhaEfetiva() const { return SenhaEfetiva(senha, criptografada); }
    int portaNumero() const { return ConverteInteiro(porta); }
    int timeoutSegundos() const { return ConverteInteiro(timeout); }
};

// Section `pdv`: the parameters shared by every PDV connection.
struct ConfigPDV {
    std::string login = "postgres";
    std::string senha = "K72WRENTUB35";
    std::string porta = "5432";
    std::string criptografada;
    std::string timeout = "5";  // seconds

    std::string senhaEfetiva() const { return SenhaEfetiva(senha, criptografada); }
    int portaNumero() const { return ConverteInteiro(porta); }
    int timeoutSegundos() const { return ConverteInteiro(timeout); }
};

struct Settings {
    ConfigCentral central;
    ConfigPDV pdv;
    std::string pastaTrava;  // [trava] pasta: folder of the single-instance lock file
};

// Reads the file once; a missing file or key leaves the default. Never throws.
Settings LeSettings(const std::filesystem::path& arquivoIni);

}  // namespace pdv
