#include "app/shell/Principal.h"

#include <chrono>

#include "app/shell/SchedulerText.h"
#include "config/AppPaths.h"
#include "config/FrontEnd.h"
#include "config/LocaleDateTime.h"
#include "config/Log.h"
#include "config/Settings.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "schema/AtualizaBanco.h"

namespace pdv {

TFPrincipal::TFPrincipal(ControlesPrincipal& controles, Execucoes execucoes)
    : c_(controles), execucoes_(std::move(execucoes)) {}

void TFPrincipal::FormCreate() {
    Encerra = false;
    std::string pasta;
    try {
        pasta = LeSettings(CaminhoArquivoIni()).pastaTrava;
    } catch (const std::exception&) {
        // The show sequence reports a bad settings file; the lock takes its default folder.
    }
    lock_ = std::make_unique<InstanceLock>("ValdrinoExportadorPDV", pasta);
    if (!lock_->error().empty()) {
        // Without the lock nothing tells whether another instance runs: do not start.
        frontEnd().showMessage(std::string(kMensagemSemTrava) + lock_->path() + " (" +
                               lock_->error() + ").");
        Encerra = true;
    } else if (!lock_->acquired()) {
        frontEnd().showMessage(kMensagemJaExecutando);
        Encerra = true;
    }
}

void TFPrincipal::FormShow() {
    if (Encerra) {
        c_.encerrar();
        return;
    }
    // No run may start while start-up works (its schema pass lets the window handle events).
    mostrando_ = true;
    c_.setBotoesHabilitados(false);
    c_.setAutomaticoHabilitado(false);
    struct Restaura {
        TFPrincipal& p;
        ~Restaura() {
            p.mostrando_ = false;
            p.c_.setAutomaticoHabilitado(true);
            // A sequence that an error ended leaves the buttons as designed (enabled).
            if (!p.pronto_) p.c_.setBotoesHabilitados(true);
        }
    } restaura{*this};

    conectado_ = ConectaBancoServidor(AtualizaBanco);

    TDM1& dm = DM1();
    dm.QListaCaixa.close();
    dm.QListaCaixa.open();
    c_.listaCaixaAtualizada();

    AtualizaBancosPDV(AtualizaBanco);
    c_.listaCaixaAtualizada();

    dm.QConfiguracao2Tempo.close();
    dm.QConfiguracao2Tempo.open();
    t_ = dm.QConfiguracao2Tempo.fieldByName("temposincronismopdv").asInteger();

    c_.setLegendaAutomatico(LegendaAutomatico(t_));
    c_.setTimer(true, t_);
    Tempo = TempoInicial(t_);
    c_.setTmTempo(true);
    c_.setTextoTempo("");
    c_.setTitulo(std::string(kTituloPrincipal) +
                 " - Início: " + DataHoraPadrao(std::chrono::system_clock::now()));
    pronto_ = true;
    aplicaRegraBotoes();
}

void TFPrincipal::aplicaRegraBotoes() { c_.setBotoesHabilitados(!c_.automatico()); }

void TFPrincipal::executa(const std::function<void()>& run) {
    recusa_.clear();
    // One run at a time over every instance that works on this central database.
    TravaSincronismo trava;
    if (!trava.obtida()) {
        recusa_ = trava.erro();
        frontEnd().setStatus(trava.erro());
        GravaLog("TravaSincronismo", trava.erro());
        return;
    }
    emExecucao_ = true;
    c_.setBotoesHabilitados(false);
    c_.setAutomaticoHabilitado(false);
    struct Restaura {
        TFPrincipal& p;
        ~Restaura() {
            p.emExecucao_ = false;
            p.c_.setAutomaticoHabilitado(true);
            p.aplicaRegraBotoes();
        }
    } restaura{*this};
    // A lock lost on the way is told once the run is over, on the run's own thread.
    auto contaPerda = [&trava] {
        const std::string perda = trava.perdida();
        // Not the stop's doing: told even when a stop ended the run.
        if (!perda.empty()) GravaLogAlheioAParada("TravaSincronismo", kMensagemTravaPerdida + perda);
    };
    try {
        run();
    } catch (...) {
        try {
            contaPerda();
        } catch (const std::exception&) {
            // The run's own failure is the one to report.
        }
        throw;
    }
    contaPerda();
}

void TFPrincipal::executaCiclo() {
    if (execucoes_.ciclo) {
        execucoes_.ciclo();
    } else {
        if (execucoes_.importacao) execucoes_.importacao();
        if (execucoes_.exportacao) execucoes_.exportacao();
    }
    if (execucoes_.aposCiclo) execucoes_.aposCiclo();
}

void TFPrincipal::TimerTimer() {
    c_.setTimer(false, t_);
    if (emExecucao_ || mostrando_) {
        // A tick during a manual run starts nothing; the next one is measured from here.
        c_.setTimer(true, t_);
        return;
    }
    if (c_.automatico()) {
        c_.setTextoTempo("");
        c_.setTmTempo(false);
        frontEnd().setStatus("");
        executa([this] { executaCiclo(); });
        // A refused cycle keeps its reason on the status line until the next one.
        if (recusa_.empty()) frontEnd().setStatus("");
        Tempo = TempoInicial(t_);
        c_.setTmTempo(true);
    }
    c_.setTimer(true, t_);
}

void TFPrincipal::tmTempoTimer() {
    c_.setTextoTempo(TextoContagem(Tempo));
    Tempo = PassoContagem(Tempo, t_);
}

void TFPrincipal::cbAutomaticoClick() {
    if (c_.automatico()) {
        if (!emExecucao_ && !mostrando_) c_.setBotoesHabilitados(false);
        c_.setTextoTempo("");
        Tempo = TempoInicial(t_);
        c_.setTmTempo(true);
    } else {
        if (!emExecucao_ && !mostrando_) c_.setBotoesHabilitados(true);
        c_.setTmTempo(false);
        c_.setTextoTempo("");
    }
}

void TFPrincipal::btnExportacaoClick() {
    if (emExecucao_ || mostrando_) return;
    executa([this] {
        if (execucoes_.exportacao) execucoes_.exportacao();
    });
}

void TFPrincipal::btnImportacaoClick() {
    if (emExecucao_ || mostrando_) return;
    executa([this] { executaCiclo(); });
}

void TFPrincipal::executaReparo(const std::function<void()>& reparo) {
    if (emExecucao_ || mostrando_) return;
    executa(reparo);
}

}  // namespace pdv
