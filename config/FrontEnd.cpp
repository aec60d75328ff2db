/*
 * Routes each engine call to the right front end. frontEnd() returns the calling thread's
 * FrontEndDoPDV while one is alive, else the installed front end, else a silent one that only
 * records status and progress. A worker creates a FrontEndDoPDV, which registers itself in
 * thread-local storage, and calls definePDV before each PDV. Every forwarded call then holds the
 * recursive MutexFrontEnd and calls paraPDV on the real front end first, so the front end knows
 * whose call follows. Destruction restores the thread's previous front end and clears its PDV.
 */
#include "config/FrontEnd.h"

namespace pdv {
namespace {

class SilentFrontEnd final : public FrontEnd {
public:
    void setStatus(const std::string& text) override { status_ = text; }
    std::string status() const override { return status_; }
    void setProgressMax(int max) override { max_ = max; }
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override { position_ = position; }
    int progressPosition() const override { return position_; }
    void processEvents() override {}
    bool showAlert(const std::string&, TTipoAlerta, const std::string&,
                   const std::string&) override {
        // Every alert is answered false without being shown.
        return false;
    }
    void showError(const std::string&) override {}
    void showMessage(const std::string&) override {}

private:
    std::string status_;
    int max_ = 0;
    int position_ = 0;
};

SilentFrontEnd silent;
FrontEnd* current = &silent;
// Per thread: a worker's calls go to its PDV's panel, the main thread's to the front end.
thread_local FrontEndDoPDV* daThread = nullptr;
// Points into a FrontEndDoPDV's own copy of the PDV, so it is valid only while that object lives;
// its destructor clears it.
thread_local const PDVNaExecucao* pdvDaThread = nullptr;

}  // namespace

FrontEnd& frontEnd() {
    // The thread-local check comes first, so a worker's calls go through its locking wrapper
    // rather than straight to the real front end.
    if (daThread) return *daThread;
    return *current;
}
void setFrontEnd(FrontEnd* frontEnd) { current = frontEnd ? frontEnd : &silent; }

void MostraStatus(const std::string& texto) {
    frontEnd().setStatus(texto);
    frontEnd().processEvents();
}

std::recursive_mutex& MutexFrontEnd() {
    // A function-local static: built on first use, with thread-safe initialisation.
    static std::recursive_mutex m;
    return m;
}

const PDVNaExecucao* PDVDaThread() { return pdvDaThread; }

// Saving the thread's previous object lets nested instances on one thread restore in reverse
// order; since the pointer is thread-local, the object must be destroyed on the thread that made
// it.
FrontEndDoPDV::FrontEndDoPDV(FrontEnd& real) : real_(real), anterior_(daThread) {
    daThread = this;
}

FrontEndDoPDV::~FrontEndDoPDV() {
    daThread = anterior_;
    pdvDaThread = nullptr;
}

void FrontEndDoPDV::definePDV(Fase fase, const PDVNaExecucao& pdv) {
    fase_ = fase;
    pdv_ = pdv;
    // Counters reset so the previous PDV's progress does not carry over; the PDV is copied, and
    // the thread's pointer goes to that copy.
    status_.clear();
    max_ = position_ = 0;
    ultimoInformado_ = -1;
    pdvDaThread = &pdv_;
}

std::unique_lock<std::recursive_mutex> FrontEndDoPDV::seleciona() {
    // The lock moves out to the caller, so paraPDV and the call that follows it happen with no
    // other worker's call between them.
    std::unique_lock<std::recursive_mutex> trava(MutexFrontEnd());
    real_.paraPDV(fase_, pdv_.codcaixa);
    return trava;
}

void FrontEndDoPDV::setStatus(const std::string& text) {
    // Kept locally before locking, so status() answers without the mutex.
    status_ = text;
    auto trava = seleciona();
    real_.statusPDV(pdv_, text);
}

// Told per hundredth of the table only: a row-by-row stream from every worker would flood a
// window's event queue.
void FrontEndDoPDV::informaProgresso() {
    // Example: position 250 of 1000 is hundredth 25, and positions 251 to 259 are not reported;
    // the long long product cannot overflow for large positions.
    const int centesimo =
        max_ > 0 ? static_cast<int>(static_cast<long long>(position_) * 100 / max_) : 0;
    // The first position, the last one, and every position when max_ is not positive are always
    // reported.
    if (position_ > 0 && position_ < max_ && centesimo == ultimoInformado_) return;
    ultimoInformado_ = centesimo;
    auto trava = seleciona();
    real_.progressoPDV(pdv_, position_, max_);
}

void FrontEndDoPDV::setProgressMax(int max) {
    max_ = max;
    // Reset so the first report for a new table is never skipped.
    ultimoInformado_ = -1;
    informaProgresso();
}

void FrontEndDoPDV::setProgressPosition(int position) {
    position_ = position;
    informaProgresso();
}

bool FrontEndDoPDV::showAlert(const std::string& text, TTipoAlerta kind,
                              const std::string& confirmCaption, const std::string& cancelCaption) {
    auto trava = seleciona();
    return real_.showAlert(text, kind, confirmCaption, cancelCaption);
}

void FrontEndDoPDV::showError(const std::string& message) {
    auto trava = seleciona();
    real_.showError(message);
}

void FrontEndDoPDV::showMessage(const std::string& text) {
    auto trava = seleciona();
    real_.showMessage(text);
}

void FrontEndDoPDV::pdvEmTrabalho(const std::string& ip, const std::string& nomedb) {
    auto trava = seleciona();
    real_.pdvEmTrabalho(ip, nomedb);
}

void FrontEndDoPDV::inicioPDV(Fase fase, const PDVNaExecucao& pdv) {
    // A pass may serve one PDV's import, then its export: what follows belongs to this run.
    fase_ = fase;
    auto trava = seleciona();
    real_.inicioPDV(fase, pdv);
}

void FrontEndDoPDV::fimPDV(Fase fase, bool alcancado) {
    auto trava = seleciona();
    real_.fimPDV(fase, alcancado);
}

void FrontEndDoPDV::vendaImportada() {
    auto trava = seleciona();
    real_.vendaImportada();
}

void FrontEndDoPDV::movimentoImportado() {
    auto trava = seleciona();
    real_.movimentoImportado();
}

void FrontEndDoPDV::linhasEnviadas(const std::string& tabela, long long linhas) {
    auto trava = seleciona();
    real_.linhasEnviadas(tabela, linhas);
}

void FrontEndDoPDV::vendasAImportar(long long vendas) {
    auto trava = seleciona();
    real_.vendasAImportar(vendas);
}

void FrontEndDoPDV::pdvRecusado(RecusaPDV motivo) {
    auto trava = seleciona();
    real_.pdvRecusado(motivo);
}

void FrontEndDoPDV::resumo(const std::string& linha) {
    auto trava = seleciona();
    real_.resumo(linha);
}

void FrontEndDoPDV::falhaRegistrada(const std::string& rotulo, const std::string& mensagem) {
    auto trava = seleciona();
    real_.falhaRegistrada(rotulo, mensagem);
}

void FrontEndDoPDV::pdvReconectado(const std::string& motivo) {
    auto trava = seleciona();
    real_.pdvReconectado(motivo);
}

}  // namespace pdv
