#pragma once
// The connection settings read from the settings file.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdv {

// The password actually used: `senha` unscrambled with the fixed key when `criptografada`
// is exactly "SIM", else `senha` as read. May throw (see Descriptografa).
std::string SenhaEfetiva(const std::string& senha, const std::string& criptografada);

// Decimal text to int, as the connections need it. Throws std::runtime_error
// ("'abc' is not a valid integer value") for anything that is not a 32-bit integer.
int ConverteInteiro(const std::string& texto);

// The keys both connection sections carry. Values are kept as text; conversion happens at
// connect time.
struct ConfigConexao {
    std::string login = "postgres";
    std::string senha = "K72WRENTUB35";
    std::string porta = "5432";
    std::string criptografada;
    std::string timeout;  // seconds; each section has its own default
    // Passed to libpq as they are; empty keeps libpq's default (prefer).
    std::string sslmode;
    std::string sslrootcert;
    std::string timeoutComando = "1800";  // seconds a statement may run

    std::string senhaEfetiva() const { return SenhaEfetiva(senha, criptografada); }
    int portaNumero() const { return ConverteInteiro(porta); }
    int timeoutSegundos() const { return ConverteInteiro(timeout); }
    int timeoutComandoSegundos() const { return ConverteInteiro(timeoutComando); }
};

// Sections `bd` and `dadosbanco`: the central database and how to reach it.
struct ConfigCentral : ConfigConexao {
    ConfigCentral() { timeout = "10"; }

    std::string host = "127.0.0.1";
    std::string nome = "valdrino";
};

// Section `pdv`: the parameters shared by every PDV connection (server and database come from
// the roster). A PDV that does not answer is given up sooner than central.
struct ConfigPDV : ConfigConexao {
    ConfigPDV() { timeout = "5"; }
};

// Section `sincronismo`.
struct ConfigSincronismo {
    std::string podar;  // "SIM": prune the change logs after every cycle
    std::string paralelos;  // PDVs served at once; empty: the default (see Paralelo.h)
    // Hours between data checks of the window-less service; empty or 0: none.
    std::string verificar;

    bool podaAposCiclo() const { return podar == "SIM"; }
    // The hours of `verificar`, 0 when it is empty or not understood.
    int horasEntreConferencias() const;
};

// Section `monitoramento`.
struct ConfigMonitoramento {
    // Prometheus text file written after every cycle; empty: none. Relative to the folder of
    // the settings file.
    std::string arquivo;
};

struct Settings {
    ConfigCentral central;
    ConfigPDV pdv;
    ConfigSincronismo sincronismo;
    ConfigMonitoramento monitoramento;
    std::string pastaTrava;  // [trava] pasta: folder of the single-instance lock file

    // What reading found in the file besides the values. A section whose name is a near miss
    // of one of ours that the file lacks: its keys would silently give way to the built-in
    // values, so ValidaSettings refuses the file (empty when there is none).
    std::string secaoParecida;
    // One line per key that is ignored (unknown, repeated, in a repeated section) and per
    // value that is not understood; the run goes on with what the reader does take.
    std::vector<std::string> avisos;
    // Set when the file holds a password and its group or others have access to it.
    std::string avisoPermissao;
};

// Reads the file once; a missing file or key leaves the default. Never throws.
Settings LeSettings(const std::filesystem::path& arquivoIni);

// Every key the program reads from the settings file, section by section.
struct ChaveSettings {
    const char* secao;
    const char* chave;
    // The field LeSettings fills; nullptr for the keys the log rotation reads (LeConfigRotacao).
    std::string& (*campo)(Settings&);
    // Why a value is not understood and what is used instead; nullptr when it is understood
    // (or when the key takes any text). Never called with an empty value: that keeps the
    // default.
    const char* (*naoEntende)(const std::string& valor);
};
const std::vector<ChaveSettings>& ChavesSettings();

// The sections of the settings file that are the program's own.
const std::vector<std::string>& SecoesSettings();

// A value of the settings file that no connection may be given.
class ErroSettings : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Longest statement time-out, in seconds, that the server can take (milliseconds in an int).
inline constexpr int kMaxTimeoutComando = 2147483;

// Refuses a misspelt section (Settings::secaoParecida, naming its line), then checks, in both
// connection sections, every value that a connection converts: the port (1 to 65535), the
// connect and statement time-outs (whole seconds, at least 1) and a scrambled password (it
// must unscramble); and `[sincronismo] paralelos` when set (1 to 64). Throws ErroSettings
// naming the section and key; the message never carries a password.
void ValidaSettings(const Settings& settings);

}  // namespace pdv
