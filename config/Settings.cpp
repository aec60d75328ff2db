/*
 * Reads the settings file into Settings through the kChaves table. Each entry names a section, a
 * key, an accessor for the field that holds it and, optionally, a checker that returns the reason
 * a value is not accepted. LeSettings first fills every field with readString, using the field's
 * initial value as the default. It then examines the sections to collect warnings: unknown keys
 * with a likely spelling, repeats, values not accepted, a look-alike of a missing section of ours,
 * and a password in a file others can read. ValidaSettings later throws ErroSettings for what
 * stops a run.
 */
#include "config/Settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>

#include "config/Descriptografa.h"
#include "config/IniFile.h"
#include "config/RotacaoLog.h"
#include "db/SqlText.h"

namespace pdv {

std::string SenhaEfetiva(const std::string& senha, const std::string& criptografada) {
    // Only an exact "SIM", case included, makes the password go through Descriptografa with
    // kChaveSenha; anything else returns it as written. Descriptografa may throw, which
    // validaSenha turns into an ErroSettings.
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
    // errno is cleared so that an ERANGE seen here comes from this strtoll. The bounds test then
    // rejects values that fit a long long but not an int, such as "3000000000".
    errno = 0;
    long long v = std::strtoll(texto.c_str() + i, nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) throw fail();
    return static_cast<int>(v);
}

namespace {

// The hours of [sincronismo] verificar: 0 (off) up to a year; nothing for what is not that.
std::optional<int> horasDeConferencia(const std::string& v) {
    // At most four bare digits, so stoi cannot overflow. "0" gives 0, "8761" gives nothing, and
    // signs and blanks give nothing.
    if (v.empty() || v.size() > 4 ||
        !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int h = std::stoi(v);
    if (h > 8760) return std::nullopt;
    return h;
}

// Yes-or-no keys take exactly SIM for yes; NAO (any case, with or without the tilde) is a
// plain no, like an empty value.
bool Nao(const std::string& v) {
    // equalsIgnoreCase covers the ASCII "NAO" in any case. The tilde forms are listed one by one,
    // since ASCII case folding leaves the bytes of Ã and ã as they are, so "nÃo" is not a no.
    return db::equalsIgnoreCase(v, "NAO") || v == "NÃO" || v == "Não" || v == "não";
}

const char* Criptografada(const std::string& v) {
    // Returns null when the value is accepted, and otherwise the reason the warning shows.
    return v == "SIM" || Nao(v)
               ? nullptr
               : "só SIM indica senha criptografada; a senha vale como está escrita";
}

// The order matters: Chave returns the first match, and the hint for an unknown key names the
// first key within two edits. Entries with no field (the [log] keys) are only checked here;
// LeConfigRotacao reads their values.
const std::vector<ChaveSettings> kChaves = {
    {"bd", "host", [](Settings& s) -> std::string& { return s.central.host; }, nullptr},
    {"bd", "nome", [](Settings& s) -> std::string& { return s.central.nome; }, nullptr},
    {"dadosbanco", "login", [](Settings& s) -> std::string& { return s.central.login; }, nullptr},
    {"dadosbanco", "senha", [](Settings& s) -> std::string& { return s.central.senha; }, nullptr},
    {"dadosbanco", "criptografada",
     [](Settings& s) -> std::string& { return s.central.criptografada; }, Criptografada},
    {"dadosbanco", "porta", [](Settings& s) -> std::string& { return s.central.porta; }, nullptr},
    {"dadosbanco", "timeout", [](Settings& s) -> std::string& { return s.central.timeout; },
     nullptr},
    {"dadosbanco", "timeoutcomando",
     [](Settings& s) -> std::string& { return s.central.timeoutComando; }, nullptr},
    {"dadosbanco", "sslmode", [](Settings& s) -> std::string& { return s.central.sslmode; },
     nullptr},
    {"dadosbanco", "sslrootcert", [](Settings& s) -> std::string& { return s.central.sslrootcert; },
     nullptr},
    {"pdv", "login", [](Settings& s) -> std::string& { return s.pdv.login; }, nullptr},
    {"pdv", "senha", [](Settings& s) -> std::string& { return s.pdv.senha; }, nullptr},
    {"pdv", "criptografada", [](Settings& s) -> std::string& { return s.pdv.criptografada; },
     Criptografada},
    {"pdv", "porta", [](Settings& s) -> std::string& { return s.pdv.porta; }, nullptr},
    {"pdv", "timeout", [](Settings& s) -> std::string& { return s.pdv.timeout; }, nullptr},
    {"pdv", "timeoutcomando", [](Settings& s) -> std::string& { return s.pdv.timeoutComando; },
     nullptr},
    {"pdv", "sslmode", [](Settings& s) -> std::string& { return s.pdv.sslmode; }, nullptr},
    {"pdv", "sslrootcert", [](Settings& s) -> std::string& { return s.pdv.sslrootcert; }, nullptr},
    {"sincronismo", "podar", [](Settings& s) -> std::string& { return s.sincronismo.podar; },
     [](const std::string& v) -> const char* {
         return v == "SIM" || Nao(v) ? nullptr : "só SIM poda os logs de alteração; nada é podado";
     }},
    {"sincronismo", "paralelos",
     [](Settings& s) -> std::string& { return s.sincronismo.paralelos; }, nullptr},
    {"sincronismo", "verificar",
     [](Settings& s) -> std::string& { return s.sincronismo.verificar; },
     [](const std::string& v) -> const char* {
         return v.empty() || horasDeConferencia(v).has_value() ? nullptr
                                                   : "use horas de 1 a 8760; nenhuma conferência";
     }},
    {"trava", "pasta", [](Settings& s) -> std::string& { return s.pastaTrava; }, nullptr},
    {"log", "tamanhomaximo", nullptr,
     [](const std::string& v) -> const char* {
         return LeTamanho(v) ? nullptr : "use bytes, ou um número com K, M ou G; vale o padrão 10M";
     }},
    {"log", "arquivos", nullptr,
     [](const std::string& v) -> const char* {
         const auto n = LeTamanho(v);
         return n && *n <= 1000 ? nullptr : "use um número de 0 a 1000; vale o padrão 5";
     }},
    {"monitoramento", "arquivo",
     [](Settings& s) -> std::string& { return s.monitoramento.arquivo; }, nullptr},
};

// Only these sections are examined key by key. Any other section is checked only for looking like
// one of these.
const std::vector<std::string> kSecoes = {"bd",  "dadosbanco", "pdv",          "sincronismo",
                                          "log", "trava",      "monitoramento"};

// Edits (insert, delete, replace, or swap two neighbours) that turn one name into the other,
// ASCII case ignored.
std::size_t Distancia(const std::string& a, const std::string& b) {
    // Only ASCII letters are folded; the bytes of other UTF-8 characters are compared as they are.
    auto baixa = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the least number of edits between the first i characters of a and the first j of
    // b.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t custo = baixa(a[i - 1]) == baixa(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + custo});
            // A swap of two neighbours costs one edit, so "hsot" against "host" gives 1 rather
            // than 2.
            if (i > 1 && j > 1 && baixa(a[i - 1]) == baixa(b[j - 2]) &&
                baixa(a[i - 2]) == baixa(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// A name counts as a misspelling of ours within two edits; within one for our names of three
// letters or fewer, since two edits would turn any short name into `bd`.
bool Parecido(const std::string& escrito, const std::string& nosso) {
    // "db" against "bd" is one swap away, so it counts as a misspelling of bd. "bdd" is also one
    // edit away from bd, and "xyz" three.
    return Distancia(escrito, nosso) <= (nosso.size() <= 3 ? 1u : 2u);
}

// A key that may hold a password keeps its value off the terminal and the log.
std::string ValorMostrado(const std::string& chave, const std::string& valor) {
    // Any key within two edits of "senha", such as "SENHA", "senah" or "sena", is hidden. Other
    // values longer than 60 characters are cut, with "..." added.
    if (Distancia(chave, "senha") <= 2) return "(oculto)";
    constexpr std::size_t kMaximo = 60;
    return valor.size() <= kMaximo ? valor : valor.substr(0, kMaximo) + "...";
}

// Onde(12) gives "arquivo.ini, linha 12: ".
std::string Onde(int linha) { return "arquivo.ini, linha " + std::to_string(linha) + ": "; }

const ChaveSettings* Chave(const std::string& secao, const std::string& chave) {
    // The section is compared exactly, because callers pass our own spelling; only the key ignores
    // case.
    for (const ChaveSettings& c : kChaves)
        if (secao == c.secao && db::equalsIgnoreCase(chave, c.chave)) return &c;
    return nullptr;
}

// The keys of a section of ours, as the reader takes them (its first occurrence).
void ExaminaChaves(const std::string& secao, const IniFile::Section& s, Settings& settings) {
    // Points into s.entries, which outlives the loop.
    std::vector<const IniFile::Entry*> vistas;
    for (const IniFile::Entry& e : s.entries) {
        const std::string valor = IniFile::cleanValue(e.raw);
        const std::string lido = "[" + secao + "] " + e.key + "=" + ValorMostrado(e.key, valor);
        const ChaveSettings* c = Chave(secao, e.key);
        // The hint uses a plain two-edit distance, not Parecido, so keys of three letters or fewer
        // get hints at two edits as well.
        if (!c) {
            std::string aviso = Onde(e.line) + lido + ": chave desconhecida, ignorada";
            for (const ChaveSettings& k : kChaves)
                if (secao == k.secao && Distancia(e.key, k.chave) <= 2) {
                    aviso += std::string(" (seria ") + k.chave + "?)";
                    break;
                }
            settings.avisos.push_back(aviso);
            continue;
        }
        // Repeats are matched without regard to case. The first occurrence wins, as it does in
        // readString.
        const auto anterior = std::find_if(vistas.begin(), vistas.end(), [&](const auto* v) {
            return db::equalsIgnoreCase(v->key, e.key);
        });
        if (anterior != vistas.end()) {
            settings.avisos.push_back(Onde(e.line) + lido +
                                      ": chave repetida, ignorada (vale a da linha " +
                                      std::to_string((*anterior)->line) + ")");
            continue;
        }
        vistas.push_back(&e);
        // Empty values are not checked, and neither are keys with no checker.
        if (valor.empty() || !c->naoEntende) continue;
        if (const char* motivo = c->naoEntende(valor))
            settings.avisos.push_back(Onde(e.line) + lido + ": valor não entendido; " + motivo);
    }
}

// Our section that `nome` names (case ignored); nullptr for another program's.
const std::string* Nossa(const std::string& nome) {
    // Returns our own spelling, so the map keys and Chave see the same name for [BD] and [bd].
    for (const std::string& s : kSecoes)
        if (db::equalsIgnoreCase(nome, s)) return &s;
    return nullptr;
}

void ExaminaSecoes(const IniFile& ini, Settings& settings) {
    // The line of the first occurrence of each of our sections that the file holds.
    std::map<std::string, int> primeiraLinha;
    for (const IniFile::Section& s : ini.sections())
        if (const std::string* n = Nossa(s.name)) primeiraLinha.emplace(*n, s.line);

    for (const IniFile::Section& s : ini.sections()) {
        if (const std::string* n = Nossa(s.name)) {
            const int primeira = primeiraLinha.at(*n);
            // A repeated section is told apart from the first by its line, since no two sections
            // share one.
            if (primeira == s.line)
                ExaminaChaves(*n, s, settings);
            else
                settings.avisos.push_back(Onde(s.line) + "seção [" + s.name +
                                          "] repetida, ignorada com suas chaves (vale a da linha " +
                                          std::to_string(primeira) + ")");
            continue;
        }
        // Only the first look-alike section is reported.
        if (!settings.secaoParecida.empty()) continue;
        for (const std::string& candidata : kSecoes) {
            // A candidate that the file already holds is skipped. A file with [dadosbanc] and no
            // [dadosbanco] sets secaoParecida, which ValidaSettings then throws.
            if (primeiraLinha.count(candidata) || !Parecido(s.name, candidata)) continue;
            settings.secaoParecida = "Configuração inválida em " + Onde(s.line) + "a seção [" +
                                     s.name + "] parece ser [" + candidata +
                                     "], que falta no arquivo; sem ela valeriam os valores "
                                     "padrão. Corrija o nome da seção.";
            break;
        }
    }
}

std::string AvisoPermissao(const std::filesystem::path& arquivoIni, const IniFile& ini) {
    bool temSenha = false;
    // Looks at every section, those of other programs included, for a non-empty "senha" key in any
    // case.
    for (const IniFile::Section& s : ini.sections())
        for (const IniFile::Entry& e : s.entries)
            if (db::equalsIgnoreCase(e.key, "senha") && !IniFile::cleanValue(e.raw).empty())
                temSenha = true;
    struct stat st;
    // No password, a failed stat, or no group or other permission bit set means no warning; any
    // one of those bits is enough to raise it.
    if (!temSenha || ::stat(arquivoIni.c_str(), &st) != 0 || !(st.st_mode & (S_IRWXG | S_IRWXO)))
        return {};
    char modo[8];
    // Four octal digits of the permission bits, e.g. 0644 for a file the owner can write and
    // everyone can read.
    std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "o arquivo de configurações " + arquivoIni.string() +
           " guarda senha e o grupo ou outros usuários têm acesso a ele (modo " + modo +
           "); as permissões deveriam ser u=rw (0600) ou menos";
}

}  // namespace

const std::vector<ChaveSettings>& ChavesSettings() { return kChaves; }
const std::vector<std::string>& SecoesSettings() { return kSecoes; }

Settings LeSettings(const std::filesystem::path& arquivoIni) {
    IniFile ini(arquivoIni);
    Settings s;
    for (const ChaveSettings& c : kChaves) {
        // Keys with no field are not read into Settings.
        if (!c.campo) continue;
        std::string& campo = c.campo(s);
        // The field's initial value is the default that readString returns when the section or key
        // is missing.
        campo = ini.readString(c.secao, c.chave, campo);
    }
    // The warnings are collected after all fields are read, and do not change any field.
    ExaminaSecoes(ini, s);
    s.avisoPermissao = AvisoPermissao(arquivoIni, ini);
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
        // The reason given is ConverteInteiro's own message.
        invalido(secao, chave, e.what());
    }
    if (n < minimo || n > maximo)
        invalido(secao, chave, "'" + valor + "' fora do intervalo de " + std::to_string(minimo) +
                                   " a " + std::to_string(maximo));
}

void validaSenha(const char* secao, const std::string& senha, const std::string& criptografada) {
    try {
        // Decrypts only to see whether it throws; the result is discarded.
        SenhaEfetiva(senha, criptografada);
    } catch (const std::exception& e) {
        invalido(secao, "senha", std::string("senha criptografada inválida (") + e.what() + ")");
    }
}

template <class Config>
void validaSecao(const char* secao, const Config& c) {
    // Checked in this order, and the first failure throws, so only one problem is reported per
    // run. porta must be 1 to 65535 and timeout at least 1.
    validaSenha(secao, c.senha, c.criptografada);
    validaInteiro(secao, "porta", c.porta, 1, 65535);
    validaInteiro(secao, "timeout", c.timeout, 1, INT_MAX);
    validaInteiro(secao, "timeoutcomando", c.timeoutComando, 1, kMaxTimeoutComando);
}

}  // namespace

int ConfigSincronismo::horasEntreConferencias() const {
    // A value that is not accepted counts as 0, the same as off.
    return horasDeConferencia(verificar).value_or(0);
}

void ValidaSettings(const Settings& settings) {
    // The look-alike section is reported before any value. paralelos is checked only when it is
    // given, as 1 to 64.
    if (!settings.secaoParecida.empty()) throw ErroSettings(settings.secaoParecida);
    validaSecao("dadosbanco", settings.central);
    validaSecao("pdv", settings.pdv);
    if (!settings.sincronismo.paralelos.empty())
        validaInteiro("sincronismo", "paralelos", settings.sincronismo.paralelos, 1, 64);
}

}  // namespace pdv
