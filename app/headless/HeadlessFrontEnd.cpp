/*
 * Implements the window-less front end: a stop flag set by signals, text helpers that render one
 * PDV's tally, and HeadlessFrontEnd, which turns the runs' callbacks into lines on the output and
 * error streams. A run calls inicioPDV (or paraPDV) first. The counting callbacks then go through
 * faseAtual to the import or export tally of the PDV at atual_, and fimPDV prints that PDV's line
 * and clears atual_. iniciaCiclo resets the tally and notes the error-log count, rosterDaExecucao
 * puts the tally in roster order, and imprimeResumo prints the table from it.
 */
#include "app/headless/HeadlessFrontEnd.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/AppPaths.h"
#include "config/LocaleDateTime.h"
#include "config/Log.h"

namespace pdv {
namespace {

// Both flags are volatile sig_atomic_t so the handler may write them and the loop may read them;
// the handler does nothing but these two stores.
volatile sig_atomic_t paradaSolicitada = 0;
volatile sig_atomic_t sinalParada = 0;

// A second signal overwrites the first one's number, so SinalParada names the latest.
extern "C" void aoSinalParada(int sinal) {
    sinalParada = sinal;
    paradaSolicitada = 1;
}

std::string agora() { return DataHoraPadrao(std::chrono::system_clock::now()); }

// plural(1, "venda", "vendas") gives "1 venda"; 0 or 2 take the plural form.
std::string plural(long long n, const char* um, const char* varios) {
    return std::to_string(n) + " " + (n == 1 ? um : varios);
}

// With one decimal, 2.36 becomes "2.4 s".
std::string segundos(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", s);
    return b;
}

// Characters, not bytes, so that accented headings line up.
std::size_t largura(const std::string& s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "ção" is 5 bytes but 3
    // characters.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Why a visited PDV got nothing from the run; nothing when it was served, or when the stop
// kept it from being reached.
std::optional<std::string> semAcesso(const ApuracaoFase& f) {
    // A refusal wins over reachability, and "inacessível" is said only when no stop cut the PDV
    // short.
    if (!f.visitada) return std::nullopt;
    if (f.recusa) return *f.recusa == RecusaPDV::NaoPreparado ? "não preparado" : "repetido";
    if (!f.alcancado && !f.interrompida) return "inacessível";
    return std::nullopt;
}

// Reached with 3 sales and 10 movements gives "3 vendas, 10 movimentos"; cut short with 8 waiting
// gives "3 vendas, 5 pendentes".
std::string textoImportacao(const ApuracaoFase& f) {
    if (!f.visitada) return "-";
    if (auto t = semAcesso(f)) return *t;
    // Not reached and with no reason to show: the stop came before the connection.
    if (!f.alcancado) return "-";
    std::string texto = plural(f.vendas, "venda", "vendas") + ", ";
    // Cut short: what still waits on the PDV says more than the movements that did not come.
    if (const auto p = f.pendentes(); f.interrompida && p)
        return texto + std::to_string(*p) + " pendentes";
    return texto + plural(f.movimentos, "movimento", "movimentos");
}

std::string textoExportacao(const ApuracaoFase& f) {
    if (!f.visitada) return "-";
    if (auto t = semAcesso(f)) return *t;
    if (!f.alcancado) return "-";
    // Two tables of 3 and 4 rows give "2 tabelas, 7 linhas".
    long long linhas = 0;
    for (const auto& [tabela, n] : f.tabelas) linhas += n;
    return plural(static_cast<long long>(f.tabelas.size()), "tabela", "tabelas") + ", " +
           plural(linhas, "linha", "linhas");
}

}  // namespace

// The struct is zeroed first, so no flag such as SA_SIGINFO is set by accident.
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

// Returns string literals, which stay valid for the whole program; "" when no stop signal came.
const char* SinalParada() {
    if (sinalParada == SIGTERM) return "SIGTERM";
    if (sinalParada == SIGINT) return "SIGINT";
    return "";
}

void LimpaParadaSolicitada() {
    paradaSolicitada = 0;
    sinalParada = 0;
}

// Clamped at zero: if 8 sales were waiting and 10 were imported, this gives 0, not -2.
std::optional<long long> ApuracaoFase::pendentes() const {
    if (!aImportar) return std::nullopt;
    return std::max(0LL, *aImportar - vendas);
}

// A run of CR/LF counts as one break, and spaces before a break are dropped. A break at the very
// end adds no separator: "a \r\n\nb\n" becomes "a | b". Spaces after a break are kept.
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

// Prints only in verbose mode, and only when the text changes, so a repeated status shows once;
// status_ is updated in any case for status().
void HeadlessFrontEnd::setStatus(const std::string& text) {
    if (detalhado_ && !text.empty() && text != status_) out_ << agora() << " " << text << std::endl;
    status_ = text;
}

// Printed whatever the verbosity.
void HeadlessFrontEnd::resumo(const std::string& linha) {
    out_ << linha << std::endl;
    status_ = linha;
}

// A new maximum lets the bar start printing from its first tenth again.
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

// Null between PDVs and during Atualizacao, so counters arriving then are dropped.
ApuracaoFase* HeadlessFrontEnd::faseAtual() {
    if (atual_ < 0 || fase_ == Fase::Atualizacao) return nullptr;
    ApuracaoPDV& a = apuracao_[static_cast<std::size_t>(atual_)];
    return fase_ == Fase::Importacao ? &a.importacao : &a.exportacao;
}

// Matches on codcaixa; a PDV not yet known goes to the end of the tally.
void HeadlessFrontEnd::inicioPDV(Fase fase, const PDVNaExecucao& pdv) {
    atual_ = -1;
    for (std::size_t i = 0; i < apuracao_.size(); ++i)
        if (apuracao_[i].pdv.codcaixa == pdv.codcaixa) atual_ = static_cast<int>(i);
    if (atual_ < 0) {
        apuracao_.push_back({pdv, {}, {}, {}});
        atual_ = static_cast<int>(apuracao_.size() - 1);
    }
    fase_ = fase;
    // faseAtual is dereferenced unchecked, so inicioPDV needs fase Importacao or Exportacao.
    ApuracaoFase& f = *faseAtual();
    // A PDV exported a second time in a cycle (brought to the versions every import left)
    // keeps one tally of what the cycle sent it.
    if (!f.visitada) f = ApuracaoFase{};
    f.visitada = true;
    // The start is taken again on each visit, and fimPDV adds to segundos, so repeated visits add
    // up their times.
    f.inicio = std::chrono::steady_clock::now();
}

// Points the counters at a known PDV without resetting or timing it; an unknown codcaixa leaves
// atual_ at -1, so later counts are dropped.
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
    // A PDV whose run ends with a stop pending did not finish it (it keeps its old stamp). One
    // not reached was cut short too, unless its connection failed before the stop (and said so).
    f->interrompida = stopRequested() && (alcancado || f->falhas == 0);
    f->segundos +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - f->inicio).count();
    const PDVNaExecucao& p = apuracao_[static_cast<std::size_t>(atual_)].pdv;
    // Such as "<caixa> <banco> importação: 3 vendas, 10 movimentos, 0 falhas, 2.4 s".
    std::string linha = p.numerocaixa + " " + p.nomedb + " ";
    if (fase == Fase::Importacao) {
        linha += "importação: " + textoImportacao(*f);
    } else {
        linha += "exportação: ";
        if (auto t = semAcesso(*f)) {
            linha += *t;
        } else if (!alcancado) {
            linha += "-";
        } else if (f->tabelas.empty()) {
            linha += "nenhuma tabela alterada";
        } else {
            for (std::size_t i = 0; i < f->tabelas.size(); ++i)
                linha += (i ? ", " : "") + f->tabelas[i].first + " " +
                         std::to_string(f->tabelas[i].second);
        }
    }
    if (f->interrompida) linha += ", interrompida";
    linha += ", " + plural(f->falhas, "falha", "falhas");
    if (f->reconexoes == 1) linha += ", reconectado";
    if (f->reconexoes > 1) linha += ", reconectado " + std::to_string(f->reconexoes) + " vezes";
    linha += ", " + segundos(f->segundos);
    out_ << linha << std::endl;
    atual_ = -1;
}

