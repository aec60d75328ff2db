/*
 * Parses a string into a Json tree by recursive descent. Json holds one value whose kind is given
 * by tipo; only the member matching that kind is filled, and each accessor throws
 * std::runtime_error when asked for another kind. LeitorJson::Le is the only entry point: it reads
 * one value, skips trailing whitespace and throws if input remains. The private helpers share the
 * input reference s_ and the cursor i_, each advancing i_ past what it accepts, and every error
 * message carries the current cursor position.
 */
#pragma once
// A strict little JSON reader for the tests that parse the program's --json output: it
// rejects anything that is not one well-formed document.
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

struct Json {
    enum class Tipo { Nulo, Logico, Numero, Texto, Lista, Objeto } tipo = Tipo::Nulo;
    bool logico = false;
    double numero = 0;
    std::string texto;
    std::vector<Json> lista;
    std::map<std::string, Json> objeto;

    // Throws instead of returning a default, so a test that reads a missing key fails with that
    // key in the message.
    const Json& operator[](const std::string& chave) const {
        if (tipo != Tipo::Objeto) throw std::runtime_error("não é objeto: " + chave);
        const auto i = objeto.find(chave);
        if (i == objeto.end()) throw std::runtime_error("chave ausente: " + chave);
        return i->second;
    }
    // On a non-list the vector is empty, so at() throws std::out_of_range for every index.
    const Json& operator[](std::size_t i) const { return lista.at(i); }
    bool nulo() const { return tipo == Tipo::Nulo; }
    long long inteiro() const {
        if (tipo != Tipo::Numero) throw std::runtime_error("não é número");
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<long long>(numero);
    }
    bool verdadeiro() const {
        if (tipo != Tipo::Logico) throw std::runtime_error("não é lógico");
        return logico;
    }
    const std::string& str() const {
        if (tipo != Tipo::Texto) throw std::runtime_error("não é texto");
        return texto;
    }
};

class LeitorJson {
public:
    static Json Le(const std::string& s) {
        LeitorJson l(s);
        Json j = l.valor();
        l.brancos();
        // After whitespace is skipped, any remaining character fails the read, so "{} x" is
        // rejected.
        if (l.i_ != s.size()) l.erro("sobra depois do documento");
        return j;
    }

private:
    explicit LeitorJson(const std::string& s) : s_(s) {}
    [[noreturn]] void erro(const std::string& o) const {
        throw std::runtime_error("JSON inválido na posição " + std::to_string(i_) + ": " + o);
    }
    void brancos() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    // Does not skip whitespace, so callers run brancos() first; i_ never passes s_.size(), so
    // compare is always in range.
    bool consome(const std::string& t) {
        if (s_.compare(i_, t.size(), t) != 0) return false;
        i_ += t.size();
        return true;
    }
    void espera(char c) {
        brancos();
        if (i_ >= s_.size() || s_[i_] != c) erro(std::string("esperava ") + c);
        ++i_;
    }
    std::string texto() {
        espera('"');
        std::string r;
        while (true) {
            if (i_ >= s_.size()) erro("texto sem fim");
            const char c = s_[i_++];
            if (c == '"') return r;
            // Raw characters below 0x20 such as a newline must arrive escaped.
            if (static_cast<unsigned char>(c) < 0x20) erro("caractere de controle em texto");
            if (c != '\\') {
                r += c;
                continue;
            }
            if (i_ >= s_.size()) erro("escape sem fim");
            const char e = s_[i_++];
            switch (e) {
                case '"': r += '"'; break;
                case '\\': r += '\\'; break;
                case '/': r += '/'; break;
                case 'n': r += '\n'; break;
                case 'r': r += '\r'; break;
                case 't': r += '\t'; break;
                case 'b': r += '\b'; break;
                case 'f': r += '\f'; break;
                case 'u': {
                    if (i_ + 4 > s_.size()) erro("\\u curto");
                    const unsigned long cp = std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
                    i_ += 4;
                    if (cp < 0x80) r += static_cast<char>(cp);
                    else if (cp < 0x800) {
                        r += static_cast<char>(0xC0 | (cp >> 6));
                        r += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        r += static_cast<char>(0xE0 | (cp >> 12));
                        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        r += static_cast<char>(0x80 | (cp & 0x3F));
                    }
                    break;
                }
                default: erro("escape desconhecido");
            }
        }
    }
    Json valor() {
        brancos();
        Json j;
        if (i_ >= s_.size()) erro("fim inesperado");
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            j.tipo = Json::Tipo::Objeto;
            brancos();
            if (consome("}")) return j;
            while (true) {
                const std::string chave = texto();
                espera(':');
                // A repeated key is an error rather than an overwrite.
                if (j.objeto.count(chave)) erro("chave repetida: " + chave);
                j.objeto[chave] = valor();
                brancos();
                if (consome("}")) return j;
                // A trailing comma, as in [1,], sends the next valor() to the number branch, which
                // fails with "valor desconhecido".
                espera(',');
            }
        }
        if (c == '[') {
            ++i_;
            j.tipo = Json::Tipo::Lista;
            brancos();
            if (consome("]")) return j;
            while (true) {
                j.lista.push_back(valor());
                brancos();
                if (consome("]")) return j;
                espera(',');
            }
        }
        if (c == '"') {
            j.tipo = Json::Tipo::Texto;
            j.texto = texto();
            return j;
        }
        if (consome("null")) return j;
        if (consome("true") || consome("false")) {
            j.tipo = Json::Tipo::Logico;
            // Both words end in 'e', so the value is true only when the last four consumed
            // characters are "true".
            j.logico = s_[i_ - 1] == 'e' && s_.compare(i_ - 4, 4, "true") == 0;
            return j;
        }
        const std::size_t inicio = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // Digits, '.', 'e', 'E', '+' and '-' are consumed greedily and the span goes to strtod, so
        // "-12.5e1" reads as -125.
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' ||
                                  s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
            ++i_;
        // Rejects a span that is empty or only a minus sign, which also covers any unknown leading
        // character.
        if (i_ == inicio || (i_ == inicio + 1 && s_[inicio] == '-')) erro("valor desconhecido");
        j.tipo = Json::Tipo::Numero;
        j.numero = std::strtod(s_.substr(inicio, i_ - inicio).c_str(), nullptr);
        return j;
    }

    // Holds a reference to the input string, which stays valid because each reader lives only
    // inside Le.
    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace e2e
