#include "app/headless/HeadlessFrontEnd.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "config/AppPaths.h"
#include "config/LocaleDateTime.h"
#include "config/Log.h"

namespace pdv {
namespace {

volatile sig_atomic_t paradaSolicitada = 0;

extern "C" void aoSinalParada(int) { paradaSolicitada = 1; }

std::string agora() { return DataHoraPadrao(std::chrono::system_clock::now()); }

std::string plural(long long n, const char* um, const char* varios) {
    return std::to_string(n) + " " + (n == 1 ? um : varios);
}

std::string segundos(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", s);
    return b;
}

// Characters, not bytes, so that accented headings line up.
std::size_t largura(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string textoImportacao(const ApuracaoFase& f) {
    if (!f.visitada) return "-";
    if (!f.alcancado) return "inacessível";
    return plural(f.vendas, "venda", "vendas") + ", " +
           plural(f.movimentos, "movimento", "movimentos");
}

std::string textoExportacao(const ApuracaoFase& f) {
    if (!f.visitada) return "-";
    if (!f.alcancado) return "inacessível";
    long long linhas = 0;
    for (const auto& [tabela, n] : f.tabelas) linhas += n;
    return plural(static_cast<long long>(f.tabelas.size()), "tabela", "tabelas") + ", " +
           plural(linhas, "linha", "linhas");
}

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

std::string NumaLinha(const std::string& texto) {
    std::string r;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == '\r' || c == '\n') {
            while (i + 1 < texto.size() && (texto[i + 1] == '\r' || texto[i + 1] == '\n')) ++i;
            while (!r.empty() && r.back() == ' ') r.pop_back();
            if (i + 1 < texto.size()) r += " | ";
        } else {
            r += c;
        }
    }
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

void HeadlessFrontEnd::setStatus(const std::string& text) {
    if (detalhado_ && !text.empty() && text != status_) out_ << agora() << " " << text << std::endl;
    status_ = text;
}

void HeadlessFrontEnd::resumo(const std::string& linha) {
    out_ << linha << std::endl;
    status_ = linha;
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
    if (!detalhado_) return;
    // One line per tenth of the bar (the full bar included): a line per row would drown the
    // status lines.
    long long decimo = static_cast<long long>(position) * 10 / max_;
    if (decimo > 10) decimo = 10;
    if (decimo <= ultimoDecimo_) return;
    ultimoDecimo_ = static_cast<int>(decimo);
    const long long pct = static_cast<long long>(position) * 100 / max_;
    out_ << "  " << position << "/" << max_ << " (" << pct << "%)" << std::endl;
}

ApuracaoFase* HeadlessFrontEnd::faseAtual() {
    if (atual_ < 0 || fase_ == Fase::Atualizacao) return nullptr;
    ApuracaoPDV& a = apuracao_[static_cast<std::size_t>(atual_)];
    return fase_ == Fase::Importacao ? &a.importacao : &a.exportacao;
}

void HeadlessFrontEnd::inicioPDV(Fase fase, const PDVNaExecucao& pdv) {
    atual_ = -1;
    for (std::size_t i = 0; i < apuracao_.size(); ++i)
        if (apuracao_[i].pdv.codcaixa == pdv.codcaixa) atual_ = static_cast<int>(i);
    if (atual_ < 0) {
        apuracao_.push_back({pdv, {}, {}, {}});
        atual_ = static_cast<int>(apuracao_.size() - 1);
    }
    fase_ = fase;
    *faseAtual() = ApuracaoFase{};
    faseAtual()->visitada = true;
    faseAtual()->inicio = std::chrono::steady_clock::now();
}

void HeadlessFrontEnd::paraPDV(Fase fase, int codcaixa) {
    atual_ = -1;
    fase_ = fase;
    for (std::size_t i = 0; i < apuracao_.size(); ++i)
        if (apuracao_[i].pdv.codcaixa == codcaixa) atual_ = static_cast<int>(i);
}

void HeadlessFrontEnd::statusPDV(const PDVNaExecucao& pdv, const std::string& text) {
    // Several PDVs at once: each line says whose it is.
    if (detalhado_ && !text.empty())
        out_ << agora() << " " << pdv.numerocaixa << " " << pdv.nomedb << " " << text << std::endl;
}

void HeadlessFrontEnd::fimPDV(Fase fase, bool alcancado) {
    ApuracaoFase* f = faseAtual();
    if (!f) return;
    f->alcancado = alcancado;
    f->segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - f->inicio).count();
    const PDVNaExecucao& p = apuracao_[static_cast<std::size_t>(atual_)].pdv;
    std::string linha = p.numerocaixa + " " + p.nomedb + " ";
    if (fase == Fase::Importacao) {
        linha += "importação: " + textoImportacao(*f);
    } else {
        linha += "exportação: ";
        if (!alcancado) {
            linha += "inacessível";
        } else if (f->tabelas.empty()) {
            linha += "nenhuma tabela alterada";
        } else {
            for (std::size_t i = 0; i < f->tabelas.size(); ++i)
                linha += (i ? ", " : "") + f->tabelas[i].first + " " +
                         std::to_string(f->tabelas[i].second);
        }
    }
    linha += ", " + plural(f->falhas, "falha", "falhas");
    if (f->reconexoes == 1) linha += ", reconectado";
    if (f->reconexoes > 1) linha += ", reconectado " + std::to_string(f->reconexoes) + " vezes";
    linha += ", " + segundos(f->segundos);
    out_ << linha << std::endl;
    atual_ = -1;
}

void HeadlessFrontEnd::vendaImportada() {
    if (ApuracaoFase* f = faseAtual()) ++f->vendas;
}

void HeadlessFrontEnd::movimentoImportado() {
    if (ApuracaoFase* f = faseAtual()) ++f->movimentos;
}

void HeadlessFrontEnd::linhasEnviadas(const std::string& tabela, long long linhas) {
    ApuracaoFase* f = faseAtual();
    if (!f) return;
    for (auto& [t, n] : f->tabelas)
        if (t == tabela) {
            n += linhas;
            return;
        }
    f->tabelas.emplace_back(tabela, linhas);
}

void HeadlessFrontEnd::imprimeFalha(const std::string& rotulo, const std::string& mensagem) {
    std::string onde;
    if (ApuracaoFase* f = faseAtual()) {
        ++f->falhas;
        ApuracaoPDV& a = apuracao_[static_cast<std::size_t>(atual_)];
        a.ultimaFalha = rotulo + ": " + NumaLinha(mensagem);
        onde = a.pdv.numerocaixa + " " + a.pdv.nomedb + " ";
    }
    // The error stream is a log too (a service manager's journal): one report, one line.
    err_ << agora() << " " << onde << EscapaLog(rotulo) << ": " << EscapaLog(NumaLinha(mensagem))
         << std::endl;
}

void HeadlessFrontEnd::pdvReconectado(const std::string& motivo) {
    std::string onde;
    if (ApuracaoFase* f = faseAtual()) {
        ++f->reconexoes;
        const ApuracaoPDV& a = apuracao_[static_cast<std::size_t>(atual_)];
        onde = a.pdv.numerocaixa + " " + a.pdv.nomedb + " ";
    }
    err_ << agora() << " " << onde
         << "PDV reconectado após a queda da conexão: " << EscapaLog(NumaLinha(motivo))
         << std::endl;
}

void HeadlessFrontEnd::falhaRegistrada(const std::string& rotulo, const std::string& mensagem) {
    if (!reportando_) imprimeFalha(rotulo, mensagem);
}

void HeadlessFrontEnd::reporta(const std::string& rotulo, const std::string& mensagem) {
    imprimeFalha(rotulo, mensagem);
    reportando_ = true;
    try {
        GravaLog(rotulo, mensagem);
    } catch (const std::exception& e) {
        err_ << agora() << " GravaLog: " << e.what() << std::endl;
    }
    reportando_ = false;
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

void HeadlessFrontEnd::iniciaCiclo() {
    apuracao_.clear();
    atual_ = -1;
    entradasLogInicio_ = EntradasGravadasLog();
}

void HeadlessFrontEnd::imprimeResumo() {
    std::vector<std::vector<std::string>> tabela{
        {"Caixa", "Banco", "Importação", "Exportação", "Falhas", "Situação"}};
    for (const ApuracaoPDV& a : apuracao_) {
        const int falhas = a.importacao.falhas + a.exportacao.falhas;
        const bool inacessivel = (a.importacao.visitada && !a.importacao.alcancado) ||
                                 (a.exportacao.visitada && !a.exportacao.alcancado);
        tabela.push_back({a.pdv.numerocaixa, a.pdv.nomedb, textoImportacao(a.importacao),
                          textoExportacao(a.exportacao), std::to_string(falhas),
                          inacessivel ? "inacessível" : falhas ? "com falhas" : "ok"});
    }
    out_ << "Resumo do ciclo:" << std::endl;
    if (apuracao_.empty()) {
        out_ << "  nenhum PDV na lista" << std::endl;
    } else {
        std::vector<std::size_t> larguras(tabela[0].size(), 0);
        for (const auto& linha : tabela)
            for (std::size_t c = 0; c < linha.size(); ++c)
                larguras[c] = std::max(larguras[c], largura(linha[c]));
        for (const auto& linha : tabela) {
            std::string texto = " ";
            for (std::size_t c = 0; c < linha.size(); ++c) {
                texto += " " + linha[c];
                if (c + 1 < linha.size())
                    texto += std::string(larguras[c] - largura(linha[c]), ' ') + " ";
            }
            out_ << texto << std::endl;
        }
    }
    const std::uint64_t novas = EntradasGravadasLog() - entradasLogInicio_;
    if (novas > 0)
        out_ << "Log de erros: " << CaminhoLogErros().string() << " ("
             << plural(static_cast<long long>(novas), "entrada nova", "entradas novas") << ")"
             << std::endl;
}

}  // namespace pdv