// Rebuilds the tally in roster order. Tallies that already exist are moved over with their counts
// and take the roster's fresh PDV data.
void HeadlessFrontEnd::rosterDaExecucao(Fase, const std::vector<PDVNaExecucao>& roster) {
    std::vector<ApuracaoPDV> ordenada;
    for (const PDVNaExecucao& pdv : roster) {
        auto a = std::find_if(apuracao_.begin(), apuracao_.end(),
                              [&](const ApuracaoPDV& x) { return x.pdv.codcaixa == pdv.codcaixa; });
        if (a == apuracao_.end()) {
            ordenada.push_back({pdv, {}, {}, {}});
        } else {
            ordenada.push_back(std::move(*a));
            ordenada.back().pdv = pdv;
            apuracao_.erase(a);
        }
    }
    // A PDV the last run reported on that left the roster since stays, after it.
    for (ApuracaoPDV& a : apuracao_) ordenada.push_back(std::move(a));
    apuracao_ = std::move(ordenada);
    atual_ = -1;
}

void HeadlessFrontEnd::vendasAImportar(long long vendas) {
    if (ApuracaoFase* f = faseAtual()) f->aImportar = vendas;
}

void HeadlessFrontEnd::pdvRecusado(RecusaPDV motivo) {
    if (ApuracaoFase* f = faseAtual()) f->recusa = motivo;
}

