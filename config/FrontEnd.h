#pragma once
// The one interface through which the engine reaches whichever front end runs it:
// the Qt main window or the headless mode.
#include <mutex>
#include <string>
#include <vector>

namespace pdv {

// The two runs, for front ends that tell what each did PDV by PDV, and the start-up pass
// that brings each PDV's schema up to date (which no run summary counts).
enum class Fase { Importacao, Exportacao, Atualizacao };

// The roster row a run is working on.
struct PDVNaExecucao {
    int codcaixa = 0;
    std::string numerocaixa, ip, nomedb;
};

// Why a PDV database that a pass reached gets nothing from it.
enum class RecusaPDV {
    NaoPreparado,  // not a prepared PDV database (it lacks the runs' tables, or is central)
    Repetido,      // another roster row reached the same database first in this pass
};

// Kinds of the alert window, in declaration order.
enum class TTipoAlerta { TAConfirmaCancela, TASimNao, TAPressioneESC, TANaoSim, TAPersonalizado };

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // lbStatus: one line; the empty text clears it.
    virtual void setStatus(const std::string& text) = 0;
    virtual std::string status() const = 0;

    // pbPrincipal
    virtual void setProgressMax(int max) = 0;
    virtual int progressMax() const = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual int progressPosition() const = 0;

    // Lets the front end handle what is pending (repaint, clicks, timer ticks).
    virtual void processEvents() = 0;

    // MostraAlerta: modal in the window; written out without waiting in headless mode.
    virtual bool showAlert(const std::string& text, TTipoAlerta kind,
                           const std::string& confirmCaption, const std::string& cancelCaption) = 0;

    // The toolkit's standard error box, for an error that escapes an event.
    virtual void showError(const std::string& message) = 0;

    // A plain message box with an OK button.
    virtual void showMessage(const std::string& text) = 0;

    // A pass over the roster is about to work on this PDV (the roster grid follows it).
    virtual void pdvEmTrabalho(const std::string& /*ip*/, const std::string& /*nomedb*/) {}

    // True once the user or the system asked the process to stop (SIGTERM, SIGINT);
    // runs check it between rows and leave what is pending for the next run.
    virtual bool stopRequested() const { return false; }

    // What a run did, PDV by PDV. The engine reports; front ends that do not summarise
    // ignore it. Between inicioPDV and fimPDV everything reported belongs to that PDV.
    virtual void inicioPDV(Fase fase, const PDVNaExecucao& pdv) {}
    virtual void fimPDV(Fase fase, bool alcancado) {}
    virtual void vendaImportada() {}
    virtual void movimentoImportado() {}
    virtual void linhasEnviadas(const std::string& tabela, long long linhas) {}
    // The roster a run is about to serve, in its order (before its first inicioPDV).
    virtual void rosterDaExecucao(Fase /*fase*/, const std::vector<PDVNaExecucao>& /*roster*/) {}
    // The sales the import found waiting on the PDV at hand, before it takes them.
    virtual void vendasAImportar(long long /*vendas*/) {}
    // The PDV at hand was reached but gets nothing from the run (its log entry says why).
    virtual void pdvRecusado(RecusaPDV /*motivo*/) {}
    // A line that sums up what a run did (what a pruning deleted, say): shown even where
    // row-level status lines are not.
    virtual void resumo(const std::string& linha) { setStatus(linha); }
    // Called by GravaLog for every entry, before it is written.
    virtual void falhaRegistrada(const std::string& rotulo, const std::string& mensagem) {}
    // The PDV connection broke and a new one took over; `motivo` is the failure that broke it.
    // The work goes on, so this is no failure of the run (what it cost, if anything, is
    // reported on its own).
    virtual void pdvReconectado(const std::string& /*motivo*/) {}

