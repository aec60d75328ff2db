#pragma once
// The main window: the roster grid, the status line, the progress bar and the scheduler's
// controls around the behaviour in TFPrincipal.
#include <QString>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/Principal.h"
#include "config/FrontEnd.h"

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;
class QScrollBar;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace pdv {

// What one roster panel shows, copied out of the roster so that the grid never moves the
// dataset's current row.
struct LinhaCaixaGrade {
    QString numerocaixa, ip, exportacao, importacao;
    QString falha;  // the last failure of this PDV in the last run; empty when it had none
    QString nomedb;  // with ip, tells which panel a run is working on
    int codcaixa = 0;  // tells whose panel a PDV served beside others reports to
    // What the last run moved on this PDV; empty before its first run.
    QString resultado;
    // The last run's failures of this PDV, oldest first ("<label>: <message>"): the latest
    // of them, and how many there were.
    QStringList falhas;
    int nFalhas = 0;
    // The last data check of this PDV: "confere", "diverge" or "inacessível", with what
    // differs; empty before the first check.
    QString conferencia, detalheConferencia;
};

// What one run did on one PDV, as the window tallies it.
struct ResultadoPDV {
    bool visitado = false;
    int vendas = 0, movimentos = 0;
    long long linhas = 0;
    std::optional<long long> aImportar;  // the sales the import found waiting
    int nFalhas = 0;
    QStringList falhas;  // the latest of them
};

// "Recebidas 12 vendas, 1 movimento; enviadas 3450 linhas": what a run moved on a PDV.
QString TextoResultado(const ResultadoPDV& r);

class FPrincipalWindow : public QWidget, public ControlesPrincipal, public FrontEnd {
    Q_OBJECT
public:
    explicit FPrincipalWindow(Execucoes execucoes, QWidget* parent = nullptr);

    TFPrincipal& principal() { return principal_; }

    // ControlesPrincipal
    void setTitulo(const std::string& texto) override;
    void setLegendaAutomatico(const std::string& texto) override;
    bool automatico() const override;
    void setAutomaticoHabilitado(bool habilitado) override;
    void setBotoesHabilitados(bool habilitados) override;
    void setTextoTempo(const std::string& texto) override;
    void setTimer(bool habilitado, int intervaloMs) override;
    bool timerHabilitado() const override { return timerHabilitado_; }
    void setTmTempo(bool habilitado) override;
    bool tmTempoHabilitado() const override { return tmTempoHabilitado_; }
    void encerrar() override;
    void listaCaixaAtualizada() override;

    // FrontEnd
    void setStatus(const std::string& text) override;
    std::string status() const override;
    void setProgressMax(int max) override;
    int progressMax() const override { return progressMax_; }
    void setProgressPosition(int position) override;
    int progressPosition() const override { return progressPosition_; }
    void processEvents() override;
    bool showAlert(const std::string& text, TTipoAlerta kind, const std::string& confirmCaption,
                   const std::string& cancelCaption) override;
    void showError(const std::string& message) override;
    void showMessage(const std::string& text) override;
    bool stopRequested() const override { return fechando_.load(); }
    void inicioPDV(Fase fase, const PDVNaExecucao& pdv) override;
    void fimPDV(Fase fase, bool alcancado) override;
    void vendaImportada() override;
    void movimentoImportado() override;
    void linhasEnviadas(const std::string& tabela, long long linhas) override;
    void vendasAImportar(long long vendas) override;
    void falhaRegistrada(const std::string& rotulo, const std::string& mensagem) override;
    // PDVs served side by side: every call from a worker thread is handed to the window's
    // thread in the order made; each panel shows its own PDV's status and progress.
    void paraPDV(Fase fase, int codcaixa) override;
    void statusPDV(const PDVNaExecucao& pdv, const std::string& text) override;
    void progressoPDV(const PDVNaExecucao& pdv, int position, int max) override;
    // What panel `linha` (0-based) shows of its PDV's work in a run; empty when nothing.
    QString progressoDoPainel(int linha) const;

    // "<label>: <message>" of the last failure of that PDV in the last run; empty when none.
    QString ultimaFalha(int codcaixa) const;
    void pdvEmTrabalho(const std::string& ip, const std::string& nomedb) override;

    // Fills the grid with these rows (one white panel each).
    void mostraLinhas(const std::vector<LinhaCaixaGrade>& linhas);
    // The last run's failures of panel `linha` (0-based), in a message box: what a click on
    // the panel's failure mark opens.
    void mostraFalhas(int linha);
    // The data check (read-only) of every roster PDV: each panel shows its result, a message
    // box the whole report, with a way to repair what differs.
    void confereDados();
    // The data repair of every roster PDV, as a run (under the lock), then its report.
    void reparaDados();

    QWidget* DBCtrlGrid1;
    // The grid stays disabled (no row can be picked), so it scrolls through a bar of its own.
    QScrollBar* rolagemGrade;
    QLabel* lbStatus;
    QProgressBar* pbPrincipal;
    QToolButton* btnExportacao;
    QToolButton* btnImportacao;
    QToolButton* btnConferencia;
    QLabel* lbTempo;
    QCheckBox* cbAutomatico;
    QWidget* imgLogo;
    QTimer* Timer;
    QTimer* tmTempo;

signals:
    // The grid now shows panel `linha` (0-based), the PDV a run is working on.
    void pdvSeguido(int linha);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Runs one event handler; an error that escapes it goes to the standard error box and the
    // rest of the event is skipped.
    void evento(const std::function<void()>& handler);
    // The settings file's warnings, on the status line until a run writes there.
    void mostraAvisosSettings();
    void releLista();
    void ajustaBarra();
    // A run starts: the marks of the previous one go, the log's entries are counted anew and
    // the roster is read again, so that a PDV added since shows at once.
    void iniciaExecucao();
    // After a whole cycle (not refused, not stopped): the monitoring file, when the settings
    // name one.
    void aposCiclo();
    ResultadoPDV* resultadoAtual();
    // After a run started by a button: one message when it wrote to the error log.
    void avisaFalhas();
    // True off the window's thread: the call is queued to it and the caller returns.
    bool repassa(std::function<void()> chamada);
    void mostraProgressoPainel(int codcaixa);
    // One roster panel in face `f`; `linha` is its place in the grid (its failure mark opens
    // that row's failures).
    QFrame* criaPainel(const LinhaCaixaGrade& l, int linha, const QFont& f, QWidget* pai);

    TFPrincipal principal_;
    QScrollArea* rolagem_;
    QWidget* conteudoGrade_;
    QVBoxLayout* linhasGrade_;
    std::vector<LinhaCaixaGrade> linhas_;
    int linhaAtual_ = -1;
    bool mostrado_ = false;
    std::atomic<bool> fechando_{false};
    bool timerHabilitado_ = false;
    bool tmTempoHabilitado_ = false;
    int progressMax_ = 0;
    int progressPosition_ = 0;
    std::map<int, ResultadoPDV> resultados_;  // codcaixa -> what the last run did there
    // codcaixa -> the last data check's word and detail
    std::map<int, std::pair<QString, QString>> conferencias_;
    std::chrono::steady_clock::time_point inicioExecucao_;
    int pdvAtual_ = -1;              // codcaixa of the PDV a run is on, -1 between PDVs
    std::uint64_t entradasLogAntes_ = 0;
    // Per codcaixa, for PDVs served side by side: the last status text and the table's share.
    std::map<int, std::pair<QString, int>> progressoPDV_;
};

}  // namespace pdv