void HeadlessFrontEnd::vendaImportada() {
    if (ApuracaoFase* f = faseAtual()) ++f->vendas;
}

void HeadlessFrontEnd::movimentoImportado() {
    if (ApuracaoFase* f = faseAtual()) ++f->movimentos;
}

// The same table sent twice adds up in one entry at its first position: "x" 5 and then "x" 3 give
// one "x" 8.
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

// The failure is counted against the PDV at hand before the duplicate check, so falhas counts
// every one, even when the line is not printed.
void HeadlessFrontEnd::imprimeFalha(const std::string& rotulo, const std::string& mensagem) {
    std::string onde;
    if (ApuracaoFase* f = faseAtual()) {
        ++f->falhas;
        ApuracaoPDV& a = apuracao_[static_cast<std::size_t>(atual_)];
        a.ultimaFalha = rotulo + ": " + NumaLinha(mensagem);
        onde = a.pdv.numerocaixa + " " + a.pdv.nomedb + " ";
    }
    // A prefix test: only labels starting with "ConectaBancoPDV " are printed once per label and
    // message in a cycle. The '\0' keeps ("a b", "c") apart from ("a", "b c").
    if (rotulo.rfind("ConectaBancoPDV ", 0) == 0 &&
        !jaImpressas_.insert(rotulo + '\0' + mensagem).second)
        return;
    // The error stream is a log too (a service manager's journal): one report, one line.
    err_ << agora() << " " << onde << EscapaLog(rotulo) << ": " << EscapaLog(NumaLinha(mensagem))
         << std::endl;
}

// Counted as a reconnection, not a failure, and always printed.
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
    // reportando_ is only true while reporta runs GravaLog, so any falhaRegistrada that arrives
    // then is skipped, since imprimeFalha has already printed it.
    if (!reportando_) imprimeFalha(rotulo, mensagem);
}

void HeadlessFrontEnd::reporta(const std::string& rotulo, const std::string& mensagem) {
    // What a stop request cancelled is no failure: the stop is reported instead.
    if (FalhasDaParada()) return;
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
    // The alert is reported like a failure, and the confirmation never comes.
    return false;  // nobody can confirm
}

