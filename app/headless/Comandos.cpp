/*
 * Carries out the two commands that need no database: printing the version, and turning a password
 * read from standard input into the value a settings line holds. ValorIniEmbaralhado scrambles the
 * password, runs the checks and gives the reason when no line can hold the result.
 * ExecutaEmbaralha reads the input, prints that value or the reason, and turns the outcome into an
 * exit status.
 */
#include "app/headless/Comandos.h"

#include <istream>
#include <iterator>
#include <ostream>

#include "app/shell/Principal.h"
#include "config/Descriptografa.h"

#ifndef VEX_VERSAO
// Used only when the build defines no version of its own.
#define VEX_VERSAO "desenvolvimento"
#endif

namespace pdv {
namespace {

// A value with either break character in it could not stay on one settings line.
bool temQuebra(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }
bool branco(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void MostraVersao(std::ostream& saida) {
    saida << "ValdrinoExportadorPDV " << VEX_VERSAO << " (" << kTituloPrincipal << ")" << std::endl;
}

std::optional<std::string> ValorIniEmbaralhado(const std::string& senha, std::string& motivo) {
    if (temQuebra(senha)) {
        motivo = "a senha tem uma quebra de linha";
        return std::nullopt;
    }
    std::string valor;
    try {
        // Whatever Criptografa throws becomes the reason instead of leaving the function.
        valor = Criptografa(senha, std::string(kChaveSenha));
    } catch (const std::exception& e) {
        motivo = e.what();
        return std::nullopt;
    }
    if (temQuebra(valor)) {
        motivo = "a senha embaralhada teria uma quebra de linha, que o arquivo não guarda; "
                 "escolha outra senha";
        return std::nullopt;
    }
    // The reader drops blanks around a value and one pair of enclosing quotes: quoting keeps
    // both. Quoting every value would do too, but plain values are easier to compare by eye.
    const bool precisaAspas =
        !valor.empty() && (branco(valor.front()) || branco(valor.back()) ||
                           (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"'));
    // For example, a scrambled value " ab" is written as "\" ab\"", and "\"x\"" as "\"\"x\"\"",
    // which the reader unquotes back to "\"x\"". An empty value stays bare.
    return precisaAspas ? "\"" + valor + "\"" : valor;
}

int ExecutaEmbaralha(std::istream& entrada, std::ostream& saida, std::ostream& erros) {
    // The whole input is taken, so the password may hold any byte except the line breaks rejected
    // later. At most one trailing "\n" and then one "\r" are dropped, which covers "\r\n" and a
    // lone "\r".
    std::string senha{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
    if (!senha.empty() && senha.back() == '\n') senha.pop_back();
    if (!senha.empty() && senha.back() == '\r') senha.pop_back();
    std::string motivo;
    const auto valor = ValorIniEmbaralhado(senha, motivo);
    if (!valor) {
        erros << "--scramble: " << motivo << std::endl;
        return 2;
    }
    // Control characters only draw a warning: the value is still printed and the status stays 0.
    for (unsigned char c : *valor)
        if (c < 0x20) {
            erros << "--scramble: o valor tem caracteres de controle; grave-o no arquivo por "
                     "redirecionamento em vez de copiá-lo do terminal"
                  << std::endl;
            break;
        }
    saida << *valor << std::endl;
    return 0;
}

}  // namespace pdv
