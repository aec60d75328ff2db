#pragma once
// The main window's behaviour without its widgets: the show sequence, the scheduler and the
// run guard. The Qt window and the headless mode give it their controls.
#include <functional>
#include <memory>
#include <string>

#include "app/shell/InstanceLock.h"

namespace pdv {

inline constexpr const char* kTituloPrincipal = "Valdrino Importador / Exportador PDV Offline V.39";
inline constexpr const char* kMensagemJaExecutando =
    "ValdrinoExportadorPDV Já Está Sendo Executado!";
inline constexpr const char* kMensagemSemTrava =
    "ValdrinoExportadorPDV não foi iniciado: não foi possível usar o arquivo de trava ";

// What the window offers its behaviour.
class ControlesPrincipal {
public:
    virtual ~ControlesPrincipal() = default;
    virtual void setTitulo(const std::string& texto) = 0;
    virtual void setLegendaAutomatico(const std::string& texto) = 0;  // cbAutomatico
    virtual bool automatico() const = 0;                             // cbAutomatico ticked
    virtual void setAutomaticoHabilitado(bool habilitado) = 0;
    virtual void setBotoesHabilitados(bool habilitados) = 0;  // btnExportacao, btnImportacao
    virtual void setTextoTempo(const std::string& texto) = 0;  // lbTempo
    // Timer: the cycle timer; an interval of 0 never fires.
    virtual void setTimer(bool habilitado, int intervaloMs) = 0;
    virtual bool timerHabilitado() const = 0;
    virtual void setTmTempo(bool habilitado) = 0;  // the one-second countdown timer
    virtual bool tmTempoHabilitado() const = 0;
    virtual void encerrar() = 0;                   // ask the application to terminate
    virtual void listaCaixaAtualizada() {}         // the roster grid re-reads QListaCaixa
};

// The runs that a cycle and the buttons start.
struct Execucoes {
    std::function<void()> importacao;  // ExecutaImportacao
    std::function<void()> exportacao;  // ExecutaExportacao
    std::function<void()> aposCiclo;   // after the pair of a cycle (change-log pruning)
    // The pair itself (ExecutaCiclo), which may serve each PDV's export right after its own
    // import; when empty, a cycle runs importacao, then exportacao.
    std::function<void()> ciclo;
};

class TFPrincipal {
public:
    TFPrincipal(ControlesPrincipal& controles, Execucoes execucoes);

    // Single-instance guard; on a second instance, or when the lock file cannot be used, shows
    // a message and sets Encerra.
    void FormCreate();
    // The show sequence. An error that escapes a step ends it there (the window stays
    // half-ready) and reaches the caller, which shows it in the error box.
    void FormShow();

    void TimerTimer();
    void tmTempoTimer();
    void cbAutomaticoClick();
    void btnExportacaoClick();
    void btnImportacaoClick();
    // A data repair, run as a run is: under the lock, with the buttons disabled.
    void executaReparo(const std::function<void()>& reparo);

    bool Encerra = false;
    double Tempo = 0;
    int intervalo() const { return t_; }
    bool emExecucao() const { return emExecucao_; }
    // True when the show sequence reached its end and the central database was reached.
    bool pronto() const { return pronto_; }
    bool conectado() const { return conectado_; }
    // Why the last run asked for did not start (another instance runs one on the same central
    // database, or the central database could not be asked); empty when it started.
    const std::string& motivoRecusa() const { return recusa_; }

private:
    // Runs one run with the buttons and the check box disabled; none may start inside it.
    void executa(const std::function<void()>& run);
    // The import and the export of a cycle, then what follows them.
    void executaCiclo();
    void aplicaRegraBotoes();

    ControlesPrincipal& c_;
    Execucoes execucoes_;
    std::unique_ptr<InstanceLock> lock_;
    int t_ = 0;
    bool emExecucao_ = false;
    bool pronto_ = false;
    bool conectado_ = false;
    bool mostrando_ = false;  // the show sequence is under way
    std::string recusa_;
};

}  // namespace pdv