void HeadlessFrontEnd::showError(const std::string& message) { reporta("Erro", message); }

// Not counted against any PDV.
void HeadlessFrontEnd::showMessage(const std::string& text) {
    err_ << agora() << " " << EscapaLog(text) << std::endl;
}

void HeadlessFrontEnd::iniciaCiclo(bool soExportacao) {
    apuracao_.clear();
    // Export is always a run of the cycle; import joins it unless only exporting.
    fases_ = {Fase::Exportacao};
    if (!soExportacao) fases_.insert(Fase::Importacao);
    atual_ = -1;
    entradasLogInicio_ = EntradasGravadasLog();
    // The first cycle goes on from the start-up pass.
    if (ciclos_++ > 0) jaImpressas_.clear();
}

// The checks come in this order: refusal or unreachable, then interruption under a stop, then "não
// atendido", then failures. An import with 0 failures and an export with 2 give "com falhas".
std::string HeadlessFrontEnd::situacao(const ApuracaoPDV& a) const {
    for (const ApuracaoFase* f : {&a.importacao, &a.exportacao})
        if (auto t = semAcesso(*f)) return *t;
    if (stopRequested()) {
        // A stop counts as the cause when a run of the cycle never visited this PDV.
        const bool faltou = (fases_.count(Fase::Importacao) && !a.importacao.visitada) ||
                            (fases_.count(Fase::Exportacao) && !a.exportacao.visitada);
        if (faltou || a.importacao.interrompida || a.exportacao.interrompida) return "interrompido";
    }
    if (!a.importacao.visitada && !a.exportacao.visitada) return "não atendido";
    return a.importacao.falhas + a.exportacao.falhas ? "com falhas" : "ok";
}

// With SIGTERM and one PDV cut short with 5 sales left, this ends "(pendentes: <caixa> <banco> 5
// vendas)".
std::string HeadlessFrontEnd::textoParada() const {
    std::string texto = "interrompido";
    if (*SinalParada()) texto += std::string(" por ") + SinalParada();
    texto += "; o que não foi feito fica pendente para a próxima execução";
    std::string pendentes;
    for (const ApuracaoPDV& a : apuracao_) {
        const auto p = a.importacao.pendentes();
        if (a.importacao.interrompida && p && *p > 0)
            pendentes += (pendentes.empty() ? "" : ", ") + a.pdv.numerocaixa + " " + a.pdv.nomedb +
                         " " + plural(*p, "venda", "vendas");
    }
    if (!pendentes.empty()) texto += " (pendentes: " + pendentes + ")";
    return texto;
}

void HeadlessFrontEnd::imprimeResumo() {
    std::vector<std::vector<std::string>> tabela{
        {"Caixa", "Banco", "Importação", "Exportação", "Falhas", "Situação"}};
    for (const ApuracaoPDV& a : apuracao_) {
        const int falhas = a.importacao.falhas + a.exportacao.falhas;
        tabela.push_back({a.pdv.numerocaixa, a.pdv.nomedb, textoImportacao(a.importacao),
                          textoExportacao(a.exportacao), std::to_string(falhas), situacao(a)});
    }
    out_ << "Resumo do ciclo:" << std::endl;
    if (apuracao_.empty()) {
        out_ << "  nenhum PDV na lista" << std::endl;
    } else {
        // Widths come from the header as well, measured in characters so that "Importação" lines
        // up; the last column is not padded.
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
    // Only entries written since iniciaCiclo; the path is shown only when there are some.
    const std::uint64_t novas = EntradasGravadasLog() - entradasLogInicio_;
    if (novas > 0)
        out_ << "Log de erros: " << CaminhoLogErros().string() << " ("
             << plural(static_cast<long long>(novas), "entrada nova", "entradas novas") << ")"
             << std::endl;
}

}  // namespace pdv