    // PDVs served side by side. Each call a worker makes reaches the front end serialized
    // (MutexFrontEnd) and right after paraPDV, which tells whose it is; front ends that keep
    // one state per PDV select it there. A window must hand these calls to its own thread.
    virtual void paraPDV(Fase /*fase*/, int /*codcaixa*/) {}
    // The status line of one PDV (a single status line shows the latest of any PDV).
    virtual void statusPDV(const PDVNaExecucao& /*pdv*/, const std::string& text) {
        setStatus(text);
    }
    // The progress of one PDV's table at hand; the progress bar itself shows the whole run.
    virtual void progressoPDV(const PDVNaExecucao& /*pdv*/, int /*position*/, int /*max*/) {}
};

// The front end of this process. Until one is installed, a silent one that only records
// the status line and the progress bar serves (tests of the engine use it).
FrontEnd& frontEnd();
void setFrontEnd(FrontEnd* frontEnd);  // nullptr restores the silent one

// Announces a step on the status line and lets the front end handle what is pending.
void MostraStatus(const std::string& texto);

// Serializes every call into the front end while workers run (recursive: a front end may log,
// and logging tells the front end).
std::recursive_mutex& MutexFrontEnd();

// The front end of a worker thread serving one PDV after another: the calls go to `real`
// under MutexFrontEnd, each after paraPDV; processEvents does nothing (the thread that owns
// the front end keeps it responsive). While alive and with a PDV set, frontEnd() on this
// thread is this object.
class FrontEndDoPDV final : public FrontEnd {
public:
    explicit FrontEndDoPDV(FrontEnd& real);
    ~FrontEndDoPDV() override;
    FrontEndDoPDV(const FrontEndDoPDV&) = delete;
    FrontEndDoPDV& operator=(const FrontEndDoPDV&) = delete;

    // The PDV the calls that follow belong to.
    void definePDV(Fase fase, const PDVNaExecucao& pdv);

    void setStatus(const std::string& text) override;
    std::string status() const override { return status_; }
    void setProgressMax(int max) override;
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override;
    int progressPosition() const override { return position_; }
    void processEvents() override {}
    bool showAlert(const std::string& text, TTipoAlerta kind, const std::string& confirmCaption,
                   const std::string& cancelCaption) override;
    void showError(const std::string& message) override;
    void showMessage(const std::string& text) override;
    void pdvEmTrabalho(const std::string& ip, const std::string& nomedb) override;
    bool stopRequested() const override { return real_.stopRequested(); }
    void inicioPDV(Fase fase, const PDVNaExecucao& pdv) override;
    void fimPDV(Fase fase, bool alcancado) override;
    void vendaImportada() override;
    void movimentoImportado() override;
    void linhasEnviadas(const std::string& tabela, long long linhas) override;
    void vendasAImportar(long long vendas) override;
    void pdvRecusado(RecusaPDV motivo) override;
    void resumo(const std::string& linha) override;
    void falhaRegistrada(const std::string& rotulo, const std::string& mensagem) override;
    void pdvReconectado(const std::string& motivo) override;

private:
    // Locks and selects this PDV on the real front end.
    std::unique_lock<std::recursive_mutex> seleciona();
    void informaProgresso();

    FrontEnd& real_;
    Fase fase_ = Fase::Importacao;
    PDVNaExecucao pdv_;
    std::string status_;
    int max_ = 0, position_ = 0;
    int ultimoInformado_ = -1;  // the last hundredth of the table told to the front end
    FrontEndDoPDV* anterior_;
};

// The PDV a worker thread is serving; nullptr on every other thread.
const PDVNaExecucao* PDVDaThread();

// Brackets one PDV of a run, so that fimPDV is reported however the PDV's work ends.
class PDVEmCurso {
public:
    PDVEmCurso(Fase fase, const PDVNaExecucao& pdv) : fase_(fase) { frontEnd().inicioPDV(fase, pdv); }
    ~PDVEmCurso() { frontEnd().fimPDV(fase_, alcancado_); }
    PDVEmCurso(const PDVEmCurso&) = delete;
    PDVEmCurso& operator=(const PDVEmCurso&) = delete;
    void alcancado() { alcancado_ = true; }

private:
    Fase fase_;
    bool alcancado_ = false;
};

}  // namespace pdv
