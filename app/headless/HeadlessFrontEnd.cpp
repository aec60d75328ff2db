#include "app/headless/HeadlessFrontEnd.h"

#include <signal.h>

#include <chrono>
#include <cstring>

#include "config/LocaleDateTime.h"
#include "config/Log.h"

namespace pdv {
namespace {

volatile sig_atomic_t paradaSolicitada = 0;

extern "C" void aoSinalParada(int) { paradaSolicitada = 1; }

std::string agora() { return DataHoraPadrao(std::chrono::system_clock::now()); }

}  // namespace

void InstalaSinaisParada() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = aoSinalParada;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a sleep or a blocking call returns early so the flag is seen sooner.
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool ParadaSolicitada() { return paradaSolicitada != 0; }
void LimpaParadaSolicitada() { paradaSolicitada = 0; }

void HeadlessFrontEnd::setStatus(const std::string& text) {
    if (!text.empty() && text != status_) out_ << agora() << " " << text << std::endl;
    status_ = text;
}

void HeadlessFrontEnd::setProgressMax(int max) {
    max_ = max;
    ultimoDecimo_ = -1;
}

void HeadlessFrontEnd::setProgressPosition(int position) {
    position_ = position;
    if (max_ <= 0 || position <= 0) {
        ultimoDecimo_ = -1;  // a new table starts the bar again
        return;
    }
    // One line per tenth of the bar (the full bar included): a line per row would drown the
    // status lines.
    long long decimo = static_cast<long long>(position) * 10 / max_;
    if (decimo > 10) decimo = 10;
    if (decimo <= ultimoDecimo_) return;
    ultimoDecimo_ = static_cast<int>(decimo);
    const long long pct = static_cast<long long>(position) * 100 / max_;
    out_ << "  " << position << "/" << max_ << " (" << pct << "%)" << std::endl;
}

void HeadlessFrontEnd::reporta(const std::string& rotulo, const std::string& mensagem) {
    // The error stream is a log too (a service manager's journal): one report, one line.
    err_ << agora() << " " << EscapaLog(rotulo) << ": " << EscapaLog(mensagem) << std::endl;
    try {
        GravaLog(rotulo, mensagem);
    } catch (const std::exception& e) {
        err_ << agora() << " GravaLog: " << e.what() << std::endl;
    }
}

bool HeadlessFrontEnd::showAlert(const std::string& text, TTipoAlerta, const std::string&,
                                 const std::string&) {
    reporta("Alerta", text);
    return false;  // nobody can confirm
}

void HeadlessFrontEnd::showError(const std::string& message) { reporta("Erro", message); }

void HeadlessFrontEnd::showMessage(const std::string& text) {
    err_ << agora() << " " << EscapaLog(text) << std::endl;
}

}  // namespace pdv
