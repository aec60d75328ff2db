/*
 * Appends entries to the error log. Each writer builds its text with the outside fields escaped,
 * and anexa, under one process-wide mutex, rotates the file if needed, opens it for appending,
 * writes it all, closes it and counts the entry. GravaLog writes nothing once the stop has acted.
 * GravaLogAlheioAParada also tells the front end. GravaLogParada only writes. GravaLogDetalhado
 * writes a framed block of labelled lines and may then show an alert.
 */
#include "config/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "config/AppPaths.h"
#include "config/FrontEnd.h"
#include "config/LocaleDateTime.h"
#include "config/RotacaoLog.h"
#include "db/Connection.h"

namespace pdv {
namespace {

// Counts only entries whose write and close both succeeded. It is atomic so that
// EntradasGravadasLog can read it without the mutex.
std::atomic<std::uint64_t> entradas{0};
// One entry at a time, whichever thread writes it.
std::mutex mutexLog;

const std::string kSeparador(70, '-');

std::chrono::system_clock::time_point agora(const Relogio& relogio) {
    // An empty Relogio means the system clock.
    return relogio ? relogio() : std::chrono::system_clock::now();
}

// Pads by UTF-8 characters, not bytes, so "Função" lines up with the rest.
std::string legenda(const std::string& palavra) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "Função" that is 8
    // bytes but 6 characters, so 6 blanks pad it to 12 before ": ". A word of 12 characters or
    // more gets no padding.
    std::size_t chars = 0;
    for (unsigned char c : palavra)
        if ((c & 0xC0) != 0x80) ++chars;
    return palavra + std::string(chars < 12 ? 12 - chars : 0, ' ') + ": ";
}

[[noreturn]] void falha(int erro, const char* acao, const std::filesystem::path& caminho) {
    throw std::system_error(erro, std::generic_category(), std::string(acao) + " " + caminho.string());
}

void anexa(const std::filesystem::path& caminho, const std::string& texto) {
    // The lock covers the rotation and the append together, so no entry lands in a file that is
    // being renamed and the entries of different threads never interleave.
    std::lock_guard<std::mutex> trava(mutexLog);
    RotacionaSeNecessario(caminho);
    // With O_APPEND each write goes to the current end of the file. O_CREAT makes a missing log
    // with mode 0644, less the umask. O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) falha(errno, "Não foi possível abrir", caminho);
    std::size_t escrito = 0;
    // write may take fewer bytes than asked, so the loop resumes where it stopped; a write
    // interrupted by a signal is retried.
    while (escrito < texto.size()) {
        ssize_t n = ::write(fd, texto.data() + escrito, texto.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            int erro = errno;
            ::close(fd);
            falha(erro, "Não foi possível gravar", caminho);
        }
        escrito += static_cast<std::size_t>(n);
    }
    // A failed close is raised too, and the entry is then not counted.
    if (::close(fd) != 0) falha(errno, "Não foi possível fechar", caminho);
    ++entradas;
}

}  // namespace

std::string EscapaLog(const std::string& texto) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(texto[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < texto.size() &&
                   static_cast<unsigned char>(texto[i + 1]) == 0x85) {
            out += "\\u0085";
            ++i;
        } else if (c == 0xe2 && i + 2 < texto.size() &&
                   static_cast<unsigned char>(texto[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(texto[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(texto[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(texto[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            // All other bytes, other multi-byte UTF-8 sequences among them, pass through
            // unchanged.
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string RotuloDaThread(const std::string& rotulo) {
    const PDVNaExecucao* pdv = PDVDaThread();
    // A thread with no PDV keeps its label. A label that already holds " IP: " is not tagged a
    // second time.
    if (!pdv || rotulo.find(" IP: ") != std::string::npos) return rotulo;
    return rotulo + " IP: " + pdv->ip + " NOMEDB: " + pdv->nomedb;
}

namespace {
void gravaEntrada(const std::string& rotulo, const std::string& mensagem, const Relogio& relogio) {
    // The label and the message are escaped. The date comes from strftime and is written as it is.
    anexa(CaminhoLogErros(), EscapaLog(RotuloDaThread(rotulo)) + " " +
                                 DataHoraPadrao(agora(relogio)) + ":" + EscapaLog(mensagem) + "\n" +
                                 kSeparador + "\n");
}
}  // namespace

bool FalhasDaParada() { return db::Connection::stopHasActed(); }

void GravaLog(const std::string& rotulo, const std::string& mensagem, const Relogio& relogio) {
    // Once the stop has acted, nothing is written and the front end is not told.
    if (FalhasDaParada()) return;
    GravaLogAlheioAParada(rotulo, mensagem, relogio);
}

void GravaLogAlheioAParada(const std::string& rotulo, const std::string& mensagem,
                           const Relogio& relogio) {
    // The front end hears of the failure before the write, so it has seen it even when anexa
    // throws.
    frontEnd().falhaRegistrada(rotulo, mensagem);
    gravaEntrada(rotulo, mensagem, relogio);
}

void GravaLogParada(const std::string& rotulo, const std::string& mensagem,
                    const Relogio& relogio) {
    // Does not tell the front end, and writes even after the stop has acted.
    gravaEntrada(rotulo, mensagem, relogio);
}

void GravaLogDetalhado(const std::string& modulo, const std::string& tabela,
                       const std::string& funcao, const std::string& mensagem, bool mostra,
                       const Relogio& relogio) {
    std::filesystem::path caminho = CaminhoLogErros();
    std::filesystem::path pastaLog = PastaLog();
    // create_directories does nothing for a folder that exists, and throws filesystem_error when
    // the folder cannot be made.
    std::filesystem::create_directories(pastaLog);

    // The stamp and the "Data / Hora" line each read the clock, as the entry is built.
    std::string carimbo = CarimboDataHora(DataHoraPadrao(agora(relogio)));
    // The picture path is only named in the entry; nothing here creates that file.
    std::string foto = (pastaLog / (modulo + "_" + carimbo + ".bmp")).string();
    std::string entrada = kSeparador + "\n" +
                          legenda("Data / Hora") + DataHoraPadrao(agora(relogio)) + "\n" +
                          legenda("Modulo") + EscapaLog(modulo) + "\n" +
                          legenda("Tabela") + EscapaLog(tabela) + "\n" +
                          legenda("Função") + EscapaLog(funcao) + "\n" +
                          legenda("Foto") + EscapaLog(foto) + "\n" +
                          legenda("Erro") + EscapaLog(mensagem) + "\n" +
                          kSeparador + "\n";
    anexa(caminho, entrada);

    // The alert comes only after the entry was written, since a throwing anexa skips it. It shows
    // the message unescaped.
    if (mostra) frontEnd().showAlert(mensagem, TTipoAlerta::TAPressioneESC, "", "");
}

std::uint64_t EntradasGravadasLog() { return entradas.load(); }

}  // namespace pdv
