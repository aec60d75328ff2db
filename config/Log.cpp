#include "config/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/shell/FrontEnd.h"
#include "config/AppPaths.h"
#include "config/LocaleDateTime.h"
#include "config/RotacaoLog.h"

namespace pdv {
namespace {

std::atomic<std::uint64_t> entradas{0};

const std::string kSeparador(70, '-');

std::chrono::system_clock::time_point agora(const Relogio& relogio) {
    return relogio ? relogio() : std::chrono::system_clock::now();
}

// Pads by UTF-8 characters, not bytes, so "Função" lines up with the rest.
std::string legenda(const std::string& palavra) {
    std::size_t chars = 0;
    for (unsigned char c : palavra)
        if ((c & 0xC0) != 0x80) ++chars;
    return palavra + std::string(chars < 12 ? 12 - chars : 0, ' ') + ": ";
}

[[noreturn]] void falha(int erro, const char* acao, const std::filesystem::path& caminho) {
    throw std::system_error(erro, std::generic_category(), std::string(acao) + " " + caminho.string());
}

void anexa(const std::filesystem::path& caminho, const std::string& texto) {
    RotacionaSeNecessario(caminho);
    int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) falha(errno, "Não foi possível abrir", caminho);
    std::size_t escrito = 0;
    while (escrito < texto.size()) {
        ssize_t n = ::write(fd, texto.data() + escrito, texto.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            int erro = errno;
            ::close(fd);
            falha(erro, "Não foi possível gravar", caminho);
        }
        escrito += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) falha(errno, "Não foi possível fechar", caminho);
    ++entradas;
}

}  // namespace

void GravaLog(const std::string& rotulo, const std::string& mensagem, const Relogio& relogio) {
    frontEnd().falhaRegistrada(rotulo, mensagem);
    std::filesystem::path caminho = CaminhoLogErros();
    anexa(caminho, rotulo + " " + DataHoraPadrao(agora(relogio)) + ":" + mensagem + "\n" +
                       kSeparador + "\n");
}

void GravaLogDetalhado(const std::string& modulo, const std::string& tabela,
                       const std::string& funcao, const std::string& mensagem, bool mostra,
                       const Relogio& relogio) {
    std::filesystem::path caminho = CaminhoLogErros();
    std::filesystem::path pastaLog = PastaLog();
    std::filesystem::create_directories(pastaLog);

    // The stamp and the "Data / Hora" line each read the clock, as the entry is built.
    std::string carimbo = CarimboDataHora(DataHoraPadrao(agora(relogio)));
    std::string foto = (pastaLog / (modulo + "_" + carimbo + ".bmp")).string();
    std::string entrada = kSeparador + "\n" +
                          legenda("Data / Hora") + DataHoraPadrao(agora(relogio)) + "\n" +
                          legenda("Modulo") + modulo + "\n" +
                          legenda("Tabela") + tabela + "\n" +
                          legenda("Função") + funcao + "\n" +
                          legenda("Foto") + foto + "\n" +
                          legenda("Erro") + mensagem + "\n" +
                          kSeparador + "\n";
    anexa(caminho, entrada);

    if (mostra) frontEnd().showAlert(mensagem, TTipoAlerta::TAPressioneESC, "", "");
}

std::uint64_t EntradasGravadasLog() { return entradas.load(); }

}  // namespace pdv
